/*
 * Serves the mapping rows as a flat Qt list and keeps a set of conflicting row numbers and a list
 * of conflict texts beside them. Each mutator first changes the rows within the Qt notification
 * that fits the change, then calls _recompute_and_notify. That step runs
 * compute_universe_conflicts over the whole table, since one edit can set or clear the flag of a
 * distant row, and tells views just the rows whose flag differs. Until it has run, data() and
 * conflict_message() still answer from the previous table.
 */
#include "ui/settings/network_universe_model.h"

#include "core/errors.h"
#include "core/loose.h"
#include "ui/settings/network_universe_conflicts.h"

#include <algorithm>
#include <iterator>

namespace bl {

namespace {

std::int64_t int_field(const json::Value& v, const std::string& key)
{
    const auto n = loose::to_int(v);
    if (!n)
        throw DataError("Universe field " + key + " is not a whole number: " + loose::repr(v));
    return *n;
}

}  // namespace

UniverseListModel::UniverseListModel(std::vector<dmx::UniverseRow> rows, QObject* parent)
    : QAbstractListModel(parent), _rows(std::move(rows))
{
    // No view can be attached yet, so the initial pass sends no row signals.
    _recompute_and_notify(true);
}

int UniverseListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a row, and rows have no children; answering 0 keeps a view from treating
    // the list as a tree.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant UniverseListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const dmx::UniverseRow& r = _rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case NameRole: return QString::fromStdString(r.name);
    case EnabledRole: return r.enabled;
    case DirectionRole: return QString::fromStdString(r.direction);
    case ProtocolRole: return QString::fromStdString(r.protocol);
    case ModeRole: return QString::fromStdString(r.mode);
    case DestinationIpRole: return QString::fromStdString(r.destination_ip);
    // Where a 64-bit integer is a plain long, QVariant has no constructor of its own for it and
    // the call would be ambiguous; qlonglong names one exactly.
    case LocalUniverseRole: return static_cast<qlonglong>(r.local_universe);
    case AmountRole: return static_cast<qlonglong>(r.amount);
    case ProtocolUniverseRole: return static_cast<qlonglong>(r.protocol_universe);
    case PriorityRole: return static_cast<qlonglong>(r.priority);
    case HasConflictRole: return _conflict_rows.count(index.row()) > 0;
    default: return {};
    }
}

QHash<int, QByteArray> UniverseListModel::roleNames() const
{
    return {{NameRole, "name"},
            {EnabledRole, "enabled"},
            {DirectionRole, "direction"},
            {ProtocolRole, "protocol"},
            {ModeRole, "mode"},
            {DestinationIpRole, "destination_ip"},
            {LocalUniverseRole, "local_universe"},
            {AmountRole, "amount"},
            {ProtocolUniverseRole, "protocol_universe"},
            {PriorityRole, "priority"},
            {HasConflictRole, "hasConflict"}};
}

QString UniverseListModel::conflict_message() const
{
    QStringList shown;
    for (std::size_t i = 0; i < _conflict_messages.size() && i < 3; ++i)
        shown << QString::fromStdString(_conflict_messages[i]);
    return shown.join('\n');
}

void UniverseListModel::reset_rows(std::vector<dmx::UniverseRow> rows)
{
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
    // Views reading at the end of the reset still get the old flags by row number, so this pass
    // must follow to announce the rows that differ.
    _recompute_and_notify();
}

void UniverseListModel::update_row(int i, const json::Value& fields)
{
    if (i < 0 || i >= rowCount())
        return;
    dmx::UniverseRow& r = _rows[static_cast<std::size_t>(i)];
    // Values are stored without a range check: an out-of-range universe stays in the row and shows
    // up as a conflict. Fields that are not a map change nothing, yet the row is still announced.
    if (fields.is_object()) {
        for (const auto& [key, value] : fields.items()) {
            if (key == "name")
                r.name = loose::text_form(value);
            else if (key == "enabled")
                r.enabled = loose::truthy(value);
            else if (key == "user_enabled")
                r.user_enabled = loose::truthy(value);
            else if (key == "direction")
                r.direction = loose::text_form(value);
            else if (key == "protocol")
                r.protocol = loose::text_form(value);
            else if (key == "mode")
                r.mode = loose::text_form(value);
            else if (key == "destination_ip")
                r.destination_ip = loose::text_form(value);
            else if (key == "local_universe")
                r.local_universe = int_field(value, key);
            else if (key == "amount")
                r.amount = int_field(value, key);
            else if (key == "protocol_universe")
                r.protocol_universe = int_field(value, key);
            else if (key == "priority")
                r.priority = int_field(value, key);
        }
    }
    const QModelIndex at = index(i, 0);
    emit dataChanged(at, at,
                     {NameRole, EnabledRole, DirectionRole, ProtocolRole, ModeRole, DestinationIpRole,
                      LocalUniverseRole, AmountRole, ProtocolUniverseRole, PriorityRole, HasConflictRole});
    _recompute_and_notify();
}

void UniverseListModel::add_row(dmx::UniverseRow row)
{
    const int at = rowCount();
    // Qt takes both ends inclusive and needs the call before the rows change, so one row appended
    // to four is announced as 4 to 4.
    beginInsertRows(QModelIndex(), at, at);
    _rows.push_back(std::move(row));
    endInsertRows();
    _recompute_and_notify();
}

void UniverseListModel::remove_row(int i)
{
    if (i < 0 || i >= rowCount())
        return;
    beginRemoveRows(QModelIndex(), i, i);
    _rows.erase(_rows.begin() + i);
    endRemoveRows();
    // The row number is passed on because the stored flags still use the numbering from before the
    // removal.
    _recompute_and_notify(false, i);
}

void UniverseListModel::_recompute_and_notify(bool initial, int removed)
{
    std::set<int> old_rows;
    for (const int r : _conflict_rows) {
        if (r == removed)
            continue;
        // With rows 1 and 3 flagged and row 1 removed, the old set becomes {2}. Dropping the
        // removed row first keeps its successor from landing on the same number.
        old_rows.insert(removed >= 0 && r > removed ? r - 1 : r);
    }
    const bool old_flag = !_conflict_rows.empty();
    const std::vector<std::string> old_messages = _conflict_messages;
    UniverseConflicts fresh = compute_universe_conflicts(_rows);
    _conflict_rows = std::move(fresh.rows);
    _conflict_messages = std::move(fresh.messages);
    if (!initial) {
        std::vector<int> changed;
        // Both inputs are ordered sets, as the algorithm requires; old {0, 2} against new {2, 3}
        // gives 0 and 3.
        std::set_symmetric_difference(old_rows.begin(), old_rows.end(), _conflict_rows.begin(), _conflict_rows.end(),
                                      std::back_inserter(changed));
        for (const int n : changed) {
            // After a reset to a shorter table the old set can name rows that no longer exist.
            if (n < 0 || n >= rowCount())
                continue;
            const QModelIndex at = index(n, 0);
            emit dataChanged(at, at, {HasConflictRole});
        }
    }
    // The texts are compared as well because they can change while the same rows stay flagged, as
    // when two clashing rows both move to another universe.
    if (initial || old_flag != !_conflict_rows.empty() || old_messages != _conflict_messages)
        emit conflictsChanged();
}

}  // namespace bl
