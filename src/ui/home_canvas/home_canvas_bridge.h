#pragma once

// HomeCanvasBridge: the one object behind the QML home canvas (context property
// "homeCanvasBridge"). The canvas model stays the source of truth for the feed layout and the
// coordinate conversions; the bridge mirrors what QML draws of the model, the canvas controller and
// the calibration windows in read-only properties (feed views, the selected zone, the interaction
// mode, the calibration mesh of the selected feed and the other feeds' meshes behind it), decides
// the interaction mode, and turns the canvas's pointer input into mesh editing, calibration point
// picking, feed picking and guarded feed switches. It asks QML for alerts, confirmations and text
// input and runs what the answer calls for. It is the home page's canvas runtime: the canvas model's
// display events arrive here. GUI thread only.
//
// One class, implemented by concern: home_canvas_bridge.cpp (construction, refresh and the
// interaction mode, dialog requests, pointer dispatch, the canvas runtime), home_canvas_mesh_runtime.cpp
// (mesh visuals, mesh point editing, point picking and the guarded feed switches),
// home_canvas_video_runtime.cpp (one receiver per canvas feed and its frames fanned out to the tiles).

#include "core/json_text.h"
#include "core/keyed_hash.h"
#include "ui/home/canvas/geometry.h"
#include "ui/home/canvas/home_canvas_controller.h"
#include "ui/home/canvas/home_canvas_model.h"
#include "ui/home/canvas_video_port.h"
#include "ui/home/panel_hosts.h"
#include "ui/home_canvas/home_canvas_record_model.h"
#include "ui/home_canvas/home_canvas_tracker_painted_rows.h"
#include "video/feeds/feed_config.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bl::video {
class FrameForwarder;
class HomeVideoTile;
class VideoFeedManager;
}  // namespace bl::video

