/*
 * Builds the fixture catalog, a map from fixture type id to fixture map, out of three sources:
 * built-in files, the user's files and an overlay held in memory for the session. The overlay is
 * the only state kept here; the catalog is put together anew on each build, so a catalog built
 * earlier does not see later changes. Entries stay raw JSON maps and are not passed through
 * FixtureDef::from_dict. An overlay entry can also be written to the user folder, where a later
 * build finds it as a file.
 */
#include "core/fixture_catalog/catalog.h"

#include "core/app_paths.h"
#include "core/errors.h"
#include "core/fixture_builder/library_files.h"
#include "core/fixture_builder/names.h"
#include "core/fixture_builder/safe_file_name.h"
#include "core/fixture_catalog/seeding.h"
#include "core/log.h"
#include "core/loose.h"

namespace bl::fixture_catalog {

namespace fs = std::filesystem;
using json::Value;

namespace {

log::Logger& logger() { return log::get_logger("core.fixture_catalog"); }

FixtureCatalog& session_fixtures()
{
    // Created on first use and shared by the whole process. set and clear replace its content, so
    // references and iterators into it last only until the next such call.
    static FixtureCatalog overlay;
    return overlay;
}

// The catalog key of an entry: its "fixture_type_id" when that is a non-empty text.
const std::string* entry_id(const Value& entry)
{
    // The pointer returned leads into `entry` and must not be used once the entry has been moved
    // or changed. Entries without a usable id give nullptr, and callers leave them out.
    if (!entry.is_object())
        return nullptr;
    const auto it = entry.find("fixture_type_id");
    if (it == entry.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return nullptr;
    return &it->get_ref<const std::string&>();
}

void add_entries(FixtureCatalog& catalog, std::vector<Value>&& entries)
{
    for (Value& entry : entries) {
        if (const std::string* id = entry_id(entry)) {
            // The id is copied first because it lies inside the entry that the next line moves
            // away.
            std::string key = *id;
            // A later entry with the same id replaces an earlier one, so the order of the calls
            // decides which source wins.
            catalog.insert_or_assign(std::move(key), std::move(entry));
        }
    }
}

}  // namespace

void set_session_fixtures(const Value& defs)
{
    // The new overlay is filled on the side, so an exception while copying leaves the old one in
    // place. Anything but an array gives an empty overlay, and of entries sharing an id the last
    // one stays.
    FixtureCatalog fresh;
    if (defs.is_array())
        for (const Value& entry : defs)
            if (const std::string* id = entry_id(entry))
                fresh.insert_or_assign(*id, entry);
    session_fixtures() = std::move(fresh);
    logger().debug("Session fixture overlay set: %d type(s)", session_fixtures().size());
}

void clear_session_fixtures()
{
    session_fixtures() = FixtureCatalog();
    logger().debug("Session fixture overlay cleared.");
}

std::optional<Value> get_session_fixture(std::string_view fixture_type_id)
{
    const FixtureCatalog& overlay = session_fixtures();
    const auto it = overlay.find(fixture_type_id);
    if (it == overlay.end())
        return std::nullopt;
    // The caller gets a copy, which a later set or clear does not touch.
    return it->second;
}

std::optional<fs::path> save_session_fixture_to_library(std::string_view fixture_type_id)
{
    const FixtureCatalog& overlay = session_fixtures();
    const auto it = overlay.find(fixture_type_id);
    if (it == overlay.end())
        return std::nullopt;
    const fs::path folder = app_paths::get_user_fixtures_dir();
    fs::path target;
    // Overlay ids come from data and may not do as file names. A refused id is logged and gives
    // the same empty result as an unknown one, whereas a failed write further down throws to the
    // caller.
    try {
        target = fixture_builder::safe_child_path(folder, it->first, ".json");
    } catch (const DataError& e) {
        logger().warning("Not importing session fixture %r: %s", it->first, e.what());
        return std::nullopt;
    }
    // The target is replaced as a whole by a file holding this one entry; entries already in it
    // are not merged.
    Value list = Value::array();
    list.push_back(it->second);
    fixture_builder::write_json_file(target, fixture_builder::library_document(std::move(list)), json::file_form());
    logger().info("Imported session fixture '%s' to library: %s", it->first, target);
    return target;
}

std::vector<Value> _load_builtin_fixtures(const fs::path& builtin_dir)
{
    std::vector<Value> out;
    // Nothing is caught here, unlike for the user's files: an exception from listing or reading
    // ends the whole load.
    for (const fs::path& file : _list_fixture_files(builtin_dir))
        for (Value& entry : _read_fixture_file(file))
            out.push_back(std::move(entry));
    return out;
}

std::vector<Value> _load_custom_fixture_files(const fs::path& user_dir)
{
    std::vector<Value> out;
    for (const fs::path& file : _list_fixture_files(user_dir)) {
        // The try sits inside the loop so that one broken file costs only its own entries and the
        // rest still load.
        try {
            Value doc = fixture_builder::read_json_file(file);
            // Thrown only to reach the handler below, so a wrong top-level type is logged like a
            // parse error. An object without a "fixtures" list is skipped with no log entry.
            if (!doc.is_object())
                throw DataError("A fixture file must hold a JSON object, not " + std::string(doc.type_name()));
            const auto it = doc.find("fixtures");
            if (it == doc.end() || !it->is_array())
                continue;
            for (Value& entry : *it)
                out.push_back(std::move(entry));
        } catch (const std::exception&) {
            logger().log_error(log::Level::Warning, std::current_exception(), "Failed to load custom fixture file %s",
                               file);
        }
    }
    return out;
}

FixtureCatalog build_fixture_catalog()
{
    return build_fixture_catalog(_builtin_fixtures_dir(), app_paths::get_user_fixtures_dir());
}

FixtureCatalog build_fixture_catalog(const fs::path& builtin_dir, const fs::path& user_dir)
{
    // Sources go in from weakest to strongest: an id found in all three ends up with the session
    // entry, and without that one the user's file beats the built-in entry.
    FixtureCatalog catalog;
    add_entries(catalog, _load_builtin_fixtures(builtin_dir));
    add_entries(catalog, _load_custom_fixture_files(user_dir));
    for (const auto& [id, entry] : session_fixtures())
        catalog.insert_or_assign(id, entry);
    return catalog;
}

std::string fixture_label(const FixtureCatalog& catalog, std::string_view fixture_type_id)
{
    const auto it = catalog.find(fixture_type_id);
    // An unknown id or an entry that is no filled object is shown by the bare id, so there is a
    // label even for a fixture the catalog lacks.
    if (it == catalog.end() || !loose::truthy(it->second) || !it->second.is_object())
        return std::string(fixture_type_id);
    const Value& m = it->second;
    const std::string manufacturer = loose::member_text(m, "manufacturer", "");
    const std::string model = loose::member_text(m, "model", "");
    if (fixture_builder::trim_text(manufacturer).empty() && fixture_builder::trim_text(model).empty())
        return std::string(fixture_type_id);
    // The bytes are an em dash in UTF-8. The outer trim removes blanks only, so the dash stays
    // even when one of the two names is empty.
    return fixture_builder::trim_text(manufacturer + " \xE2\x80\x94 " + model);
}

}  // namespace bl::fixture_catalog
