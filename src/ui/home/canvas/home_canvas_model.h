#pragma once

// The widget-free source of truth of the home canvas that QML draws: the feeds placed on it (one
// per zone) with their geometry and stacking order, the selected feed, the mode flags, the layout
// mode and the pixel size of the canvas pane. It holds no pictures and no tracker or mask display
// state: that goes as named events to the runtime sink (the canvas bridge's overlay), and live
// tracker positions are read back from the positions provider (the same bridge). The tracker and
// mask interaction signals are declared here and emitted by the bridge on the model's behalf, so
// every listener connects to the one canvas object. GUI thread only.

#include "core/intensity_masks/intensity_masks.h"
#include "core/json_text.h"
#include "core/sections.h"
#include "ui/home/canvas/geometry.h"
#include "ui/home/canvas/mesh_proxy.h"
#include "ui/home/drive/tracker_drive_ordered_map.h"
#include "ui/home/drive/tracker_drive_ports.h"

#include <QMetaType>
#include <QObject>
#include <QRectF>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

Q_DECLARE_METATYPE(std::vector<bl::intensity_masks::IntensityMask>)

namespace bl::home {

// One feed on the canvas: its placement (FeedGeometry) and its calibration mesh, which lives as
// long as the item.
class HomeFeedItem : public FeedGeometry {
public:
    explicit HomeFeedItem(std::string zone_id, std::string name = {});

    HomeMeshProxy mesh;
};

// One drawn tile as the canvas bridge and the relay compositor read it; canvas-normalised, y down.
struct FeedView {
    std::string zone_id;
    std::string name;
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
    double visible_x = 0.0;
    double visible_y = 0.0;
    double visible_w = 0.0;
    double visible_h = 0.0;
    bool selected = false;
    int z_order = 0;
    bool has_crop = false;
    double rotation_deg = 0.0;
    bool flip_h = false;
    bool flip_v = false;
    double crop_left = 0.0;
    double crop_top = 0.0;
    double crop_right = 0.0;
    double crop_bottom = 0.0;

    bool operator==(const FeedView&) const = default;
    // The 20 keys in declaration order.
    json::Value to_json() const;
};

class HomeCanvasModel : public QObject, public TrackerDriveCanvas {
    Q_OBJECT
    Q_PROPERTY(QString selected_zone_id READ selected_zone_id NOTIFY feed_selected)
public:
    // event kind, then its arguments as a list.
    using RuntimeSink = std::function<void(const std::string& event_kind, const json::Value& args)>;
    // Tracker name -> [nx, ny].
    using PositionsProvider = std::function<json::Value()>;
    // (zone id, action) -> whether the geometry action may go ahead.
    using TransformValidator = std::function<bool(const std::string& zone_id, const std::string& action)>;
    // Whether a zone's video_feed map names a usable source (the feed manager's test).
    using SourceReadyTest = std::function<bool(const json::Value& video_feed)>;

    struct FeedTransformSnapshot {
        QRectF rect;
        double rotation_deg = 0.0;
        FeedCrop crop;
    };

    explicit HomeCanvasModel(QObject* parent = nullptr);
    ~HomeCanvasModel() override;

    QString selected_zone_id() const { return QString::fromStdString(_selected_zone_id); }

    // --- feeds
    // Creates, updates and drops feed items from the zone list (id, name, canvas_rect, canvas_z,
    // crop, rotation_deg, the video_feed flips) and rebuilds the stacking order, then announces it.
    // Every record is read before any is applied: a record that is not a map or a value that does
    // not convert throws DataError and leaves the model exactly as it was.
    void set_zones(const json::Value& zones);
    // Reads the zone list as set_zones does and throws as it would, touching no model.
    static void check_zones(const json::Value& zones);
    void set_feed_manager(QObject* manager) { _manager = manager; }
    // Until one is installed no source counts as ready.
    void set_source_ready_test(SourceReadyTest test) { _source_ready = std::move(test); }
    QObject* feed_manager() const { return _manager; }
    HomeFeedItem* get_feed_item(const std::string& zone_id) const;
    // Bottom feed first.
    std::vector<std::string> get_feed_order() const { return _feed_order; }
    HomeFeedItem* active_feed_item() const { return get_feed_item(_selected_zone_id); }
    // Records a feed's frame aspect and re-lays out where the layout mode asks for it.
    void set_feed_source_aspect(const std::string& zone_id, std::optional<double> aspect);