namespace bl {

// The interaction modes of the canvas, as `interactionMode` gives them.
namespace canvas_mode {
inline constexpr std::string_view NONE = "none";
inline constexpr std::string_view LAYOUT_EDIT = "layout_edit";
inline constexpr std::string_view POSITION_CALIBRATION = "position_calibration";
inline constexpr std::string_view BEAM_CALIBRATION = "beam_calibration";
inline constexpr std::string_view MESH_EDIT = "mesh_edit";
inline constexpr std::string_view FEED_SELECT_FOR_POSITION = "feed_select_for_position";
inline constexpr std::string_view FEED_SELECT_FOR_BEAM = "feed_select_for_beam";
inline constexpr std::string_view MASK_EDIT = "mask_edit";
}  // namespace canvas_mode

// What a confirmation may carry besides its texts and accept action.
struct CanvasConfirmOptions {
    QString confirm_label = QStringLiteral("Confirm");
    QString severity = QStringLiteral("danger");
    std::function<void()> on_cancel;
};

class HomeCanvasBridge : public home::CanvasRuntimeHost, public home::CanvasVideoPort {
    Q_OBJECT
    // {zone_id, name, x, y, w, h, visible_x, visible_y, visible_w, visible_h, selected, z_order,
    // has_crop, rotation_deg, flip_h, flip_v, crop_left, crop_top, crop_right, crop_bottom}, bottom first.
    Q_PROPERTY(QVariantList feedViews READ feedViews NOTIFY _feedViewsChanged)
    Q_PROPERTY(QString selectedZoneId READ selectedZoneId NOTIFY _selectedZoneIdChanged)
    Q_PROPERTY(bool layoutEditing READ layoutEditing NOTIFY _layoutEditingChanged)
    Q_PROPERTY(bool calibrationActive READ calibrationActive NOTIFY _calibrationActiveChanged)
    Q_PROPERTY(bool showDecorations READ showDecorations NOTIFY _showDecorationsChanged)
    Q_PROPERTY(QString interactionMode READ interactionMode NOTIFY _interactionModeChanged)
    // {index, x, y, selected, calibrated}, canvas-normalised.
    Q_PROPERTY(QVariantList meshPoints READ meshPoints NOTIFY _meshPointsChanged)
    // {ax, ay, bx, by}.
    Q_PROPERTY(QVariantList meshEdges READ meshEdges NOTIFY _meshEdgesChanged)
    // {zone_id, index, x, y, selected, calibrated} and {ax, ay, bx, by, zone_id} of the other feeds.
    Q_PROPERTY(QVariantList backgroundMeshPoints READ backgroundMeshPoints NOTIFY _backgroundMeshPointsChanged)
    Q_PROPERTY(QVariantList backgroundMeshEdges READ backgroundMeshEdges NOTIFY _backgroundMeshEdgesChanged)
    Q_PROPERTY(bool meshVisible READ meshVisible NOTIFY _meshVisibleChanged)
    Q_PROPERTY(QString meshHelperText READ meshHelperText NOTIFY _meshHelperTextChanged)
    Q_PROPERTY(QVariantList layoutEditFeeds READ layoutEditFeeds NOTIFY _layoutEditFeedsChanged)
    Q_PROPERTY(QVariantList trackers READ trackers NOTIFY _trackersChanged)
    Q_PROPERTY(bool trackersLive READ trackersLive NOTIFY _trackersLiveChanged)
    Q_PROPERTY(bool trackersInteractive READ trackersInteractive NOTIFY _trackersInteractiveChanged)
    Q_PROPERTY(QVariantList masks READ masks NOTIFY _masksChanged)
    // The selected mask's index, -1 for none; it moves with the records' "selected" flags.
    Q_PROPERTY(int maskSelected READ mask_selected NOTIFY _masksChanged)
    Q_PROPERTY(bool maskEditActive READ maskEditActive NOTIFY _maskEditActiveChanged)
    Q_PROPERTY(bool freeMoveActive READ freeMoveActive NOTIFY _freeMoveActiveChanged)
    Q_PROPERTY(double canvasAspectRatio READ canvasAspectRatio NOTIFY _canvasAspectRatioChanged)
    // The same records as feedViews, layoutEditFeeds, meshPoints, meshEdges, backgroundMeshPoints
    // and backgroundMeshEdges, as list models updated in place (the items QML draws bind to these:
    // a drag step changes the roles of the rows it moved, nothing else). Roles as the records' keys.
    // The mesh models hold no rows while their mesh is painted (see mesh_painted()).
    Q_PROPERTY(QObject* feedViewModel READ feedViewModel CONSTANT)
    Q_PROPERTY(QObject* layoutEditFeedModel READ layoutEditFeedModel CONSTANT)
    Q_PROPERTY(QObject* meshPointModel READ meshPointModel CONSTANT)
    Q_PROPERTY(QObject* meshEdgeModel READ meshEdgeModel CONSTANT)
    Q_PROPERTY(QObject* backgroundMeshPointModel READ backgroundMeshPointModel CONSTANT)
    Q_PROPERTY(QObject* backgroundMeshEdgeModel READ backgroundMeshEdgeModel CONSTANT)
    // The tracker records as rows (roles named after their keys): a move changes one row's roles.
    Q_PROPERTY(QObject* trackerModel READ trackerModel CONSTANT)
    // The rows of the trackers drawn as cross items, in row order: the last TRACKER_ITEMS and the
    // dragged, hovered and free-move ones; the others, the rows of trackerPaintedModel, are painted
    // beneath them. A small show has every row here, as in trackerModel, and none painted.
    Q_PROPERTY(QObject* trackerItemModel READ trackerItemModel CONSTANT)
    Q_PROPERTY(QObject* trackerPaintedModel READ trackerPaintedModel CONSTANT)

public:
    using BeamFeedSwitch = std::function<bool(const std::string& zone_id)>;
    using ZonesProvider = std::function<const json::Value&()>;
    using CalibrationCleared = std::function<void(const std::string& zone_id)>;

    // A point of a drawn mesh, canvas-normalised; zone_id only on the other feeds' points.
    struct MeshPointRecord {
        std::string zone_id;
        int index = 0;
        double x = 0.0;
        double y = 0.0;
        bool selected = false;
        bool calibrated = false;
        bool operator==(const MeshPointRecord&) const = default;
    };
    // A line of a drawn mesh's web, canvas-normalised; zone_id only on the other feeds' lines.
    struct MeshEdgeRecord {
        double ax = 0.0;
        double ay = 0.0;
        double bx = 0.0;
        double by = 0.0;
        std::string zone_id;
        bool operator==(const MeshEdgeRecord&) const = default;
    };

    using ConfirmOptions = CanvasConfirmOptions;

    // One canvas feed's video consumer. Receivers belong to the feed manager and tiles to the QML
    // scene: a tile QML destroyed reads as null.
    struct VideoState {
        video::ReceiverPtr receiver;
        QPointer<video::FrameForwarder> forwarder;
        QPointer<video::HomeVideoTile> tile;
        QImage last_frame;
        std::optional<double> source_aspect;
    };
    using VideoStatePtr = std::shared_ptr<VideoState>;

