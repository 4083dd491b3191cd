/*
 * Keeps patched fixtures as a flat Qt list together with the row numbers in conflict, split into
 * address and name conflicts and merged for the flag role. Mutators change the rows first and then
 * recompute over the whole table; single edits and insertions announce changed flags row by row,
 * while resets recompute before closing the reset and need no such signals. A footprint function,
 * when given, replaces each row's channel count for address conflicts without touching the stored
 * rows. load_section and to_section convert between the rows and the saved map, using the same
 * field names as update_row.
 */
#include "ui/settings/patch_fixture_model.h"

#include "core/errors.h"
#include "core/loose.h"
#include "dmx/patch/patch_conflicts.h"

#include <algorithm>
#include <iterator>

namespace bl {

namespace {

std::int64_t number(const json::Value& v, const char* key)
{
    const auto n = loose::to_int(v);
    if (!n)
        throw DataError(std::string("Patched fixture ") + key + " is not a whole number: " + loose::repr(v));
    return *n;
}

std::string text(const json::Value& v) { return loose::text_form(v); }

// Ids are whole numbers here, but shows made elsewhere name fixtures with text ("F1"): such an id
// is kept as written rather than refusing the whole patch. Null, lists and maps are refused.
void set_id(dmx::PatchedFixture& r, const json::Value& v)
{
    // The number is tried first, and text_id must then be cleared: a non-empty text_id is what
    // data() and to_section() give in place of the number.
    if (const auto n = loose::to_int(v)) {
        r.fixture_id = *n;
        r.text_id.clear();
        return;
    }
    // Empty text is refused too, because an empty text_id means that the number counts, and the
    // row would silently take the id 0.
    if (!v.is_string() || v.get_ref<const std::string&>().empty())
        throw DataError("Patched fixture fixture_id is not a whole number or a name: " + loose::repr(v));
    r.fixture_id = 0;
    r.text_id = v.get<std::string>();
}

// Built once on first use and shared by later calls; update_row sends it whole instead of working
// out which roles the given fields touched.
const QList<int>& all_roles()
{
    static const QList<int> roles = {PatchedFixtureModel::FixtureIdRole,     PatchedFixtureModel::NameRole,
                                     PatchedFixtureModel::FixtureTypeIdRole, PatchedFixtureModel::ModeNameRole,
                                     PatchedFixtureModel::ChannelsRole,      PatchedFixtureModel::PatchUniverseRole,
                                     PatchedFixtureModel::PatchChannelRole,  PatchedFixtureModel::HasConflictRole};
    return roles;
}

}  // namespace

PatchedFixtureModel::PatchedFixtureModel(std::vector<dmx::PatchedFixture> rows, QObject* parent, Footprint footprint)
    : QAbstractListModel(parent), _rows(std::move(rows)), _footprint(std::move(footprint))
{
    // The plain recomputation is enough here, as no view is attached that would need signals.
    _recompute_conflicts();
}

int PatchedFixtureModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant PatchedFixtureModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const auto row = static_cast<std::size_t>(index.row());
    const dmx::PatchedFixture& r = _rows[row];
    switch (role) {
    case FixtureIdRole:
        return r.text_id.empty() ? QVariant(static_cast<qlonglong>(r.fixture_id))
                                 : QVariant(QString::fromStdString(r.text_id));
    case NameRole: return QString::fromStdString(r.name);
    case FixtureTypeIdRole: return QString::fromStdString(r.fixture_type_id);
    case ModeNameRole: return QString::fromStdString(r.mode_name);
    case ChannelsRole: return static_cast<qlonglong>(r.channels);
    case PatchUniverseRole: return static_cast<qlonglong>(r.patch_universe);
    case PatchChannelRole: return static_cast<qlonglong>(r.patch_channel);
    // The set holds row numbers, not fixture ids, so it is valid just for the row order it was
    // computed from.
    case HasConflictRole: return _conflict_rows.count(row) > 0;
    default: return {};
    }
}

QHash<int, QByteArray> PatchedFixtureModel::roleNames() const
{
    return {{FixtureIdRole, "fixtureId"},         {NameRole, "name"},
            {FixtureTypeIdRole, "fixtureTypeId"}, {ModeNameRole, "modeName"},
            {ChannelsRole, "channels"},           {PatchUniverseRole, "patchUniverse"},
            {PatchChannelRole, "patchChannel"},   {HasConflictRole, "hasConflict"}};
}

