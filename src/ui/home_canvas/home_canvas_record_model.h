#pragma once

// HomeCanvasRecordModel: a list of the canvas bridge's records (feed views, layout-edit feeds,
// mesh points and lines) as a QML list model updated in place. Handed a new list, it announces
// only the rows and roles whose values changed, moves rows that keep their key, and inserts or
// removes only rows that come or go, so a drag step that moves one feed re-evaluates the bindings of
// that feed's items alone, and QML never converts or compares the whole list. GUI thread only.

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariant>

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace bl {

class HomeCanvasRecordModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // `roles`: the record keys, one role each. `key_role`: the index of the role that names a row
    // (a row keeps its items when the order changes), or -1 for rows by position.
    explicit HomeCanvasRecordModel(std::vector<QByteArray> roles, int key_role = -1, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(rows_.size()); }
    const std::vector<QByteArray>& roles() const { return roles_; }

    // One value per role, in role order.
    using Row = std::vector<QVariant>;
    // The new list: a short row is padded with invalid values.
    void set_rows(std::vector<Row> rows);
    // Row i alone takes the values (nothing outside the rows); only its changed roles are announced.
    void set_row(int i, Row row);
    // While held, what set_row and set_rows change in place is gathered and announced once, when
    // the last hold is released (QML's views pay for each announcement with a pass over all their
    // items). The rows themselves always read as set; rows that come, go or move are announced at
    // once, and whatever was gathered before a new list goes out before it.
    void hold();
    void release();

signals:
    void countChanged();

private:
    // Row i takes the values; what changed is announced at the end of the update.
    void update_row(int i, Row&& row);
    // rows[first, end) come in at i.
    void insert_rows(int i, std::vector<Row>& rows, int first, int end);
    // The first row from `from` on whose key is `key`, or count().
    int find_key(int from, const QVariant& key) const;
    // What was gathered goes out, and gathering starts afresh.
    void announce_changes();

    std::vector<QByteArray> roles_;
    int key_role_;
    std::vector<Row> rows_;
    // What the update under way changed in place: the rows first..last and the roles.
    int changed_first_ = -1;
    int changed_last_ = -1;
    std::vector<bool> changed_roles_;
    int holds_ = 0;
    // While set_rows runs, when every row's key is a text: how many rows not yet settled hold each.
    bool text_keys_ = false;
    QHash<QString, int> unsettled_text_keys_;
};

// A table of record keys as the model's roles.
template <std::size_t N>
std::vector<QByteArray> record_roles(const std::array<const char*, N>& keys)
{
    return std::vector<QByteArray>(keys.begin(), keys.end());
}

// One row for a table of record keys: the values in key order, one per key.
template <std::size_t N, typename... V>
HomeCanvasRecordModel::Row record_row(const std::array<const char*, N>&, V&&... values)
{
    static_assert(sizeof...(V) == N, "one value per role");
    return HomeCanvasRecordModel::Row{std::forward<V>(values)...};
}

}  // namespace bl