    // The calibration window host and the tracking settings host come through the controller. The
    // constructor ends with one refresh, so the first read already shows the model's state.
    HomeCanvasBridge(home::HomeCanvasModel& canvas, home::HomeCanvasController& controller,
                     BeamFeedSwitch request_beam_feed_switch = {}, ZonesProvider zones_provider = {},
                     CalibrationCleared on_calibration_cleared = {}, QObject* parent = nullptr);

    // --- dialog requests: one pending confirmation and one pending input, each replaced by a newer
    // request; the pending entry is cleared before its callback runs, so a callback may ask again.
    void _alert(const QString& title, const QString& body, const QString& severity = QStringLiteral("warning"));
    void _confirm(const QString& title, const QString& body, std::function<void()> on_accept,
                  ConfirmOptions options = {});
    void _input(const QString& title, const QString& label, const QString& placeholder, const QString& current_value,
                std::function<void(const QString& text)> on_accept);

    // --- properties
    QVariantList feedViews() const;
    QString selectedZoneId() const { return QString::fromStdString(_selected_zone_id); }
    bool layoutEditing() const { return _layout_editing; }
    bool calibrationActive() const { return _calibration_active; }
    bool showDecorations() const { return _show_decorations; }
    QString interactionMode() const { return QString::fromStdString(_interaction_mode); }
    QVariantList meshPoints() const;
    QVariantList meshEdges() const;
    QVariantList backgroundMeshPoints() const;
    QVariantList backgroundMeshEdges() const;
    bool meshVisible() const { return _mesh_visible; }
    QString meshHelperText() const { return QString::fromStdString(_mesh_helper_text); }
    QVariantList layoutEditFeeds() const;
    QVariantList trackers() const;
    bool trackersLive() const { return _trackers_live; }
    bool trackersInteractive() const { return _trackers_live && _interaction_mode == canvas_mode::NONE; }
    QVariantList masks() const;
    bool maskEditActive() const { return _mask_edit_active; }
    bool freeMoveActive() const { return !_free_move_tracker.empty(); }
    double canvasAspectRatio() const { return _canvas_ar; }
    QObject* feedViewModel() const { return feed_view_model_; }
    QObject* layoutEditFeedModel() const { return layout_edit_feed_model_; }
    QObject* meshPointModel() const { return mesh_point_model_; }
    QObject* meshEdgeModel() const { return mesh_edge_model_; }
    QObject* backgroundMeshPointModel() const { return background_mesh_point_model_; }
    QObject* backgroundMeshEdgeModel() const { return background_mesh_edge_model_; }
    QObject* trackerModel() const { return tracker_model_; }
    QObject* trackerItemModel() const { return tracker_item_model_; }
    QObject* trackerPaintedModel() const { return tracker_painted_model_; }

    // The stored records, for the canvas's own readers.
    const std::vector<MeshPointRecord>& mesh_point_records() const { return _mesh_points; }
    const std::vector<MeshEdgeRecord>& mesh_edge_records() const { return _mesh_edges; }
    const std::vector<MeshPointRecord>& background_mesh_point_records() const { return _background_mesh_points; }
    const std::vector<MeshEdgeRecord>& background_mesh_edge_records() const { return _background_mesh_edges; }
    // A mesh of more points than this is painted (HomeMeshPainting) rather than drawn with an item
    // per point and line: its list models then hold no rows. The other feeds' meshes count together.
    static constexpr std::size_t MESH_ITEM_LIMIT = 64;
    bool mesh_painted() const { return _mesh_points.size() > _mesh_item_limit; }
    bool background_mesh_painted() const { return _background_mesh_points.size() > _mesh_item_limit; }
    // Another limit, the models and paintings following at once (0 paints every mesh).
    void set_mesh_item_limit(std::size_t limit);
    const std::string& interaction_mode() const { return _interaction_mode; }

    // --- interaction mode and shutdown
    bool _any_calibration_active() const;
    std::string _compute_interaction_mode(bool layout_editing) const;
    // The video consumers given back to the feed manager, then the overlay's display state emptied
    // without notifications.
    void shutdown() override;
    // The value limited to 0..1; NaN gives 0.
    static double _clamp(double value);

