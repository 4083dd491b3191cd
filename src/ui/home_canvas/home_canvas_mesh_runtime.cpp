// HomeCanvasBridge: mesh rendering, mesh editing, and the calibration and beam feed-switch flow.

#include "ui/home_canvas/home_canvas_bridge.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/loose.h"
#include "core/sections.h"
#include "ui/home/drive/calibration_state.h"
#include "ui/mesh_overlay/mesh_edges.h"
#include "ui/home_canvas/home_canvas_bridge_internal.h"

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <iterator>

namespace bl {

namespace {

using home_canvas_internal::logger;
using home_canvas_internal::lookup_text;
using home_canvas_internal::probe;
// Hit radius of a mesh point in viewport pixels, squared.
constexpr double HIT_RADIUS_SQ = 14.0 * 14.0;

const QString MESH_SWITCH_TITLE = QStringLiteral("Abort Mesh Edit");
const QString MESH_SWITCH_BODY = QStringLiteral(
    "Mesh editing is still active on this feed.\n\nDo you want to discard the current mesh edit and switch to another "
    "feed?");
const QString POSITION_SWITCH_TITLE = QStringLiteral("Abort Calibration");

// A zone record's id as text; a missing or null id is no zone.
std::string zone_text(const json::Value& zone)
{
    if (!zone.is_object())
        return {};
    const auto it = zone.find(sections::ZONE_ID);
    return it == zone.end() || it->is_null() ? std::string() : loose::text_form(*it);
}

QList<QPointF> point_list(const std::vector<home::MeshPoint>& pts)
{
    QList<QPointF> out;
    out.reserve(static_cast<qsizetype>(pts.size()));
    for (const auto& [x, y] : pts)
        out.append(QPointF(x, y));
    return out;
}

// The modes in which _mesh_zone_id() does not fall back to the feed calibrated last: with no feed
// selected, they show no mesh.
bool is_selection_mode(std::string_view mode)
{
    return mode == canvas_mode::MESH_EDIT || mode == canvas_mode::POSITION_CALIBRATION ||
           mode == canvas_mode::BEAM_CALIBRATION || mode == canvas_mode::FEED_SELECT_FOR_POSITION ||
           mode == canvas_mode::FEED_SELECT_FOR_BEAM;
}

}  // namespace

// ---------------------------------------------------------------- mesh visuals

home::HomeMeshProxy* HomeCanvasBridge::_ensure_active_mesh()
{
    // Not a plain getter: when the controller has no mesh yet, the feed selected on the canvas is
    // loaded into it. The result can still be null, with no selection or when that load yields no
    // mesh, so callers check it.
    if (home::HomeMeshProxy* mesh = _controller.active_mesh())
        return mesh;
    const std::string selected = _canvas.selected_zone_id().toStdString();
    if (selected.empty())
        return nullptr;
    _controller.select_feed(selected);
    return _controller.active_mesh();
}

// The zone whose mesh is shown: the selected feed first, and outside the selection modes the one
// calibrated last, provided it still exists. Empty means no mesh.
std::string HomeCanvasBridge::_mesh_zone_id(std::string_view interaction_mode)
{
    std::string selected = _canvas.selected_zone_id().toStdString();
    if (!selected.empty())
        return selected;
    // In these modes only a selected feed shows its mesh.
    if (is_selection_mode(interaction_mode))
        return {};
    const std::string& remembered = _controller.last_calib_zone_id();
    if (remembered.empty())
        return {};
    const json::Value& zones = _zones_provider();
    // Without a zone list there is nothing to check the remembered zone against, so it is kept
    // rather than taken as removed.
    if (!zones.is_array() || zones.empty())
        return remembered;
    for (const auto& z : zones)
        if (zone_text(z) == remembered)
            return remembered;
    // The zone was removed.
    return {};
}

// Returns the mesh together with its zone, both set or both empty. A selected feed uses the
// controller's active mesh, a remembered one the mesh of its canvas item.
std::pair<home::HomeMeshProxy*, std::string> HomeCanvasBridge::_mesh_render_target(std::string_view interaction_mode)
{
    std::string selected = _canvas.selected_zone_id().toStdString();
    if (!selected.empty()) {
        home::HomeMeshProxy* mesh = _ensure_active_mesh();
        // A selected feed without a mesh shows none; it does not fall through to the remembered
        // zone.
        return mesh ? std::pair{mesh, std::move(selected)} : std::pair{nullptr, std::string()};
    }
    std::string zone = _mesh_zone_id(interaction_mode);
    if (zone.empty())
        return {nullptr, {}};
    home::HomeFeedItem* item = _canvas.get_feed_item(zone);
    if (!item)
        return {nullptr, {}};
    return {&item->mesh, std::move(zone)};
}

// Only the zone being previewed is mapped with the preview crop. Other zones, and a preview whose
// crop could not be read, use the feed's normal mapping.
std::pair<double, double> HomeCanvasBridge::_feed_local_to_canvas_for_mesh(const std::string& zone_id, double flx,
                                                                           double fly) const
{
    if (!_mesh_crop_preview_zone_id.empty() && zone_id == _mesh_crop_preview_zone_id && _mesh_crop_preview_override)
        return _canvas.feed_local_to_canvas_with_crop(zone_id, flx, fly, _mesh_crop_preview_override);
    return _canvas.feed_local_to_canvas(zone_id, flx, fly);
}

void HomeCanvasBridge::_set_mesh_crop_preview(const std::string& zone_id, const json::Value& crop)
{
    json::Value value = crop.is_object() ? crop : json::Value();
    // Compares the crop as it was given, not as parsed, so sending the same one again costs no
    // refresh, even if it was unreadable.
    if (zone_id == _mesh_crop_preview_zone_id && value == _mesh_crop_preview_crop)
        return;
    _mesh_crop_preview_zone_id = zone_id;
    _mesh_crop_preview_crop = std::move(value);
    // Dropped before parsing, so that a crop that fails to parse does not leave the previous
    // preview in force.
    _mesh_crop_preview_override.reset();
    if (_mesh_crop_preview_crop.is_object()) {
        try {
            _mesh_crop_preview_override = home::FeedCrop::from_json(_mesh_crop_preview_crop);
        } catch (const DataError&) {
            // An unreadable crop previews none.
        }
    }
    refresh();
}

// Refreshes only if a preview was set, so it can be called freely when there may be none.
void HomeCanvasBridge::_clear_mesh_crop_preview()
{
    if (_mesh_crop_preview_zone_id.empty() && _mesh_crop_preview_crop.is_null())
        return;
    _mesh_crop_preview_zone_id.clear();
    _mesh_crop_preview_crop = json::Value();
    _mesh_crop_preview_override.reset();
    refresh();
}

// Builds the shown mesh's points with the positions of a drag under way, and hands the calibrated
// indices to the mesh itself on the way.
std::vector<HomeCanvasBridge::MeshPointRecord> HomeCanvasBridge::_build_mesh_points(std::string_view interaction_mode)
{
    const auto [mesh, zone] = _mesh_render_target(interaction_mode);
    if (!mesh || zone.empty())
        return {};
    const std::set<int> calibrated = _calibrated_indices();
    mesh->set_calibrated_points(std::vector<int>(calibrated.begin(), calibrated.end()));
    return _point_records(zone, _effective_points(*mesh), mesh->selected_index(), calibrated);
}

// Maps feed-local points to canvas positions, keeping each point's place in the list as its index.
// A selected value of -1 matches no point. The zone id stays empty here; the other feeds' points
// get theirs in _build_passive_mesh_visuals().
std::vector<HomeCanvasBridge::MeshPointRecord>
HomeCanvasBridge::_point_records(const std::string& zone_id, const std::vector<home::MeshPoint>& points, int selected,
                                 const std::set<int>& calibrated) const
{
    std::vector<MeshPointRecord> out;
    out.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const int idx = static_cast<int>(i);
        const auto [x, y] = _feed_local_to_canvas_for_mesh(zone_id, points[i].first, points[i].second);
        out.push_back({{}, idx, x, y, idx == selected, calibrated.count(idx) > 0});
    }
    return out;
}

