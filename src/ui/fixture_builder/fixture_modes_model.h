#pragma once

// FixtureModesModel: the DMX modes of the fixture type in the fixture builder, one row a mode
// (name, stored channel count, number of attribute rows). It reads the builder's own record on
// every request and never changes it; the builder resets it after a change to the list of modes
// and refreshes a row after a change inside one. GUI thread only.

#include "core/fixture_builder/records.h"

#include <QAbstractListModel>

namespace bl {

class FixtureModesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        NameRole = Qt::UserRole + 1,
        ChannelsRole,
        AttrCountRole,
    };

    explicit FixtureModesModel(QObject* parent = nullptr);

    // Shows `fixture` (owned by the caller, which keeps it alive while shown), or nothing; always a
    // full reset.
    void set_fixture(const fixture_builder::FixtureDef* fixture);
    // Announces that mode `row` changed; nothing for a row the shown fixture lacks.
    void notify_row_changed(int row);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    const fixture_builder::FixtureDef* fixture_ = nullptr;
};

}  // namespace bl
