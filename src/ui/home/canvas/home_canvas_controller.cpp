/*
 * Keeps one feed's mesh, the calibration panel and the tracking settings working on the same zone.
 * select_feed saves the zone being left, wires the new feed's mesh to the panels and then loads
 * the zone's stored calibration into all of them. Two ids are tracked separately:
 * _last_calib_zone_id is the zone last selected for calibration, _panel_zone_id the one whose
 * record was last loaded into the panels. Per-feed connections are replaced at each rewiring,
 * while the permanent ones last until shutdown or destruction. The overlay mode is worked out
 * afresh from the sessions, the mesh edit state and the open windows.
 */
#include "ui/home/canvas/home_canvas_controller.h"

#include "core/log.h"
#include "core/loose.h"
#include "core/sections.h"
#include "ui/home/drive/calibration_state.h"

#include <QList>
#include <QPointF>

#include <algorithm>
#include <exception>

namespace bl::home {

namespace {

log::Logger& logger() { return log::get_logger("ui.home.canvas.controller"); }

// Keeps the order, because the panels and the mesh refer to points by index.
std::vector<MeshPoint> to_points(const QList<QPointF>& pts)
{
    std::vector<MeshPoint> out;
    out.reserve(static_cast<std::size_t>(pts.size()));
    for (const QPointF& p : pts)
        out.emplace_back(p.x(), p.y());
    return out;
}

// Entries with at least two numbers; shorter or unreadable entries are skipped.
std::vector<MeshPoint> stored_mesh_points(const json::Value& calibration)
{
    auto it = calibration.find(sections::MESH_POINTS);
    return it == calibration.end() ? std::vector<MeshPoint>{} : read_mesh_points(*it, PointRule::SkipUnusable);
}

}  // namespace

// The canvas and the panels are held by reference and not owned, so they have to outlive their use
// here.
HomeCanvasController::HomeCanvasController(HomeCanvasModel& canvas, CalibrationPanelPort& calibration_panel,
                                           CalibrationWindowPort& calib_dialog, TrackingSettingsPort& tracking_settings,
                                           SaveCalibState save_calib_state_cb, ZonesGetter zones_getter,
                                           QObject* parent)
    : QObject(parent),
      _canvas(canvas),
      _calibration_panel(calibration_panel),
      _calib_dialog(calib_dialog),
      _tracking_settings(tracking_settings),
      _save_calib_state_cb(std::move(save_calib_state_cb)),
      _zones_getter(std::move(zones_getter))
{
    // The canvas's mesh-edit flag follows the window for the controller's whole life, whichever
    // feed is wired; these run before the per-feed handlers of the same signals.
    _permanent_connections.push_back(
        connect(&_calibration_panel, &CalibrationPanelPort::mesh_edit_started, this, [this] {
            log::guarded(logger(), "mesh edit on", [&] { _canvas.set_mesh_edit_active(true); });
        }));
    _permanent_connections.push_back(
        connect(&_calibration_panel, &CalibrationPanelPort::mesh_edit_stopped, this, [this] {
            log::guarded(logger(), "mesh edit off", [&] { _canvas.set_mesh_edit_active(false); });
        }));
    // Point choices from either panel end in the same handler. It looks up the active mesh when
    // the signal arrives, so these two connections need no rewiring when the feed changes.
    _permanent_connections.push_back(connect(&_calibration_panel, &CalibrationPanelPort::selected_point_changed, this,
                                             [this](int idx) { _on_cp_point_selected(idx); }));
    _permanent_connections.push_back(connect(&_tracking_settings,
                                             &TrackingSettingsPort::beam_point_selection_requested, this,
                                             [this](int idx) { _on_cp_point_selected(idx); }));
}

// The handlers capture this and use its members. QObject's own destructor would drop them only
// after those members are gone, so they are undone here first.
HomeCanvasController::~HomeCanvasController()
{
    undo(_calib_connections);
    undo(_permanent_connections);
}

void HomeCanvasController::undo(std::vector<QMetaObject::Connection>& connections)
{
    // A connection whose end is gone is already undone; disconnect then reports false.
    for (const QMetaObject::Connection& c : connections)
        QObject::disconnect(c);
    connections.clear();
}

// Moves calibration to another zone. From "a" to "b" it saves "a", wires the mesh of "b", loads
// the record of "b" and remembers "b". Selecting the current zone again while its mesh is alive
// only repeats the signal, so edits held in the panels are not overwritten by the stored record.
void HomeCanvasController::select_feed(const std::string& zone_id)
{
    if (!zone_id.empty() && zone_id == _last_calib_zone_id && _active_mesh) {
        emit active_feed_changed(FeedSelection(zone_id));
        return;
    }
    // Must come before the rewiring and loading, which replace the data in the panels with that of
    // the new zone.
    if (!_last_calib_zone_id.empty() && _last_calib_zone_id != zone_id && _save_calib_state_cb)
        _save_calib_state_cb(_last_calib_zone_id);
    _rewire_to_feed(zone_id);
    _load_for_feed(zone_id);
    // An empty selection leaves the remembered zone in place, so that set_beam_calibration_active
    // can select it again.
    if (!zone_id.empty())
        _last_calib_zone_id = zone_id;
    emit active_feed_changed(FeedSelection(zone_id));
}

void HomeCanvasController::_rewire_to_feed(const std::string& zone_id)
{
    // The mesh being left would otherwise keep its edit and calibration flags, since nothing here
    // addresses it once _active_mesh points elsewhere.
    if (HomeMeshProxy* old = _active_mesh.data()) {
        old->set_mesh_edit(false);
        old->set_calibrating(false);
    }
    // Undone before anything new is connected; otherwise each selection would add another set of
    // handlers and one edit would be handled several times.
    undo(_calib_connections);
    if (zone_id.empty()) {
        _calibration_panel.set_active_zone("");
        _active_mesh = nullptr;
        return;
    }
    // The mesh of the zone asked for, not of whatever the canvas has selected: wiring another
    // zone's mesh would let this zone's points overwrite it.
    HomeFeedItem* item = _canvas.get_feed_item(zone_id);
    // The mesh is a member of the feed item, so this pointer is valid only as long as the item is.
    HomeMeshProxy* mesh = item ? &item->mesh : nullptr;
    _active_mesh = mesh;
    if (!mesh)
        return;

    CalibrationPanelPort* panel = &_calibration_panel;
    TrackingSettingsPort* settings = &_tracking_settings;
    // The mesh may go with its feed before the panel-side handlers are undone.
    const QPointer<HomeMeshProxy> guarded_mesh(mesh);
    auto mesh_edit_on = [guarded_mesh] {
        if (guarded_mesh)
            log::guarded(logger(), "mesh edit start", [&] { guarded_mesh->set_mesh_edit(true); });
    };
    // Ends an edit by leaving edit mode and then handing the final points to both panels. While
    // the edit runs, only the calibration panel follows the mesh, through mesh_changed.
    auto mesh_edit_off = [guarded_mesh, panel, settings] {
        if (!guarded_mesh)
            return;
        HomeMeshProxy* mesh = guarded_mesh.data();
        log::guarded(logger(), "mesh edit stop", [&] {
            mesh->set_mesh_edit(false);
            const std::vector<MeshPoint> points = mesh->get_points();
            panel->set_mesh_points(points);
            settings->set_mesh_points(points);
        });
    };
    auto save_after_edit = [this] {
        // Only into the zone the panels' data belongs to; with none known there is nothing to keep.
        if (_panel_zone_id.empty() || !_save_calib_state_cb)
            return;
        log::guarded(logger(), "saving calibration after mesh edit", [&] { _save_calib_state_cb(_panel_zone_id); });
    };

    _calib_connections.push_back(connect(panel, &CalibrationPanelPort::mesh_edit_started, this, mesh_edit_on));
    _calib_connections.push_back(connect(panel, &CalibrationPanelPort::mesh_edit_stopped, this, mesh_edit_off));
    // Has to be connected after mesh_edit_off: Qt calls the handlers of a signal in the order of
    // connection, so the panels hold the final points before the save runs.
    _calib_connections.push_back(connect(panel, &CalibrationPanelPort::mesh_edit_stopped, this, save_after_edit));
    _calib_connections.push_back(connect(mesh, &HomeMeshProxy::mesh_changed, this, [panel](const QList<QPointF>& pts) {
        log::guarded(logger(), "mesh changed", [&] { panel->on_mesh_changed(to_points(pts)); });
    }));
    // A click on a mesh point fans out in this order: the calibration panel, this controller's own
    // mesh_point_selected signal, then the beam settings.
    _calib_connections.push_back(connect(mesh, &HomeMeshProxy::point_selected, this, [panel](int idx) {
        log::guarded(logger(), "mesh point to calibration", [&] { panel->on_point_clicked(idx); });
    }));
    _calib_connections.push_back(connect(panel, &CalibrationPanelPort::calibrated_points_changed, this,
                                         [guarded_mesh](const std::vector<int>& indices) {
                                             if (!guarded_mesh)
                                                 return;
                                             log::guarded(logger(), "calibrated points",
                                                          [&] { guarded_mesh->set_calibrated_points(indices); });
                                         }));
    _calib_connections.push_back(connect(mesh, &HomeMeshProxy::point_selected, this, [this](int idx) {
        log::guarded(logger(), "mesh point selected", [&] { emit mesh_point_selected(MeshPointSelection(idx)); });
    }));
    _calib_connections.push_back(connect(mesh, &HomeMeshProxy::point_selected, this, [settings](int idx) {
        log::guarded(logger(), "mesh point to beam", [&] { settings->on_beam_point_clicked(idx); });
    }));
    // A newly wired mesh knows nothing of a running session until its calibrating flag is set
    // here.
    _apply_overlay_mode();
}

// Fills the mesh and the panels from the zone's record. Without a getter, a zone list or a
// matching record it returns early: the panels keep their data and _panel_zone_id keeps naming the
// zone it came from, so a later save after an edit still goes there.
void HomeCanvasController::_load_for_feed(const std::string& zone_id)
{
    if (!_zones_getter)
        return;
    // Held in a local for the whole function, because zone points into it.
    const json::Value zones = _zones_getter();
    if (!zones.is_array())
        return;
    const json::Value* zone = nullptr;
    for (const json::Value& z : zones) {
        if (!z.is_object())
            continue;
        // The first record with the id wins if there are duplicates.
        if (sections::zone_id(z) == zone_id) {
            zone = &z;
            break;
        }
    }
    if (!zone)
        return;

    // A missing calibration, or one that is not a map, loads as an empty map, which still replaces
    // what the calibration panel held.
    json::Value calibration = json::Value::object();
    if (auto it = zone->find(sections::CALIBRATION); it != zone->end() && it->is_object())
        calibration = *it;
    const std::vector<MeshPoint> points = stored_mesh_points(calibration);
    if (HomeMeshProxy* mesh = _active_mesh.data()) {
        if (points.empty())
            mesh->clear_points();
        else
            mesh->set_points(points);
    }
    const std::string label = loose::member_text(*zone, sections::ZONE_NAME, zone_id);
    _calibration_panel.set_active_zone(label);
    _tracking_settings.set_active_zone(label);
    // The window takes the mesh the canvas shows: the same points under the same indices.
    if (calibration.contains(sections::MESH_POINTS))
        calibration[sections::MESH_POINTS] = mesh_points_json(points);
    _calibration_panel.load_zone(calibration);
    // A running beam session keeps the data it works on.
    if (!_calibration_mode.beam_active())
        _tracking_settings.load_zone(calibration);
    // Reached only when a record was found and loaded; this is the zone that a save after a mesh
    // edit writes to.
    _panel_zone_id = zone_id;
}

// Cuts the controller off from the panels and the mesh. Calling it twice, or destroying the
// controller afterwards, does no harm because undo empties the lists.
void HomeCanvasController::shutdown()
{
    undo(_calib_connections);
    undo(_permanent_connections);
    _active_mesh = nullptr;
}

// The overlay is brought up to date before the signal, so listeners find the canvas already in the
// new mode.
void HomeCanvasController::set_position_calibration_active(bool active)
{
    _calibration_mode = CalibrationMode(active, _calibration_mode.beam_active());
    _apply_overlay_mode();
    emit calibration_mode_changed(_calibration_mode);
}

// Starting a beam session with nothing selected on the canvas selects the last calibrated zone
// again, after saving it. Because the session flag is already set, _load_for_feed then leaves the
// beam settings' data alone.
void HomeCanvasController::set_beam_calibration_active(bool active)
{
    // In place first: the selection below reaches select_feed, which must see the session.
    _calibration_mode = CalibrationMode(_calibration_mode.position_active(), active);
    if (active && _canvas.selected_zone_id().isEmpty() && !_last_calib_zone_id.empty()) {
        // A copy, because the selection below can lead to select_feed, which assigns
        // _last_calib_zone_id while the id is still in use.
        const std::string zone_id = _last_calib_zone_id;
        if (_save_calib_state_cb)
            _save_calib_state_cb(zone_id);
        _canvas.select_feed(zone_id);
    }
    _apply_overlay_mode();
    emit calibration_mode_changed(_calibration_mode);
}

void HomeCanvasController::refresh_overlay_mode() { _apply_overlay_mode(); }

// Sets two flags with different scope. The mesh counts as calibrating only during a position or
// beam session, while the canvas is in calibration mode also when a calibration window is open or
// a mesh is being edited. With just the window open, the mesh gets false and the canvas true.
void HomeCanvasController::_apply_overlay_mode()
{
    const bool session_active = _calibration_mode.position_active() || _calibration_mode.beam_active();
    const bool mesh_edit_active = _calibration_panel.is_mesh_editing();
    bool beam_dialog_visible = false;
    try {
        beam_dialog_visible = _tracking_settings.is_beam_dialog_visible();
    } catch (...) {
        // Unanswered counts as hidden.
        beam_dialog_visible = false;
    }
    const bool dialog_select_mode = _calib_dialog.is_window_visible() || beam_dialog_visible;
    if (HomeMeshProxy* mesh = _active_mesh.data())
        mesh->set_calibrating(session_active);
    _canvas.set_calibration_mode(dialog_select_mode || session_active || mesh_edit_active);
}

// Without an active mesh the choice is dropped; it is not kept for the next feed.
void HomeCanvasController::_on_cp_point_selected(int idx)
{
    if (HomeMeshProxy* mesh = _active_mesh.data())
        mesh->set_selected_index(idx);
}

// Forgets both zone ids and the wiring without saving anything. The next select_feed then takes
// the full path even for an id that was active before, and has no previous zone to save.
void HomeCanvasController::reset_for_project_load()
{
    // A zone of the new show that has the old one's id is another zone: believing it loaded would
    // save the panels' data (the new show's) over it and skip loading its own.
    if (HomeMeshProxy* old = _active_mesh.data()) {
        old->set_mesh_edit(false);
        old->set_calibrating(false);
    }
    undo(_calib_connections);
    _active_mesh = nullptr;
    _last_calib_zone_id.clear();
    _panel_zone_id.clear();
    _calibration_panel.set_active_zone("");
    _tracking_settings.set_active_zone("");
}

// Checks the two ids separately, as they can differ: selecting a zone that has no record changes
// _last_calib_zone_id but not _panel_zone_id. With "a" in the panels, "b" selected last and only
// "b" surviving, the panels are emptied and the wiring to "b" stays.
void HomeCanvasController::prepare_for_zone_reload(const std::set<std::string>& surviving_zone_ids)
{
    // The panels must not keep a removed zone's data: a later save would write it into another zone.
    if (!_panel_zone_id.empty() && !surviving_zone_ids.count(_panel_zone_id)) {
        // Cleared before the panels are emptied, so a mesh edit that stops in the meantime finds
        // no zone to save into.
        _panel_zone_id.clear();
        const json::Value empty = json::Value::object();
        _calibration_panel.set_active_zone("");
        _calibration_panel.load_zone(empty);
        _tracking_settings.set_active_zone("");
        _tracking_settings.load_zone(empty);
    }
    // A surviving zone keeps its mesh connections and remains the remembered one.
    if (_last_calib_zone_id.empty() || surviving_zone_ids.count(_last_calib_zone_id))
        return;
    undo(_calib_connections);
    _active_mesh = nullptr;
    // With the id forgotten, the next select_feed does not try to save the removed zone.
    _last_calib_zone_id.clear();
}

}  // namespace bl::home
