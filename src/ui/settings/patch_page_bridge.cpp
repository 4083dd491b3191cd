/*
 * Backs a page that edits a list of patched fixtures: a stored section becomes the rows of a
 * fixture model, and the catalog becomes JSON text for the type and mode choices. Edits go into
 * the model, whose change signals come back through _on_mutated; that drops a pending address
 * error and announces the conflict and save state again. A footprint the catalog knows takes
 * precedence over a count that a caller passes or a mode declares. The catalog has to exist before
 * the model, which sizes its rows by it. save() lays the model's output over the original section
 * and emits nothing while rows conflict.
 */
#include "ui/settings/patch_page_bridge.h"

#include "core/errors.h"
#include "core/fixture_catalog/footprint.h"
#include "core/log.h"
#include "core/loose.h"
#include "ui/shell/page_variant.h"
#include "ui/settings/patch_fixture_model.h"

#include <algorithm>
#include <limits>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.patch_bridge"); }

const std::string EM_DASH = "\u2014";

// The fallback covers only a value that is not a map or a map without the key. A member that is
// present but empty still goes through text_form and does not bring the fallback in.
std::string member_text_or(const json::Value& map, const char* key, const std::string& fallback)
{
    return map.is_object() && map.contains(key) ? loose::text_form(map[key]) : fallback;
}

std::int64_t member_count(const json::Value& map, const char* key)
{
    // A missing count reads as 0, while one that is present but does not convert throws, so a
    // damaged catalog entry is not taken for a mode without channels.
    if (!map.is_object() || !map.contains(key))
        return 0;
    const auto n = loose::to_int(map[key]);
    if (!n)
        throw DataError(std::string("Fixture mode ") + key + " is not a whole number: " + loose::repr(map[key]));
    return *n;
}

// The modes of a catalog type; empty when absent or not a list.
json::Value modes_of(const json::Value& type)
{
    // Handing back an empty list lets callers loop over the result or test empty() without first
    // checking what kind of value the catalog holds.
    if (!type.is_object() || !type.contains("modes") || !loose::truthy(type["modes"]) || !type["modes"].is_array())
        return json::Value::array();
    return type["modes"];
}

// Blanks and em dashes at both ends removed, so a type without maker or model has no stray dash.
std::string trim_label(std::string label)
{
    for (bool changed = true; changed;) {
        changed = false;
        if (label.starts_with(' ')) {
            label.erase(0, 1);
            changed = true;
        } else if (label.starts_with(EM_DASH)) {
            // The dash takes more than one byte in UTF-8, so its whole size is erased; removing a
            // single char would leave a broken sequence.
            label.erase(0, EM_DASH.size());
            changed = true;
        }
        if (label.ends_with(' ')) {
            label.pop_back();
            changed = true;
        } else if (label.ends_with(EM_DASH)) {
            label.erase(label.size() - EM_DASH.size());
            changed = true;
        }
    }
    return label;
}

