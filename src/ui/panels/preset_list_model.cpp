/*
 * Keeps the rows of the preset list and brackets each change with the matching Qt model
 * notification, so attached views stay in step. Loading filters the records and swaps them in
 * whole; rename, remove and move check their arguments first and leave the rows untouched when
 * they refuse. Names are trimmed on the way in, by loading and by renaming, and the clash check
 * relies on that.
 */
#include "ui/panels/preset_list_model.h"

#include "core/loose.h"
#include "ui/panels/norm_text.h"

#include <set>

namespace bl {

namespace {

// The form in which names are compared: " Front Wash " and "front wash" give the same key.
std::string name_key(const std::string& name) { return loose::lower(loose::strip(name)); }

}  // namespace

HomePresetsModel::HomePresetsModel(QObject* parent) : QAbstractListModel(parent) {}

int HomePresetsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant HomePresetsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const Row& r = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case PresetIdRole: return QString::fromStdString(r.preset_id);
    case NameRole: return QString::fromStdString(r.name);
    default: return {};
    }
}

QHash<int, QByteArray> HomePresetsModel::roleNames() const { return {{PresetIdRole, "presetId"}, {NameRole, "name"}}; }

void HomePresetsModel::load_items(const json::Value& presets)
{
    // The rows are built aside and swapped in between the reset calls, so a view never sees a
    // half-filled list.
    std::vector<Row> rows;
    std::set<std::string> seen;
    if (presets.is_array())
        for (const auto& p : presets) {
            if (!p.is_object())
                continue;
            Row row{norm_text(p.value("preset_id", json::Value(""))), norm_text(p.value("name", json::Value("")))};
            // The first record with an id wins. Ids must be unique because row_of_id stops at its
            // first match; equal names under different ids are both kept.
            if (row.preset_id.empty() || row.name.empty() || seen.count(row.preset_id))
                continue;
            // Must come before the move below, which takes the id's text out of `row`.
            seen.insert(row.preset_id);
            rows.push_back(std::move(row));
        }
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

std::vector<std::string> HomePresetsModel::ordered_ids() const
{
    std::vector<std::string> out;
    for (const auto& r : rows_)
        out.push_back(r.preset_id);
    return out;
}

std::string HomePresetsModel::name_at(int row) const
{
    return row < 0 || row >= rowCount() ? std::string() : rows_[static_cast<std::size_t>(row)].name;
}

std::string HomePresetsModel::preset_id_at(int row) const
{
    return row < 0 || row >= rowCount() ? std::string() : rows_[static_cast<std::size_t>(row)].preset_id;
}

int HomePresetsModel::row_of_id(const std::string& preset_id) const
{
    if (preset_id.empty())
        return -1;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].preset_id == preset_id)
            return static_cast<int>(i);
    return -1;
}

bool HomePresetsModel::contains_name(const std::string& name, int exclude_row) const
{
    const std::string target = name_key(name);
    if (target.empty())
        return false;
    // Stored names are already trimmed, so lowering them is enough here. Leaving out `exclude_row`
    // lets a rename change only the letter case, such as "wash" to "Wash"; the default -1 matches
    // no row.
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (static_cast<int>(i) != exclude_row && loose::lower(rows_[i].name) == target)
            return true;
    return false;
}

std::pair<bool, std::string> HomePresetsModel::rename_preset(int row, const std::string& name)
{
    const std::string clean = loose::strip_copy(name);
    if (row < 0 || row >= rowCount() || clean.empty() || contains_name(clean, row))
        return {false, std::string()};
    Row& r = rows_[static_cast<std::size_t>(row)];
    std::string old = std::move(r.name);
    r.name = clean;
    const QModelIndex at = index(row, 0);
    emit dataChanged(at, at, {NameRole});
    return {true, std::move(old)};
}

std::pair<std::string, std::string> HomePresetsModel::remove_preset(int row)
{
    if (row < 0 || row >= rowCount())
        return {};
    // Copied first, because the erase destroys the row whose id and name are returned.
    Row removed = rows_[static_cast<std::size_t>(row)];
    beginRemoveRows(QModelIndex(), row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    return {std::move(removed.preset_id), std::move(removed.name)};
}

bool HomePresetsModel::moveRow(int src, int dst)
{
    // A move onto itself is refused here because beginMoveRows does not accept one.
    const int count = rowCount();
    if (src < 0 || src >= count || dst < 0 || dst >= count || src == dst)
        return false;
    // Qt names the row the moved one goes before, counted before the move.
    const int qt_dst = dst > src ? dst + 1 : dst;
    // With rows A B C D, moving 0 to 2 tells Qt 3, the place before D; the erase leaves B C D and
    // the insert at 2 gives B C A D. Moving 3 to 1 passes 1 unchanged and gives A D B C. The
    // insert uses plain `dst` because the erase has already shifted the later rows up.
    beginMoveRows(QModelIndex(), src, src, QModelIndex(), qt_dst);
    Row moved = std::move(rows_[static_cast<std::size_t>(src)]);
    rows_.erase(rows_.begin() + src);
    rows_.insert(rows_.begin() + dst, std::move(moved));
    endMoveRows();
    return true;
}

}  // namespace bl