    // --- selection (only feeds whose source is ready can be selected)
    void select_feed(const std::string& zone_id);
    void deselect_all();
    // Keeps the selection but draws no feed as selected.
    void set_selection_highlight_suppressed(bool suppressed);

    // --- read-outs
    // One view per feed whose source is ready, bottom first; feeds without a source are not drawn.
    std::vector<FeedView> export_feed_views() const;
    json::Value export_feed_views_json() const;
    // Zone id -> {x, y, w, h, crop, rotation_deg, z_order} for every feed, ready or not.
    json::Value get_canvas_transforms() const;

    // --- the hooks with nothing to do here; callers report their state all the same
    void set_feed_config(const std::string& zone_id, const json::Value& video_cfg);
    void cancel_layout_edit_input_state();
    void set_qml_feed_decorations_active(bool active);
    void set_qml_layout_edit_active(bool active);
    void set_qml_position_interaction_active(bool active);

    // --- modes (each setter announces the view, also when nothing changed)
    void set_calibration_mode(bool active);
    void set_mesh_edit_active(bool active);
    // Layout editing needs a feed that is drawn; without one the flag stays off.
    void set_layout_editing(bool active);
    // "custom" (any letter case) or else "auto"; entering "auto" lays the feeds out at once.
    void set_layout_mode(const std::string& mode);
    bool is_calibration_mode_active() const { return _calibration_active; }
    bool is_mesh_edit_active() const { return _mesh_edit_active; }
    bool is_layout_editing() const { return _layout_editing; }
    bool is_selection_highlight_suppressed() const { return _selection_highlight_suppressed; }
    std::string layout_mode() const { return _layout_mode; }

    // --- hit testing and conversions
    std::optional<std::string> feed_at_point(double cnx, double cny) const override;
    std::optional<std::string> nearest_feed(double cnx, double cny) const override;
    std::pair<double, double> canvas_to_feed_local(const std::string& zone_id, double cnx, double cny) const override;
    std::pair<double, double> feed_local_to_canvas(const std::string& zone_id, double flx, double fly) const;
    std::pair<double, double> feed_local_to_canvas_with_crop(const std::string& zone_id, double flx, double fly,
                                                             const std::optional<FeedCrop>& crop_override = std::nullopt) const;
    QSize viewport_size() const { return _viewport_size; }
    double viewport_aspect() const override { return canvas_aspect(); }
    // Each dimension at least 1. In automatic layout the feeds are laid out again only when the
    // pane's aspect ratio has moved more than 1% from the one they were laid out for: a resize of
    // about the same shape (panels hidden, the window resized) must not re-stack the pictures
    // under the trackers.
    void set_viewport_size(int w, int h);

    // --- transforms from layout editing; all but the flip switch the layout to "custom". None
    // announces feed_layout_changed: the editor does that when its gesture ends (revert aside).
    void take_pre_drag_snapshot();
    // Restores the feed's geometry from the last drag start; the snapshot stays for another revert.
    void revert_last_transform(const std::string& zone_id);
    void apply_feed_rect(const std::string& zone_id, const QRectF& rect);
    void apply_feed_rotation(const std::string& zone_id, double deg);
    void apply_feed_crop(const std::string& zone_id, const FeedCrop& crop);
    // "front" or "back"; any other mode only renumbers the stack 0..n-1.
    void apply_feed_z_order(const std::string& zone_id, const std::string& mode);
    void set_feed_flip(const std::string& zone_id, bool flip_h, bool flip_v);
    // The snapshot of the last drag start, for inspection.
    const OrderedMap<std::string, FeedTransformSnapshot>& pre_drag_snapshot() const { return _pre_drag_snapshot; }

