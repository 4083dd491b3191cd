/*
 * Keeps an editable list of intensity masks and one selected row in step with a canvas overlay, in
 * both directions. An edit from QML changes the model first, then the selection where it moves,
 * and last sends the whole list followed by the selected index. Signals from the overlay take the
 * opposite path and end at the model and the selection, with nothing sent back. Rows are addressed
 * by position throughout, so the index means something only together with the list it was taken
 * from.
 */
#include "ui/masks/intensity_masks_bridge.h"

#include "core/json_text.h"
#include "core/log.h"
#include "ui/home/canvas/home_canvas_model.h"
#include "ui/masks/intensity_masks_model.h"

#include <algorithm>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.intensity_masks_bridge"); }

// The copies go through the map form instead of the copy constructor, so each mask is read by the
// same from_dict() rules as a stored one.
std::vector<intensity_masks::IntensityMask> copies_of(const std::vector<intensity_masks::IntensityMask>& masks)
{
    std::vector<intensity_masks::IntensityMask> out;
    out.reserve(masks.size());
    for (const auto& m : masks)
        out.push_back(intensity_masks::IntensityMask::from_dict(m.to_dict()));
    return out;
}

}  // namespace

// The model is built from the copies first and is a child of the bridge. The overlay is connected
// before the first push, which sends the starting rows and the selection -1.
IntensityMasksBridge::IntensityMasksBridge(const std::vector<intensity_masks::IntensityMask>& masks,
                                           home::HomeCanvasModel* overlay, QObject* parent)
    : QObject(parent), _model(new IntensityMaskModel(copies_of(masks), this)), _overlay(overlay)
{
    _connect_overlay(overlay);
    _push_to_overlay();
}

// Wrapped as a plain QObject pointer, a type QML can use without the model's own class being
// registered.
QVariant IntensityMasksBridge::maskModel() const { return QVariant::fromValue(static_cast<QObject*>(_model)); }

// The first comparison is false for NaN and so picks hi, which then exceeds lo: a NaN rotation is
// stored as 180. A width of 0.0 passes the first step unchanged, fails m > lo and becomes 0.02.
double IntensityMasksBridge::_clamp(double v, double lo, double hi)
{
    const double m = v < hi ? v : hi;
    return m > lo ? m : lo;
}

void IntensityMasksBridge::_connect_overlay(home::HomeCanvasModel* overlay)
{
    if (!overlay)
        return;
    // A connection that could not be made is only logged; the bridge then still works for edits
    // from the window.
    const auto connected = [](const QMetaObject::Connection& c) {
        if (!c)
            logger().debug("overlay connect failed");
    };
    connected(connect(overlay, &home::HomeCanvasModel::mask_selected, this,
                      &IntensityMasksBridge::_on_overlay_mask_selected));
    connected(connect(overlay, &home::HomeCanvasModel::masks_changed, this,
                      &IntensityMasksBridge::_on_overlay_masks_changed));
}

bool IntensityMasksBridge::_valid(int i) const { return i >= 0 && i < _model->rowCount(); }

// Brings each index outside the rows to -1 and announces real changes only. It does not tell the
// overlay; callers that need that push afterwards.
void IntensityMasksBridge::_set_selected(int i)
{
    if (i < 0 || i >= _model->rowCount())
        i = -1;
    if (i == _selected_index)
        return;
    _selected_index = i;
    emit _selectedIndexChanged();
}

// ---------------------------------------------------------------- editing

void IntensityMasksBridge::addMask()
{
    log::guarded(logger(), "addMask", [&] {
        _model->add_row(intensity_masks::IntensityMask{});
        // The new row is the last one, and it is selected before the push so that the overlay
        // receives the longer list and the matching index together.
        _set_selected(_model->rowCount() - 1);
        _push_to_overlay();
    });
}

void IntensityMasksBridge::removeMask(int index)
{
    log::guarded(logger(), "removeMask", [&] {
        if (!_valid(index))
            return;
        _model->remove_row(index);
        const int n = _model->rowCount();
        // Announced also when the number stays: it now stands for another mask.
        _selected_index = -2;
        // With 3 rows, removing row 0 selects the new row 0, while removing row 2 gives min(2, 1)
        // = 1. Removing the only row leaves n = 0 and selects -1.
        _set_selected(n > 0 ? std::min(index, n - 1) : -1);
        _push_to_overlay();
    });
}

void IntensityMasksBridge::renameMask(int index, const QString& name)
{
    log::guarded(logger(), "renameMask", [&] {
        if (!_valid(index))
            return;
        _model->update_row(index, json::Value{{"name", name.trimmed().toStdString()}});
        _push_to_overlay();
    });
}

// The shared path of the four numeric setters. The field text is both the label for the log and
// the key that update_row() looks up, so it must be spelled as that function reads it; an unknown
// key would change no value.
void IntensityMasksBridge::_set_field(int index, const char* field, double v, double lo, double hi)
{
    log::guarded(logger(), field, [&] {
        if (!_valid(index))
            return;
        _model->update_row(index, json::Value{{field, _clamp(v, lo, hi)}});
        _push_to_overlay();
    });
}