std::vector<HomeCanvasBridge::MeshEdgeRecord>
HomeCanvasBridge::_build_mesh_edges(const std::vector<MeshPointRecord>& mesh_points) const
{
    std::vector<MeshEdgeRecord> out;
    // A single point has nothing to be joined to, so it neither computes a web nor takes a place
    // in the cache.
    if (mesh_points.size() < 2)
        return out;
    std::vector<std::pair<double, double>> raw;
    raw.reserve(mesh_points.size());
    for (const auto& r : mesh_points)
        raw.emplace_back(r.x, r.y);
    // Computed on the canvas positions, as the points are drawn; the pairs come sorted. A web
    // computed for the same positions is taken again: while one feed is dragged the others' meshes
    // stand still, and every drag step draws them again. A hit moves to the back, so the still
    // meshes stay while the dragged one's passing positions are the ones dropped.
    std::vector<std::pair<int, int>> edges;
    // The match is exact, with every coordinate equal and in the same order. That suffices because
    // a mesh standing still maps to the same numbers each time, while the slightest move counts as
    // another mesh.
    const auto cached =
        std::find_if(edge_cache_.begin(), edge_cache_.end(), [&](const auto& entry) { return entry.first == raw; });
    if (cached != edge_cache_.end()) {
        // Turns [A, B, C] with a hit on A into [B, C, A]. The found entry is at the back
        // afterwards and has to be read there, since the iterator's place now holds another one.
        std::rotate(cached, std::next(cached), edge_cache_.end());
        edges = edge_cache_.back().second;
    } else {
        edges = mesh_overlay::_compute_edges(raw);
        // The front is the entry unused for longest. It goes before the new one is added, so the
        // cache stays within EDGE_CACHE_SIZE.
        if (edge_cache_.size() >= EDGE_CACHE_SIZE)
            edge_cache_.pop_front();
        edge_cache_.emplace_back(raw, edges);
    }
    out.reserve(edges.size());
    // The pairs are positions in the point list: (0, 2) becomes a line from the first point to the
    // third.
    for (const auto& [a, b] : edges)
        out.push_back({raw[static_cast<std::size_t>(a)].first,
                       raw[static_cast<std::size_t>(a)].second,
                       raw[static_cast<std::size_t>(b)].first,
                       raw[static_cast<std::size_t>(b)].second,
                       {}});
    return out;
}