    // --- transform guard
    void set_transform_validator(TransformValidator validator) { _transform_validator = std::move(validator); }
    bool run_transform_validator(const std::string& zone_id, const std::string& action) const;

    // --- runtime sink and tracker positions
    void set_runtime_sink(RuntimeSink sink) { _runtime_sink = std::move(sink); }
    void set_tracker_positions_provider(PositionsProvider provider)
    {
        _tracker_positions_provider = std::move(provider);
    }
    TrackerPositions get_tracker_positions() const override;

    void set_trackers(const std::vector<std::string>& names) override;
    void set_trackers_live(bool active) override;
    void set_tracker_color(const std::string& name, const Rgb& rgb) override;
    void set_tracker_visibility(const std::string& name, bool visible);
    void set_tracker_visibility_map(const TrackerVisibility& visibility) override;
    void set_tracker_position(const std::string& name, double nx, double ny) override;
    void set_tracker_rise(const std::string& name, std::int64_t value) override;
    void set_rise_sensitivity(std::int64_t dmx_per_notch) override;
    void set_intensity_masks(const std::vector<intensity_masks::IntensityMask>& masks);
    void set_masks(const std::vector<intensity_masks::IntensityMask>& masks) { set_intensity_masks(masks); }
    void set_mask_edit(bool active);
    void select_mask(int idx);
    void set_mask_selected_index(int idx) { select_mask(idx); }
    void reset_active_tracker_rise();

    // The overlay owns tracker and mask display state; the model keeps none.
    json::Value get_tracker_colors() const { return json::Value::object(); }
    json::Value get_tracker_visibility() const { return json::Value::object(); }
    std::vector<intensity_masks::IntensityMask> get_intensity_masks() const { return {}; }

    void shutdown();

    // --- layout internals
    std::vector<std::string> _renderable_feed_ids() const;
    bool _apply_auto_layout();
    static bool _rect_matches(const QRectF& rect, const json::Value& expected, double eps = 0.0001);
    bool _snap_feed_rect_to_aspect(const std::string& zone_id);
    void _normalize_z_orders();
    void _notify_sink(const std::string& event_kind, json::Value args = json::Value::array()) const;

signals:
    void canvas_view_changed();
    void feed_layout_changed();
    void feed_flip_changed(const QString& zone_id, bool flip_h, bool flip_v);
    void feed_reset_transform(const QString& zone_id);
    void feed_transform_finished(const QString& value);
    void layout_editing_finished();
    void feed_selected(const QString& zone_id);
    void tracker_moved(const QString& name, double nx, double ny);
    void tracker_rise_changed(const QString& name, int rise_step);
    void tracker_rise_reset(const QString& name);
    void masks_changed(const std::vector<bl::intensity_masks::IntensityMask>& masks);
    void mask_selected(int index);
    void feed_geometry_changed(const QString& zone_id);

private:
    double canvas_aspect() const;
    // Whether the pane's aspect has moved too far from the one the automatic layout last ran for.
    bool layout_aspect_moved() const;
    HomeFeedItem* begin_custom_transform(const std::string& zone_id);

    OrderedMap<std::string, std::unique_ptr<HomeFeedItem>> _feeds;
    std::vector<std::string> _feed_order;
    std::string _selected_zone_id;
    bool _selection_highlight_suppressed = false;
    bool _calibration_active = false;
    bool _mesh_edit_active = false;
    bool _layout_editing = false;
    TransformValidator _transform_validator;
    OrderedMap<std::string, FeedTransformSnapshot> _pre_drag_snapshot;
    QSize _viewport_size{800, 600};
    QObject* _manager = nullptr;
    RuntimeSink _runtime_sink;
    PositionsProvider _tracker_positions_provider;
    std::string _layout_mode{sections::LAYOUT_AUTO};
    // The canvas aspect the automatic layout last ran for; every later run keeps it while the pane
    // stays within 1% of it, so a reload lays the feeds out as they are.
    std::optional<double> _layout_aspect;
    std::set<std::string> _pending_custom_aspect_snap;
    SourceReadyTest _source_ready;
};

}  // namespace bl::home
