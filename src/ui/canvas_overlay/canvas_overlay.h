#pragma once

// CanvasOverlay: a transparent widget laid over a widget-based canvas that paints, in
// canvas-normalised coordinates (0..1 over the widget, y down), the tracker crosses, the intensity
// masks and the decorations of the feeds placed on the canvas, and turns pointer, wheel, context
// menu and key input into tracker drags, free moves, rise changes and mask edits (move, resize,
// rotate), which it announces by its signals. The owner drives it only through its operations and
// what it pushes in is not echoed back (set_mask_edit, add_mask and remove_mask aside). The running
// application draws and edits on the QML canvas; this widget serves widget-based hosts.
//
// The widget lets mouse input through unless it has something to work on: mask-edit mode, or live
// trackers with one visible (not while calibrating), and never with mesh-edit pass-through set.
// Suspended, it paints nothing and acts on no input. Sizes and hit radii are fixed widget pixels.
// Mask records are shared: the widget edits the records it was given in place. GUI thread only.

#include "core/intensity_masks/intensity_masks.h"
#include "ui/canvas_overlay/mask_raster.h"
#include "ui/home/canvas/tracker_palette.h"
#include "ui/home/drive/tracker_drive_ports.h"

#include <QImage>
#include <QMetaType>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QTimer;

namespace bl::canvas_overlay {

using MaskRecord = std::shared_ptr<intensity_masks::IntensityMask>;
using MaskList = std::vector<MaskRecord>;

}  // namespace bl::canvas_overlay

Q_DECLARE_METATYPE(bl::canvas_overlay::MaskList)

namespace bl::canvas_overlay {

// Half-length of a cross's arms and its pen width, normal state.
inline constexpr int CROSS_ARM = 14;
inline constexpr double CROSS_THICK = 2.5;
// Radius of a selected mask's corner handles; hit radius of its corner and rotation handles.
inline constexpr int MASK_HANDLE_R = 7;
inline constexpr int MASK_HANDLE_HIT = 14;
// Stem between a mask's edge and its rotation handle.
inline constexpr double ROTATION_STEM_LEN = 28.0;
// Smallest mask width and height a corner drag leaves, canvas-normalised.
inline constexpr double MIN_MASK_SIDE = 0.02;

// One feed placed on the canvas, as the decoration layer draws it; canvas fractions, unrotated.
struct FeedDecoration {
    std::string zone_id;
    std::string name;                 // empty: no label
    std::optional<QRectF> rect_frac;  // none: not drawn
    bool selected = false;
    bool has_crop = false;
    std::optional<QRectF> visible_rect_frac;  // none: the whole rect_frac
    double rotation_deg = 0.0;                // about the feed's centre, clockwise on screen
};

// Where a mask's rotation handle sits: the stem start and handle centre in the mask's own frame
// (origin at its centre, axes turned with it) and the handle centre in widget pixels.
struct RotationHandleInfo {
    QPointF stem_start;
    QPointF handle;
    QPointF handle_widget;
};

class CanvasOverlay : public QWidget {
    Q_OBJECT
public:
    explicit CanvasOverlay(QWidget* parent = nullptr);

    // --- modes
    void set_calibration_active(bool active);
    void set_mesh_edit_passthrough(bool active);
    // selected_zone_id is not read: each record says whether it is selected.
    void set_feed_decorations(std::vector<FeedDecoration> feeds, const std::string& selected_zone_id = "",
                              const std::string& hover_zone_id = "", bool editing = false);
    void set_feed_decorations_enabled(bool enabled);
    void set_layout_chrome_suppressed(bool suppressed);
    // Drops hover, drags and free move without announcing them.
    void set_runtime_suspended(bool active);
    // Leaving live tracking ends a free move.
    void set_trackers_live(bool active);