// The sizes stop at 0.02 instead of 0, so setWidth(i, 0.0) still leaves a mask with some extent.
void IntensityMasksBridge::setWidth(int index, double v) { _set_field(index, "width", v, 0.02, 1.0); }
void IntensityMasksBridge::setHeight(int index, double v) { _set_field(index, "height", v, 0.02, 1.0); }
void IntensityMasksBridge::setRotation(int index, double v) { _set_field(index, "rotation", v, -180.0, 180.0); }
void IntensityMasksBridge::setFeather(int index, double v) { _set_field(index, "feather", v, 0.0, 1.0); }

// ---------------------------------------------------------------- reads, selection, results

double IntensityMasksBridge::_number_for_index(int index, double intensity_masks::IntensityMask::*field) const
{
    // The member pointer lets one null check serve all four numeric reads; row() returns null for
    // an index out of range.
    const auto* m = _model->row(index);
    return m ? m->*field : 0.0;
}

double IntensityMasksBridge::widthForIndex(int index) const
{
    return _number_for_index(index, &intensity_masks::IntensityMask::width);
}

double IntensityMasksBridge::heightForIndex(int index) const
{
    return _number_for_index(index, &intensity_masks::IntensityMask::height);
}

double IntensityMasksBridge::rotationForIndex(int index) const
{
    return _number_for_index(index, &intensity_masks::IntensityMask::rotation);
}

double IntensityMasksBridge::featherForIndex(int index) const
{
    return _number_for_index(index, &intensity_masks::IntensityMask::feather);
}

QString IntensityMasksBridge::nameForIndex(int index) const
{
    const auto* m = _model->row(index);
    return m ? QString::fromStdString(m->name) : QString();
}

void IntensityMasksBridge::selectMask(int index)
{
    // The list is unchanged, so the selection alone is sent, and it is the stored index, not the
    // argument: selectMask(7) with 3 rows sends -1.
    _set_selected(index);
    _push_overlay_selection();
}

void IntensityMasksBridge::accept() { emit _accepted(); }

void IntensityMasksBridge::reject() { emit _rejected(); }

void IntensityMasksBridge::reload(const std::vector<intensity_masks::IntensityMask>& masks,
                                  home::HomeCanvasModel* overlay)
{
    if (overlay && overlay != _overlay)
        _connect_overlay(overlay);
    // Has to be set before the push at the end, which sends to this pointer; with null the push
    // returns at once.
    _overlay = overlay;
    _model->reset_rows(copies_of(masks));
    // QML reads the selection again even when it was -1 already.
    _selected_index = -2;
    _set_selected(-1);
    _push_to_overlay();
}

std::vector<intensity_masks::IntensityMask> IntensityMasksBridge::result_masks() const { return _model->to_list(); }

// ---------------------------------------------------------------- the overlay

void IntensityMasksBridge::_push_to_overlay()
{
    if (!_overlay)
        return;
    try {
        // The list goes before the selection because the index refers to the new rows. A throw
        // here is logged and the selection is still sent, since it has its own try block.
        _overlay->set_masks(_model->to_list());
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "overlay.set_masks failed");
    }
    _push_overlay_selection();
}

void IntensityMasksBridge::_push_overlay_selection()
{
    if (!_overlay)
        return;
    try {
        _overlay->set_mask_selected_index(_selected_index);
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "set_mask_selected_index failed");
    }
}

void IntensityMasksBridge::_on_overlay_mask_selected(int idx)
{
    // Uses _set_selected() and not selectMask(), which would send the overlay the index it has
    // just reported.
    log::guarded(logger(), "canvas mask selection", [&] { _set_selected(idx); });
}

void IntensityMasksBridge::_on_overlay_masks_changed(const std::vector<intensity_masks::IntensityMask>& masks)
{
    log::guarded(logger(), "canvas mask edit", [&] {
        // Matched by position: the canvas never adds, drops or reorders masks, and every change of
        // the window's list reaches it at once.
        const int n = _model->rowCount();
        // Bounded by both lists: a fourth mask arriving for 3 rows is ignored, and a shorter list
        // leaves the remaining rows as they are.
        for (int i = 0; i < static_cast<int>(masks.size()) && i < n; ++i) {
            const auto& m = masks[static_cast<std::size_t>(i)];
            // Name and id are left out, so a drag cannot undo a rename. The model is updated
            // directly, without _push_to_overlay(), which keeps the edit from travelling back to
            // the canvas.
            _model->update_row(i, json::Value{{"cx", m.cx},
                                              {"cy", m.cy},
                                              {"width", m.width},
                                              {"height", m.height},
                                              {"rotation", m.rotation},
                                              {"feather", m.feather}});
        }
    });
}

}  // namespace bl
