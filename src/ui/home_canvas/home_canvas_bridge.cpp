// HomeCanvasBridge: construction, refresh and the interaction mode, the QML properties, dialog
// requests, pointer dispatch and the canvas runtime.

#include "ui/home_canvas/home_canvas_bridge.h"

#include "core/log.h"
#include "ui/home_canvas/home_canvas_bridge_internal.h"
#include "ui/home_canvas/home_canvas_mesh_painting.h"
#include "core/loose.h"
#include "ui/home_canvas/home_canvas_mask_paint.h"
#include "video/feeds/feed_manager.h"

#include <QRectF>
#include <QVariantMap>

#include <algorithm>
#include <array>
#include <cmath>

namespace bl {

namespace {

using home_canvas_internal::logger;
using home_canvas_internal::probe;

// The default zones provider returns a reference, so the empty list has to be static to outlive
// the call.
const json::Value& no_zones()
{
    static const json::Value empty = json::Value::array();
    return empty;
}

// Each answer slot runs its callback here: nothing it throws may leave the slot.
template <typename F>
void run_answer(const char* what, F&& fn)
{
    log::guarded(logger(), what, std::forward<F>(fn));
}

QVariantList point_list(const std::vector<HomeCanvasBridge::MeshPointRecord>& records, bool with_zone)
{
    QVariantList out;
    out.reserve(static_cast<qsizetype>(records.size()));
    for (const auto& r : records) {
        QVariantMap m{
            {"index", r.index}, {"x", r.x}, {"y", r.y}, {"selected", r.selected}, {"calibrated", r.calibrated}};
        if (with_zone)
            m.insert("zone_id", QString::fromStdString(r.zone_id));
        out.push_back(std::move(m));
    }
    return out;
}

QVariantList edge_list(const std::vector<HomeCanvasBridge::MeshEdgeRecord>& records, bool with_zone)
{
    QVariantList out;
    out.reserve(static_cast<qsizetype>(records.size()));
    for (const auto& r : records) {
        QVariantMap m{{"ax", r.ax}, {"ay", r.ay}, {"bx", r.bx}, {"by", r.by}};
        if (with_zone)
            m.insert("zone_id", QString::fromStdString(r.zone_id));
        out.push_back(std::move(m));
    }
    return out;
}

using Rows = std::vector<HomeCanvasRecordModel::Row>;

// The size in the rectangle is signed: a line from (0.2, 0.5) to (0.6, 0.3) is held as 0.2, 0.5,
// 0.4, -0.2. Normalising the rectangle would lose which way the line runs. The values follow the
// roles given to the edge models in the constructor, "seg" first and then "zone_id" for the
// background model.
Rows edge_rows(const std::vector<HomeCanvasBridge::MeshEdgeRecord>& records, bool with_zone)
{
    Rows out;
    out.reserve(records.size());
    for (const auto& r : records) {
        // The line as one value, its start and its run to the other end: a moved line is one change
        // to the item that draws it, which then works out its place, length and angle once.
        HomeCanvasRecordModel::Row row{QRectF(r.ax, r.ay, r.bx - r.ax, r.by - r.ay)};
        if (with_zone)
            row.push_back(QString::fromStdString(r.zone_id));
        out.push_back(std::move(row));
    }
    return out;
}

// The feed view roles; a row holds its values in this order.
constexpr std::array<const char*, 20> FEED_VIEW_ROLES{
    "zone_id",   "name",      "x",         "y",        "w",          "h",          "visible_x",
    "visible_y", "visible_w", "visible_h", "selected", "z_order",    "has_crop",   "rotation_deg",
    "flip_h",    "flip_v",    "crop_left", "crop_top", "crop_right", "crop_bottom"};

// The arguments run parallel to FEED_VIEW_ROLES. A value added or moved here needs the same change
// there, because the model and feed_view_map both pair names with values by position.
HomeCanvasRecordModel::Row feed_view_row(const home::FeedView& v)
{
    return record_row(FEED_VIEW_ROLES, QString::fromStdString(v.zone_id), QString::fromStdString(v.name), v.x, v.y, v.w,
                      v.h, v.visible_x, v.visible_y, v.visible_w, v.visible_h, v.selected, v.z_order, v.has_crop,
                      v.rotation_deg, v.flip_h, v.flip_v, v.crop_left, v.crop_top, v.crop_right, v.crop_bottom);
}

Rows feed_view_rows(const std::vector<home::FeedView>& views)
{
    Rows out;
    out.reserve(views.size());
    for (const auto& v : views)
        out.push_back(feed_view_row(v));
    return out;
}

// Built from the model's row rather than from the view itself, so the list QML reads whole and the
// model carry the same names and values.
QVariantMap feed_view_map(const home::FeedView& v)
{
    const HomeCanvasRecordModel::Row row = feed_view_row(v);
    QVariantMap out;
    for (std::size_t i = 0; i < FEED_VIEW_ROLES.size(); ++i)
        out.insert(QString::fromLatin1(FEED_VIEW_ROLES[i]), row[i]);
    return out;
}

// The zone id is pushed first because the background point model lists "zone_id" ahead of the
// roles that both point models share.
Rows point_rows(const std::vector<HomeCanvasBridge::MeshPointRecord>& records, bool with_zone)
{
    Rows out;
    out.reserve(records.size());
    for (const auto& r : records) {
        HomeCanvasRecordModel::Row row;
        if (with_zone)
            row.push_back(QString::fromStdString(r.zone_id));
        row.insert(row.end(), {r.index, r.x, r.y, r.selected, r.calibrated});
        out.push_back(std::move(row));
    }
    return out;
}

// Declared ahead because json_rows needs it before its definition.
QVariant to_variant(const json::Value& v);

// The records of a JSON list, one value per role of the model.
Rows json_rows(const json::Value& list, const HomeCanvasRecordModel& model)
{
    Rows out;
    if (!list.is_array())
        return out;
    // The fields to read are taken from the model's own roles, so the rows stay in step with the
    // model when its roles change. Members of a record that are no role are left out.
    std::vector<std::string> keys;
    for (const QByteArray& role : model.roles())
        keys.push_back(role.toStdString());
    out.reserve(list.size());
    for (const auto& rec : list) {
        HomeCanvasRecordModel::Row row;
        row.reserve(keys.size());
        for (const std::string& key : keys) {
            // A missing member gives an empty value instead of shortening the row, which would
            // shift the later values onto the wrong roles. A record that is no map still gives a
            // row of empty values, so row i stays record i.
            const auto it = rec.is_object() ? rec.find(key) : rec.end();
            row.push_back(rec.is_object() && it != rec.end() ? to_variant(*it) : QVariant());
        }
        out.push_back(std::move(row));
    }
    return out;
}

// Lists and maps are converted recursively. Signed and unsigned integers stay 64-bit integers
// instead of passing through a double, which cannot hold large ones exactly. Null ends in the
// default case as an invalid QVariant. A QVariantMap sorts its keys, so the member order of an
// object does not survive.
QVariant to_variant(const json::Value& v)
{
    switch (v.type()) {
    case json::Value::value_t::boolean: return v.get<bool>();
    case json::Value::value_t::number_integer: return QVariant::fromValue(v.get<qint64>());
    case json::Value::value_t::number_unsigned: return QVariant::fromValue(v.get<quint64>());
    case json::Value::value_t::number_float: return v.get<double>();
    case json::Value::value_t::string: return QString::fromStdString(v.get<std::string>());
    case json::Value::value_t::array: {
        QVariantList out;
        for (const auto& item : v)
            out.push_back(to_variant(item));
        return out;
    }
    case json::Value::value_t::object: {
        QVariantMap out;
        for (auto it = v.begin(); it != v.end(); ++it)
            out.insert(QString::fromStdString(it.key()), to_variant(it.value()));
        return out;
    }
    default: return {};
    }
}

// A new list of the records, for QML.
QVariantList json_list(const json::Value& list) { return list.is_array() ? to_variant(list).toList() : QVariantList{}; }

// Stores the value and announces it only when it changed.
template <typename T, typename Signal>
void publish(HomeCanvasBridge* bridge, T& stored, T&& next, Signal signal)
{
    if (stored == next)
        return;
    // Stored before the signal goes out, so a handler that reads the property back gets the new
    // value.
    stored = std::forward<T>(next);
    emit(bridge->*signal)();
}

// The QML mouse button as an integer: null is 0, a number is truncated, a text must spell an
// integer; anything else is no button at all.
std::optional<std::int64_t> decode_button(const QVariant& button)
{
    // A null button becomes 0, which is neither Qt::LeftButton nor Qt::RightButton, so the press
    // goes on without counting as either. An unreadable button gives no value, and
    // handlePointerPress drops that press.
    if (!button.isValid() || button.isNull())
        return 0;
    // Text is sent to the integer reader before the general number path, where QVariant would also
    // accept a text such as "1.5". A number takes that path and is truncated, so 2.0 and 2.9 both
    // give 2, the right button.
    switch (button.typeId()) {
    case QMetaType::Bool: return button.toBool() ? 1 : 0;
    case QMetaType::QString: return loose::to_int(std::string_view(button.toString().toStdString()));
    default: break;
    }
    bool ok = false;
    const double v = button.toDouble(&ok);
    // NaN and the infinities are turned away before the cast, as they have no integer value and
    // converting them is undefined.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(v));
}

}  // namespace

// ---------------------------------------------------------------- construction

HomeCanvasBridge::HomeCanvasBridge(home::HomeCanvasModel& canvas, home::HomeCanvasController& controller,
                                   BeamFeedSwitch request_beam_feed_switch, ZonesProvider zones_provider,
                                   CalibrationCleared on_calibration_cleared, QObject* parent)
    : home::CanvasRuntimeHost(parent), _canvas(canvas), _controller(controller),
      _request_beam_feed_switch(std::move(request_beam_feed_switch)),
      _zones_provider(zones_provider ? std::move(zones_provider)
                                     : ZonesProvider([]() -> const json::Value& { return no_zones(); })),
      _on_calibration_cleared(std::move(on_calibration_cleared)),
      feed_view_model_(new HomeCanvasRecordModel(record_roles(FEED_VIEW_ROLES), 0, this)),
      layout_edit_feed_model_(new HomeCanvasRecordModel(_layout_edit_roles(), 0, this)),
      mesh_point_model_(new HomeCanvasRecordModel({"index", "x", "y", "selected", "calibrated"}, -1, this)),
      mesh_edge_model_(new HomeCanvasRecordModel({"seg"}, -1, this)),
      background_mesh_point_model_(
          new HomeCanvasRecordModel({"zone_id", "index", "x", "y", "selected", "calibrated"}, -1, this)),
      background_mesh_edge_model_(new HomeCanvasRecordModel({"seg", "zone_id"}, -1, this)),
      tracker_model_(new HomeCanvasRecordModel(_tracker_roles(), 0, this)),
      tracker_item_model_(new HomeCanvasRecordModel(_tracker_roles(), 0, this)),
      tracker_painted_model_(new HomeCanvasTrackerPaintedRows([this]() -> const json::Value& { return _trackers.records(); },
                                                              [this]() -> const std::vector<int>& { return _tracker_item_rows; },
                                                              this))
{
    // The mask layer's painted masks read this bridge; their type is there before any canvas QML loads.
    HomeCanvasMaskPaint::register_type();
    // Every source of what the canvas shows makes the bridge publish again; payloads are not used.
    connect(&_canvas, &home::HomeCanvasModel::canvas_view_changed, this, &HomeCanvasBridge::refresh);
    connect(&_canvas, &home::HomeCanvasModel::feed_flip_changed, this, &HomeCanvasBridge::_on_feed_flip_changed);
    // The lambdas in these connections drop whatever arguments the signal carries, since refresh
    // takes none and reads the current state itself.
    connect(&_controller, &home::HomeCanvasController::calibration_mode_changed, this, [this] { refresh(); });
    connect(&_controller, &home::HomeCanvasController::active_feed_changed, this, [this] { refresh(); });
    connect(&_controller, &home::HomeCanvasController::mesh_point_selected, this, [this] { refresh(); });
    home::CalibrationPanelPort* panel = &_controller.calibration_panel();
    connect(panel, &home::CalibrationPanelPort::calibrated_points_changed, this, [this] { refresh(); });
    connect(panel, &home::CalibrationPanelPort::selected_point_changed, this, [this] { refresh(); });
    connect(panel, &home::CalibrationPanelPort::mesh_edit_started, this, &HomeCanvasBridge::refresh);
    connect(panel, &home::CalibrationPanelPort::mesh_edit_stopped, this, &HomeCanvasBridge::refresh);
    // The canvas QML is only ever loaded against a bridge, which paints its large meshes.
    register_home_canvas_item_types();
    home::TrackingSettingsPort* settings = &_controller.tracking_settings();
    connect(settings, &home::TrackingSettingsPort::beam_dialog_opened, this, &HomeCanvasBridge::refresh);
    connect(settings, &home::TrackingSettingsPort::beam_dialog_closed, this, &HomeCanvasBridge::refresh);
    // Runs last because it fills the models made in the initialiser list and reads the canvas,
    // controller and panels. It leaves the bridge holding the current state before any QML can
    // bind to it.
    refresh();
}

// Both parts are dereferenced, so the canvas and the controller must be set and must outlive the
// bridge, which keeps references to them. The new bridge belongs to the parent; with a null parent
// the caller has to delete it.
HomeCanvasBridge* make_home_canvas_bridge(const home::CanvasRuntimeParts& parts, QObject* parent)
{
    return new HomeCanvasBridge(*parts.canvas, *parts.controller, parts.request_beam_feed_switch, parts.zones_provider,
                                parts.on_calibration_cleared, parent);
}

namespace {

// Replaces one product of the wrapped factory, the canvas runtime, and inherits the rest from the
// forwarding base. The second using declaration keeps base overloads of make_canvas_runtime
// visible, which the override would otherwise hide.
class WithCanvasBridge final : public home::ForwardingPanelHostFactory {
public:
    using ForwardingPanelHostFactory::ForwardingPanelHostFactory;
    using ForwardingPanelHostFactory::make_canvas_runtime;
    home::CanvasRuntimeHost* make_canvas_runtime(const home::CanvasRuntimeParts& parts, QObject* parent) override
    {
        return make_home_canvas_bridge(parts, parent);
    }
};

}  // namespace

// Takes ownership of the given factory and returns the wrapper around it, so the caller must go on
// with the returned one.
std::unique_ptr<home::PanelHostFactory> with_home_canvas_bridge(std::unique_ptr<home::PanelHostFactory> hosts)
{
    return std::make_unique<WithCanvasBridge>(std::move(hosts));
}

// ---------------------------------------------------------------- properties

QVariantList HomeCanvasBridge::feedViews() const
{
    // The built list is held in _feed_views_qml, and refresh marks it stale when the views change.
    // Code that assigns _feed_views anywhere else has to set that flag too, or QML may go on
    // reading the old list.
    return _feed_views_qml.get([&] {
        QVariantList out;
        out.reserve(static_cast<qsizetype>(_feed_views.size()));
        for (const auto& v : _feed_views)
            out.push_back(feed_view_map(v));
        return out;
    });
}

QVariantList HomeCanvasBridge::meshPoints() const
{
    return _mesh_points_qml.get([&] { return point_list(_mesh_points, false); });
}

QVariantList HomeCanvasBridge::meshEdges() const
{
    return _mesh_edges_qml.get([&] { return edge_list(_mesh_edges, false); });
}

QVariantList HomeCanvasBridge::backgroundMeshPoints() const
{
    // Background records carry their zone id so that QML can tell which feed a point belongs to.
    // The selected feed's mesh leaves it out, as its zone is already published as the selected
    // one.
    return _background_mesh_points_qml.get([&] { return point_list(_background_mesh_points, true); });
}

QVariantList HomeCanvasBridge::backgroundMeshEdges() const
{
    return _background_mesh_edges_qml.get([&] { return edge_list(_background_mesh_edges, true); });
}

void HomeCanvasBridge::_publish_mesh_points(std::vector<MeshPointRecord> points)
{
    if (points == _mesh_points)
        return;
    // Has to be read before the points are replaced, because the answer can change with them. When
    // it does change, both models are filled or emptied together. When it stays true, the models
    // are already empty and are left alone.
    const bool was_painted = mesh_painted();
    _mesh_points = std::move(points);
    _mesh_points_qml.stale = true;
    // The lines are drawn the way the points are.
    if (mesh_painted() != was_painted)
        _fill_mesh_models();
    else if (!mesh_painted())
        mesh_point_model_->set_rows(point_rows(_mesh_points, false));
    emit _meshPointsChanged();
}

// Expects the points to have been published first, since they decide whether the mesh is painted
// or drawn as items. If the points have just switched the mesh back to items, the edge model holds
// the previous edges until this call replaces them.
void HomeCanvasBridge::_publish_mesh_edges(std::vector<MeshEdgeRecord> edges)
{
    if (edges == _mesh_edges)
        return;
    _mesh_edges = std::move(edges);
    _mesh_edges_qml.stale = true;
    if (!mesh_painted())
        mesh_edge_model_->set_rows(edge_rows(_mesh_edges, false));
    emit _meshEdgesChanged();
}

void HomeCanvasBridge::_fill_mesh_models()
{
    // A painted mesh gets empty models, so QML makes no item per point or line. The records
    // themselves stay in _mesh_points and _mesh_edges, ready to fill the models again when
    // painting ends.
    const bool painted = mesh_painted();
    mesh_point_model_->set_rows(painted ? Rows{} : point_rows(_mesh_points, false));
    mesh_edge_model_->set_rows(painted ? Rows{} : edge_rows(_mesh_edges, false));
}

void HomeCanvasBridge::_fill_background_mesh_models()
{
    const bool painted = background_mesh_painted();
    background_mesh_point_model_->set_rows(painted ? Rows{} : point_rows(_background_mesh_points, true));
    background_mesh_edge_model_->set_rows(painted ? Rows{} : edge_rows(_background_mesh_edges, true));
}

void HomeCanvasBridge::set_mesh_item_limit(std::size_t limit)
{
    // The records do not change here, only the way they are drawn. The four signals are therefore
    // sent without comparing anything, and the lists cached for QML are not marked stale.
    if (limit == _mesh_item_limit)
        return;
    _mesh_item_limit = limit;
    _fill_mesh_models();
    _fill_background_mesh_models();
    emit _meshPointsChanged();
    emit _meshEdgesChanged();
    emit _backgroundMeshPointsChanged();
    emit _backgroundMeshEdgesChanged();
}

QVariantList HomeCanvasBridge::layoutEditFeeds() const
{
    return _layout_edit_feeds_qml.get([&] { return json_list(_layout_edit_feeds); });
}
QVariantList HomeCanvasBridge::trackers() const { return _trackers.qml(); }
QVariantList HomeCanvasBridge::masks() const { return _masks.qml(); }

// ---------------------------------------------------------------- record lists QML reads whole

std::optional<std::size_t> HomeCanvasBridge::QmlRecords::find(const std::string& name) const
{
    // Gives the position of the first record with this name in the list last assigned. A later
    // assign can make the position point at another record, so it should not be kept.
    const auto it = first_.find(name);
    return it == first_.end() ? std::nullopt : std::optional<std::size_t>(it->second);
}

void HomeCanvasBridge::QmlRecords::assign(json::Value records)
{
    records_ = std::move(records);
    qml_.stale = true;
    // The index holds positions in records_, so it is rebuilt after each new list; otherwise find
    // could return a position past the end or one of another record.
    reindex();
}

const QVariantList& HomeCanvasBridge::QmlRecords::qml() const
{
    return qml_.get([&] { return json_list(records_); });
}

std::string HomeCanvasBridge::QmlRecords::key_of(const json::Value& rec) const
{
    return key_.empty() || !rec.is_object() ? std::string() : loose::member_text(rec, key_, "");
}

void HomeCanvasBridge::QmlRecords::reindex()
{
    // Emptied even when no key is set, so find then finds nothing. Records that are no map are
    // skipped but still count in the positions, so an index entry can be used on records_
    // directly.
    first_.clear();
    if (key_.empty())
        return;
    for (std::size_t i = 0; i < records_.size(); ++i)
        if (records_[i].is_object())
            first_.emplace(key_of(records_[i]), i);  // a repeated key keeps its first record
}

// ---------------------------------------------------------------- interaction mode

bool HomeCanvasBridge::_any_calibration_active() const
{
    // Unlike _compute_interaction_mode, this does not ask for a selected feed. A calibration that
    // is still waiting for its feed is therefore enough to end layout editing in refresh.
    const home::CalibrationMode& mode = _controller.calibration_mode();
    if (mode.position_active() || mode.beam_active())
        return true;
    const home::CalibrationPanelPort& panel = _controller.calibration_panel();
    if (probe([&] { return panel.is_mesh_editing(); }))
        return true;
    if (_controller.calib_dialog().is_window_visible())
        return true;
    const home::TrackingSettingsPort& settings = _controller.tracking_settings();
    return probe([&] { return settings.is_beam_dialog_visible(); });
}

std::string HomeCanvasBridge::_compute_interaction_mode(bool layout_editing) const
{
    // The order of the tests is the priority of the modes. Layout editing comes first; refresh has
    // already tried to end it if a calibration is active.
    if (layout_editing)
        return std::string(canvas_mode::LAYOUT_EDIT);
    const bool has_selected_feed = !_canvas.selected_zone_id().isEmpty();
    const home::CalibrationMode& mode = _controller.calibration_mode();
    // A calibration needs a feed to work on. With position calibration active but no feed
    // selected, this test fails, and a visible calibration dialog then gives
    // FEED_SELECT_FOR_POSITION, in which a press picks the feed.
    if (mode.position_active() && has_selected_feed)
        return std::string(canvas_mode::POSITION_CALIBRATION);
    if (mode.beam_active() && has_selected_feed)
        return std::string(canvas_mode::BEAM_CALIBRATION);
    const home::CalibrationPanelPort& panel = _controller.calibration_panel();
    if (has_selected_feed && probe([&] { return panel.is_mesh_editing(); }))
        return std::string(canvas_mode::MESH_EDIT);
    if (_controller.calib_dialog().is_window_visible())
        return std::string(canvas_mode::FEED_SELECT_FOR_POSITION);
    const home::TrackingSettingsPort& settings = _controller.tracking_settings();
    if (probe([&] { return settings.is_beam_dialog_visible(); }))
        return std::string(canvas_mode::FEED_SELECT_FOR_BEAM);
    // Tested last, so a calibration, mesh editing or an open calibration or beam dialog that
    // yields a mode above takes the pointer away from mask editing without clearing its flag. Mask
    // editing comes back once none of them applies.
    if (_mask_edit_active)
        return std::string(canvas_mode::MASK_EDIT);
    return std::string(canvas_mode::NONE);
}

double HomeCanvasBridge::_clamp(double value)
{
    // A coordinate that is not a number counts as 0.
    if (std::isnan(value))
        return 0.0;
    // Brings 1.3 to 1.0 and -0.2 to 0.0. NaN has to be caught above: the inner min would return
    // 1.0 for it, which would place the pointer at the far edge.
    return std::max(0.0, std::min(1.0, value));
}

// ---------------------------------------------------------------- refresh

void HomeCanvasBridge::refresh()
{
    // Calibration takes over from layout editing. The page answers the signal by switching layout
    // editing off, which refreshes again, nested, before this run goes on.
    if (_canvas.is_layout_editing() && _any_calibration_active()) {
        // The canvas input state and the layout drag are dropped before the signal, so the nested
        // refresh does not start from a half-finished drag.
        _canvas.cancel_layout_edit_input_state();
        _drop_layout_drag();
        emit _canvas.layout_editing_finished();
    }

    // The state is read only after the possible nested run, so this run works with what that one
    // left and does not publish older values over it. The whole new picture is built into locals
    // first and compared with the stored members further down.
    std::vector<home::FeedView> feed_views = _canvas.export_feed_views();
    std::string selected_zone_id = _canvas.selected_zone_id().toStdString();
    const bool layout_editing = _canvas.is_layout_editing();
    const bool calibration_active = _canvas.is_calibration_mode_active();
    std::string interaction_mode = _compute_interaction_mode(layout_editing);
    const bool show_decorations = !feed_views.empty() && !layout_editing;
    std::vector<MeshPointRecord> mesh_points = _build_mesh_points(interaction_mode);
    // Built from the points just made, not from the stored ones, so that lines and points describe
    // the same mesh.
    std::vector<MeshEdgeRecord> mesh_edges = _build_mesh_edges(mesh_points);
    auto [background_points, background_edges] = _build_passive_mesh_visuals(selected_zone_id);
    const bool mesh_visible = !mesh_points.empty();
    std::string helper_text = _compute_mesh_helper_text(interaction_mode, mesh_points);
    json::Value layout_edit_feeds =
        interaction_mode == canvas_mode::LAYOUT_EDIT ? _build_layout_edit_feeds() : json::Value::array();

    // The canvas learns the new mode before the first change signal below, so a handler that calls
    // back into the canvas finds it in step with what is being published.
    _canvas.set_qml_position_interaction_active(interaction_mode == canvas_mode::MESH_EDIT ||
                                                interaction_mode == canvas_mode::POSITION_CALIBRATION ||
                                                interaction_mode == canvas_mode::BEAM_CALIBRATION);
    _canvas.set_qml_layout_edit_active(interaction_mode == canvas_mode::LAYOUT_EDIT);

    // The order inside matters: the records are stored, the QML list is marked stale and the model
    // is filled before the signal. A handler then sees the same views whichever way it reads them.
    // Unchanged views touch neither the model nor QML.
    if (feed_views != _feed_views) {
        _feed_views = std::move(feed_views);
        _feed_views_qml.stale = true;
        feed_view_model_->set_rows(feed_view_rows(_feed_views));
        emit _feedViewsChanged();
    }
    publish(this, _selected_zone_id, std::move(selected_zone_id), &HomeCanvasBridge::_selectedZoneIdChanged);
    // The bool(...) makes a temporary out of a const local. publish deduces T from both the stored
    // member and the forwarded value, and passing the const variable itself would give two
    // different types and fail to compile.
    publish(this, _layout_editing, bool(layout_editing), &HomeCanvasBridge::_layoutEditingChanged);
    publish(this, _calibration_active, bool(calibration_active), &HomeCanvasBridge::_calibrationActiveChanged);
    publish(this, _show_decorations, bool(show_decorations), &HomeCanvasBridge::_showDecorationsChanged);
    if (interaction_mode != _interaction_mode) {
        // Free move ends when a mode other than NONE takes over. This runs while _interaction_mode
        // still holds the mode being left, and before the mode signals go out.
        if (interaction_mode != canvas_mode::NONE && !_free_move_tracker.empty())
            _exit_free_move("mode_change");
        _interaction_mode = std::move(interaction_mode);
        // Whatever was being dragged belonged to the mode that ended.
        _live_points_override.reset();
        // -1 means that no mesh point is held. handlePointerMove then ignores moves until a new
        // press in mesh editing takes hold of a point.
        _drag_index = -1;
        _lo_drag = json::Value();
        emit _interactionModeChanged();
        emit _trackersInteractiveChanged();
    }
    // Points go before edges, because the points settle whether the mesh is painted and
    // _publish_mesh_edges relies on that answer.
    _publish_mesh_points(std::move(mesh_points));
    _publish_mesh_edges(std::move(mesh_edges));
    if (background_points != _background_mesh_points) {
        // The same steps as in _publish_mesh_points: the old answer is taken before the points are
        // replaced, and a change of it refills both background models. The edges follow in their
        // own block, which puts the new ones in if they differ.
        const bool was_painted = background_mesh_painted();
        _background_mesh_points = std::move(background_points);
        _background_mesh_points_qml.stale = true;
        if (background_mesh_painted() != was_painted)
            _fill_background_mesh_models();
        else if (!background_mesh_painted())
            background_mesh_point_model_->set_rows(point_rows(_background_mesh_points, true));
        emit _backgroundMeshPointsChanged();
    }
    if (background_edges != _background_mesh_edges) {
        _background_mesh_edges = std::move(background_edges);
        _background_mesh_edges_qml.stale = true;
        // A painted background keeps its edge model empty, yet the change is still announced, as
        // the records behind it are new.
        if (!background_mesh_painted())
            background_mesh_edge_model_->set_rows(edge_rows(_background_mesh_edges, true));
        emit _backgroundMeshEdgesChanged();
    }
    publish(this, _mesh_visible, bool(mesh_visible), &HomeCanvasBridge::_meshVisibleChanged);
    publish(this, _mesh_helper_text, std::move(helper_text), &HomeCanvasBridge::_meshHelperTextChanged);
    if (layout_edit_feeds != _layout_edit_feeds) {
        _layout_edit_feeds = std::move(layout_edit_feeds);
        _layout_edit_feeds_qml.stale = true;
        layout_edit_feed_model_->set_rows(json_rows(_layout_edit_feeds, *layout_edit_feed_model_));
        emit _layoutEditFeedsChanged();
    }
    // Done last, when the feed views, the selection and the mode of this run are all stored.
    // Without a video manager there is nothing to bring into step.
    if (_video_manager)
        _sync_video_consumers();
}

void HomeCanvasBridge::setViewportSize(int width, int height)
{
    // Called from QML, so an error from the canvas is caught and logged here instead of travelling
    // out through the Qt call.
    log::guarded(logger(), "setViewportSize", [&] { _canvas.set_viewport_size(width, height); });
}

void HomeCanvasBridge::shutdown()
{
    _shutdown_video_runtime();
    _shutdown_overlay_runtime();
}

// ---------------------------------------------------------------- dialog requests

void HomeCanvasBridge::_alert(const QString& title, const QString& body, const QString& severity)
{
    emit alertRequested(title, body, severity);
}

void HomeCanvasBridge::_confirm(const QString& title, const QString& body, std::function<void()> on_accept,
                                ConfirmOptions options)
{
    // Both callbacks are stored before the signal, since a directly connected handler may answer
    // while the emit is still running. There is one place for a pending confirmation: a second
    // request replaces an unanswered one, whose callbacks then never run.
    _pending_confirm = std::move(on_accept);
    _pending_confirm_cancel = std::move(options.on_cancel);
    emit confirmRequested(title, body, options.confirm_label, options.severity);
}

void HomeCanvasBridge::_input(const QString& title, const QString& label, const QString& placeholder,
                              const QString& current_value, std::function<void(const QString&)> on_accept)
{
    // Kept apart from the pending confirmation, so an input request and a confirmation can wait at
    // the same time. A new input request replaces an unanswered one.
    _pending_input = std::move(on_accept);
    emit inputRequested(title, label, placeholder, current_value);
}

void HomeCanvasBridge::handleConfirmAccepted()
{
    // The callback is taken out and the cancel callback is cleared before anything runs. A
    // callback that asks for another confirmation therefore does not have its new request wiped,
    // and a second accept finds nothing to run.
    std::function<void()> run = std::exchange(_pending_confirm, nullptr);
    _pending_confirm_cancel = nullptr;
    if (run)
        run_answer("confirmation accepted", run);
}

void HomeCanvasBridge::handleConfirmRejected()
{
    // The mirror of accepting: the accept callback is dropped, and the cancel callback is taken
    // out before it runs. Many requests may have no cancel callback, hence the check.
    _pending_confirm = nullptr;
    std::function<void()> run = std::exchange(_pending_confirm_cancel, nullptr);
    if (run)
        run_answer("confirmation rejected", run);
}

void HomeCanvasBridge::handleInputConfirmed(const QString& text)
{
    // Taken out before it runs, so the callback may open a further input request, and a repeated
    // confirmation does nothing.
    std::function<void(const QString&)> run = std::exchange(_pending_input, nullptr);
    if (run)
        run_answer("input confirmed", [&] { run(text); });
}

// An input request has no cancel callback, so turning it down just forgets it and the requester is
// not told.
void HomeCanvasBridge::handleInputRejected() { _pending_input = nullptr; }

// ---------------------------------------------------------------- pointer dispatch

void HomeCanvasBridge::handlePointerPress(double nx, double ny, const QVariant& button)
{
    log::guarded(logger(), "pointer press", [&] {
        // A copy, because the handlers called below may lead to a refresh that changes
        // _interaction_mode while this press is still being handled.
        const std::string mode = _interaction_mode;
        if (mode == canvas_mode::NONE)
            return;
        const double cnx = _clamp(nx);
        const double cny = _clamp(ny);
        const std::optional<std::int64_t> btn = decode_button(button);
        if (!btn) {
            logger().warning("Pointer press with an unreadable button %r ignored", button.toString().toStdString());
            return;
        }
        const bool left = *btn == Qt::LeftButton;
        const bool right = *btn == Qt::RightButton;

        // The two feed selection modes return before the button is looked at, so a press with any
        // readable button selects a feed.
        if (mode == canvas_mode::FEED_SELECT_FOR_POSITION) {
            _handle_feed_select(cnx, cny);
            return;
        }
        if (mode == canvas_mode::FEED_SELECT_FOR_BEAM) {
            _handle_feed_select_for_beam(cnx, cny);
            return;
        }
        // The point under the pointer, negative when there is none. The modes below differ in
        // whether this point or another feed under the pointer takes precedence.
        const int point = _hit_mesh_point(cnx, cny);
        const std::string selected = _canvas.selected_zone_id().toStdString();
        // The press lands on another feed when the topmost feed under it is not the selected one.
        const auto other_feed = [&]() -> std::string {
            const std::optional<std::string> hit = _canvas.feed_at_point(cnx, cny);
            return hit && !hit->empty() && *hit != selected ? *hit : std::string();
        };

        if (mode == canvas_mode::BEAM_CALIBRATION) {
            if (!left)
                return;
            // A point of the selected mesh wins over a feed lying on top of it. Only a press that
            // misses the points can ask to switch feeds. Position calibration below follows the
            // same order.
            if (point >= 0) {
                _select_beam_point(point);
            } else if (const std::string other = other_feed(); !other.empty()) {
                _request_beam_switch(other);
            }
        } else if (mode == canvas_mode::MESH_EDIT) {
            // Here the other feed is tested first, and for any button. A right press where another
            // feed lies on top asks for the switch and does not delete a point of the mesh
            // underneath.
            if (const std::string other = other_feed(); !other.empty()) {
                _request_mesh_edit_switch(other);
                return;
            }
            // A right press ends here whether or not it hit a point, so it can never add or take
            // hold of one.
            if (right) {
                if (point >= 0)
                    _delete_mesh_point(point);
                return;
            }
            if (!left)
                return;
            // Pressing a point only takes hold of it: handlePointerMove shifts it live and
            // handlePointerRelease commits the result. A press beside the points adds a new one,
            // provided a feed is selected to own it.
            if (point >= 0)
                _drag_index = point;
            else if (!selected.empty())
                _add_mesh_point(cnx, cny);
        } else if (mode == canvas_mode::POSITION_CALIBRATION) {
            if (!left)
                return;
            if (point >= 0) {
                _select_mesh_point(point);
            } else if (const std::string other = other_feed(); !other.empty()) {
                _request_position_calibration_switch(other);
            }
        }
    });
}

void HomeCanvasBridge::handlePointerMove(double nx, double ny)
{
    // Moves without a held point leave before any other work, which matters because they arrive
    // for plain hovering too. A mode change drops the hold, so a drag cannot carry on into another
    // mode.
    if (_interaction_mode != canvas_mode::MESH_EDIT || _drag_index < 0)
        return;
    log::guarded(logger(), "pointer move", [&] { _move_mesh_point_live(_drag_index, _clamp(nx), _clamp(ny)); });
}

void HomeCanvasBridge::handlePointerRelease()
{
    log::guarded(logger(), "pointer release", [&] {
        // Called on each release, in any mode and also after a press that moved nothing, so the
        // commit has to cope with there being no live drag. Only then is the point let go.
        _commit_live_drag();
        _drag_index = -1;
    });
}

void HomeCanvasBridge::handlePointerCancel()
{
    // A cancelled gesture goes to _cancel_live_drag instead of the commit, so it takes a different
    // path from a release.
    log::guarded(logger(), "pointer cancel", [&] { _cancel_live_drag(); });
}

// ---------------------------------------------------------------- canvas runtime

// The sink, the positions provider and free move: home_canvas_trackers_runtime.cpp.

}  // namespace bl