// Builds one entry per catalog type with its id, label and modes, sorts the entries by label and
// writes them as a JSON array. It throws DataError for a mode that is not a map or whose count
// does not read, which ends the constructor calling it.
QString picker_catalog_json(const fixture_catalog::FixtureCatalog& catalog)
{
    std::vector<std::pair<std::string, json::Value>> entries;
    for (const auto& [id, type] : catalog) {
        json::Value modes = json::Value::array();
        for (const json::Value& m : modes_of(type)) {
            if (!m.is_object())
                throw DataError("Fixture mode of " + id + " is not a map");
            // The count the row will take: a mode named twice offers the first one's footprint.
            const std::string name = member_text_or(m, "name", std::string(fixture_catalog::DEFAULT_MODE_NAME));
            // Read before the catalog's footprint is asked for, so an unreadable count throws even
            // where the footprint would have replaced it.
            const std::int64_t declared = member_count(m, "channels");
            modes.push_back(json::Value{
                {"name", name}, {"channels", fixture_catalog::patch_footprint(catalog, id, name).value_or(declared)}});
        }
        std::string label = trim_label(member_text_or(type, "manufacturer", "") + " " + EM_DASH + " " +
                                       member_text_or(type, "model", ""));
        // The lower-case key serves sorting only and is dropped afterwards. It has to be made
        // before the label is moved into the entry below.
        std::string key = QString::fromStdString(label).toLower().toStdString();
        entries.emplace_back(std::move(key), json::Value{{"fixture_type_id", id},
                                                         {"label", std::move(label)},
                                                         {"modes", std::move(modes)}});
    }
    // Compares whole code points, because comparing UTF-16 units would put characters beyond the
    // basic plane before some lower ones. The sort is stable, so labels that differ only in case
    // keep the order of the catalog.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return QString::fromStdString(a.first).toUcs4() < QString::fromStdString(b.first).toUcs4();
    });
    json::Value out = json::Value::array();
    for (auto& e : entries)
        out.push_back(std::move(e.second));
    json::WriteOptions form;
    return QString::fromStdString(json::dump(out, form));
}

}  // namespace

// A section that is empty or not a map is replaced by an empty map, so the page opens without rows
// and save() still has a map to merge into.
PatchPageBridge::PatchPageBridge(const json::Value& section, QObject* parent,
                                 std::optional<fixture_catalog::FixtureCatalog> catalog)
    : PatchBridge(parent), _section(loose::truthy(section) && section.is_object() ? section : json::Value::object())
{
    // Everything that can refuse the section or the catalog runs before the model is made.
    std::vector<dmx::PatchedFixture> rows;
    // A missing or empty fixture list means no rows; a non-empty value of another kind is refused
    // instead of being read as an empty patch, which a later save would write over it.
    if (_section.contains("fixtures") && loose::truthy(_section["fixtures"])) {
        if (!_section["fixtures"].is_array())
            throw DataError("Patch fixtures are not a list");
        for (const json::Value& f : _section["fixtures"])
            rows.push_back(PatchedFixtureModel::row_from_dict(f));
    }
    // build_fixture_catalog() runs only when the caller passed no catalog. The result is held as
    // const because the bridge and the model's sizing function read the same object.
    _catalog = std::make_shared<const fixture_catalog::FixtureCatalog>(
        catalog ? std::move(*catalog) : fixture_catalog::build_fixture_catalog());
    _catalog_json = picker_catalog_json(*_catalog);

    // Every row, stored ones too, takes the channels its mode drives, whatever count it holds: an
    // overlap stored before shows as a conflict, and opening the page rewrites nothing.
    _model = new PatchedFixtureModel(std::move(rows), this, [catalog = _catalog](const dmx::PatchedFixture& r) {
        // The row's own count is used only where the catalog gives no footprint for its type and
        // mode, as for a type it does not list.
        return fixture_catalog::patch_footprint(*catalog, r.fixture_type_id, r.mode_name).value_or(r.channels);
    });
    // Connected after the model has its rows, so filling it in the constructor does not count as
    // an edit. These four signals are the way edits reach the page's properties; a new kind of
    // model change needs a connection here too.
    connect(_model, &QAbstractItemModel::dataChanged, this, &PatchPageBridge::_on_mutated);
    connect(_model, &QAbstractItemModel::rowsInserted, this, &PatchPageBridge::_on_mutated);
    connect(_model, &QAbstractItemModel::rowsRemoved, this, &PatchPageBridge::_on_mutated);
    connect(_model, &QAbstractItemModel::modelReset, this, &PatchPageBridge::_on_mutated);
    connect(_model, &QAbstractItemModel::dataChanged, this, &PatchPageBridge::_hasConflictsChanged);
    connect(_model, &QAbstractItemModel::rowsInserted, this, &PatchPageBridge::_hasConflictsChanged);
    connect(_model, &QAbstractItemModel::rowsRemoved, this, &PatchPageBridge::_hasConflictsChanged);
    connect(_model, &QAbstractItemModel::modelReset, this, &PatchPageBridge::_hasConflictsChanged);
}

