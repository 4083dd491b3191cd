// HomePage: the topology plan's assignments and layout (and a preset's recall of them), and the
// fixture selection carried to the selected-fixture panel, the calibration window and the tracking
// settings. While a calibration run is in progress on another fixture the user is asked first; a
// refusal puts the old selection back.

#include "ui/home/home_page.h"

#include "core/loose.h"
#include "core/sections.h"

namespace bl::home {

namespace {

std::string fixture_id_of(const json::Value& fixture) { return sections::fixture_id(fixture); }

// The fixture's name, else its id.
std::string display_name_of(const json::Value& fixture)
{
    return loose::member_text(fixture, "name", fixture_id_of(fixture));
}

}  // namespace

void HomePage::_on_assignments_changed(const json::Value& assignments)
{
    const json::Value& current = tracking()[sections::ASSIGNMENTS];
    // A copy, not a reference: the entry is overwritten below, while the fade and the snap still
    // need the map as it was. A missing or non-object entry counts as no assignments.
    const json::Value old_map = current.is_object() ? current : json::Value::object();
    json::Value next = loose::text_map(assignments);
    _drive->_start_assignment_fade(old_map, next);
    tracking()[sections::ASSIGNMENTS] = std::move(next);
    _drive->_snap_fixtures_to_trackers(false, &old_map);
    // Emitted after the snap, so the engine and the listeners get the section with the new
    // assignments in it; ownership is rebuilt last, from the same map.
    _emit_tracking();
    _rebuild_fixture_ownership();
}

// Same order of steps as an assignment change from the plan, but the map is stored as given,
// without the text conversion, and the plan has to be told because the change did not start there.
void HomePage::_recall_assignments(const json::Value& next)
{
    const json::Value& current = tracking()[sections::ASSIGNMENTS];
    const json::Value old_map = current.is_object() ? current : json::Value::object();
    _drive->_start_assignment_fade(old_map, next);
    tracking()[sections::ASSIGNMENTS] = next;
    topology_panel->apply_assignments(next);
    _drive->_snap_fixtures_to_trackers(false, &old_map);
    _emit_tracking();
    _rebuild_fixture_ownership();
}

void HomePage::_on_topology_layout_positions_changed(const json::Value& layout)
{
    tracking()[sections::TOPOLOGY_LAYOUT] = layout.is_object() ? layout : json::Value::object();
    _emit_tracking();
}

void HomePage::_on_topology_fixture_selected(const json::Value& fixture)
{
    // Read before anything changes, since it is both the test for a real switch and the selection
    // to go back to.
    const std::string prev = calibration_panel->current_fixture_id();
    const std::string zone = _canvas->selected_zone_id().toStdString();
    // The callbacks hold their own copies of the fixture and the old id, so they do not depend on
    // this handler's locals. If the question could not be put, the old selection returns at once.
    auto ask = [&](json::Value chosen) {
        const bool asked = calibration_panel->request_calibration_switch_guard(
            zone, [this, chosen, prev] { _apply_topology_fixture_selection(chosen, prev, true); },
            [this, prev] { _restore_topology_fixture_selection(prev); });
        if (!asked)
            _restore_topology_fixture_selection(prev);
    };
    if (fixture.is_object()) {
        // With fixture 7 in calibration, picking 7 again goes straight through, while picking 9
        // asks first.
        if (fixture_id_of(fixture) != prev && calibration_panel->is_calibrating()) {
            ask(fixture);
            return;
        }
    } else if (!prev.empty() && calibration_panel->is_calibrating()) {
        // A null value stands for clearing the selection, and takes the non-object branch when
        // applied.
        ask(json::Value());
        return;
    }
    _apply_topology_fixture_selection(fixture, prev, false);
}

void HomePage::_apply_topology_fixture_selection(const json::Value& fixture, const std::string& prev_fx_id, bool force_abort)
{
    const bool is_map = fixture.is_object();
    // The panel shows the page's controls as they are now, not its own copy from the last selection.
    fixture_info_panel->set_state_map(_drive->state().selected_fixture_controls());
    // The panel switches before the calibration panel has agreed; if that one refuses, the restore
    // below puts the previous fixture back here and in the plan.
    fixture_info_panel->set_fixture(is_map ? fixture : json::Value());
    if (is_map) {
        const std::string id = fixture_id_of(fixture);
        const std::string name = display_name_of(fixture);
        if (!calibration_panel->set_current_fixture(id, name, force_abort)) {
            _restore_topology_fixture_selection(prev_fx_id);
            return;
        }
        // Selecting the same fixture again keeps the selected mesh point; only a different id
        // drops it.
        if (id != prev_fx_id)
            if (HomeMeshProxy* mesh = _canvas_ctrl->active_mesh())
                mesh->set_selected_index(-1);
        tracking_settings->set_current_fixture(id, name, _calibration->current_attr_caps());
        tracking_settings->on_fixture_values_changed(fixture_info_panel->state_map());
    } else {
        if (!calibration_panel->set_current_fixture("", "", force_abort)) {
            _restore_topology_fixture_selection(prev_fx_id);
            return;
        }
        tracking_settings->set_current_fixture("");
        if (HomeMeshProxy* mesh = _canvas_ctrl->active_mesh())
            mesh->set_selected_index(-1);
    }
    _drive->_refresh_visible_intensity_preview();
}

// Leaves the tracking settings alone, because callers get here before those have been switched. An
// empty id shows no fixture.
void HomePage::_restore_topology_fixture_selection(const std::string& fixture_id)
{
    topology_panel->set_selected_fixture(fixture_id, false);
    fixture_info_panel->set_state_map(_drive->state().selected_fixture_controls());
    fixture_info_panel->set_fixture(fixture_id.empty() ? json::Value() : topology_panel->fixture_by_id(fixture_id));
    _drive->_refresh_visible_intensity_preview();
}

void HomePage::_ensure_calibration_fixture_context()
{
    if (!calibration_panel->current_fixture_id().empty())
        return;
    const json::Value shown = fixture_info_panel->fixture();
    // The empty previous id means that a refusal clears the selection.
    if (shown.is_object())
        _apply_topology_fixture_selection(shown, "", false);
}

}  // namespace bl::home
