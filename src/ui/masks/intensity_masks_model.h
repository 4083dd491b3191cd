#pragma once

// IntensityMaskModel: the masks the intensity masks window edits, one row per mask record, shown to
// the window's list through six roles (maskId, name, width, height, rotation, feather; the centre
// has none). The model owns its copies of the records and checks no values: the bridge clamps
// what the window sends, the canvas's drags are taken as they come. GUI thread only.

#include "core/intensity_masks/intensity_masks.h"
#include "core/json_text.h"

#include <QAbstractListModel>

#include <vector>

namespace bl {

class IntensityMaskModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        MaskIdRole = Qt::UserRole + 1,
        NameRole,
        WidthRole,
        HeightRole,
        RotationRole,
        FeatherRole,
    };

    explicit IntensityMaskModel(std::vector<intensity_masks::IntensityMask> masks = {}, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // One model reset.
    void reset_rows(std::vector<intensity_masks::IntensityMask> masks);
    // Sets the named fields of row `i` ("name" as text, the geometric ones as numbers; "id" and
    // unknown keys are left alone) and announces the row with all six roles, also when nothing
    // changed. A row out of range is left alone and nothing is announced.
    void update_row(int i, const json::Value& fields);
    void add_row(intensity_masks::IntensityMask mask = {});
    void remove_row(int i);
    std::vector<intensity_masks::IntensityMask> to_list() const { return _rows; }
    const intensity_masks::IntensityMask* row(int i) const;

private:
    std::vector<intensity_masks::IntensityMask> _rows;
};

}  // namespace bl
