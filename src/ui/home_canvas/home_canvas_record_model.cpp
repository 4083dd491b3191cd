// HomeCanvasRecordModel: the canvas bridge's records as a QML list model updated in place.

#include "ui/home_canvas/home_canvas_record_model.h"

#include <algorithm>
#include <utility>

namespace bl {

HomeCanvasRecordModel::HomeCanvasRecordModel(std::vector<QByteArray> roles, int key_role, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)),
      key_role_(key_role >= 0 && key_role < static_cast<int>(roles_.size()) ? key_role : -1),
      changed_roles_(roles_.size(), false)
{}

int HomeCanvasRecordModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant HomeCanvasRecordModel::data(const QModelIndex& index, int role) const
{
    const int r = role - Qt::UserRole;
    if (!index.isValid() || index.row() < 0 || index.row() >= count() || r < 0 || r >= static_cast<int>(roles_.size()))
        return {};
    return rows_[static_cast<std::size_t>(index.row())][static_cast<std::size_t>(r)];
}

QHash<int, QByteArray> HomeCanvasRecordModel::roleNames() const
{
    QHash<int, QByteArray> out;
    for (std::size_t i = 0; i < roles_.size(); ++i)
        out.insert(Qt::UserRole + static_cast<int>(i), roles_[i]);
    return out;
}

void HomeCanvasRecordModel::update_row(int i, Row&& row)
{
    Row& old = rows_[static_cast<std::size_t>(i)];
    bool any = false;
    for (std::size_t r = 0; r < row.size(); ++r)
        if (old[r] != row[r] || old[r].typeId() != row[r].typeId()) {
            old[r] = std::move(row[r]);
            changed_roles_[r] = true;
            any = true;
        }
    if (!any)
        return;
    changed_first_ = changed_first_ < 0 ? i : std::min(changed_first_, i);
    changed_last_ = std::max(changed_last_, i);
}

void HomeCanvasRecordModel::insert_rows(int i, std::vector<Row>& rows, int first, int end)
{
    // One announcement for the run: a view pays for each with a pass over all its items.
    beginInsertRows(QModelIndex(), i, i + (end - first) - 1);
    for (int k = first; k < end; ++k)
        rows[static_cast<std::size_t>(k)].resize(roles_.size());
    rows_.insert(rows_.begin() + i, std::make_move_iterator(rows.begin() + first),
                 std::make_move_iterator(rows.begin() + end));
    endInsertRows();
}

int HomeCanvasRecordModel::find_key(int from, const QVariant& key) const
{
    // A text key that no unsettled row holds is not searched for: a list of new names stays linear.
    if (text_keys_ && key.typeId() == QMetaType::QString && !unsettled_text_keys_.contains(key.toString()))
        return count();
    int j = from;
    while (j < count() && rows_[static_cast<std::size_t>(j)][static_cast<std::size_t>(key_role_)] != key)
        ++j;
    return j;
}

void HomeCanvasRecordModel::set_rows(std::vector<Row> rows)
{
    const int before = count();
    const int n = static_cast<int>(rows.size());
    // Rows that come, go or move would shift the places gathered while held.
    announce_changes();
    unsettled_text_keys_.clear();
    text_keys_ = key_role_ >= 0;
    for (std::size_t r = 0; text_keys_ && r < rows_.size(); ++r) {
        const QVariant& key = rows_[r][static_cast<std::size_t>(key_role_)];
        text_keys_ = key.typeId() == QMetaType::QString;
        if (text_keys_)
            ++unsettled_text_keys_[key.toString()];
    }
    // Row i's key is settled from here on.
    const auto settle = [&](int i) {
        if (!text_keys_)
            return;
        const QVariant& key = rows_[static_cast<std::size_t>(i)][static_cast<std::size_t>(key_role_)];
        const auto it = unsettled_text_keys_.find(key.toString());
        if (it != unsettled_text_keys_.end() && --it.value() == 0)
            unsettled_text_keys_.erase(it);
    };
    const auto key_at = [&](int k) -> QVariant {
        const Row& row = rows[static_cast<std::size_t>(k)];
        return static_cast<std::size_t>(key_role_) < row.size() ? row[static_cast<std::size_t>(key_role_)] : QVariant();
    };
    for (int i = 0; i < n; ++i) {
        if (key_role_ >= 0) {
            // The row of this key, from here on; rows before i are settled.
            const int j = find_key(i, key_at(i));
            if (j == count()) {
                // This row and the new ones right after it come as one run.
                int end = i + 1;
                while (end < n && find_key(i, key_at(end)) == count())
                    ++end;
                insert_rows(i, rows, i, end);
                i = end - 1;
                continue;
            }
            if (j != i) {
                beginMoveRows(QModelIndex(), j, j, QModelIndex(), i);
                Row moved = std::move(rows_[static_cast<std::size_t>(j)]);
                rows_.erase(rows_.begin() + j);
                rows_.insert(rows_.begin() + i, std::move(moved));
                endMoveRows();
            }
            settle(i);
        } else if (i >= count()) {
            insert_rows(i, rows, i, n);
            break;
        }
        Row row = std::move(rows[static_cast<std::size_t>(i)]);
        row.resize(roles_.size());
        update_row(i, std::move(row));
    }
    if (count() > n) {
        beginRemoveRows(QModelIndex(), n, count() - 1);
        rows_.erase(rows_.begin() + n, rows_.end());
        endRemoveRows();
    }
    unsettled_text_keys_.clear();
    text_keys_ = false;
    if (holds_ == 0)
        announce_changes();
    if (count() != before)
        emit countChanged();
}

void HomeCanvasRecordModel::set_row(int i, Row row)
{
    if (i < 0 || i >= count())
        return;
    row.resize(roles_.size());
    update_row(i, std::move(row));
    if (holds_ == 0)
        announce_changes();
}

void HomeCanvasRecordModel::hold() { ++holds_; }

void HomeCanvasRecordModel::release()
{
    if (holds_ > 0 && --holds_ == 0)
        announce_changes();
}

void HomeCanvasRecordModel::announce_changes()
{
    // One announcement for the rows updated in place (their final places), with every role that
    // changed in any of them: a drag step that moves a whole mesh is one signal, not one per point.
    if (changed_first_ < 0)
        return;
    QList<int> roles;
    for (std::size_t r = 0; r < changed_roles_.size(); ++r)
        if (changed_roles_[r])
            roles.push_back(Qt::UserRole + static_cast<int>(r));
    const QModelIndex first = index(changed_first_);
    const QModelIndex last = index(changed_last_);
    changed_first_ = -1;
    changed_last_ = -1;
    changed_roles_.assign(roles_.size(), false);
    emit dataChanged(first, last, roles);
}

}  // namespace bl
