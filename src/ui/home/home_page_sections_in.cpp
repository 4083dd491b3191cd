// HomePage: loading the project's patch, tracking, zones and home-canvas sections. Everything is
// read, converted and checked into a LoadPlan first; only a complete plan touches the page, so a
// bad section leaves the show running as it was.

#include "ui/home/home_page.h"

#include "core/errors.h"
#include "core/loose.h"
#include "core/sections.h"
#include "ui/home/ordering.h"

#include <cmath>
#include <set>
#include <tuple>

namespace bl::home {

namespace {

bool blank(const std::string& s) { return loose::strip(s).empty(); }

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
    OrderedMap<std::string, double> mask_attenuation;
};

}  // namespace

void HomePage::set_project_sections(const json::Value& patch_section, const json::Value& tracking_section,
                                    const json::Value& zones, const json::Value& home_canvas_section, SectionsApply why)
{
    // ------------------------------------------------------------ read and check
    LoadPlan plan;
    {
        json::Value mode = home_canvas_section.is_object()
                               ? home_canvas_section.value(sections::LAYOUT_MODE, json::Value(sections::LAYOUT_AUTO))
                               : json::Value(sections::LAYOUT_AUTO);
        if (!loose::truthy(mode))
            mode = sections::LAYOUT_AUTO;
        plan.layout_mode = sections::layout_mode(loose::text_form(mode));
    }
    plan.patch = patch_section.is_object() ? patch_section : json::Value::object();

    json::Value previous_mesh;
    if (why == SectionsApply::SaveReload) {
        const json::Value& cal = tracking()[sections::CALIBRATION];
        if (cal.is_object() && cal.contains(sections::MESH_POINTS))
            previous_mesh = cal[sections::MESH_POINTS];
    }

    json::Value& t = plan.tracking;
    t = sections::default_tracking_section();
    if (tracking_section.is_object())
        for (auto it = tracking_section.begin(); it != tracking_section.end(); ++it)
            t[it.key()] = it.value();
    // The masks' factors the show was saved with: a head the load does not aim again keeps its
    // dimming as it keeps its aim. Only a factor a mask can give is taken.
    if (auto saved = t.find(sections::MASK_ATTENUATION); saved != t.end()) {
        json::Value kept = json::Value::object();
        if (saved->is_object())
            for (const auto& [fx_id, factor] : saved->items())
                if (factor.is_number()) {
                    const double f = factor.get<double>();
                    if (std::isfinite(f) && f >= 0.0 && f <= 1.0) {
                        plan.mask_attenuation.set(fx_id, f);
                        kept[fx_id] = f;
                    }
                }
        *saved = std::move(kept);
    }

    json::Value cal = sections::map_member(t, sections::CALIBRATION);
    if (loose::truthy(previous_mesh) && !loose::member_truthy(cal, sections::MESH_POINTS, false))
        cal[sections::MESH_POINTS] = previous_mesh;

    plan.tracker_numbers = sections::map_member(t, sections::TRACKER_NUMBERS);
    {
        std::vector<std::string> names;
        const json::Value& raw = t[sections::TRACKERS];
        if (raw.is_array())
            for (const auto& v : raw) {
                std::string s = loose::text_form(v);
                if (!blank(s))
                    names.push_back(std::move(s));
            }
        plan.trackers = ordered_trackers(names, plan.tracker_numbers);
    }
    json::Value assignments = json::Value::object();
    {
        const json::Value raw = sections::map_member(t, sections::ASSIGNMENTS);
        for (auto it = raw.begin(); it != raw.end(); ++it) {
            std::string value = loose::text_form(it.value());
            if (!blank(it.key()) && !blank(value))
                assignments[it.key()] = std::move(value);
        }
    }
    plan.topology_layout = sections::map_member(t, sections::TOPOLOGY_LAYOUT);
    json::Value trackers_json = json::Value::array();
    for (const auto& n : plan.trackers)
        trackers_json.push_back(n);
    t[sections::TRACKERS] = std::move(trackers_json);
    t[sections::ASSIGNMENTS] = assignments;

    {
        json::Value presets = json::Value::array();
        if (t[sections::PRESETS].is_array())
            for (const auto& p : t[sections::PRESETS])
                if (p.is_object())
                    presets.push_back(p);
        PresetRuntime::ensure_preset_ids(presets);
        json::Value by_id = json::Value::object();
        for (const auto& p : presets)
            by_id[loose::member_text(p, sections::PRESET_ID, "")] = p;
        plan.presets = ordered_presets(presets, by_id);
        t[sections::PRESETS] = plan.presets;
    }
    plan.tracker_visibility = sections::map_member(t, sections::TRACKER_VISIBILITY);
    plan.tracker_colors = sections::map_member(t, sections::TRACKER_COLORS);

    plan.fixtures = plan.patch.value(sections::FIXTURES, json::Value::array());
    if (!plan.fixtures.is_array())
        plan.fixtures = json::Value::array();
    std::set<std::string> patched;
    for (const auto& f : plan.fixtures)
        if (f.is_object())
            patched.insert(sections::fixture_id(f));

    plan.fixture_controls = json::Value::object();
    {
        const json::Value raw = sections::map_member(t, sections::FIXTURE_CONTROLS);
        for (auto it = raw.begin(); it != raw.end(); ++it)
            if (patched.count(it.key()))
                plan.fixture_controls[it.key()] = it.value();
    }

    if (!cal.empty()) {
        if (cal.contains(sections::CALIB_DATA)) {
            json::Value kept = json::Value::object();
            const json::Value& data = cal[sections::CALIB_DATA];
            if (data.is_object())
                for (auto it = data.begin(); it != data.end(); ++it)
                    if (patched.count(it.key()))
                        kept[it.key()] = it.value();
            cal[sections::CALIB_DATA] = std::move(kept);
        }
        if (cal.contains(sections::COMPLETED_FIXTURES)) {
            json::Value kept = json::Value::array();
            const json::Value& done = cal[sections::COMPLETED_FIXTURES];
            if (done.is_array())
                for (const auto& id : done)
                    if (patched.count(loose::text_form(id)))
                        kept.push_back(loose::text_form(id));
            cal[sections::COMPLETED_FIXTURES] = std::move(kept);
        }
        const json::Value positions = sections::map_member(cal, sections::TRACKER_POSITIONS);
        for (auto it = positions.begin(); it != positions.end(); ++it) {
            if (!it->is_array() || it->size() < 2)
                continue;
            auto x = loose::to_float((*it)[0]);
            auto y = loose::to_float((*it)[1]);
            if (!x || !y)
                throw DataError("Tracker position of '" + it.key() + "' is not a pair of numbers");
            // "nan" or "inf" reads as a number but would aim the fixtures at an end stop: such
            // an entry places nothing, as one that is too short does.
            if (!std::isfinite(*x) || !std::isfinite(*y))
                continue;
            plan.tracker_positions.emplace_back(it.key(), *x, *y);
        }
        // The same checks the calibration panels make when they load it.
        HomeMeshProxy(nullptr).set_points_from_json(cal.value(sections::MESH_POINTS, json::Value::array()));
        if (loose::member_truthy(cal, sections::COMPLETED_FIXTURES, false))
            _zone_fits.fit(cal);
    }
    sections::clamp_tracking_settings(cal);
    t[sections::CALIBRATION] = cal;

    plan.zones = zones.is_array() ? zones : json::Value::array();
    if (!plan.zones.empty()) {
        // The zones are read exactly as the canvas will, throwing on what it cannot use; each
        // zone's calibration must give transforms and a mesh.
        HomeCanvasModel::check_zones(plan.zones);
        for (const auto& z : plan.zones) {
            const json::Value zc = z.value(sections::CALIBRATION, json::Value::object());
            if (!zc.is_object() || zc.empty())
                continue;
            _zone_fits.fit(zc);
            json::Value pts = json::Value::array();
            if (zc.contains(sections::MESH_POINTS) && zc[sections::MESH_POINTS].is_array())
                for (const auto& p : zc[sections::MESH_POINTS])
                    if (p.is_array() && p.size() >= 2)
                        pts.push_back(p);
            HomeMeshProxy(nullptr).set_points_from_json(pts);
        }
    }

    // ------------------------------------------------------------ apply
    // The canvas hears of every tracker's colour and position one by one; it may show them all at once.
    const CanvasEventRun canvas_run(canvas_runtime);
    // The engine takes the show's controls, attenuation, aims and ownership in several steps: the
    // output sees them only together, never the new controls on the old aims.
    const EngineOperation engine_op(_dmx_engine);
    _canvas->set_layout_mode(plan.layout_mode);
    _patch_section = std::move(plan.patch);
    auto& state = _drive->state();
    tracking() = std::move(plan.tracking);
    json::Value& live = tracking();
    _publish_tracker_names();

    // Run-time maps go with the old project, the mask attenuation among them until the new show's
    // is taken, just before the re-snap: whatever runs the drive in between works on the old zones.
    _drive->reset_for_project_load();
    state.mask_attenuation.clear();

    _calibration->reset_for_project_load();
    // Only the reload after a save is the same show; then the zone being calibrated is selected
    // again, loaded afresh from its saved record.
    const std::string kept_zone = why == SectionsApply::SaveReload ? _canvas_ctrl->last_calib_zone_id() : std::string();
    _canvas_ctrl->reset_for_project_load();
    fixture_info_panel->reload_fixture_catalog();

    // Taken anew: the resets above may have run the drive, which must hear of the new maps.
    auto& controls = _drive->state().selected_fixture_controls();
    controls = plan.fixture_controls;
    fixture_info_panel->set_state_map(controls);
    // Every entry the panel fills in or normalises comes back through controls_normalized.
    fixture_info_panel->ensure_all_defaults(plan.fixtures);

    trackers_panel->set_trackers(plan.trackers, plan.tracker_colors, plan.tracker_numbers, plan.tracker_visibility);
    json::Value colors = json::Value::object();
    for (const auto& [name, rgb] : trackers_panel->get_colors())
        colors[name] = json::Value::array({rgb.r, rgb.g, rgb.b});
    json::Value vis = json::Value::object();
    for (const auto& [name, shown] : trackers_panel->get_visibility())
        vis[name] = shown;
    live[sections::TRACKER_COLORS] = std::move(colors);
    live[sections::TRACKER_VISIBILITY] = std::move(vis);
    _sync_tracker_numbers_compat();

    topology_panel->set_data(plan.fixtures, plan.trackers, live[sections::ASSIGNMENTS]);
    topology_panel->set_tracker_colors(trackers_panel->get_colors());
    topology_panel->set_layout_positions(plan.topology_layout);
    live[sections::TOPOLOGY_LAYOUT] = topology_panel->layout_positions();

    _drive->_sync_overlay_trackers(plan.trackers);

    presets_panel->set_presets(plan.presets);
    _presets->sync_numbers_from_panel();

    const json::Value& calibration = live[sections::CALIBRATION];
    calibration_panel->load_save_data(calibration);
    tracking_settings->load_save_data(calibration);
    for (const auto& [name, x, y] : plan.tracker_positions)
        _canvas->set_tracker_position(name, x, y);

    if (!plan.zones.empty()) {
        _replace_zones(plan.zones, kept_zone);
    } else {
        _zones = json::Value::array();
        state.zone_transforms.clear();
        _canvas->set_zones(_zones);
    }

    _drive->take_saved_attenuation(std::move(plan.mask_attenuation));
    _drive->_snap_fixtures_to_trackers();
    _rebuild_fixture_ownership();
}

}  // namespace bl::home
