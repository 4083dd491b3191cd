// HomePage: the tracking and home-canvas sections out, the engine hand-off, and the canonical form
// of the zones stored in the project.

#include "ui/home/home_page.h"

#include "core/sections.h"
#include "ui/home/canvas/layouts.h"

#include <set>

namespace bl::home {

// ---------------------------------------------------------------- engine hand-off

void HomePage::_emit_tracking() { _drive->_emit_tracking(); }

// ---------------------------------------------------------------- sections out

json::Value HomePage::export_tracking_section() const
{
    // The attenuation goes with it: a show opened, or reloaded after a save, goes out dimmed as it
    // was from its first frame.
    return tracking();
}

std::string HomePage::canvas_layout_mode() const
{
    // An empty mode from the canvas is reported as the automatic layout, so the exported section
    // never holds an empty one.
    std::string mode = _canvas->layout_mode();
    return mode.empty() ? std::string(sections::LAYOUT_AUTO) : mode;
}

void HomePage::set_canvas_layout_mode(const std::string& mode)
{
    // The canvas and the listeners get the same normalised mode. The signal goes out on every
    // call, also when the mode stays the same.
    const std::string clean(sections::layout_mode(mode));
    _canvas->set_layout_mode(clean);
    emit canvasLayoutModeChanged(QString::fromStdString(clean));
}

json::Value HomePage::export_home_canvas_section() const
{
    return json::Value{{sections::LAYOUT_MODE, canvas_layout_mode()}};
}

// Numbers the trackers from 1 in the panel's order and replaces the stored map whole, so a tracker
// no longer in the panel loses its number. The panel must therefore have its trackers before this
// runs.
void HomePage::_sync_tracker_numbers_compat()
{
    json::Value numbers = json::Value::object();
    std::int64_t p = 1;
    for (const auto& name : trackers_panel->trackers())
        numbers[name] = p++;
    tracking()[sections::TRACKER_NUMBERS] = std::move(numbers);
}

// ---------------------------------------------------------------- zones for the project

namespace {

// Null, an empty object and an empty array all count as no rectangle. The contents of a filled one
// are not checked.
bool has_rect(const json::Value& z)
{
    auto it = z.find(sections::CANVAS_RECT);
    return it != z.end() && !it->is_null() && !(it->is_structured() && it->empty());
}

bool has_mesh(const json::Value& z)
{
    auto it = z.find(sections::CALIBRATION);
    if (it == z.end() || !it->is_object() || it->empty())
        return false;
    auto m = it->find(sections::MESH_POINTS);
    return m != it->end() && m->is_array() && !m->empty();
}

}  // namespace

void HomePage::_canonicalize_zones_for_project() { _canonicalize_zones(_zones); }

// Fills in what a stored zone lacks and keeps the rest, except for rectangles. If one zone has
// none, all are laid out anew, unless some zone has both a rectangle and a mesh: then existing
// rectangles stay. With three zones and the third lacking one, all three get defaults, or only the
// third if the first is calibrated.
void HomePage::_canonicalize_zones(json::Value& zones)
{
    const auto n = static_cast<std::int64_t>(zones.size());
    bool missing_rect = false;
    bool has_calibrated = false;
    for (const auto& z : zones) {
        if (!z.is_object())
            continue;
        missing_rect = missing_rect || !has_rect(z);
        has_calibrated = has_calibrated || (has_rect(z) && has_mesh(z));
    }
    // Counts entries that are no objects too, so the index stays in step with n, the number of
    // places in the default layout.
    std::int64_t i = 0;
    for (auto& z : zones) {
        if (z.is_object()) {
            if (missing_rect && !(has_calibrated && has_rect(z)))
                z[sections::CANVAS_RECT] = default_canvas_rect(i, n).to_json();
            if (!z.contains(sections::CANVAS_Z))
                z[sections::CANVAS_Z] = i;
            if (!z.contains(sections::CROP))
                z[sections::CROP] = sections::zero_crop();
            if (!z.contains(sections::ROTATION_DEG))
                z[sections::ROTATION_DEG] = 0.0;
        }
        ++i;
    }
}

json::Value HomePage::flush_zones_to_project()
{
    // Saved first, so that whatever this writes into the zones is completed below and is part of
    // the copy returned.
    _calibration->save_state(_canvas_ctrl->last_calib_zone_id());
    _canonicalize_zones_for_project();
    return _zones;
}

// Selects the last calibrated zone again if it still exists and has a mesh, otherwise the first
// zone with a mesh. If there is none, the selection is left alone.
void HomePage::_restore_persistent_mesh_context(const std::string& last_id, const std::set<std::string>& new_ids)
{
    std::string zone_id;
    bool found = false;
    if (!last_id.empty() && new_ids.count(last_id)) {
        const json::Value& z = zone_by_id(last_id);
        if (z.is_object() && has_mesh(z)) {
            zone_id = last_id;
            found = true;
        }
    }
    if (!found)
        for (const auto& z : _zones)
            if (z.is_object() && has_mesh(z)) {
                zone_id = sections::zone_id(z);
                break;
            }
    if (zone_id.empty())
        return;
    // The suppression is lifted only while the zone is being selected and set again afterwards.
    _canvas->set_selection_highlight_suppressed(false);
    if (_canvas->selected_zone_id().toStdString() != zone_id)
        _canvas->select_feed(zone_id);
    // Called even when the canvas already shows this zone as selected, since the controller keeps
    // its own selection.
    _canvas_ctrl->select_feed(zone_id);
    _canvas->set_selection_highlight_suppressed(true);
    emit _canvas->canvas_view_changed();
}

}  // namespace bl::home
