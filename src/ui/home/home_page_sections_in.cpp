// HomePage: loading the project's patch, tracking, zones and home-canvas sections. Everything is
// read, converted and checked into a LoadPlan first; only a complete plan touches the page, so a
// bad section leaves the show running as it was.

#include "ui/home/home_page.h"

#include "core/errors.h"
#include "core/loose.h"

#include <set>
#include <tuple>

namespace bl::home {

namespace {

std::string text_of(const json::Value& v) { return v.is_string() ? v.get_ref<const std::string&>() : loose::text_form(v); }
bool blank(const std::string& s) { return loose::strip(s).empty(); }

json::Value map_or_empty(const json::Value& section, const char* key)
{
    auto it = section.find(key);
    return (it != section.end() && it->is_object()) ? *it : json::Value::object();
}

bool has_mesh_points(const json::Value& cal)
{
    auto it = cal.find("mesh_points");
    return it != cal.end() && loose::truthy(*it);
}

struct LoadPlan {
    std::string layout_mode;
    json::Value patch;
    json::Value tracking;
    std::vector<std::string> trackers;
    json::Value tracker_numbers;
    json::Value topology_layout;
    json::Value presets;
    json::Value fixtures;
    json::Value fixture_controls;
    json::Value tracker_colors;
    json::Value tracker_visibility;
    std::vector<std::tuple<std::string, double, double>> tracker_positions;
    json::Value zones;
};

}  // namespace

void HomePage::set_project_sections(const json::Value& patch_section, const json::Value& tracking_section,
                                    const json::Value& zones, const json::Value& home_canvas_section, SectionsApply why)
{
    // ------------------------------------------------------------ read and check
    LoadPlan plan;
    {
        json::Value mode = home_canvas_section.is_object() ? home_canvas_section.value("layout_mode", json::Value("auto"))
                                                           : json::Value("auto");
        if (!loose::truthy(mode))
            mode = "auto";
        plan.layout_mode = loose::lower(text_of(mode)) == "custom" ? "custom" : "auto";
    }
    plan.patch = patch_section.is_object() ? patch_section : json::Value::object();

    json::Value previous_mesh;
    if (why == SectionsApply::SaveReload) {
        const json::Value& cal = tracking()["calibration"];
        if (cal.is_object() && cal.contains("mesh_points"))
            previous_mesh = cal["mesh_points"];
    }

    json::Value& t = plan.tracking;
    t = default_tracking_section();
    if (tracking_section.is_object())
        for (auto it = tracking_section.begin(); it != tracking_section.end(); ++it)
            t[it.key()] = it.value();
    // Run-time output of the masks is never taken from a file.
    t.erase("mask_attenuation");

    json::Value cal = map_or_empty(t, "calibration");
    if (loose::truthy(previous_mesh) && !has_mesh_points(cal))
        cal["mesh_points"] = previous_mesh;

    plan.tracker_numbers = map_or_empty(t, "tracker_numbers");
    {
        std::vector<std::string> names;
        const json::Value& raw = t["trackers"];
        if (raw.is_array())
            for (const auto& v : raw) {
                std::string s = text_of(v);
                if (!blank(s))
                    names.push_back(std::move(s));
            }
        plan.trackers = _ordered_trackers(names, plan.tracker_numbers);
    }
    json::Value assignments = json::Value::object();
    {
        const json::Value raw = map_or_empty(t, "assignments");
        for (auto it = raw.begin(); it != raw.end(); ++it) {
            std::string value = text_of(it.value());
            if (!blank(it.key()) && !blank(value))
                assignments[it.key()] = std::move(value);
        }
    }
    plan.topology_layout = map_or_empty(t, "topology_layout");
    json::Value trackers_json = json::Value::array();
    for (const auto& n : plan.trackers)
        trackers_json.push_back(n);
    t["trackers"] = std::move(trackers_json);
    t["assignments"] = assignments;

    {
        json::Value presets = json::Value::array();
        if (t["presets"].is_array())
            for (const auto& p : t["presets"])
                if (p.is_object())
                    presets.push_back(p);
        _ensure_preset_ids(presets);
        json::Value by_id = json::Value::object();
        for (const auto& p : presets)
            by_id[text_of(p.value("preset_id", json::Value("")))] = p;
        plan.presets = _ordered_presets(presets, by_id);
        t["presets"] = plan.presets;
    }
    plan.tracker_visibility = map_or_empty(t, "tracker_visibility");
    plan.tracker_colors = map_or_empty(t, "tracker_colors");

    plan.fixtures = plan.patch.value("fixtures", json::Value::array());
    if (!plan.fixtures.is_array())
        plan.fixtures = json::Value::array();
    std::set<std::string> patched;
    for (const auto& f : plan.fixtures)
        if (f.is_object())
            patched.insert(text_of(f.value("fixture_id", json::Value(""))));

    plan.fixture_controls = json::Value::object();
    {
        const json::Value raw = map_or_empty(t, "fixture_controls");
        for (auto it = raw.begin(); it != raw.end(); ++it)
            if (patched.count(it.key()))
                plan.fixture_controls[it.key()] = it.value();
    }

    if (!cal.empty()) {
        if (cal.contains("calib_data")) {
            json::Value kept = json::Value::object();
            if (cal["calib_data"].is_object())
                for (auto it = cal["calib_data"].begin(); it != cal["calib_data"].end(); ++it)
                    if (patched.count(it.key()))
                        kept[it.key()] = it.value();
            cal["calib_data"] = std::move(kept);
        }
        if (cal.contains("completed_fixtures")) {
            json::Value kept = json::Value::array();
            if (cal["completed_fixtures"].is_array())
                for (const auto& id : cal["completed_fixtures"])
                    if (patched.count(text_of(id)))
                        kept.push_back(text_of(id));
            cal["completed_fixtures"] = std::move(kept);
        }
        const json::Value positions = map_or_empty(cal, "tracker_positions");
        for (auto it = positions.begin(); it != positions.end(); ++it) {
            if (!it->is_array() || it->size() < 2)
                continue;
            auto x = loose::to_float((*it)[0]);
            auto y = loose::to_float((*it)[1]);
            if (!x || !y)
                throw DataError("Tracker position of '" + it.key() + "' is not a pair of numbers");
            plan.tracker_positions.emplace_back(it.key(), *x, *y);
        }
        // The same checks the calibration panels make when they load it.
        HomeMeshProxy(nullptr).set_points_from_json(cal.value("mesh_points", json::Value::array()));
        if (loose::truthy(cal.value("completed_fixtures", json::Value())))
            calibration::compute_transforms_from_calib_data(cal);
    }
    t["calibration"] = cal;

    plan.zones = zones.is_array() ? zones : json::Value::array();
    if (!plan.zones.empty()) {
        // A scratch model reads the zones exactly as the canvas will and throws on what it cannot
        // use; each zone's calibration must give transforms and a mesh.
        HomeCanvasModel scratch;
        scratch.set_zones(plan.zones);
        for (const auto& z : plan.zones) {
            const json::Value zc = z.value("calibration", json::Value::object());
            if (!zc.is_object() || zc.empty())
                continue;
            calibration::compute_transforms_from_calib_data(zc);
            json::Value pts = json::Value::array();
            if (zc.contains("mesh_points") && zc["mesh_points"].is_array())
                for (const auto& p : zc["mesh_points"])
                    if (p.is_array() && p.size() >= 2)
                        pts.push_back(p);
            HomeMeshProxy(nullptr).set_points_from_json(pts);
        }
    }

    // ------------------------------------------------------------ apply
    _canvas->set_layout_mode(plan.layout_mode);
    _patch_section = std::move(plan.patch);
    auto& state = _drive->state();
    tracking() = std::move(plan.tracking);
    json::Value& live = tracking();
    _publish_tracker_names();

    // Run-time maps go with the old project, the mask attenuation among them: it is worked out
    // again from the new positions.
    _drive->reset_for_project_load();
    state.mask_attenuation.clear();

    _canvas_ctrl->set_position_calibration_active(false);
    _canvas_ctrl->set_beam_calibration_active(false);
    _position_session_fx.clear();
    _beam_session_fx.clear();
    fixture_info_panel->reload_fixture_catalog();

    state.selected_fixture_controls = plan.fixture_controls;
    live["fixture_controls"] = state.selected_fixture_controls;
    fixture_info_panel->set_state_map(state.selected_fixture_controls);
    if (fixture_info_panel->ensure_all_defaults(plan.fixtures)) {
        state.selected_fixture_controls = fixture_info_panel->state_map();
        live["fixture_controls"] = state.selected_fixture_controls;
        _emit_tracking();
    }

    trackers_panel->set_trackers(plan.trackers, plan.tracker_colors, plan.tracker_numbers, plan.tracker_visibility);
    json::Value colors = json::Value::object();
    for (const auto& [name, rgb] : trackers_panel->get_colors())
        colors[name] = json::Value::array({rgb.r, rgb.g, rgb.b});
    json::Value vis = json::Value::object();
    for (const auto& [name, shown] : trackers_panel->get_visibility())
        vis[name] = shown;
    live["tracker_colors"] = std::move(colors);
    live["tracker_visibility"] = std::move(vis);
    _sync_tracker_numbers_compat();

    topology_panel->set_data(plan.fixtures, plan.trackers, live["assignments"]);
    topology_panel->set_tracker_colors(trackers_panel->get_colors());
    topology_panel->set_layout_positions(plan.topology_layout);
    live["topology_layout"] = topology_panel->layout_positions();

    _drive->_sync_overlay_trackers(plan.trackers);

    presets_panel->set_presets(plan.presets);
    _sync_preset_numbers_from_panel();

    const json::Value& calibration = live["calibration"];
    calibration_panel->load_save_data(calibration);
    tracking_settings->load_save_data(calibration);
    for (const auto& [name, x, y] : plan.tracker_positions)
        _canvas->set_tracker_position(name, x, y);

    if (!plan.zones.empty()) {
        set_zones(plan.zones, true);
    } else {
        _zones = json::Value::array();
        state.zone_transforms.clear();
        _canvas->set_zones(_zones);
    }

    _drive->_snap_fixtures_to_trackers();
    _rebuild_fixture_ownership();
}

}  // namespace bl::home
