/*
 * Holds the mask rows and presents them to QML views as a flat list with named roles. Every change
 * to the rows is bracketed or followed by the matching QAbstractListModel notification, which is
 * what keeps attached views in step. Edits arrive as a JSON object holding just the fields to
 * change.
 */
#include "ui/masks/intensity_masks_model.h"

#include "core/loose.h"

#include <utility>

namespace bl {

namespace {

// The centre, cx and cy, has no role, so views cannot read it here; it is still stored and
// returned with the rows.
const QList<int>& all_roles()
{
    static const QList<int> roles{IntensityMaskModel::MaskIdRole,   IntensityMaskModel::NameRole,
                                  IntensityMaskModel::WidthRole,    IntensityMaskModel::HeightRole,
                                  IntensityMaskModel::RotationRole, IntensityMaskModel::FeatherRole};
    return roles;
}

// A value that does not read as a number leaves the field as it was.
void set_number(double& field, const json::Value& fields, const char* key)
{
    const auto it = fields.find(key);
    if (it == fields.end())
        return;
    if (const auto v = loose::to_float(*it))
        field = *v;
}

}  // namespace

IntensityMaskModel::IntensityMaskModel(std::vector<intensity_masks::IntensityMask> masks, QObject* parent)
    : QAbstractListModel(parent), _rows(std::move(masks))
{}

int IntensityMaskModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent means a view asks for children of a row, and a flat list has none.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

// Doubles as the bounds check for the other methods. The pointer refers into the vector, so it
// must not be kept across adding, removing or resetting rows.
const intensity_masks::IntensityMask* IntensityMaskModel::row(int i) const
{
    return i >= 0 && static_cast<std::size_t>(i) < _rows.size() ? &_rows[static_cast<std::size_t>(i)] : nullptr;
}

QVariant IntensityMaskModel::data(const QModelIndex& index, int role) const
{
    const intensity_masks::IntensityMask* m = index.isValid() ? row(index.row()) : nullptr;
    if (!m)
        return {};
    switch (role) {
    case MaskIdRole: return QString::fromStdString(m->id);
    case NameRole: return QString::fromStdString(m->name);
    case WidthRole: return m->width;
    case HeightRole: return m->height;
    case RotationRole: return m->rotation;
    case FeatherRole: return m->feather;
    default: return {};
    }
}

QHash<int, QByteArray> IntensityMaskModel::roleNames() const
{
    return {{MaskIdRole, "maskId"}, {NameRole, "name"},         {WidthRole, "width"},
            {HeightRole, "height"}, {RotationRole, "rotation"}, {FeatherRole, "feather"}};
}

void IntensityMaskModel::reset_rows(std::vector<intensity_masks::IntensityMask> masks)
{
    beginResetModel();
    _rows = std::move(masks);
    endResetModel();
}

// Fields missing from the object keep their values, so {"width": 0.5} changes the width alone. No
// ranges are applied here; a caller that needs limits applies them first.
void IntensityMaskModel::update_row(int i, const json::Value& fields)
{
    if (!row(i))
        return;
    intensity_masks::IntensityMask& m = _rows[static_cast<std::size_t>(i)];
    if (fields.is_object()) {
        if (const auto it = fields.find("name"); it != fields.end())
            m.name = loose::text_form(*it);
        set_number(m.cx, fields, "cx");
        set_number(m.cy, fields, "cy");
        set_number(m.width, fields, "width");
        set_number(m.height, fields, "height");
        set_number(m.rotation, fields, "rotation");
        set_number(m.feather, fields, "feather");
    }
    const QModelIndex at = index(i);
    // Names all six roles whatever was changed, so a view rereads the whole row. It is also sent
    // when only the centre moved.
    emit dataChanged(at, at, all_roles());
}

void IntensityMaskModel::add_row(intensity_masks::IntensityMask mask)
{
    // Taken before the push, as beginInsertRows() wants the position the new row will have: with 2
    // rows it announces 2 to 2.
    const int at = rowCount();
    beginInsertRows(QModelIndex(), at, at);
    _rows.push_back(std::move(mask));
    endInsertRows();
}

void IntensityMaskModel::remove_row(int i)
{
    if (!row(i))
        return;
    // Must come before the erase, while the row still exists for the views; the guard above keeps
    // an invalid range from being announced.
    beginRemoveRows(QModelIndex(), i, i);
    _rows.erase(_rows.begin() + i);
    endRemoveRows();
}

}  // namespace bl