// Collects the meshes of the feeds other than the given one, with no point marked as selected or
// calibrated. Zones without an id, a canvas item or points add nothing.
std::pair<std::vector<HomeCanvasBridge::MeshPointRecord>, std::vector<HomeCanvasBridge::MeshEdgeRecord>>
HomeCanvasBridge::_build_passive_mesh_visuals(const std::string& selected_zone_id) const
{
    std::vector<MeshPointRecord> points;
    std::vector<MeshEdgeRecord> edges;
    const json::Value& zones = _zones_provider();
    if (!zones.is_array())
        return {points, edges};
    for (const auto& z : zones) {
        const std::string zid = zone_text(z);
        if (zid.empty() || zid == selected_zone_id)
            continue;
        const home::HomeFeedItem* item = _canvas.get_feed_item(zid);
        if (!item)
            continue;
        // The mesh's stored points, not the live ones: _live_points_override belongs to the mesh
        // being edited and must not show up on other feeds.
        const std::vector<home::MeshPoint> raw = item->mesh.get_points();
        if (raw.empty())
            continue;
        std::vector<MeshPointRecord> zone_points;
        zone_points.reserve(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const auto [x, y] = _feed_local_to_canvas_for_mesh(zid, raw[i].first, raw[i].second);
            zone_points.push_back({zid, static_cast<int>(i), x, y, false, false});
        }
        // Computed zone by zone, before the points are merged, so no line ever joins the points of
        // two feeds.
        for (MeshEdgeRecord& e : _build_mesh_edges(zone_points)) {
            e.zone_id = zid;
            edges.push_back(std::move(e));
        }
        points.insert(points.end(), zone_points.begin(), zone_points.end());
    }
    return {std::move(points), std::move(edges)};
}