    // --- trackers (the owner's; positions canvas-normalised)
    // Known names keep position, colour and visibility; new ones start at the centre, visible, with
    // the palette colour of their place in the list.
    void set_trackers(const std::vector<std::string>& names);
    void set_tracker_color(const std::string& name, const home::Rgb& rgb);
    std::map<std::string, home::Rgb> get_tracker_colors() const { return _tracker_colors; }
    // Hiding a tracker ends its drag, hover and free move.
    void set_tracker_visibility(const std::string& name, bool visible);
    void set_tracker_visibility_map(const std::map<std::string, bool>& visibility);
    std::map<std::string, bool> get_tracker_visibility() const { return _tracker_visible; }
    // Clamped to 0..1 (NaN gives 1); announces nothing.
    void set_tracker_position(const std::string& name, double nx, double ny);
    std::map<std::string, std::pair<double, double>> get_tracker_positions() const { return _tracker_pos; }
    // At least 1.
    void set_rise_sensitivity(int dmx_per_notch);
    // 0 removes the mark.
    void set_tracker_rise(const std::string& name, int value);
    // Asks the owner to reset the rise of the free-moving, else dragged, else hovered tracker.
    void reset_active_tracker_rise();

    // --- masks (records shared with the owner)
    // Drops the selection and any mask gesture.
    void set_masks(MaskList masks);
    MaskList get_masks() const { return _masks; }
    // Announced on every call; leaving the mode drops the selection and any mask gesture.
    void set_mask_edit(bool active);
    // Stored unchecked: an index outside the list selects nothing.
    void select_mask(int idx);
    void set_mask_selected_index(int idx) { select_mask(idx); }
    // Appends and selects it.
    void add_mask(MaskRecord mask);
    // An index outside the list is ignored.
    void remove_mask(int idx);

    // --- state, as the owner and the tests read it
    const std::vector<std::string>& tracker_names() const { return _tracker_names; }
    std::vector<std::string> visible_tracker_names() const { return _visible_tracker_names(); }
    const std::string& tracker_drag() const { return _tracker_drag; }
    const std::string& tracker_hover() const { return _tracker_hover; }
    const std::string& free_move_tracker() const { return _free_move_tracker; }
    double free_move_anim_offset() const { return _free_move_anim_offset; }
    bool drag_dirty() const { return _drag_dirty; }
    bool drag_timer_active() const;
    bool free_move_timer_active() const;
    bool mask_edit() const { return _mask_edit; }
    int mask_selected_index() const { return _mask_selected_idx; }
    int mask_hover_index() const { return _mask_hover_idx; }
    bool mask_gesture_active() const { return _mask_drag_target != nullptr; }
    const std::map<std::string, int>& tracker_rises() const { return _tracker_rise; }
    int rise_sensitivity() const { return _rise_sensitivity; }

    // --- geometry, in widget pixels
    QPointF _to_widget(double nx, double ny) const;
    // Clamped to 0..1; a widget without width or height divides by 1.
    std::pair<double, double> _to_norm(double px, double py) const;
    // The nearest visible tracker within CROSS_HIT pixels, the later one on a tie; "" for none.
    std::string _hit_test_tracker(QPointF pos) const;
    // Top left first, clockwise on screen.
    std::vector<QPointF> _mask_corners_widget(const intensity_masks::IntensityMask& m) const;
    // Inside or on the border of a convex polygon whose corners run clockwise on screen.
    static bool _point_in_quad(double px, double py, const std::vector<QPointF>& corners);
    // The topmost (last) mask holding the point, or -1.
    int _hit_test_mask(QPointF pos) const;
    // The first corner of that mask within reach, or -1.
    int _hit_test_mask_handle(QPointF pos, int mask_idx) const;
    RotationHandleInfo _rotation_handle_info(const intensity_masks::IntensityMask& m) const;
    QPointF _rotation_handle_widget(const intensity_masks::IntensityMask& m) const;
    bool _hit_test_rotation_handle(QPointF pos, int mask_idx) const;

signals:
    void tracker_moved(const QString& name, double nx, double ny);
    // In DMX units: whole wheel notches times the rise sensitivity.
    void tracker_rise_changed(const QString& name, int delta);
    void tracker_rise_reset(const QString& name);
    void masks_changed(const bl::canvas_overlay::MaskList& masks);
    void mask_selected(int index);
    void mask_edit_changed(bool active);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // A hidden overlay gets no release and no Escape: its gestures and free move end here.
    void hideEvent(QHideEvent* event) override;

private:
    enum class MaskGesture { None, Move, Resize, Rotate };