QString PatchedFixtureModel::conflict_message() const
{
    QStringList shown;
    for (std::size_t i = 0; i < _conflict_messages.size() && i < 3; ++i)
        shown << QString::fromStdString(_conflict_messages[i]);
    return shown.join('\n');
}

void PatchedFixtureModel::reset_rows(std::vector<dmx::PatchedFixture> rows)
{
    beginResetModel();
    _rows = std::move(rows);
    // Done inside the reset, so views that read again when it ends find flags that match the new
    // rows.
    _recompute_conflicts();
    endResetModel();
}

void PatchedFixtureModel::add_row(dmx::PatchedFixture row) { add_rows({std::move(row)}); }

void PatchedFixtureModel::add_rows(std::vector<dmx::PatchedFixture> rows)
{
    // An empty block would announce a last row before the first, which is no valid insertion range
    // for Qt.
    if (rows.empty())
        return;
    const int first = rowCount();
    // Both ends are inclusive: three fixtures added to four are announced as rows 4 to 6.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
    _rows.insert(_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
    // Appending shifts no existing row, so the old flags can be compared without renumbering.
    _recompute_conflicts_and_notify();
}

void PatchedFixtureModel::update_row(int i, const json::Value& fields)
{
    if (i < 0 || i >= rowCount())
        return;
    dmx::PatchedFixture& r = _rows[static_cast<std::size_t>(i)];
    // Spares edits that leave names, addresses and footprints alone, such as a new type without a
    // footprint function, the pass over the whole table.
    bool conflict_field = false;
    if (fields.is_object()) {
        // Fields are written straight into the stored row. A value that set_id or number refuses
        // throws out of the loop, with earlier fields already set and no signal sent.
        for (const auto& [key, value] : fields.items()) {
            if (key == "fixture_id")
                set_id(r, value);
            else if (key == "name")
                r.name = text(value);
            else if (key == "fixture_type_id")
                r.fixture_type_id = text(value);
            else if (key == "mode_name")
                r.mode_name = text(value);
            else if (key == "channels")
                r.channels = number(value, "channels");
            else if (key == "patch_universe")
                r.patch_universe = number(value, "patch_universe");
            else if (key == "patch_channel")
                r.patch_channel = number(value, "patch_channel");
            // The type and mode decide a row's footprint when one is given.
            conflict_field = conflict_field || key == "name" || key == "channels" || key == "patch_universe" ||
                             key == "patch_channel" || (_footprint && (key == "fixture_type_id" || key == "mode_name"));
        }
    }
    const QModelIndex at = index(i, 0);
    // Sent before the recomputation, so the flag read now may be the old one; a changed flag is
    // announced again below, for this row and for the others it affects.
    emit dataChanged(at, at, all_roles());
    if (conflict_field)
        _recompute_conflicts_and_notify();
}

void PatchedFixtureModel::remove_row(int i)
{
    if (i < 0 || i >= rowCount())
        return;
    beginRemoveRows(QModelIndex(), i, i);
    _rows.erase(_rows.begin() + i);
    endRemoveRows();
    // The rows have already closed up while the stored flags have not, so the removed number is
    // needed to align the two.
    _recompute_conflicts_and_notify(i);
}

// Works on a copy in the same order, so row numbers found in it also hold for the stored rows, and
// a stored channel count is never overwritten by its footprint.
std::vector<dmx::PatchedFixture> PatchedFixtureModel::footprint_rows() const
{
    std::vector<dmx::PatchedFixture> out = _rows;
    if (_footprint)
        for (dmx::PatchedFixture& r : out)
            r.channels = _footprint(r);
    return out;
}

void PatchedFixtureModel::_recompute_conflicts()
{
    // The copy is made just when a footprint is given. Names do not depend on channel counts, so
    // that check reads the stored rows.
    dmx::PatchConflicts address = _footprint ? dmx::compute_patch_address_conflicts(footprint_rows())
                                             : dmx::compute_patch_address_conflicts(_rows);
    dmx::PatchConflicts names = dmx::compute_patch_name_conflicts(_rows);
    // Copied, not moved, because the address rows are still needed for their own set two steps
    // later. A row with both kinds of conflict appears once in the merged set.
    _conflict_rows = address.rows;
    _conflict_rows.insert(names.rows.begin(), names.rows.end());
    _address_conflict_rows = std::move(address.rows);
    _name_conflict_rows = std::move(names.rows);
    // Address messages come first, so three or more of them fill conflict_message() and leave name
    // conflicts to the full list.
    _conflict_messages = std::move(address.messages);
    _conflict_messages.insert(_conflict_messages.end(), std::make_move_iterator(names.messages.begin()),
                              std::make_move_iterator(names.messages.end()));
}

void PatchedFixtureModel::_recompute_conflicts_and_notify(int removed)
{
    std::set<std::size_t> old_rows;
    for (const std::size_t r : _conflict_rows) {
        if (removed >= 0 && r == static_cast<std::size_t>(removed))
            continue;
        // With row 2 removed, old flags {1, 2, 4} become {1, 3}; without the shift, rows that
        // merely moved up would be announced and real changes could be missed.
        old_rows.insert(removed >= 0 && r > static_cast<std::size_t>(removed) ? r - 1 : r);
    }
    _recompute_conflicts();
    std::vector<std::size_t> changed;
    std::set_symmetric_difference(old_rows.begin(), old_rows.end(), _conflict_rows.begin(), _conflict_rows.end(),
                                  std::back_inserter(changed));
    for (const std::size_t n : changed) {
        if (n >= _rows.size())
            continue;
        const QModelIndex at = index(static_cast<int>(n), 0);
        // Just the flag is announced; the messages have no signal of their own, so whoever shows
        // them has to read them again after a change.
        emit dataChanged(at, at, {HasConflictRole});
    }
}

json::Value PatchedFixtureModel::to_section() const
{
    json::Value fixtures = json::Value::array();
    // Writes the stored channel count, not the footprint, and a text id in place of the number
    // when there is one, so row_from_dict can read the id back through set_id.
    for (const dmx::PatchedFixture& r : _rows)
        fixtures.push_back(
            json::Value{{"fixture_id", r.text_id.empty() ? json::Value(r.fixture_id) : json::Value(r.text_id)},
                        {"name", r.name},
                        {"fixture_type_id", r.fixture_type_id},
                        {"mode_name", r.mode_name},
                        {"channels", r.channels},
                        {"patch_universe", r.patch_universe},
                        {"patch_channel", r.patch_channel}});
    return json::Value{{"fixtures", std::move(fixtures)}};
}

dmx::PatchedFixture PatchedFixtureModel::row_from_dict(const json::Value& f)
{
    if (!f.is_object())
        throw DataError("Patched fixture is not a map: " + loose::repr(f));
    if (!f.contains("fixture_id"))
        throw DataError("Patched fixture has no fixture_id");
    if (!f.contains("fixture_type_id"))
        throw DataError("Patched fixture has no fixture_type_id");
    dmx::PatchedFixture r;
    set_id(r, f["fixture_id"]);
    // Defaults apply to absent keys alone. A fixture without a name takes the text of its id,
    // whereas a number field that is present but unreadable throws instead of falling back to its
    // default.
    r.name = f.contains("name") ? text(f["name"]) : text(f["fixture_id"]);
    r.fixture_type_id = text(f["fixture_type_id"]);
    r.mode_name = f.contains("mode_name") ? text(f["mode_name"]) : "Default";
    r.channels = f.contains("channels") ? number(f["channels"], "channels") : 0;
    r.patch_universe = f.contains("patch_universe") ? number(f["patch_universe"], "patch_universe") : 1;
    r.patch_channel = f.contains("patch_channel") ? number(f["patch_channel"], "patch_channel") : 1;
    return r;
}

// The old rows are dropped before anything is read, so a failed load does not bring them back. A
// section or fixture list that counts as false gives an empty patch, not an error.
void PatchedFixtureModel::load_section(const json::Value& sec)
{
    beginResetModel();
    _rows.clear();
    try {
        if (loose::truthy(sec)) {
            if (!sec.is_object())
                throw DataError("Patch section is not a map");
            if (sec.contains("fixtures") && loose::truthy(sec["fixtures"])) {
                if (!sec["fixtures"].is_array())
                    throw DataError("Patch fixtures are not a list");
                for (const json::Value& f : sec["fixtures"])
                    _rows.push_back(row_from_dict(f));
            }
        }
    } catch (...) {
        // The reset must be closed on this path too, or attached views would stay in the middle of
        // it; the flags are computed first so that they fit the rows loaded so far.
        _recompute_conflicts();
        endResetModel();
        throw;
    }
    _recompute_conflicts();
    endResetModel();
}

}  // namespace bl
