/*
 * Shows as a list model those records whose indices are not in a second list, the items. It stores
 * no rows: both lists are read through the two callbacks on every call. record_of and row_of
 * translate between model rows and record indices, and both need the item indices ascending and
 * without repeats. Nothing here notices a change in either list, so views learn of it only through
 * record_changed or reset.
 */
#include "ui/home_canvas/home_canvas_tracker_painted_rows.h"

#include "core/loose.h"

#include <QString>

#include <array>
#include <utility>

namespace bl {

namespace {

// The tracker model's roles, with the values its rows take from a record.
constexpr std::array<const char*, 7> ROLES{"name", "nx", "ny", "color", "visible", "rise", "free_move"};

QVariant cell(const json::Value& rec, int role)
{
    // The case numbers are positions in ROLES, so the two must be reordered together.
    switch (role) {
    case 0:
        return QString::fromStdString(loose::member_text(rec, "name", ""));
    case 1:
        return loose::member_float(rec, "nx", 0.5);
    case 2:
        return loose::member_float(rec, "ny", 0.5);
    case 3:
        return QString::fromStdString(loose::member_text(rec, "color", ""));
    case 4:
        return loose::member_truthy(rec, "visible", true);
    case 5:
        return static_cast<qlonglong>(loose::member_int(rec, "rise", 0));
    case 6:
        return loose::member_truthy(rec, "free_move", false);
    default:
        return {};
    }
}

}  // namespace

HomeCanvasTrackerPaintedRows::HomeCanvasTrackerPaintedRows(std::function<const json::Value&()> records,
                                                           std::function<const std::vector<int>&()> items,
                                                           QObject* parent)
    : QAbstractListModel(parent), records_(std::move(records)), items_(std::move(items))
{
}

int HomeCanvasTrackerPaintedRows::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return static_cast<int>(records_().size()) - static_cast<int>(items_().size());
}

QVariant HomeCanvasTrackerPaintedRows::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const json::Value& rec = records_()[static_cast<std::size_t>(record_of(index.row()))];
    return rec.is_object() ? cell(rec, role - Qt::UserRole) : QVariant();
}

QHash<int, QByteArray> HomeCanvasTrackerPaintedRows::roleNames() const
{
    QHash<int, QByteArray> names;
    for (std::size_t r = 0; r < ROLES.size(); ++r)
        names.insert(Qt::UserRole + static_cast<int>(r), ROLES[r]);
    return names;
}

// With items 1 and 3, row 2 steps past 1 to become 3, then past 3 to become 4.
int HomeCanvasTrackerPaintedRows::record_of(int row) const
{
    // Past each item beneath it; the few lifted ones come first in the item rows.
    int record = row;
    for (const int item : items_()) {
        // The comparison uses the record as shifted so far, not the row; otherwise item 3 would be
        // missed in that example.
        if (item > record)
            break;
        ++record;
    }
    return record;
}

// The inverse of record_of: with items 1 and 3, record 4 has two items below it and gives row 2. A
// record that is itself an item has no row and gives -1.
int HomeCanvasTrackerPaintedRows::row_of(int record) const
{
    int below = 0;
    for (const int item : items_()) {
        if (item == record)
            return -1;
        if (item > record)
            break;
        ++below;
    }
    return record - below;
}

void HomeCanvasTrackerPaintedRows::record_changed(int record)
{
    const int row = row_of(record);
    // No role list is passed, so views take every role of the row as changed.
    if (row >= 0 && row < rowCount())
        emit dataChanged(index(row), index(row));
}

void HomeCanvasTrackerPaintedRows::reset()
{
    beginResetModel();
    endResetModel();
}

}  // namespace bl