// The hint for the current mode; only mesh editing looks at the points, to leave out dragging and
// removing while there are none. Modes without a hint give an empty text.
std::string HomeCanvasBridge::_compute_mesh_helper_text(std::string_view interaction_mode,
                                                        const std::vector<MeshPointRecord>& mesh_points)
{
    if (interaction_mode == canvas_mode::MESH_EDIT)
        return mesh_points.empty() ? "Click to add points."
                                   : "Click to add points. Drag to adjust. Right-click to remove.";
    if (interaction_mode == canvas_mode::POSITION_CALIBRATION)
        return "Click a mesh point to calibrate.";
    if (interaction_mode == canvas_mode::BEAM_CALIBRATION)
        return "Click a mesh point to record beam values.";
    if (interaction_mode == canvas_mode::FEED_SELECT_FOR_BEAM)
        return "Select a feed to begin beam calibration.";
    return {};
}

// Which points of the active mesh have values for the current fixture. It asks the controller for
// the mesh directly, so unlike _ensure_active_mesh() it never loads a feed; without a fixture or a
// mesh the set is empty.
std::set<int> HomeCanvasBridge::_calibrated_indices() const
{
    std::set<int> out;
    const home::CalibrationPanelPort& panel = _controller.calibration_panel();
    const std::string fixture_id = lookup_text([&] { return panel.current_fixture_id(); });
    if (fixture_id.empty())
        return out;
    const home::HomeMeshProxy* mesh = _controller.active_mesh();
    if (!mesh)
        return out;
    for (int i = 0; i < mesh->point_count(); ++i) {
        // Guarded point by point, so one that fails does not hide the calibrated state of the
        // rest.
        try {
            if (panel.get_fixture_point_values(fixture_id, i))
                out.insert(i);
        } catch (...) {
            // Unreadable values count as not calibrated.
        }
    }
    return out;
}

// During a drag the moved points exist only in the override, so drawing and hit testing go through
// here to agree on where the points are.
std::vector<home::MeshPoint> HomeCanvasBridge::_effective_points(const home::HomeMeshProxy& active_mesh) const
{
    return _live_points_override ? *_live_points_override : active_mesh.get_points();
}

// ---------------------------------------------------------------- point picking

void HomeCanvasBridge::_handle_feed_select(double cnx, double cny)
{
    // A click that meets no feed, or one with an empty id, clears the selection.
    const std::optional<std::string> zone = _canvas.feed_at_point(cnx, cny);
    if (zone && !zone->empty())
        _canvas.select_feed(*zone);
    else
        _canvas.deselect_all();
}

void HomeCanvasBridge::_handle_feed_select_for_beam(double cnx, double cny) { _handle_feed_select(cnx, cny); }

void HomeCanvasBridge::_select_beam_point(int index)
{
    home::HomeMeshProxy* mesh = _ensure_active_mesh();
    if (!mesh)
        return;
    // Set before the tracking settings are told of the click, so code reacting to it already finds
    // this point selected.
    mesh->set_selected_index(index);
    _controller.tracking_settings().on_beam_point_clicked(index);
    refresh();
}

// ---------------------------------------------------------------- guarded feed switches