QVariant PatchPageBridge::fixtureModel() const { return QVariant::fromValue(static_cast<QObject*>(_model)); }
bool PatchPageBridge::hasConflicts() const { return _model->has_conflicts(); }

QString PatchPageBridge::errorText() const
{
    // A rejected address is shown ahead of any conflict, since it concerns what the user has just
    // typed; the conflict message returns once that text is cleared.
    return _transient_error_text.isEmpty() ? _model->conflict_message() : _transient_error_text;
}

void PatchPageBridge::_on_mutated()
{
    // Cleared before the signals go out, so a page that reads errorText in answer to them gets the
    // conflict message and not the old address error.
    _clear_transient_error();
    emit _hasConflictsChanged();
    emit _canSaveChanged();
}

void PatchPageBridge::_set_transient_error(const QString& message)
{
    // errorText has no signal of its own and is announced through _hasConflictsChanged. Repeating
    // the same message emits nothing.
    if (message == _transient_error_text)
        return;
    _transient_error_text = message;
    emit _hasConflictsChanged();
}

void PatchPageBridge::_clear_transient_error() { _transient_error_text.clear(); }

std::optional<std::pair<std::string, std::int64_t>> PatchPageBridge::_first_mode(const QString& fixture_type_id) const
{
    const auto it = _catalog->find(fixture_type_id.toStdString());
    // An unknown type or an empty catalog entry gives no mode at all, which makes
    // setFixtureTypeMulti leave the rows alone. A type that exists but has no modes gets the
    // default mode name with 0 channels instead.
    if (it == _catalog->end() || !loose::truthy(it->second))
        return std::nullopt;
    const json::Value modes = modes_of(it->second);
    if (modes.empty())
        return std::pair<std::string, std::int64_t>{std::string(fixture_catalog::DEFAULT_MODE_NAME), 0};
    std::string name = member_text_or(modes[0], "name", std::string(fixture_catalog::DEFAULT_MODE_NAME));
    // The declared count is evaluated even when the catalog supplies the footprint, so a malformed
    // one throws here; setFixtureTypeMulti catches and logs it.
    const std::int64_t channels = _footprint(it->first, name, member_count(modes[0], "channels"));
    return std::pair<std::string, std::int64_t>{std::move(name), channels};
}

std::int64_t PatchPageBridge::_footprint(const std::string& fixture_type_id, const std::string& mode_name,
                                         std::int64_t otherwise) const
{
    return fixture_catalog::patch_footprint(*_catalog, fixture_type_id, mode_name).value_or(otherwise);
}