    // --- video runtime (home_canvas_video_runtime.cpp)
    // Handed once, at start-up; the same manager again changes nothing.
    void set_video_manager(video::VideoFeedManager* manager);
    json::Value _video_cfg_for(const std::string& zone_id) const;
    void _sync_video_consumers();
    void _attach_receiver_to_state(const std::string& zone_id, VideoState& state, const video::ReceiverPtr& receiver);
    void _detach_zone(const std::string& zone_id);
    void _on_source_changed(const QString& zone_id, qint64 generation);
    void _push_cached_frame(const std::string& zone_id, VideoState& state);
    void _on_receiver_replaced(const QString& zone_id, const video::ReceiverPtr& new_receiver);
    void _on_frame_ready(const std::string& zone_id, const QImage& image);
    void _on_feed_flip_changed(const QString& zone_id, bool flip_h, bool flip_v);
    void _shutdown_video_runtime();
    const std::map<std::string, VideoStatePtr>& video_states() const { return _video_state; }
    bool canvas_ar_locked() const { return _canvas_ar_locked; }
    // The canvas video port of the home page.
    bool source_ready(const json::Value& video_feed) const override;
    home::ZoneFrames latest_video_frames() const override;
    // The QML canvas embeds no widget preview.
    QObject* video_preview(const std::string&) const override { return nullptr; }

    // --- the canvas model's runtime sink and positions provider
    void apply_runtime_event(const std::string& event_kind, const json::Value& args) override;
    json::Value get_tracker_positions() const override;
    // A run's changes to the tracker rows go out as one announcement at its end.
    void begin_event_run() override;
    void end_event_run() override;
    void _exit_free_move(const std::string& reason);
    void _shutdown_overlay_runtime();

    // --- overlay runtime: tracker view, pointer interaction, rise and free move
    // (home_canvas_trackers_runtime.cpp)
    // The first record of that name, or null.
    const json::Value* _tracker_by_name(const std::string& name) const;
    json::Value _build_tracker_view(const std::string& name, std::size_t idx, const json::Value* existing) const;
    void _apply_set_trackers(const json::Value& names);
    void _apply_trackers_live(bool active);
    void _apply_tracker_color(const std::string& name, const json::Value& rgb);
    void _apply_tracker_visibility(const std::string& name, bool visible);
    void _apply_tracker_visibility_map(const json::Value& vis);
    void _apply_tracker_rise(const std::string& name, std::int64_t value);
    void _apply_tracker_pos(const std::string& name, double nx, double ny);
    // The records changed: the row model follows, then _trackersChanged for the list's readers.
    void _announce_trackers();
    // Record i alone changed: only its row follows.
    void _announce_tracker(std::size_t i);
    // Record i was handed what it already holds.
    void _announce_unchanged_tracker(std::size_t i);
    // On coordinates already clamped.
    std::string _hit_tracker_at(double nx, double ny) const;
    void _sync_tracker_free_move_flags();
    void _reset_tracker_rise(const std::string& name);
    const std::string& active_tracker() const { return _active_tracker; }
    const std::string& drag_tracker() const { return _drag_tracker; }
    const std::string& free_move_tracker() const { return _free_move_tracker; }
    std::pair<double, double> free_move_pos() const { return _free_move_pos; }
    std::int64_t rise_sensitivity() const { return _rise_sensitivity; }
    const json::Value& tracker_records() const { return _trackers.records(); }
    // How many of the last rows are always items, whatever is lifted.
    static constexpr int TRACKER_ITEMS = 64;
    // The record indices drawn as items, ascending; the painting draws the others.
    const std::vector<int>& tracker_item_rows() const { return _tracker_item_rows; }
    int painted_tracker_count() const
    {
        return static_cast<int>(_trackers.records().size()) - static_cast<int>(_tracker_item_rows.size());
    }
    // The item rows again from the records and what is lifted; with `rows_changed` the records
    // themselves changed too.
    void _sync_tracker_items(bool rows_changed);
    // After the dragged or hovered tracker changed: the item rows follow in a show with painted crosses.
    void _lift_trackers();