namespace {

// Schedules the run of a switch once the pointer slot has returned; a later request of the same
// kind is dropped while one is scheduled.
void schedule_switch(HomeCanvasBridge* bridge, std::string& pending, const std::string& zone_id,
                     void (HomeCanvasBridge::*run)(), const char* what)
{
    // The first request wins: asked for "a" and then "b" before the event loop runs, the switch
    // goes to "a" and "b" is dropped. A non-empty pending id is the only sign that a run is
    // scheduled, so an empty zone id cannot be queued.
    if (zone_id.empty() || !pending.empty())
        return;
    pending = zone_id;
    // The bridge is the timer's context object, so the call is dropped if the bridge is destroyed
    // first.
    QTimer::singleShot(0, bridge, [bridge, run, what] { log::guarded(logger(), what, [&] { (bridge->*run)(); }); });
}

// Takes the scheduled target, so that the kind accepts new requests from here on.
std::string take_pending(std::string& pending) { return std::exchange(pending, std::string()); }

// The answers to a switch question, which may come from the calibration window after the bridge
// is gone: accepting carries the switch out, cancelling only republishes.
std::pair<std::function<void()>, std::function<void()>>
switch_answers(HomeCanvasBridge* bridge, const std::string& zone,
               void (HomeCanvasBridge::*carry_out)(const std::string&))
{
    // Guarded pointer, which turns null with the bridge. Both answers test it before use, and the
    // zone id is held by value because the answer can come long after this call.
    const QPointer<HomeCanvasBridge> self(bridge);
    return {[self, zone, carry_out] {
                if (self)
                    (self.data()->*carry_out)(zone);
            },
            [self] {
                if (self)
                    self->refresh();
            }};
}

HomeCanvasBridge::ConfirmOptions warning_options(const char* confirm_label, std::function<void()> on_cancel)
{
    HomeCanvasBridge::ConfirmOptions options;
    options.confirm_label = QString::fromLatin1(confirm_label);
    options.severity = QStringLiteral("warning");
    options.on_cancel = std::move(on_cancel);
    return options;
}

}  // namespace

void HomeCanvasBridge::_request_beam_switch(const std::string& zone_id)
{
    schedule_switch(this, _pending_beam_switch_zone_id, zone_id, &HomeCanvasBridge::_run_pending_beam_switch,
                    "beam feed switch");
}

// Asks no question itself: the decision is left to the _request_beam_feed_switch callback, where
// one is set. The refresh follows either way.
void HomeCanvasBridge::_run_pending_beam_switch()
{
    const std::string zone = take_pending(_pending_beam_switch_zone_id);
    if (zone.empty())
        return;
    if (_request_beam_feed_switch)
        _request_beam_feed_switch(zone);
    refresh();
}

void HomeCanvasBridge::_request_mesh_edit_switch(const std::string& zone_id)
{
    schedule_switch(this, _pending_mesh_switch_zone_id, zone_id, &HomeCanvasBridge::_run_pending_mesh_edit_switch,
                    "mesh edit feed switch");
}

// Without an edit under way the switch happens at once. Otherwise the user is asked first, by the
// calibration panel if it takes the question on, else by the bridge's own dialog.
void HomeCanvasBridge::_run_pending_mesh_edit_switch()
{
    // Taken before anything else, so a run that returns early or throws does not block later
    // requests.
    const std::string zone = take_pending(_pending_mesh_switch_zone_id);
    if (zone.empty())
        return;
    home::CalibrationPanelPort& panel = _controller.calibration_panel();
    if (!probe([&] { return panel.is_mesh_editing(); })) {
        _canvas.select_feed(zone);
        // Only where the canvas took the selection: the controller must not load a feed the canvas
        // does not show as selected.
        if (_canvas.selected_zone_id().toStdString() == zone)
            _controller.select_feed(zone);
        return;
    }
    const auto [accept, cancel] = switch_answers(this, zone, &HomeCanvasBridge::_do_mesh_switch);
    // True means the panel has taken the question on with these two answers; asking again below
    // would let both dialogs answer the same switch.
    if (panel.request_mesh_switch_guard(zone, accept, cancel))
        return;
    _confirm(MESH_SWITCH_TITLE, MESH_SWITCH_BODY, accept, warning_options("Discard edits", cancel));
}

// Carries out a confirmed switch. The live points go first, since they belong to the feed being
// left and would otherwise be drawn for the next one.
void HomeCanvasBridge::_do_mesh_switch(const std::string& zone_id)
{
    _live_points_override.reset();
    // The canvas mesh goes back to where the edit began before the edit is dropped: the end of the
    // edit saves the canvas mesh into the zone.
    _controller.calibration_panel().discardMeshAndPrepareClose();
    _canvas.select_feed(zone_id);
    // The controller follows only if the canvas really selected the zone, as in the switch without
    // a question.
    if (_canvas.selected_zone_id().toStdString() == zone_id)
        _controller.select_feed(zone_id);
}