// Numbers the new fixtures after the largest numeric id, lays them out one after another from the
// start address and inserts them as one block. Existing rows are not consulted for free channels,
// so an overlap is left to the model's conflict marks. Failures are logged and do not reach the
// page.
void PatchPageBridge::addFixtures(const QString& fixture_type_id, const QString& mode_name, int channels_given, int qty,
                                  const QString& prefix, int start_universe, int start_channel)
{
    try {
        // A quantity of 0 or below still adds one fixture, and 600 adds 512.
        const int quantity = std::clamp(qty, 1, MAX_ADD_QUANTITY);
        if (qty > MAX_ADD_QUANTITY)
            logger().info("addFixtures: %d fixtures asked for, %d added", qty, MAX_ADD_QUANTITY);
        std::string name_prefix = loose::strip_copy(prefix.toStdString());
        if (name_prefix.empty())
            name_prefix = "Fixture";
        const auto& rows = _model->to_list();
        // Fixtures named by text ids take no part in the numbering.
        bool numbered = false;
        // The first numeric id is taken as it is and the later ones by maximum, so the starting 0
        // counts only when there are no numeric ids. Rows 3 and 7 with a quantity of 2 give ids 8
        // and 9, named "Fixture 8" and "Fixture 9" for a blank prefix.
        std::int64_t largest_id = 0;
        for (const dmx::PatchedFixture& r : rows)
            if (r.text_id.empty()) {
                largest_id = numbered ? std::max(largest_id, r.fixture_id) : r.fixture_id;
                numbered = true;
            }
        // Subtracting from the limit keeps the test itself from overflowing; past it, the last id,
        // largest_id + quantity, still fits.
        if (largest_id > std::numeric_limits<std::int64_t>::max() - quantity) {
            logger().warning("addFixtures: no fixture ids left above %d", largest_id);
            return;
        }
        const std::int64_t first_id = largest_id + 1;
        // The catalog's count, not the one passed in, which a page may have read off the mode as declared.
        const std::int64_t channels =
            _footprint(fixture_type_id.toStdString(), mode_name.toStdString(), channels_given);
        dmx::PatchAddress at{std::max(1, start_universe), std::max(1, start_channel)};
        std::vector<dmx::PatchedFixture> block;
        block.reserve(static_cast<std::size_t>(quantity));
        for (int i = 0; i < quantity; ++i) {
            // A fixture whose span would pass the end of the universe starts at channel 1 of the
            // next one instead of being split. A count of 0 or below has no span to fit and stays
            // where it is.
            if (channels > 0 && dmx::span_end(at.channel, channels) > dmx::PATCH_CHANNELS_PER_UNIVERSE)
                at = {at.universe + 1, 1};
            const std::int64_t id = first_id + i;
            block.push_back({id, name_prefix + " " + std::to_string(id), fixture_type_id.toStdString(),
                             mode_name.toStdString(), channels, at.universe, at.channel, ""});
            // Moves on from the address the fixture really got, after any jump to the next
            // universe.
            at = dmx::_advance_patch_address(at.universe, at.channel, channels);
        }
        // One insertion and one conflict pass for the whole block keeps a large add linear.
        _model->add_rows(std::move(block));
    } catch (...) {
        logger().log_error(log::Level::Warning, std::current_exception(), "addFixtures failed");
    }
}

void PatchPageBridge::removeRows(const QVariantList& indices)
{
    std::vector<int> rows;
    try {
        // The whole list is converted before anything is removed, so an entry that cannot be read
        // leaves every row in place.
        rows = page_row_numbers(indices);
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "removeRows: bad %r",
                           QVariant(indices).toStringList().join(", ").toStdString());
        return;
    }
    // Goes from the back so that, with ascending numbers, a removal does not shift rows still to
    // come: for 2 and 5, removing 5 first leaves row 2 where it was.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        _model->remove_row(*it);
}

void PatchPageBridge::setName(int row, const QString& name)
{
    // A name of blanks only is ignored and the row keeps the one it has.
    const std::string trimmed = loose::strip_copy(name.toStdString());
    if (trimmed.empty())
        return;
    _model->update_row(row, json::Value{{"name", trimmed}});
}

// Text that does not parse leaves the row unchanged and shows the parser's message through
// errorText until the next model change or valid address. Only DataError is handled here; other
// exceptions pass through.
void PatchPageBridge::setPatch(int row, const QString& u_ch)
{
    dmx::PatchAddress at;
    try {
        at = dmx::parse_u_ch(u_ch.toStdString());
    } catch (const DataError& e) {
        _set_transient_error(QString::fromStdString(e.what()));
        logger().log_error(log::Level::Debug, std::current_exception(), "setPatch: invalid %r",
                           loose::repr(std::string_view(u_ch.toStdString())));
        return;
    }
    _clear_transient_error();
    // Universe and channel go in as one update, so the model does not see the new universe paired
    // with the old channel.
    _model->update_row(row, json::Value{{"patch_universe", at.universe}, {"patch_channel", at.channel}});
}

