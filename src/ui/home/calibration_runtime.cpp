// The calibration runtime: saving the calibration, the position and beam sessions, the calibration
// and beam windows' requests, and the selected fixture's catalog readings.

#include "ui/home/calibration_runtime.h"

#include "core/log.h"
#include "core/loose.h"
#include "core/sections.h"
#include "ui/home/panel_hosts.h"

#include <utility>

namespace bl::home {

// Carries calibration data and control between the canvas, the calibration hosts, the fixture
// panel and the page, all reached through ports_. Saving gathers the hosts' data into one object
// and merges it into the tracking section, then into one zone's record. A session start marks the
// canvas and remembers the held fixture before the page takes it; a session end forgets that
// fixture before ownership is rebuilt. While project_loading_ is set, nothing is saved and the
// stop handlers skip the rebuild.
CalibrationRuntime::CalibrationRuntime(CalibrationRuntimePorts ports) : ports_(ports) {}

namespace {

// The zone record (and the tracking section's copy) is written by more than the calibration
// panels: only the keys written here are replaced, the others kept.
void merge_into(json::Value& target, const json::Value& keys)
{
    // Anything but an object, such as the null of a key just created, is replaced by an empty
    // object before keys are written into it.
    if (!target.is_object())
        target = json::Value::object();
    for (auto it = keys.begin(); it != keys.end(); ++it)
        target[it.key()] = it.value();
}

// As merge_into, taking the values over: the tracker positions alone may be thousands of entries.
void merge_moved_into(json::Value& target, json::Value&& keys)
{
    if (!target.is_object())
        target = json::Value::object();
    // The values are moved out one by one, so the caller must not read them from its object
    // afterwards.
    for (auto it = keys.begin(); it != keys.end(); ++it)
        target[it.key()] = std::move(it.value());
}

}  // namespace

void CalibrationRuntime::clear_mesh_selection()
{
    if (HomeMeshProxy* mesh = ports_.canvas->active_mesh())
        mesh->set_selected_index(-1);
}

void CalibrationRuntime::reset_for_project_load()
{
    // A session or mesh edit of the outgoing show ends through its own operation, so that every
    // listener (ownership, the canvas's mesh-edit mode, the overlay) sees it end; nothing it would
    // save belongs to the incoming show.
    {
        // The earlier flag value is put back rather than false, so a nested call would not end the
        // outer load's protection too soon.
        const bool was_loading = std::exchange(project_loading_, true);
        // Restoring in a destructor also covers a host that throws; otherwise the flag would stay
        // set and later saves would silently do nothing.
        struct Restore {
            bool& flag;
            bool value;
            ~Restore() { flag = value; }
        } restore{project_loading_, was_loading};
        CalibrationHost& panel = *ports_.calibration_panel;
        if (panel.is_calibrating())
            panel.abort_calibration();
        if (panel.is_mesh_editing())
            panel.discard_mesh_edit();
        if (ports_.tracking_settings->is_beam_calibrating())
            ports_.tracking_settings->abort_beam_calibration();
    }
    // Cleared here whether or not a session was running, so neither the canvas flags nor a held
    // fixture carries over into the incoming project.
    ports_.canvas->set_position_calibration_active(false);
    ports_.canvas->set_beam_calibration_active(false);
    position_session_fx_.clear();
    beam_session_fx_.clear();
}

// ---------------------------------------------------------------- saving

void CalibrationRuntime::save_state(const std::optional<std::string>& target_zone_id)
{
    if (project_loading_)
        return;
    CalibrationCanvas& canvas = *ports_.canvas;
    CalibrationHost& panel = *ports_.calibration_panel;
    TrackingSettingsHost& settings = *ports_.tracking_settings;
    // The settings get the drawn points before their save data is read below. The panel gets them
    // only when it has none, so points it already holds are not replaced.
    if (HomeMeshProxy* mesh = canvas.active_mesh()) {
        const auto pts = mesh->get_points();
        settings.set_mesh_points(pts);
        if (!panel.has_mesh_points())
            panel.set_mesh_points(pts);
    }
    json::Value cal = panel.get_save_data();
    const json::Value extra = settings.get_save_data();
    // Where both hosts write the same key, the settings' value wins.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        cal[it.key()] = it.value();
    // What the panel holds is stored only in range.
    sections::clamp_tracking_settings(cal);
    // Each tracker becomes a two-element array, so one at (0.25, 0.5) is stored as [0.25, 0.5].
    // The positions are added after the clamp, which therefore does not see them.
    json::Value positions = json::Value::object();
    for (const auto& [name, pos] : canvas.tracker_positions())
        positions[name] = json::Value::array({pos.first, pos.second});
    cal[sections::TRACKER_POSITIONS] = std::move(positions);
    // Copied here, not moved, because the same data is needed again for the zone record below.
    merge_into(ports_.page->tracking()[sections::CALIBRATION], cal);

    std::string target = target_zone_id.value_or("");
    if (target.empty())
        target = canvas.selected_zone_id();
    if (target.empty())
        target = canvas.last_calibration_zone_id();
    const json::Value& zones = ports_.page->zones();
    // The last fallback applies to a single zone only: with two zones and nothing selected or
    // calibrated before, the target stays empty rather than being picked arbitrarily.
    if (target.empty() && zones.size() == 1 && zones[0].is_object())
        target = sections::zone_id(zones[0]);
    json::Value& zone = ports_.page->zone(target);
    // Without a zone record only this part is skipped; the tracking section is still written and
    // published.
    if (zone.is_object()) {
        merge_moved_into(zone[sections::CALIBRATION], std::move(cal));
        // Must follow the merge, so that the rebuild finds the new calibration in the zone record.
        ports_.page->rebuild_zone_transforms(target);
    }
    ports_.page->publish_tracking();
}

// ---------------------------------------------------------------- sessions

void CalibrationRuntime::on_position_calibration_started()
{
    // The canvas enters session mode even when no fixture is current; in that case no fixture is
    // held.
    ports_.canvas->set_position_calibration_active(true);
    clear_mesh_selection();
    const std::string fx = ports_.calibration_panel->current_fixture_id();
    if (fx.empty())
        return;
    // Stored before the page takes the fixture, so an ownership rebuild during that call would
    // already find it held by the session.
    position_session_fx_ = fx;
    ports_.page->take_fixture_for_session(fx);
}

void CalibrationRuntime::on_beam_calibration_started()
{
    ports_.canvas->set_beam_calibration_active(true);
    clear_mesh_selection();
    const std::string fx = ports_.tracking_settings->current_fixture_id();
    if (fx.empty())
        return;
    beam_session_fx_ = fx;
    ports_.page->take_fixture_for_session(fx);
}

void CalibrationRuntime::on_position_calibration_stopped()
{
    ports_.canvas->set_position_calibration_active(false);
    clear_mesh_selection();
    // Cleared before ownership is rebuilt below, or the rebuild would hand the fixture back to a
    // session that has ended.
    position_session_fx_.clear();
    // A project load ends the session: the load saves nothing and rebuilds ownership itself.
    if (project_loading_)
        return;
    // Into the zone the window's data belongs to: a session ended by a zone load runs before the
    // controller counts the new zone as loaded.
    const std::string zone = ports_.canvas->last_calibration_zone_id();
    // An empty id is passed as no target, which leaves the choice to the fallbacks in save_state.
    save_state(zone.empty() ? std::nullopt : std::optional<std::string>(zone));
    ports_.page->rebuild_fixture_ownership();
    // The session aimed this fixture by hand, so its smoothed position is forgotten before the
    // snap to the trackers.
    const std::string fx = ports_.calibration_panel->current_fixture_id();
    if (!fx.empty())
        ports_.page->forget_smoothed_position(fx);
    ports_.page->snap_fixtures_to_trackers(true);
}

void CalibrationRuntime::on_beam_calibration_stopped()
{
    ports_.canvas->set_beam_calibration_active(false);
    clear_mesh_selection();
    // As for a position session, the id goes before the rebuild. Unlike there, this handler
    // neither saves nor snaps the fixtures.
    beam_session_fx_.clear();
    if (!project_loading_)
        ports_.page->rebuild_fixture_ownership();
}

// ---------------------------------------------------------------- the position calibration window

void CalibrationRuntime::show_window()
{
    CalibrationCanvas& canvas = *ports_.canvas;
    std::string candidate = canvas.selected_zone_id();
    // The canvas feed is changed only when nothing was selected; an existing selection is kept and
    // just becomes the calibration feed. With several zones and no last calibrated one, the window
    // opens without choosing a zone.
    if (candidate.empty()) {
        const json::Value& zones = ports_.page->zones();
        if (!canvas.last_calibration_zone_id().empty()) {
            candidate = canvas.last_calibration_zone_id();
            canvas.select_canvas_feed(candidate);
        } else if (zones.size() == 1 && zones[0].is_object()) {
            candidate = sections::zone_id(zones[0]);
            canvas.select_canvas_feed(candidate);
        }
    }
    if (!candidate.empty())
        canvas.select_calibration_feed(candidate);
    // Runs after the feed is chosen and before the window is shown, so the window opens with both
    // the zone and the fixture settled.
    ports_.page->ensure_calibration_fixture_context();
    canvas.set_calibration_mode(true);
    ports_.calibration_panel->show_window();
    canvas.redraw_later();
}

void CalibrationRuntime::on_mesh_cleared()
{
    // The canvas mesh has to be emptied before save_state, which reads its points and would hand
    // the old ones back to the settings.
    if (HomeMeshProxy* mesh = ports_.canvas->active_mesh())
        mesh->clear_points();
    ports_.tracking_settings->set_mesh_points({});
    ports_.tracking_settings->clear_all_offsets();
    save_state();
}

void CalibrationRuntime::on_window_finished()
{
    // Saved before deselect_all, because save_state looks to the selected zone first for its
    // target.
    save_state();
    ports_.canvas->refresh_overlay_mode();
    clear_mesh_selection();
    ports_.canvas->deselect_all();
}

void CalibrationRuntime::restore_mesh_points_before_close(const std::vector<MeshPoint>& points)
{
    // The canvas mesh must be restored along with the two hosts: the next save_state takes its
    // points from there and passes them to the settings.
    if (HomeMeshProxy* mesh = ports_.canvas->active_mesh())
        mesh->set_points(points);
    ports_.calibration_panel->set_mesh_points(points);
    ports_.tracking_settings->set_mesh_points(points);
}

void CalibrationRuntime::restore_fixture_values(int pan, int tilt)
{
    ports_.fixture_panel->set_attr_values(json::Value{{"pan", pan}, {"tilt", tilt}});
}

void CalibrationRuntime::show_fixture_values(const json::Value& state_map)
{
    const json::Value shown = ports_.fixture_panel->fixture();
    if (!shown.is_object())
        return;
    const std::string id = sections::fixture_id(shown);
    json::Value attrs = json::Value::object();
    // A fixture missing from the map leaves attrs empty, so pan and tilt are both sent as 0. If
    // the shown fixture has only pan, with value 120, the window receives 120 and 0.
    if (state_map.is_object() && state_map.contains(id) && state_map[id].is_object())
        attrs = state_map[id].value("attrs", json::Value::object());
    auto value_of = [&](const char* attr) -> int {
        if (!attrs.is_object() || !attrs.contains(attr) || !attrs[attr].is_object())
            return 0;
        return static_cast<int>(loose::member_int(attrs[attr], "value", 0));
    };
    ports_.calibration_panel->on_fixture_values_changed(value_of("pan"), value_of("tilt"));
}

// ---------------------------------------------------------------- the beam window

void CalibrationRuntime::on_mesh_point_selected(int index)
{
    // A negative index means the selection was cleared, as clear_mesh_selection does with -1, so
    // there is no point to aim at.
    if (!ports_.canvas->beam_calibration_active() || index < 0)
        return;
    const json::Value fixture = ports_.fixture_panel->fixture();
    if (!fixture.is_object())
        return;
    const std::string id = sections::fixture_id(fixture);
    if (id.empty())
        return;
    // The position calibration is looked up by the same mesh index. When it has no values for this
    // fixture and point, the fixture stays where it is.
    if (const auto values = ports_.calibration_panel->get_fixture_point_values(id, index))
        restore_fixture_values(values->first, values->second);
}

void CalibrationRuntime::restore_beam_values(const json::Value& values)
{
    if (!values.is_object())
        return;
    // Each attribute is sent as its own one-key object, so zoom 100 and focus 40 make two calls.
    for (auto it = values.begin(); it != values.end(); ++it)
        ports_.fixture_panel->set_attr_values(json::Value{{it.key(), it.value()}});
}

bool CalibrationRuntime::request_beam_feed_switch(const std::string& zone_id)
{
    TrackingSettingsHost& settings = *ports_.tracking_settings;
    CalibrationCanvas& canvas = *ports_.canvas;
    if (settings.is_beam_calibrating()) {
        // The zone id is captured by value so that the callback can outlive this call. Its order
        // matters: the abort puts the starting values back before they are saved, and the save
        // comes before the feed change so that it goes to the zone being left.
        auto accept = [this, zone_id] {
            ports_.tracking_settings->abort_beam_calibration();
            save_state();
            ports_.canvas->select_canvas_feed(zone_id);
            ports_.canvas->select_calibration_feed(zone_id);
        };
        if (settings.request_beam_feed_switch_guard(zone_id, accept, [] {}))
            return true;
    }
    // Asked again because the guard may have ended the session itself. If it declined and the
    // session still runs, the switch is refused.
    if (settings.is_beam_calibrating())
        return false;
    canvas.select_canvas_feed(zone_id);
    canvas.select_calibration_feed(zone_id);
    return true;
}

void CalibrationRuntime::on_beam_dialog_opened()
{
    CalibrationCanvas& canvas = *ports_.canvas;
    canvas.set_selection_highlight_suppressed(false);
    std::string zone = canvas.selected_zone_id();
    if (zone.empty())
        zone = canvas.last_calibration_zone_id();
    const json::Value& zones = ports_.page->zones();
    // Takes the first zone even when there are several, whereas show_window and save_state fall
    // back to a zone only when it is the sole one.
    if (zone.empty() && !zones.empty() && zones[0].is_object())
        zone = sections::zone_id(zones[0]);
    if (!zone.empty()) {
        // The canvas selection is left alone when it already shows this zone; the calibration feed
        // is selected either way.
        if (zone != canvas.selected_zone_id())
            canvas.select_canvas_feed(zone);
        canvas.select_calibration_feed(zone);
    }
    canvas.set_calibration_mode(true);
}

void CalibrationRuntime::on_beam_dialog_closed()
{
    ports_.canvas->refresh_overlay_mode();
    clear_mesh_selection();
    // The highlight is suppressed again here; opening the dialog lifts that.
    ports_.canvas->set_selection_highlight_suppressed(true);
}

// ---------------------------------------------------------------- zones

void CalibrationRuntime::clear_zone_calibration(const std::string& zone_id)
{
    json::Value& zone = ports_.page->zone(zone_id);
    if (!zone.is_object())
        return;
    // The hosts are emptied only when they hold this zone. Otherwise their data belongs to another
    // zone and must survive.
    const bool loaded = ports_.canvas->last_calibration_zone_id() == zone_id;
    if (loaded) {
        if (HomeMeshProxy* mesh = ports_.canvas->active_mesh())
            mesh->clear_points();
        ports_.calibration_panel->load_save_data(json::Value::object());
        ports_.tracking_settings->load_save_data(json::Value::object());
    }
    // Replaced as a whole, since save_state only merges keys and would leave old ones behind. The
    // transforms built from the old calibration are dropped next.
    zone[sections::CALIBRATION] = json::Value::object();
    ports_.page->drop_zone_transforms(zone_id);
    // save_state writes the emptied hosts' data into the zone and publishes by itself; the other
    // branch has nothing to gather and only publishes.
    if (loaded)
        save_state(zone_id);
    else
        ports_.page->publish_tracking();
    ports_.canvas->redraw();
}

// ---------------------------------------------------------------- catalog readings

json::Value CalibrationRuntime::current_attr_caps() const
{
    json::Value out = json::Value::object();
    const json::Value controls = ports_.fixture_panel->controls();
    if (!controls.is_object())
        return out;
    for (auto it = controls.begin(); it != controls.end(); ++it) {
        // A control without a maximum counts as 255, but one whose maximum cannot be read is left
        // out altogether. So " Zoom " with 200 gives zoom 200, Iris with no maximum gives iris
        // 255, and a maximum of 0 is dropped.
        std::int64_t cap = 255;
        if (it->is_object() && it->contains("max")) {
            const auto v = loose::to_int((*it)["max"]);
            if (!v) {
                log::get_logger("ui.home.home_calibration_runtime").debug("Cannot parse attr cap for %r", it.key());
                continue;
            }
            cap = *v;
        }
        if (cap > 0)
            out[loose::lower(loose::strip_copy(it.key()))] = cap;
    }
    return out;
}

json::Value CalibrationRuntime::mode_attrs_for_fixture(const json::Value& fixture) const
{
    json::Value out = json::Value::array();
    if (!fixture.is_object())
        return out;
    const std::string type = loose::member_text(fixture, "fixture_type_id", "");
    const std::string mode_name = loose::member_text(fixture, "mode_name", "Default");
    const json::Value catalog = ports_.fixture_panel->catalog();
    const json::Value def = catalog.is_object() ? catalog.value(type, json::Value::object()) : json::Value::object();
    const json::Value modes = def.is_object() ? def.value("modes", json::Value::array()) : json::Value::array();
    if (!modes.is_array() || modes.empty())
        return out;
    // Points into the local modes array, so it is valid only until this method returns; the
    // matching attributes are copied into the result.
    const json::Value* mode = nullptr;
    // A mode without a name is compared as Default, as is a fixture without a mode name, so the
    // two match each other.
    for (const auto& m : modes)
        if (m.is_object() && loose::member_text(m, "name", "Default") == mode_name) {
            mode = &m;
            break;
        }
    // An unknown mode name falls back to the first mode instead of giving an empty list.
    if (!mode && modes[0].is_object())
        mode = &modes[0];
    if (!mode)
        return out;
    const json::Value attrs = mode->value("attributes", json::Value::array());
    // One integer channel is enough: an attribute with coarse 3 and no fine is kept, while one
    // whose coarse is null and fine is absent is left out.
    if (attrs.is_array())
        for (const auto& a : attrs)
            if (a.is_object() && ((a.contains("coarse") && a["coarse"].is_number_integer()) ||
                                  (a.contains("fine") && a["fine"].is_number_integer())))
                out.push_back(a);
    return out;
}

}  // namespace bl::home