void HomeCanvasBridge::_request_position_calibration_switch(const std::string& zone_id)
{
    schedule_switch(this, _pending_position_switch_zone_id, zone_id,
                    &HomeCanvasBridge::_run_pending_position_calibration_switch, "calibration feed switch");
}

// The same pattern as the mesh edit switch, but decided by whether a calibration is running, and
// with the fixture named in the question.
void HomeCanvasBridge::_run_pending_position_calibration_switch()
{
    const std::string zone = take_pending(_pending_position_switch_zone_id);
    if (zone.empty())
        return;
    home::CalibrationPanelPort& panel = _controller.calibration_panel();
    if (!probe([&] { return panel.is_calibrating(); })) {
        // Points from an unfinished drag belong to the feed being left; kept, _effective_points()
        // would return them for the next feed's mesh. Clearing the drag index too keeps a late
        // commit from writing anything.
        _live_points_override.reset();
        _drag_index = -1;
        _canvas.select_feed(zone);
        refresh();
        return;
    }
    const auto [accept, cancel] = switch_answers(this, zone, &HomeCanvasBridge::_do_position_calibration_switch);
    if (panel.request_calibration_switch_guard(zone, accept, cancel))
        return;
    // Falls back step by step, from the fixture's label to its id to a fixed phrase, so the
    // question never shows empty quotes.
    std::string label = lookup_text([&] { return panel.current_fixture_label(); });
    if (label.empty())
        label = lookup_text([&] { return panel.current_fixture_id(); });
    if (label.empty())
        label = "current fixture";
    _confirm(POSITION_SWITCH_TITLE,
             QStringLiteral("Calibration is still active for '") + QString::fromStdString(label) +
                 QStringLiteral("'.\n\nDo you want to abort this calibration?"),
             accept, warning_options("Abort calibration", cancel));
}

// Aborts the calibration before selecting the new feed, so that it ends while the old feed is
// still the selected one.
void HomeCanvasBridge::_do_position_calibration_switch(const std::string& zone_id)
{
    _controller.calibration_panel().abort_calibration();
    _live_points_override.reset();
    _drag_index = -1;
    _canvas.select_feed(zone_id);
    refresh();
}

// ---------------------------------------------------------------- mesh point editing