void PatchPageBridge::setFixtureType(int row, const QString& fixture_type_id)
{
    // Single-row edits take the multi-row path, so both follow the same footprint and error rules.
    setFixtureTypeMulti(QVariantList{row}, fixture_type_id);
}

void PatchPageBridge::setMode(int row, const QString& mode_name, int channels)
{
    setModeMulti(QVariantList{row}, mode_name, channels);
}

void PatchPageBridge::setFixtureTypeMulti(const QVariantList& indices, const QString& fixture_type_id)
{
    try {
        // Looked up once, since all the rows receive the same type. Type, mode and count are then
        // written together, because the old mode name need not exist in the new type.
        const auto mode = _first_mode(fixture_type_id);
        if (!mode)
            return;
        for (const int r : page_row_numbers(indices))
            _model->update_row(r, json::Value{{"fixture_type_id", fixture_type_id.toStdString()},
                                              {"mode_name", mode->first},
                                              {"channels", mode->second}});
    } catch (...) {
        logger().log_error(log::Level::Warning, std::current_exception(), "setFixtureTypeMulti failed");
    }
}

void PatchPageBridge::setModeMulti(const QVariantList& indices, const QString& mode_name, int channels)
{
    try {
        const std::string mode = mode_name.toStdString();
        for (const int r : page_row_numbers(indices)) {
            // The list is fetched again for each row because update_row changes the model between
            // rounds. The range check is needed here as the row is indexed directly to learn its
            // type.
            const auto& rows = _model->to_list();
            if (r < 0 || r >= static_cast<int>(rows.size()))
                continue;
            // Rows of different types take their own type's footprint for the mode.
            const std::int64_t footprint =
                _footprint(rows[static_cast<std::size_t>(r)].fixture_type_id, mode, channels);
            _model->update_row(r, json::Value{{"mode_name", mode}, {"channels", footprint}});
        }
    } catch (...) {
        logger().log_error(log::Level::Warning, std::current_exception(), "setModeMulti failed");
    }
}

QString PatchPageBridge::getFixtureTypeId(int row) const
{
    const auto& rows = _model->to_list();
    return row >= 0 && row < static_cast<int>(rows.size())
               ? QString::fromStdString(rows[static_cast<std::size_t>(row)].fixture_type_id)
               : QString();
}

QString PatchPageBridge::suggestPatch(const QString& fixture_type_id, const QString& mode_name, int qty) const
{
    try {
        const auto it = _catalog->find(fixture_type_id.toStdString());
        const json::Value modes = it == _catalog->end() ? json::Value::array() : modes_of(it->second);
        // Asks with 0 as the fallback, so an unknown type and mode pair is recognised below and
        // sized by the type's first mode. With no modes either, the search runs with the count as
        // it is.
        std::int64_t channels = _footprint(fixture_type_id.toStdString(), mode_name.toStdString(), 0);
        if (channels <= 0 && !modes.empty())
            channels = fixture_catalog::mode_footprint(modes[0]);
        // The rows placed before are sized the same way, so the block lands on channels nobody drives.
        const dmx::PatchAddress at =
            dmx::suggest_patch_start(_model->footprint_rows(), channels, std::clamp(qty, 1, MAX_ADD_QUANTITY));
        return QString::fromStdString(dmx::fmt_u_ch(at.universe, at.channel));
    } catch (...) {
        logger().log_error(log::Level::Warning, std::current_exception(), "suggestPatch failed");
        return QStringLiteral("1.001");
    }
}

void PatchPageBridge::save()
{
    if (_model->has_conflicts())
        return;
    // Starts from the section as it was loaded, so members the model does not write survive the
    // save; those it does write replace the old values.
    json::Value payload = _section;
    const json::Value current = _model->to_section();
    for (const auto& [key, value] : current.items())
        payload[key] = value;
    emit saved(payload);
}

void PatchPageBridge::cancel() { emit cancelled(); }

}  // namespace bl
