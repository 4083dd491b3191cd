// HomePage presets: the records in the tracking section's "presets" list (unique stable ids,
// names, numbers that follow the preset list), their upkeep as the preset list is edited, and
// storing, overwriting and recalling the fixture-to-tracker assignments they hold.

#include "ui/home/home_page.h"

#include "core/loose.h"

#include <QUuid>

#include <cmath>
#include <map>
#include <set>

namespace bl::home {

namespace {

std::string trimmed_text(const json::Value& v) { return loose::strip_copy(loose::text_form(v)); }

std::string stored_name(const json::Value& p) { return loose::text_form(p.value("name", json::Value(""))); }

json::Value text_map(const json::Value& in)
{
    json::Value out = json::Value::object();
    if (in.is_object())
        for (auto it = in.begin(); it != in.end(); ++it)
            out[it.key()] = loose::text_form(it.value());
    return out;
}

// A stored number that cannot be read counts as none, so one bad record cannot stop renumbering.
std::int64_t stored_number(const json::Value& p)
{
    auto it = p.find("number");
    if (it == p.end() || it->is_null())
        return 0;
    if (it->is_number_float()) {
        const double d = it->get<double>();
        return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<std::int64_t>(d) : 0;
    }
    return loose::to_int(*it).value_or(0);
}

}  // namespace

std::string HomePage::_new_preset_id() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

json::Value* HomePage::_find_preset_by_id(const json::Value& preset_id)
{
    const std::string id = preset_id.is_null() ? std::string() : trimmed_text(preset_id);
    if (id.empty() || !tracking().contains("presets"))
        return nullptr;
    json::Value& presets = tracking()["presets"];
    if (!presets.is_array())
        return nullptr;
    for (auto& p : presets)
        if (p.is_object() && trimmed_text(p.value("preset_id", json::Value(""))) == id)
            return &p;
    return nullptr;
}

void HomePage::_sync_preset_numbers_from_panel()
{
    json::Value& t = tracking();
    json::Value presets = t.contains("presets") && t["presets"].is_array() ? t["presets"] : json::Value::array();
    _ensure_preset_ids(presets);
    const json::Value numbers = presets_panel->get_numbers();
    for (auto& p : presets) {
        if (!p.is_object())
            continue;
        const std::string name = stored_name(p);
        if (_norm(name).empty())
            continue;
        std::int64_t n = stored_number(p);
        if (numbers.is_object()) {
            auto it = numbers.find(name);
            if (it != numbers.end())
                n = stored_number(json::Value{{"number", *it}});
        }
        p["number"] = n;
    }
    t["presets"] = std::move(presets);
}

bool HomePage::_reorder_presets_by_ids(const json::Value& preset_ids)
{
    json::Value& t = tracking();
    if (!t.contains("presets"))
        t["presets"] = json::Value::array();
    const json::Value& presets = t["presets"];
    if (!presets.is_array())
        return false;
    std::map<std::string, const json::Value*> index;
    std::size_t maps = 0;
    for (const auto& p : presets) {
        if (!p.is_object())
            continue;
        ++maps;
        const std::string id = trimmed_text(p.value("preset_id", json::Value("")));
        if (!id.empty())
            index[id] = &p;
    }
    json::Value result = json::Value::array();
    std::set<std::string> placed;
    if (preset_ids.is_array())
        for (const auto& raw : preset_ids) {
            const std::string id = raw.is_null() ? std::string() : trimmed_text(raw);
            auto it = index.find(id);
            if (placed.count(id) || it == index.end())
                continue;
            placed.insert(id);
            result.push_back(*it->second);
        }
    for (const auto& p : presets) {
        if (!p.is_object())
            continue;
        const std::string id = trimmed_text(p.value("preset_id", json::Value("")));
        if (id.empty() || placed.count(id))
            continue;
        placed.insert(id);
        result.push_back(p);
    }
    if (result.size() != maps)
        return false;
    t["presets"] = std::move(result);
    return true;
}

void HomePage::_on_preset_renamed(const std::string& old_raw, const std::string& new_raw)
{
    const std::string old_name = _norm(old_raw);
    const std::string new_name = _norm(new_raw);
    if (old_name.empty() || new_name.empty() || old_name == new_name)
        return;
    json::Value& t = tracking();
    if (!t.contains("presets"))
        t["presets"] = json::Value::array();
    json::Value& presets = t["presets"];
    if (!presets.is_array())
        return;
    const std::string old_lower = loose::lower(old_name);
    for (const auto& p : presets) {
        if (!p.is_object() || !p.contains("name"))
            continue;
        const std::string lower = loose::lower(stored_name(p));
        if (!lower.empty() && lower != old_lower && lower == loose::lower(new_name)) {
            presets_panel->show_duplicate_preset_warning();
            return;
        }
    }
    for (auto& p : presets)
        if (p.is_object() && stored_name(p) == old_name) {
            p["name"] = new_name;
            break;
        }
    presets_panel->set_presets(presets);
    _sync_preset_numbers_from_panel();
    _emit_tracking();
}

void HomePage::_on_preset_deleted(const std::string& raw)
{
    const std::string name = _norm(raw);
    json::Value& t = tracking();
    if (!t.contains("presets"))
        t["presets"] = json::Value::array();
    const json::Value& presets = t["presets"];
    if (!presets.is_array())
        return;
    json::Value kept = json::Value::array();
    for (const auto& p : presets)
        if (!p.is_object() || stored_name(p) != name)
            kept.push_back(p);
    t["presets"] = std::move(kept);
    presets_panel->set_presets(t["presets"]);
    _sync_preset_numbers_from_panel();
    _emit_tracking();
}

void HomePage::_on_preset_numbers_changed(const json::Value&)
{
    _sync_preset_numbers_from_panel();
    _emit_tracking();
}

void HomePage::_on_preset_order_changed(const json::Value& preset_ids)
{
    if (!_reorder_presets_by_ids(preset_ids))
        return;
    _sync_preset_numbers_from_panel();
    _emit_tracking();
}

// ---------------------------------------------------------------- snapshot and recall

bool HomePage::_apply_preset_record(const json::Value& preset)
{
    if (!preset.is_object())
        return false;
    json::Value next = text_map(preset.value("mapping", json::Value::object()));
    const json::Value& current = tracking()["assignments"];
    const json::Value old_map = current.is_object() ? current : json::Value::object();
    _drive->_start_assignment_fade(old_map, next);
    tracking()["assignments"] = next;
    topology_panel->apply_assignments(next);
    _drive->_snap_fixtures_to_trackers();
    _emit_tracking();
    _rebuild_fixture_ownership();
    return true;
}

void HomePage::_on_snapshot_requested(const std::string& raw)
{
    const std::string name = _norm(raw);
    if (name.empty())
        return;
    json::Value& t = tracking();
    json::Value presets = t.contains("presets") && t["presets"].is_array() ? t["presets"] : json::Value::array();
    std::set<std::string> used;
    for (const auto& p : presets) {
        if (!p.is_object())
            continue;
        if (loose::lower(stored_name(p)) == loose::lower(name)) {
            presets_panel->show_duplicate_preset_warning();
            return;
        }
        const std::string id = trimmed_text(p.value("preset_id", json::Value("")));
        if (!id.empty())
            used.insert(id);
    }
    const json::Value mapping = topology_panel->assignments();
    std::string id = _new_preset_id();
    while (used.count(id))
        id = _new_preset_id();
    json::Value record = json::Value::object();
    record["preset_id"] = id;
    record["name"] = name;
    record["mapping"] = mapping;
    presets.push_back(std::move(record));
    t["presets"] = std::move(presets);
    presets_panel->set_presets(t["presets"]);
    _sync_preset_numbers_from_panel();
    _emit_tracking();
}

void HomePage::_on_preset_applied(const std::string& raw)
{
    const std::string name = _norm(raw);
    if (!tracking().contains("presets"))
        return;
    const json::Value& presets = tracking()["presets"];
    if (!presets.is_array())
        return;
    for (const auto& p : presets)
        if (p.is_object() && stored_name(p) == name) {
            // The recall changes the section; work from a copy of the record.
            const json::Value record = p;
            _apply_preset_record(record);
            return;
        }
}

void HomePage::_on_preset_update_requested(const std::string& raw)
{
    const std::string name = _norm(raw);
    if (name.empty() || !tracking().contains("presets"))
        return;
    json::Value& presets = tracking()["presets"];
    if (!presets.is_array())
        return;
    const json::Value current = topology_panel->assignments();
    for (auto& p : presets)
        if (p.is_object() && stored_name(p) == name) {
            p["mapping"] = text_map(current);
            _emit_tracking();
            return;
        }
}

}  // namespace bl::home
