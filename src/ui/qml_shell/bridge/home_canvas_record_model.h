#pragma once

// HomeCanvasRecordModel: a list of the canvas bridge's records (feed views, layout-edit feeds,
// mesh points and lines) as a QML list model updated in place. Handed a new list, it announces
// only the rows and roles whose values changed, moves rows that keep their key, and inserts or
// removes only rows that come or go, so a drag step that moves one feed re-evaluates the bindings of
// that feed's items alone, and QML never converts or compares the whole list. GUI thread only.

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QVariant>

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

signals:
    void countChanged();

private:
    // Row i takes the values; what changed is announced at the end of the update.
    void update_row(int i, Row&& row);
    void insert_row(int i, Row&& row);

    std::vector<QByteArray> roles_;
    int key_role_;
    std::vector<Row> rows_;
    // What the update under way changed in place: the rows first..last and the roles.
    int changed_first_ = -1;
    int changed_last_ = -1;
    std::vector<bool> changed_roles_;
};

}  // namespace bl