    // --- overlay runtime: mask view, mask-edit mode and handle placement
    // (home_canvas_masks_runtime.cpp)
    void _apply_masks(const json::Value& masks);
    void _rebuild_mask_view();
    void _apply_mask_edit(bool active);
    // Every drag field back to idle.
    void _reset_mask_drag();
    bool _rotation_handle_below(const json::Value& m) const;
    std::pair<double, double> _rotation_handle_px(const json::Value& m) const;
    void _refresh_mask_handle_side_flags();
    bool _hit_test_rotation_handle(int idx, double nx, double ny) const;
    // Inside the convex outline traced clockwise on screen (y down), edges and corners included.
    static bool _point_in_quad(double px, double py, const std::vector<std::pair<double, double>>& corners);
    // top-left, top-right, bottom-right, bottom-left, in viewport pixels.
    std::vector<std::pair<double, double>> _mask_corners_px(const json::Value& m) const;
    // The last mask whose outline holds the point, or -1.
    int _hit_test_mask(double nx, double ny) const;
    // "tl", "tr", "br", "bl" (the first within reach) or "".
    std::string _hit_test_mask_handle(int idx, double nx, double ny) const;
    const json::Value& mask_records() const { return _masks.records(); }
    int mask_selected() const { return _mask_selected; }
    bool mask_drag_active() const { return _mask_drag_active; }
    // One mask record per view record, in order, each with a new id.
    std::vector<intensity_masks::IntensityMask> _masks_as_dataclasses() const;

public slots:
    // --- overlay runtime slots: trackers and free move (home_canvas_trackers_runtime.cpp)
    void setTrackerHover(const QString& name);
    QString hitTrackerAt(double nx, double ny) const;
    void startTrackerDrag(const QString& name);
    void updateTrackerDrag(const QString& name, double nx, double ny);
    void endTrackerDrag();
    void adjustTrackerRise(const QString& name, double angle_delta_y, double pixel_delta_y = 0.0);
    void resetTrackerRise(const QString& name);
    void resetActiveTrackerRise();
    void toggleFreeMove(const QString& name);
    void exitFreeMove(const QString& reason = QString());
    void tickFreeMove();
    void updateFreeMovePosition(double nx, double ny);
    // --- overlay runtime slots: masks (home_canvas_masks_runtime.cpp)
    QString maskHitAt(double nx, double ny) const;
    void maskSelectAt(int idx);
    void maskBeginDrag(int idx, const QString& handle, double nx, double ny);
    void maskUpdateDrag(double nx, double ny);
    void maskEndDrag();
    // --- video runtime slots (home_canvas_video_runtime.cpp)
    // item: the zone's HomeVideoTile; anything else registers no tile.
    void registerVideoTile(const QVariant& item, const QString& zone_id);
    // With an item, only when that item is still the zone's tile: a delegate going away never
    // takes the tile of the one that replaced it.
    void unregisterVideoTile(const QString& zone_id, const QVariant& item = QVariant());

    // --- layout-edit runtime: geometry, feed views and handle hits (home_canvas_layout_geometry.cpp)
    // Viewport pixels (width, height), each at least 1.
    std::pair<int, int> _vp_size() const;
    // Offsets in viewport pixels from the centre of the feed's full rect along its own axes.
    std::pair<double, double> _canvas_point_to_feed_local_axes(const home::HomeFeedItem& item, double nx,
                                                               double ny) const;
    // The full rect's corners turned about its centre: top left, top right, bottom right, bottom left.
    std::vector<std::pair<double, double>> _rotated_corners_n(const home::HomeFeedItem& item) const;
    std::optional<std::pair<double, double>> _rotation_handle_pos_n(const std::string& zid) const;
    // "left", "right", "top", "bottom" of the visible (cropped) area, or "".
    std::string _hit_edge_n(double nx, double ny, const std::string& zid) const;
    json::Value _build_layout_edit_feeds() const;
    // The keys of those records, the roles of the layout-edit model.
    static std::vector<QByteArray> _layout_edit_roles();
    static std::vector<QByteArray> _tracker_roles();

