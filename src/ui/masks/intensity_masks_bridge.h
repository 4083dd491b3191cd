#pragma once

// IntensityMasksBridge: what the intensity masks window's QML reads and edits, published there as
// "intensityMasksBridge". It holds the window's working copies of the masks (maskModel) and the
// selected row, and mirrors both onto the mask overlay, the home canvas model: every edit in the
// window hands the canvas the whole list and the selection; every drag on the canvas (masks_changed)
// comes back into the rows' geometry, matched by position, and a pick there (mask_selected) into
// the selection. The canvas never echoes what it is handed, so the mirror needs no guard. The
// edited list leaves only through result_masks(); accept() and reject() only announce the window's
// OK and Cancel. GUI thread only.

#include "core/intensity_masks/intensity_masks.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <vector>

namespace bl {

namespace home {
class HomeCanvasModel;
}
class IntensityMaskModel;

class IntensityMasksBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant maskModel READ maskModel CONSTANT)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY _selectedIndexChanged)
public:
    // Takes copies of the masks (feather limited to 0..1 as the map form reads it) and hands them
    // with the selection -1 to the overlay at once.
    explicit IntensityMasksBridge(const std::vector<intensity_masks::IntensityMask>& masks = {},
                                  home::HomeCanvasModel* overlay = nullptr, QObject* parent = nullptr);

    QVariant maskModel() const;
    IntensityMaskModel* model() const { return _model; }
    int selectedIndex() const { return _selected_index; }

    // New copies of the masks, selection -1 (announced every time), all handed to the overlay. A
    // new overlay is connected; none stops the sending, while an overlay connected before keeps
    // reporting into the rows.
    void reload(const std::vector<intensity_masks::IntensityMask>& masks, home::HomeCanvasModel* overlay = nullptr);
    // The rows in order.
    std::vector<intensity_masks::IntensityMask> result_masks() const;

    // Lower bound, unless the value lies above it; upper bound unless the value lies below: NaN
    // gives the upper bound.
    static double _clamp(double v, double lo, double hi);

public slots:
    // Appends a mask with the defaults and selects it.
    void addMask();
    // Selects the row that took the removed one's place, else the new last row.
    void removeMask(int index);
    // Trimmed; an empty name is kept.
    void renameMask(int index, const QString& name);
    void setWidth(int index, double v);     // 0.02..1
    void setHeight(int index, double v);    // 0.02..1
    void setRotation(int index, double v);  // -180..180 degrees, limited, not wrapped
    void setFeather(int index, double v);   // 0..1

    // 0.0, or "" for a row out of range.
    double widthForIndex(int index) const;
    double heightForIndex(int index) const;
    double rotationForIndex(int index) const;
    double featherForIndex(int index) const;
    QString nameForIndex(int index) const;

    // A row out of range selects none; the overlay is told every time.
    void selectMask(int index);
    void accept();
    void reject();

signals:
    void _accepted();
    void _rejected();
    void _selectedIndexChanged();

private:
    void _connect_overlay(home::HomeCanvasModel* overlay);
    void _set_selected(int i);
    bool _valid(int i) const;
    void _set_field(int index, const char* field, double v, double lo, double hi);
    double _number_for_index(int index, double intensity_masks::IntensityMask::*field) const;
    void _push_to_overlay();
    void _push_overlay_selection();
    void _on_overlay_mask_selected(int idx);
    void _on_overlay_masks_changed(const std::vector<intensity_masks::IntensityMask>& masks);

    IntensityMaskModel* _model;
    QPointer<home::HomeCanvasModel> _overlay;
    int _selected_index = -1;
};

}  // namespace bl
