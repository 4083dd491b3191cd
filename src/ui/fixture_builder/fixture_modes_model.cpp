/*
 * Answers a list view straight from the fixture record through a borrowed pointer and keeps no
 * copy. Since nothing is cached, the owner has to call set_fixture() or notify_row_changed() after
 * an edit, or views go on showing the old values.
 */
#include "ui/fixture_builder/fixture_modes_model.h"

namespace bl {

FixtureModesModel::FixtureModesModel(QObject* parent) : QAbstractListModel(parent) {}

void FixtureModesModel::set_fixture(const fixture_builder::FixtureDef* fixture)
{
    // Setting the same pointer again is useful: the reset makes views ask for the row count afresh
    // after modes were added or removed.
    beginResetModel();
    fixture_ = fixture;
    endResetModel();
}

void FixtureModesModel::notify_row_changed(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    const QModelIndex idx = index(row, 0);
    emit dataChanged(idx, idx, {NameRole, ChannelsRole, AttrCountRole});
}

int FixtureModesModel::rowCount(const QModelIndex& parent) const
{
    // List rows have no children. The zero for a null fixture also makes data() and
    // notify_row_changed() turn down any row.
    if (parent.isValid() || !fixture_)
        return 0;
    return static_cast<int>(fixture_->modes.size());
}

QVariant FixtureModesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const auto& mode = fixture_->modes[static_cast<std::size_t>(index.row())];
    switch (role) {
    case NameRole: return QString::fromStdString(mode.name);
    case ChannelsRole: return static_cast<int>(mode.channels);
    case AttrCountRole: return static_cast<int>(mode.attrs.size());
    default: return {};
    }
}

QHash<int, QByteArray> FixtureModesModel::roleNames() const
{
    return {{NameRole, "name"}, {ChannelsRole, "channels"}, {AttrCountRole, "attrCount"}};
}

}  // namespace bl