    // --- layout-edit runtime: drag, crop guard and context actions (home_canvas_layout_drag.cpp)
    void _handle_crop_end(const std::string& zid);
    // True when the action now waits for the operator's answer.
    bool _confirm_context_transform_action(const std::string& zone_id, const std::string& action);
    // Looks the feed up when it runs: a feed reloaded or removed meanwhile is never touched stale.
    void _run_context_transform_action(const std::string& zone_id, const std::string& action);
    // A drag that ends without its end steps: a crop under way is taken back and its preview cleared.
    void _drop_layout_drag();
    // The guard's question; a question still pending is answered "cancel" first, so it never
    // leaves a dragged crop standing unconfirmed.
    void _ask_layout_guard(const json::Value& guard, std::function<void()> on_accept, std::function<void()> on_cancel);
    const json::Value& layout_drag() const { return _lo_drag; }

public slots:
    QVariant getLayoutEditFeed(const QString& zone_id) const;
    // {zone_id, handle}; handle "rotation", "corner_N", "crop_<edge>" (only with alt_mod), "body" or "".
    QVariantMap hitLayoutHandle(double nx, double ny, bool alt_mod) const;
    void beginLayoutDrag(const QString& zone_id, const QString& handle, double nx, double ny);
    void updateLayoutDrag(double nx, double ny, bool alt_mod);
    void endLayoutDrag();
    void deselectInLayoutEdit();
    void requestContextMenuAction(const QString& zone_id, const QString& action);
    void finishLayoutEdit();

public:
    // --- mesh visuals (home_canvas_mesh_runtime.cpp)
    // The controller's mesh, binding the controller to the canvas's selected feed first when it has none.
    home::HomeMeshProxy* _ensure_active_mesh();
    // The zone whose mesh is shown when no feed is selected: the controller's last zone while it exists.
    std::string _mesh_zone_id(std::string_view interaction_mode);
    std::pair<home::HomeMeshProxy*, std::string> _mesh_render_target(std::string_view interaction_mode);
    std::pair<double, double> _feed_local_to_canvas_for_mesh(const std::string& zone_id, double flx, double fly) const;
    // While a crop handle is dragged the zone's mesh is drawn against the crop under the drag; a
    // value that is not a crop map previews no crop.
    void _set_mesh_crop_preview(const std::string& zone_id, const json::Value& crop);
    void _clear_mesh_crop_preview();
    std::vector<MeshPointRecord> _build_mesh_points(std::string_view interaction_mode);
    std::vector<MeshEdgeRecord> _build_mesh_edges(const std::vector<MeshPointRecord>& mesh_points) const;
    std::pair<std::vector<MeshPointRecord>, std::vector<MeshEdgeRecord>>
    _build_passive_mesh_visuals(const std::string& selected_zone_id) const;
    static std::string _compute_mesh_helper_text(std::string_view interaction_mode,
                                                 const std::vector<MeshPointRecord>& mesh_points);
    // Points at which the calibration window's current fixture has recorded values.
    std::set<int> _calibrated_indices() const;
    // The points as shown: the live drag's while a point is dragged.
    std::vector<home::MeshPoint> _effective_points(const home::HomeMeshProxy& active_mesh) const;

    // --- point picking and guarded feed switches (home_canvas_mesh_runtime.cpp)
    void _handle_feed_select(double cnx, double cny);
    void _handle_feed_select_for_beam(double cnx, double cny);
    void _select_beam_point(int index);
    // A press on another feed records the target; the decision runs once control is back in the
    // event loop, and the first target wins until then.
    void _request_beam_switch(const std::string& zone_id);
    void _run_pending_beam_switch();
    void _request_mesh_edit_switch(const std::string& zone_id);
    void _run_pending_mesh_edit_switch();
    void _do_mesh_switch(const std::string& zone_id);
    void _request_position_calibration_switch(const std::string& zone_id);
    void _run_pending_position_calibration_switch();
    void _do_position_calibration_switch(const std::string& zone_id);

    // --- mesh point editing (home_canvas_mesh_runtime.cpp)
    // The point shown within 14 viewport pixels of the canvas position (the last on a tie), or -1.
    int _hit_mesh_point(double cnx, double cny);
    void _add_mesh_point(double cnx, double cny);
    void _move_mesh_point_live(int index, double cnx, double cny);
    void _commit_live_drag();
    void _delete_mesh_point(int index);
    void _select_mesh_point(int index);
    void _publish_mesh_visuals(const std::vector<home::MeshPoint>& points);
    // A drag that lost its release: dropped uncommitted and the stored mesh shown again.
    void _cancel_live_drag();

public slots:
    void handleConfirmAccepted();
    void handleConfirmRejected();
    void handleInputConfirmed(const QString& text);
    void handleInputRejected();