    std::vector<std::string> _visible_tracker_names() const;
    // The tracker the operator works with: the free-moving, else the dragged, else the hovered one.
    const std::string& _active_tracker() const;
    bool _is_visible_tracker(const std::string& name) const;
    void _update_passthrough();
    void _enter_free_move(const std::string& name);
    void _exit_free_move();
    void _tick_free_move_anim();
    void _tick_drag_emit();
    // The release's end of every gesture: a pending drag position is announced.
    void _end_gestures();
    void _end_mask_gesture();
    // Where the held gesture's mask now stands in the list, or -1 when it has gone.
    int _mask_gesture_index() const;
    void _move_mask_gesture(QPointF pos, double nx, double ny);
    void _hover_masks(QPointF pos);
    void _emit_masks_changed();

    void _paint_feed_decorations(QPainter& p) const;
    void _paint_trackers(QPainter& p, const std::vector<std::string>& visible) const;
    void _paint_mask_handles(QImage& layer, std::size_t idx, qreal dpr) const;
    void _paint_mask_label(QPainter& p, std::size_t idx) const;
    // What the mask layer draws of one mask.
    struct MaskLayerKey {
        double cx, cy, width, height, rotation, feather;
        bool hovered;
        bool selected;
        bool operator==(const MaskLayerKey&) const = default;
    };
    std::vector<MaskLayerKey> _mask_layer_keys() const;
    // The dimming and the masks at the widget's size in pixels of the given ratio, drawn again
    // only when something they are drawn from changed.
    const QImage& _mask_layer(qreal dpr) const;

    // trackers
    bool _trackers_live = false;
    std::vector<std::string> _tracker_names;
    std::map<std::string, std::pair<double, double>> _tracker_pos;
    std::map<std::string, home::Rgb> _tracker_colors;
    std::map<std::string, bool> _tracker_visible;
    // drag, hover, free move
    std::string _tracker_drag;
    std::string _tracker_hover;
    std::string _free_move_tracker;
    // rise and wheel
    std::map<std::string, int> _tracker_rise;
    int _rise_sensitivity = 200;
    int _wheel_accum = 0;
    std::string _wheel_accum_tracker;
    double _free_move_anim_offset = 0.0;
    QTimer* _free_move_timer;
    QTimer* _drag_timer;
    bool _drag_dirty = false;
    // masks
    MaskList _masks;
    bool _mask_edit = false;
    int _mask_selected_idx = -1;
    int _mask_hover_idx = -1;
    // The gesture holds its record, not its index: a list changed mid-drag never edits another mask.
    MaskGesture _mask_gesture = MaskGesture::None;
    MaskRecord _mask_drag_target;
    int _mask_handle_drag = -1;
    std::optional<std::pair<double, double>> _mask_drag_start;
    std::optional<intensity_masks::IntensityMask> _mask_drag_orig;
    // The mask layer as last drawn and what it was drawn from; the records are edited in place by
    // the owner, so the values are compared at each paint.
    mutable QImage mask_layer_;
    mutable std::vector<MaskLayerKey> mask_layer_keys_;
    mutable Transmittance mask_coverage_;
    // feed decorations
    std::vector<FeedDecoration> _feed_deco;
    std::string _feed_deco_hover;
    bool _feed_deco_editing = false;
    bool _feed_deco_multi = false;
    bool _feed_deco_calib = false;
    bool _feed_deco_enabled = true;
    bool _layout_chrome_suppressed = false;
    // modes
    bool _mesh_edit_passthrough = false;
    bool _runtime_suspended = false;
};

}  // namespace bl::canvas_overlay
