// HomePage: the tracker list panel's edits (list, numbers, colour, visibility, rename, delete)
// carried into the tracking section, the topology plan, the canvas and the presets.

#include "ui/home/home_page.h"

#include "core/loose.h"
#include "core/sections.h"

namespace bl::home {

namespace {

// Moves the entry under old_name to new_name, replacing what new_name held.
void rename_key(json::Value& mapping, const std::string& old_name, const std::string& new_name)
{
    // Anything but an object has no entry to move, and the erase and the keyed write below need
    // one.
    if (!mapping.is_object())
        return;
    auto it = mapping.find(old_name);
    if (it == mapping.end())
        return;
    // The value is copied out first because the erase destroys the entry the iterator points at.
    json::Value value = *it;
    mapping.erase(old_name);
    mapping[new_name] = std::move(value);
}

// Same move for the ordered maps of the drive state: found points into the map, so the value has
// to be copied before the erase, and a missing old name leaves new_name's entry alone.
template <typename T>
void rename_key(OrderedMap<std::string, T>& mapping, const std::string& old_name, const std::string& new_name)
{
    const T* found = mapping.find(old_name);
    if (!found)
        return;
    T value = *found;
    mapping.erase(old_name);
    mapping.set(new_name, value);
}

}  // namespace

// Rebuilds both maps from the panel instead of patching them, so a name the panel no longer lists
// drops out. The panel must therefore hold the edit already. Nothing is emitted here; the callers
// do that once their other writes are done.
void HomePage::_store_tracker_colors_and_visibility()
{
    json::Value colors = json::Value::object();
    for (const auto& [name, rgb] : trackers_panel->get_colors())
        colors[name] = json::Value::array({rgb.r, rgb.g, rgb.b});
    json::Value vis = json::Value::object();
    for (const auto& [name, shown] : trackers_panel->get_visibility())
        vis[name] = shown;
    tracking()[sections::TRACKER_COLORS] = std::move(colors);
    tracking()[sections::TRACKER_VISIBILITY] = std::move(vis);
}

void HomePage::_on_trackers_changed(const std::vector<std::string>& trackers)
{
    json::Value list = json::Value::array();
    for (const auto& t : trackers)
        list.push_back(t);
    // The section gets the new list before anything is published, and _emit_tracking comes after
    // the last write, so listeners see names, colours and layout of the same edit.
    tracking()[sections::TRACKERS] = std::move(list);
    _publish_tracker_names();
    _store_tracker_colors_and_visibility();
    _sync_tracker_numbers_compat();
    topology_panel->set_trackers_only(trackers);
    topology_panel->set_tracker_colors(trackers_panel->get_colors());
    // Read back after set_trackers_only, so the stored layout belongs to the new set of names and
    // not to the one before the edit.
    tracking()[sections::TOPOLOGY_LAYOUT] = topology_panel->layout_positions();
    _emit_tracking();
    _drive->_sync_overlay_trackers(trackers);
}

// The canvas takes rgb directly, while the plan and the section take their colours from the panel,
// which has to hold the new colour by the time this runs.
void HomePage::_on_tracker_color_changed(const std::string& name, const Rgb& rgb)
{
    _canvas->set_tracker_color(name, rgb);
    topology_panel->set_tracker_colors(trackers_panel->get_colors());
    _store_tracker_colors_and_visibility();
    _sync_tracker_numbers_compat();
    _emit_tracking();
}

// Only the visibility map is rewritten, from the panel's flags and not from the argument; the
// stored colours stay as they are.
void HomePage::_on_tracker_visibility_changed(const std::string& name, bool visible)
{
    _canvas->set_tracker_visibility(name, visible);
    json::Value vis = json::Value::object();
    for (const auto& [n, shown] : trackers_panel->get_visibility())
        vis[n] = shown;
    tracking()[sections::TRACKER_VISIBILITY] = std::move(vis);
    _sync_tracker_numbers_compat();
    _emit_tracking();
}

void HomePage::_on_tracker_renamed(const std::string& old_raw, const std::string& new_raw)
{
    const std::string old_name = _norm(old_raw);
    const std::string new_name = _norm(new_raw);
    // An empty new name must not get past here: retarget_mapping would take it as a request to
    // drop the tracker's assignments.
    if (old_name.empty() || new_name.empty() || old_name == new_name)
        return;
    json::Value& t = tracking();
    // Assignments run from fixture to tracker, so a rename changes values and not keys. The result
    // is kept in a local because the plan needs it again further down.
    const json::Value assignments =
        retarget_mapping(t.value(sections::ASSIGNMENTS, json::Value::object()), old_name, new_name);
    t[sections::ASSIGNMENTS] = assignments;

    if (!t.contains(sections::CALIBRATION))
        t[sections::CALIBRATION] = json::Value::object();
    json::Value& cal = t[sections::CALIBRATION];
    // The contains test keeps the keyed access from adding an empty positions entry to a
    // calibration that has none.
    if (cal.is_object() && cal.contains(sections::TRACKER_POSITIONS))
        rename_key(cal[sections::TRACKER_POSITIONS], old_name, new_name);

    auto& state = _drive->state();
    rename_key(state.tracker_rise_offsets, old_name, new_name);
    rename_key(state.last_committed_pos, old_name, new_name);

    // The live position is picked up under the old name before the canvas and overlay hear of the
    // rename, and is written back as the last step.
    std::optional<CanvasPos> kept_pos;
    for (const auto& [name, pos] : _canvas->get_tracker_positions())
        if (name == old_name)
            kept_pos = pos;
    // Looked up under the new name because rename_key has already moved the entry. No entry counts
    // as 0, which the end of this method does not send.
    const std::int64_t* rise = state.tracker_rise_offsets.find(new_name);
    const std::int64_t kept_rise = rise ? *rise : 0;

    // Presets hold tracker names too; without this a later recall would assign fixtures to the old
    // name.
    _presets->retarget_tracker(old_name, new_name);

    // Works on a copy of the stored layout, which reaches the plan through set_layout_positions
    // once the plan knows the new name.
    json::Value layout = t.value(sections::TOPOLOGY_LAYOUT, json::Value::object());
    if (!layout.is_object())
        layout = json::Value::object();
    if (layout.contains("trackers"))
        rename_key(layout["trackers"], old_name, new_name);

    std::vector<std::string> names;
    json::Value list = json::Value::array();
    // Swaps the name in place so the order holds: renaming B to D turns [A, B, C] into [A, D, C].
    // Entries that are not strings are kept in the section as they are and go into names in text
    // form.
    const json::Value old_list = t.value(sections::TRACKERS, json::Value::array());
    if (old_list.is_array())
        for (const auto& item : old_list) {
            const bool match = item.is_string() && item.get_ref<const std::string&>() == old_name;
            list.push_back(match ? json::Value(new_name) : item);
            names.push_back(loose::text_form(list.back()));
        }
    t[sections::TRACKERS] = std::move(list);
    _publish_tracker_names();

    _store_tracker_colors_and_visibility();
    _sync_tracker_numbers_compat();
    // Names go in first, then the layout, colours and assignments that refer to them; only then is
    // the layout read back for the section.
    topology_panel->set_trackers_only(names);
    topology_panel->set_layout_positions(layout);
    topology_panel->set_tracker_colors(trackers_panel->get_colors());
    topology_panel->apply_assignments(assignments);
    t[sections::TOPOLOGY_LAYOUT] = topology_panel->layout_positions();
    _emit_tracking();
    _drive->_sync_overlay_trackers(names);
    // Comes after the overlay has been given the new names, so the position is set on a name it
    // has been told about.
    if (kept_pos)
        _canvas->set_tracker_position(new_name, kept_pos->first, kept_pos->second);
    if (kept_rise != 0)
        _canvas->set_tracker_rise(new_name, kept_rise);
}

void HomePage::_on_tracker_deleted(const std::string& raw)
{
    const std::string name = _norm(raw);
    if (name.empty())
        return;
    json::Value& t = tracking();
    // The empty target makes retarget_mapping drop the fixtures of this tracker instead of moving
    // them to another; the presets get the same treatment below.
    const json::Value assignments = retarget_mapping(t.value(sections::ASSIGNMENTS, json::Value::object()), name, "");
    t[sections::ASSIGNMENTS] = assignments;
    _rebuild_fixture_ownership();
    _presets->retarget_tracker(name, "");
    topology_panel->apply_assignments(assignments);
    topology_panel->set_tracker_colors(trackers_panel->get_colors());
    t[sections::TOPOLOGY_LAYOUT] = topology_panel->layout_positions();
    _store_tracker_colors_and_visibility();
    _sync_tracker_numbers_compat();
    _emit_tracking();
    std::vector<std::string> remaining;
    // The stored list is not rewritten in this method, so the name is filtered out here and the
    // overlay gets a list without it even if the section still holds it.
    const json::Value list = t.value(sections::TRACKERS, json::Value::array());
    if (list.is_array())
        for (const auto& item : list) {
            std::string text = loose::text_form(item);
            if (text != name)
                remaining.push_back(std::move(text));
        }
    _drive->_sync_overlay_trackers(remaining);
}

}  // namespace bl::home