    // Canvas-normalised positions (clamped to 0..1); button: the QML mouse button (1 left, 2 right).
    void handlePointerPress(double nx, double ny, const QVariant& button);
    void handlePointerMove(double nx, double ny);
    void handlePointerRelease();
    // The canvas lost the pointer grab (cancelled, window hidden or left, Esc): a point drag ends
    // without being committed.
    void handlePointerCancel();
    // The canvas pane's size in pixels, for hit radii and the pictures' placement.
    void setViewportSize(int width, int height);
    void refresh();

signals:
    void _feedViewsChanged();
    void _selectedZoneIdChanged();
    void _layoutEditingChanged();
    void _calibrationActiveChanged();
    void _showDecorationsChanged();
    void _interactionModeChanged();
    void _meshPointsChanged();
    void _meshEdgesChanged();
    void _backgroundMeshPointsChanged();
    void _backgroundMeshEdgesChanged();
    void _meshVisibleChanged();
    void _meshHelperTextChanged();
    void _layoutEditFeedsChanged();
    void _trackersChanged();
    void _trackersLiveChanged();
    void _trackersInteractiveChanged();
    void _masksChanged();
    void _maskEditActiveChanged();
    void _freeMoveActiveChanged();
    void _canvasAspectRatioChanged();
    void alertRequested(const QString& title, const QString& body, const QString& severity);
    void confirmRequested(const QString& title, const QString& body, const QString& confirm_label,
                          const QString& severity);
    void inputRequested(const QString& title, const QString& label, const QString& placeholder,
                        const QString& current_value);

private:
    // Handed in.
    home::HomeCanvasModel& _canvas;
    home::HomeCanvasController& _controller;
    BeamFeedSwitch _request_beam_feed_switch;
    ZonesProvider _zones_provider;
    CalibrationCleared _on_calibration_cleared;

    // What QML reads of a list property, built at the first read after the records changed: QML
    // reads a list property again for each element it takes.
    struct QmlList {
        mutable QVariantList list;
        mutable bool stale = true;
        template <typename Build>
        const QVariantList& get(Build&& build) const
        {
            if (stale) {
                list = build();
                stale = false;
            }
            return list;
        }
    };
    // A list of records QML also reads whole as a list property, with what is derived from it: the
    // QML copy, built at the first read after a change, and the first record of each key. The
    // records change only through assign() and change(), and each leaves both whole for the next
    // read, so no reader ever sees them older than the records.
    class QmlRecords {
    public:
        // `key`: the member whose text names a record, for find(); "" for none.
        explicit QmlRecords(std::string key = {}) : key_(std::move(key)) {}
        const json::Value& records() const { return records_; }
        std::size_t size() const { return records_.size(); }
        const json::Value& operator[](std::size_t i) const { return records_[i]; }
        // The first record (a map) whose key is `name`.
        std::optional<std::size_t> find(const std::string& name) const;
        void assign(json::Value records);
        // f(record) changes record i (an index below size()) in place. What is derived is made
        // whole after f, thrown out of or not, so even a read that f's own steps make is not kept.
        template <typename F>
        void change(std::size_t i, F&& f)
        {
            const std::string before = key_of(records_[i]);
            const auto settle = [&] {
                qml_.stale = true;
                if (key_of(records_[i]) != before)
                    reindex();
            };
            try {
                f(records_[i]);
            } catch (...) {
                settle();
                throw;
            }
            settle();
        }
        // As change(), for an f that sets members of record i other than the key: the index holds
        // as it is, so the key is neither read before nor after (a load sets every tracker's).
        template <typename F>
        void change_other_members(std::size_t i, F&& f)
        {
            qml_.stale = true;
            f(records_[i]);
        }
        // f(records) changes the records in place, keeping their number; made whole as change() does.
        template <typename F>
        void change_all(F&& f)
        {
            const auto settle = [&] {
                qml_.stale = true;
                reindex();
            };
            try {
                f(records_);
            } catch (...) {
                settle();
                throw;
            }
            settle();
        }
        const QVariantList& qml() const;

    private:
        std::string key_of(const json::Value& rec) const;
        void reindex();

