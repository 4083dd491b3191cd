/*
 * Copies built-in fixture files into the user folder, each source file becoming at most one target
 * file. The seeding loop lists the sources, reads each one's entries, derives a file name from the
 * first entry, and writes only where that name is free. A file that cannot be read, named or
 * written is logged and passed over, so the others still get their turn.
 */
#include "core/fixture_catalog/seeding.h"

#include "core/app_paths.h"
#include "core/errors.h"
#include "core/fixture_builder/library_files.h"
#include "core/fixture_builder/names.h"
#include "core/fixture_builder/safe_file_name.h"
#include "core/log.h"
#include "core/loose.h"
#include "core/program_location.h"

#include <algorithm>
#include <system_error>

namespace bl::fixture_catalog {

namespace fs = std::filesystem;
using json::Value;

namespace {

log::Logger& logger() { return log::get_logger("core.fixture_catalog"); }

// The id a built-in file is seeded under: its first entry's id, else the file's own name.
std::string seeding_id(const std::vector<Value>& entries, const fs::path& file)
{
    std::string id;
    // Needs a non-empty list; the seeding loop skips files without entries before it calls this.
    const Value& first = entries.front();
    if (loose::member_truthy(first, "fixture_type_id", false))
        id = fixture_builder::trim_text(loose::member_text(first, "fixture_type_id", ""));
    // An id that trims to nothing also falls back, so "par.json" is then seeded as "par".
    if (id.empty())
        id = file.stem().string();
    return id;
}

}  // namespace

fs::path _builtin_fixtures_dir() { return program_location::assets_dir() / "fixtures_builtin"; }

std::vector<fs::path> _list_fixture_files(const fs::path& folder)
{
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return out;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        // The size test keeps the subtraction from wrapping on short names. The match is
        // case-sensitive, so "par.JSON" is left out.
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0)
            continue;
        // When the kind of an entry cannot be found out, is_directory gives false and the entry
        // stays in the list.
        std::error_code dir_ec;
        if (entry.is_directory(dir_ec))
            continue;
        out.push_back(entry.path());
    }
    // Byte order of UTF-8 names is code-point order.
    std::sort(out.begin(), out.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return out;
}

std::vector<Value> _read_fixture_file(const fs::path& p)
{
    try {
        const Value doc = fixture_builder::read_json_file(p);
        // Thrown inside the try on purpose of sharing its handler: a wrong top level ends in the
        // same warning and empty result as an unreadable file.
        if (!doc.is_object())
            throw DataError("A fixture file must hold a JSON object, not " + std::string(doc.type_name()));
        const auto it = doc.find("fixtures");
        // A missing list is no failure, so nothing is logged for it.
        if (it == doc.end() || !it->is_array())
            return {};
        return std::vector<Value>(it->begin(), it->end());
    } catch (const std::exception&) {
        logger().log_error(log::Level::Warning, std::current_exception(), "Failed to read fixture file %s", p);
        return {};
    }
}

void seed_builtin_fixtures() { seed_builtin_fixtures(_builtin_fixtures_dir(), app_paths::get_user_fixtures_dir()); }

void seed_builtin_fixtures(const fs::path& builtin_dir, const fs::path& user_dir)
{
    // The sorted order makes the outcome repeatable: when two files lead to one target, the first
    // is written and the second finds the name taken.
    for (const fs::path& file : _list_fixture_files(builtin_dir)) {
        std::vector<Value> entries = _read_fixture_file(file);
        if (entries.empty())
            continue;
        const std::string id = seeding_id(entries, file);
        fs::path target;
        try {
            target = fixture_builder::safe_child_path(user_dir, id, ".json");
        } catch (const DataError&) {
            // The target was not assigned when the call threw, so the message builds the plain
            // path from the id.
            logger().log_error(log::Level::Warning, std::current_exception(), "Failed to seed built-in fixture %s",
                               user_dir / (id + ".json"));
            continue;
        }
        std::error_code ec;
        // symlink_status does not follow links, so a link whose own target is gone still counts as
        // a taken name.
        if (fs::exists(fs::symlink_status(target, ec)))
            continue;  // the user's copy, edited or not, is never replaced
        try {
            Value list = Value::array();
            // All entries go into the one document, though only the first named it. They are moved
            // out, which is why the id is taken beforehand.
            for (Value& e : entries)
                list.push_back(std::move(e));
            fixture_builder::write_json_file(target, fixture_builder::library_document(std::move(list)),
                                             json::ascii_file_form());
            logger().info("Seeded built-in fixture %s", target.filename());
        } catch (const std::exception&) {
            logger().log_error(log::Level::Warning, std::current_exception(), "Failed to seed built-in fixture %s",
                               target);
        }
    }
}

}  // namespace bl::fixture_catalog