int HomeCanvasBridge::_hit_mesh_point(double cnx, double cny)
{
    home::HomeMeshProxy* mesh = _ensure_active_mesh();
    const std::string zone = _canvas.selected_zone_id().toStdString();
    if (!mesh || zone.empty())
        return -1;
    const QSize viewport = _canvas.viewport_size();
    const double vw = viewport.width();
    const double vh = viewport.height();
    int best = -1;
    // Serves as both limit and best so far: it starts at the hit radius and shrinks with each
    // closer point, so a point out of reach never becomes the result.
    double best_sq = HIT_RADIUS_SQ;
    const std::vector<home::MeshPoint> points = _effective_points(*mesh);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto [px, py] = _canvas.feed_local_to_canvas(zone, points[i].first, points[i].second);
        // Scaled to pixels so that the reach is round. In a viewport of 1000 by 500, an offset of
        // 0.01 each way is 10 and 5 pixels, 125 squared, which is within 196.
        const double dx = (px - cnx) * vw;
        const double dy = (py - cny) * vh;
        const double sq = dx * dx + dy * dy;
        // The last point wins a tie; a point exactly on the radius is hit.
        if (sq <= best_sq) {
            best_sq = sq;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// Appends a point at the click, in feed-local coordinates. With no mesh, no selected feed, or
// MAX_CALIBRATION_POINTS already reached, the click does nothing.
void HomeCanvasBridge::_add_mesh_point(double cnx, double cny)
{
    home::HomeMeshProxy* mesh = _ensure_active_mesh();
    const std::string zone = _canvas.selected_zone_id().toStdString();
    if (!mesh || zone.empty() || mesh->point_count() >= home::MAX_CALIBRATION_POINTS)
        return;
    std::vector<home::MeshPoint> points = mesh->get_points();
    points.push_back(_canvas.canvas_to_feed_local(zone, cnx, cny));
    // Stored before the signal is sent, so receivers that read the mesh find the same points the
    // signal carries.
    mesh->set_points(points);
    _live_points_override.reset();
    emit mesh->mesh_changed(point_list(points));
    refresh();
}

// A drag step changes only the override and the published records. The mesh keeps its old points
// and mesh_changed is not sent until _commit_live_drag(), which is what makes cancelling possible.
void HomeCanvasBridge::_move_mesh_point_live(int index, double cnx, double cny)
{
    home::HomeMeshProxy* mesh = _ensure_active_mesh();
    const std::string zone = _canvas.selected_zone_id().toStdString();
    if (!mesh || zone.empty())
        return;
    // Starts from the override if there is one, so each step builds on the step before it.
    std::vector<home::MeshPoint> points = _effective_points(*mesh);
    if (index < 0 || index >= static_cast<int>(points.size()))
        return;
    points[static_cast<std::size_t>(index)] = _canvas.canvas_to_feed_local(zone, cnx, cny);
    _live_points_override = points;
    _publish_mesh_visuals(points);
}

// Writes the dragged points into the mesh. A press without movement has made no override, so it
// changes nothing and sends no signal.
void HomeCanvasBridge::_commit_live_drag()
{
    if (_drag_index < 0 || !_live_points_override)
        return;
    home::HomeMeshProxy* mesh = _ensure_active_mesh();
    if (!mesh) {
        _live_points_override.reset();
        return;
    }
    // A copy, because the reset below destroys the override while the points are still needed for
    // the signal.
    const std::vector<home::MeshPoint> points = *_live_points_override;
    mesh->set_points(points);
    _live_points_override.reset();
    emit mesh->mesh_changed(point_list(points));
    refresh();
}

// Dropping the override is enough to undo the drag: the mesh was never changed, so the refresh
// draws the stored positions again.
void HomeCanvasBridge::_cancel_live_drag()
{
    if (_drag_index < 0 && !_live_points_override)
        return;
    _live_points_override.reset();
    _drag_index = -1;
    refresh();
}

void HomeCanvasBridge::_delete_mesh_point(int index)
{
    home::HomeMeshProxy* mesh = _ensure_active_mesh();
    if (!mesh)
        return;
    std::vector<home::MeshPoint> points = mesh->get_points();
    if (index < 0 || index >= static_cast<int>(points.size()))
        return;
    points.erase(points.begin() + index);
    mesh->set_points(points);
    _live_points_override.reset();
    // The selection stays on the same point.
    const int selected = mesh->selected_index();
    // Later points move down by one: with 4 selected, deleting 2 leaves the selection at 3,
    // deleting 4 clears it, and deleting 5 leaves it alone.
    if (selected == index)
        mesh->set_selected_index(-1);
    else if (selected > index)
        mesh->set_selected_index(selected - 1);
    emit mesh->mesh_changed(point_list(points));
    refresh();
}

// Marks the point in the mesh and announces it through the mesh's own point_selected signal, where
// _select_beam_point() tells the tracking settings instead.
void HomeCanvasBridge::_select_mesh_point(int index)
{
    home::HomeMeshProxy* mesh = _ensure_active_mesh();
    if (!mesh)
        return;
    mesh->set_selected_index(index);
    emit mesh->point_selected(index);
    refresh();
}

// The light path for drag steps: it republishes only the shown mesh's points and lines from the
// given positions, without a full refresh().
void HomeCanvasBridge::_publish_mesh_visuals(const std::vector<home::MeshPoint>& points)
{
    const std::string zone = _mesh_zone_id(_interaction_mode);
    if (zone.empty())
        return;
    // The dragged point is the one shown as selected.
    std::vector<MeshPointRecord> records = _point_records(zone, points, _drag_index, _calibrated_indices());
    // Built before the records are moved away on the next line, since the lines take their ends
    // from them.
    std::vector<MeshEdgeRecord> edges = _build_mesh_edges(records);
    _publish_mesh_points(std::move(records));
    _publish_mesh_edges(std::move(edges));
}

}  // namespace bl