        std::string key_;
        json::Value records_ = json::Value::array();
        std::unordered_map<std::string, std::size_t, KeyedHash> first_;
        QmlList qml_;
    };
    // Store and announce the shown mesh's records when they changed.
    void _publish_mesh_points(std::vector<MeshPointRecord> points);
    void _publish_mesh_edges(std::vector<MeshEdgeRecord> edges);
    // The list models' rows for the records, none for a painted mesh.
    void _fill_mesh_models();
    void _fill_background_mesh_models();
    // The records of feed-local points of a zone, as drawn.
    std::vector<MeshPointRecord> _point_records(const std::string& zone_id, const std::vector<home::MeshPoint>& points,
                                                int selected, const std::set<int>& calibrated) const;
    QmlList _feed_views_qml;
    QmlList _mesh_points_qml;
    QmlList _mesh_edges_qml;
    QmlList _background_mesh_points_qml;
    QmlList _background_mesh_edges_qml;
    QmlList _layout_edit_feeds_qml;
    // Mesh webs by the canvas positions they were computed for, the most recent last.
    static constexpr std::size_t EDGE_CACHE_SIZE = 32;
    mutable std::deque<std::pair<std::vector<std::pair<double, double>>, std::vector<std::pair<int, int>>>> edge_cache_;
    // The list models QML draws from, children of the bridge.
    HomeCanvasRecordModel* feed_view_model_;
    HomeCanvasRecordModel* layout_edit_feed_model_;
    HomeCanvasRecordModel* mesh_point_model_;
    HomeCanvasRecordModel* mesh_edge_model_;
    HomeCanvasRecordModel* background_mesh_point_model_;
    HomeCanvasRecordModel* background_mesh_edge_model_;
    HomeCanvasRecordModel* tracker_model_;
    HomeCanvasRecordModel* tracker_item_model_;
    HomeCanvasTrackerPaintedRows* tracker_painted_model_;

    // Canvas view state, rewritten by every refresh.
    std::vector<home::FeedView> _feed_views;
    std::string _selected_zone_id;
    bool _layout_editing = false;
    bool _calibration_active = false;
    bool _show_decorations = false;
    std::string _interaction_mode{canvas_mode::NONE};

    // Calibration mesh visuals and editing.
    std::vector<MeshPointRecord> _mesh_points;
    std::vector<MeshEdgeRecord> _mesh_edges;
    std::vector<MeshPointRecord> _background_mesh_points;
    std::vector<MeshEdgeRecord> _background_mesh_edges;
    std::size_t _mesh_item_limit = MESH_ITEM_LIMIT;
    bool _mesh_visible = false;
    std::string _mesh_helper_text;
    int _drag_index = -1;
    std::optional<std::vector<home::MeshPoint>> _live_points_override;

    // Pending guarded feed switches.
    std::string _pending_mesh_switch_zone_id;
    std::string _pending_position_switch_zone_id;
    std::string _pending_beam_switch_zone_id;

    // Pending dialog answers.
    std::function<void()> _pending_confirm;
    std::function<void()> _pending_confirm_cancel;
    std::function<void(const QString&)> _pending_input;

    // Layout editing and the mesh's crop preview.
    json::Value _layout_edit_feeds = json::Value::array();
    json::Value _lo_drag;
    std::string _mesh_crop_preview_zone_id;
    json::Value _mesh_crop_preview_crop;
    std::optional<home::FeedCrop> _mesh_crop_preview_override;

    // Canvas aspect ratio (width / height), taken from the first frame.
    double _canvas_ar = 16.0 / 9.0;
    bool _canvas_ar_locked = false;

    // Video consumers, one per canvas feed.
    QPointer<video::VideoFeedManager> _video_manager;
    std::map<std::string, VideoStatePtr> _video_state;

    // Trackers, free move and masks.
    // Every tracker record is a map, so record i is row i of the tracker model.
    QmlRecords _trackers{"name"};
    std::vector<int> _tracker_item_rows;
    bool _trackers_live = false;
    std::string _free_move_tracker;
    QmlRecords _masks;
    bool _mask_edit_active = false;

    // Overlay runtime: tracker pointer interaction, rise and free move.
    std::int64_t _rise_sensitivity = 200;
    std::string _active_tracker;
    std::string _drag_tracker;
    std::string _drag_wheel_tracker;
    std::int64_t _drag_wheel_accum = 0;
    double _pixel_wheel_accum = 0.0;
    std::pair<double, double> _free_move_pos{0.5, 0.5};

    // Overlay runtime: mask selection and drag.
    int _mask_selected = -1;
    bool _mask_drag_active = false;
    int _mask_drag_idx = -1;
    std::string _mask_drag_handle;
    std::pair<double, double> _mask_drag_start{0.0, 0.0};
    json::Value _mask_drag_orig = json::Value::object();
};

// The canvas bridge as the home page's canvas runtime, built from the page's parts.
HomeCanvasBridge* make_home_canvas_bridge(const home::CanvasRuntimeParts& parts, QObject* parent);

// The panel hosts of `hosts` with the canvas bridge as the canvas runtime.
std::unique_ptr<home::PanelHostFactory> with_home_canvas_bridge(std::unique_ptr<home::PanelHostFactory> hosts);

}  // namespace bl
