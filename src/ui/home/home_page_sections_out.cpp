// HomePage: the tracking and home-canvas sections out, the engine hand-off, tracker and preset
// ordering, and the canonical form of the zones stored in the project.

#include "ui/home/home_page.h"

#include "core/log.h"
#include "core/loose.h"
#include "ui/home/canvas/layouts.h"

#include <QUuid>

#include <algorithm>
#include <set>
#include <tuple>

namespace bl::home {

namespace {

log::Logger& helpers_logger() { return log::get_logger("ui.home._helpers"); }

// A positive integer read from project data, or none; booleans never count.
std::optional<std::int64_t> coerce_positive_int(const json::Value* v)
{
    if (v && v->is_boolean())
        return std::nullopt;
    std::optional<std::int64_t> n = v ? loose::to_int(*v) : std::nullopt;
    if (!n) {
        helpers_logger().debug("Could not parse int from %s", v ? loose::repr(*v) : std::string("None"));
        return std::nullopt;
    }
    if (*n <= 0)
        return std::nullopt;
    return n;
}

std::string trimmed_id(const json::Value& preset)
{
    auto it = preset.find("preset_id");
    if (it == preset.end() || it->is_null())
        return {};
    return loose::strip_copy(it->is_string() ? it->get_ref<const std::string&>() : loose::text_form(*it));
}

}  // namespace

// ---------------------------------------------------------------- engine hand-off

void HomePage::_emit_tracking() { _drive->_emit_tracking(); }

// ---------------------------------------------------------------- sections out

json::Value HomePage::export_tracking_section() const
{
    json::Value out = tracking();
    // Attenuation follows the masks and tracker positions of the moment; it is worked out again
    // after a load, never read back.
    out.erase("mask_attenuation");
    return out;
}

std::string HomePage::canvas_layout_mode() const
{
    std::string mode = _canvas->layout_mode();
    return mode.empty() ? "auto" : mode;
}

void HomePage::set_canvas_layout_mode(const std::string& mode)
{
    const std::string clean = loose::lower(mode) == "custom" ? "custom" : "auto";
    _canvas->set_layout_mode(clean);
    emit canvasLayoutModeChanged(QString::fromStdString(clean));
}

json::Value HomePage::export_home_canvas_section() const { return json::Value{{"layout_mode", canvas_layout_mode()}}; }

void HomePage::_sync_tracker_numbers_compat()
{
    json::Value numbers = json::Value::object();
    std::int64_t p = 1;
    for (const auto& name : trackers_panel->trackers())
        numbers[name] = p++;
    tracking()["tracker_numbers"] = std::move(numbers);
}

// ---------------------------------------------------------------- ordering

std::vector<std::string> HomePage::_ordered_trackers(const std::vector<std::string>& trackers,
                                                     const json::Value& tracker_numbers)
{
    std::vector<std::tuple<std::int64_t, std::size_t, std::string>> numbered;
    std::vector<std::string> plain;
    for (std::size_t p = 0; p < trackers.size(); ++p) {
        const json::Value* found = nullptr;
        if (tracker_numbers.is_object()) {
            auto it = tracker_numbers.find(trackers[p]);
            if (it != tracker_numbers.end())
                found = &*it;
        }
        if (auto n = coerce_positive_int(found))
            numbered.emplace_back(*n, p, trackers[p]);
        else
            plain.push_back(trackers[p]);
    }
    // Positions are unique, so (number, position) decides; equal numbers keep the input order.
    std::stable_sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    std::vector<std::string> out;
    out.reserve(trackers.size());
    for (auto& e : numbered)
        out.push_back(std::move(std::get<2>(e)));
    for (auto& n : plain)
        out.push_back(std::move(n));
    return out;
}

json::Value HomePage::_ordered_presets(const json::Value& presets, const json::Value& by_id)
{
    json::Value out = json::Value::array();
    if (!presets.is_array() || presets.empty())
        return out;
    std::vector<std::pair<std::int64_t, std::size_t>> numbered;
    std::vector<std::size_t> plain;
    for (std::size_t p = 0; p < presets.size(); ++p) {
        const json::Value& rec = presets[p];
        const json::Value* num = nullptr;
        if (rec.is_object()) {
            auto it = rec.find("number");
            if (it != rec.end())
                num = &*it;
        }
        if (auto n = coerce_positive_int(num))
            numbered.emplace_back(*n, p);
        else
            plain.push_back(p);
    }
    std::stable_sort(numbered.begin(), numbered.end());
    std::vector<std::size_t> order;
    for (const auto& [n, p] : numbered)
        order.push_back(p);
    order.insert(order.end(), plain.begin(), plain.end());
    std::set<std::string> seen;
    for (std::size_t p : order) {
        const json::Value& rec = presets[p];
        if (!rec.is_object())
            continue;
        const std::string id = trimmed_id(rec);
        if (id.empty() || !seen.insert(id).second)
            continue;
        auto it = by_id.is_object() ? by_id.find(id) : by_id.end();
        if (by_id.is_object() && it != by_id.end() && it->is_object())
            out.push_back(*it);
    }
    return out;
}

bool HomePage::_ensure_preset_ids(json::Value& presets)
{
    bool wrote = false;
    if (!presets.is_array())
        return false;
    std::set<std::string> used;
    for (auto& p : presets) {
        if (!p.is_object())
            continue;
        std::string id = trimmed_id(p);
        if (!id.empty() && !used.count(id)) {
            // Trimmed once here, so every later lookup by id sees the same text.
            if (!p["preset_id"].is_string() || p["preset_id"].get_ref<const std::string&>() != id) {
                p["preset_id"] = id;
                wrote = true;
            }
            used.insert(id);
            continue;
        }
        do
            id = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        while (used.count(id));
        p["preset_id"] = id;
        used.insert(id);
        wrote = true;
    }
    return wrote;
}

// ---------------------------------------------------------------- zones for the project

namespace {

bool has_rect(const json::Value& z)
{
    auto it = z.find("canvas_rect");
    return it != z.end() && !it->is_null() && !(it->is_structured() && it->empty());
}

bool has_mesh(const json::Value& z)
{
    auto it = z.find("calibration");
    if (it == z.end() || !it->is_object() || it->empty())
        return false;
    auto m = it->find("mesh_points");
    return m != it->end() && m->is_array() && !m->empty();
}

}  // namespace

void HomePage::_canonicalize_zones_for_project()
{
    const auto n = static_cast<std::int64_t>(_zones.size());
    bool missing_rect = false;
    bool has_calibrated = false;
    for (const auto& z : _zones) {
        if (!z.is_object())
            continue;
        missing_rect = missing_rect || !has_rect(z);
        has_calibrated = has_calibrated || (has_rect(z) && has_mesh(z));
    }
    std::int64_t i = 0;
    for (auto& z : _zones) {
        if (z.is_object()) {
            if (missing_rect && !(has_calibrated && has_rect(z)))
                z["canvas_rect"] = default_canvas_rect(i, n).to_json();
            if (!z.contains("canvas_z"))
                z["canvas_z"] = i;
            if (!z.contains("crop"))
                z["crop"] = json::Value{{"left", 0.0}, {"top", 0.0}, {"right", 0.0}, {"bottom", 0.0}};
            if (!z.contains("rotation_deg"))
                z["rotation_deg"] = 0.0;
        }
        ++i;
    }
}

json::Value HomePage::flush_zones_to_project()
{
    _save_calib_state(_canvas_ctrl->last_calib_zone_id());
    _canonicalize_zones_for_project();
    return _zones;
}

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
                zone_id = loose::text_form(z.value("id", json::Value("")));
                break;
            }
    if (zone_id.empty())
        return;
    _canvas->set_selection_highlight_suppressed(false);
    if (_canvas->selected_zone_id().toStdString() != zone_id)
        _canvas->select_feed(zone_id);
    _canvas_ctrl->select_feed(zone_id);
    _canvas->set_selection_highlight_suppressed(true);
    emit _canvas->canvas_view_changed();
}

}  // namespace bl::home
