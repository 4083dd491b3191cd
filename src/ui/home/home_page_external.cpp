// HomePage: what MIDI and control-universe mappings can bind to (presets, six standard fixture
// attributes, pan and tilt offsets) and carrying out a bound input. The control universe repeats
// the same level on every poll, so an unchanged value must cost no more than the comparison.

#include "ui/home/home_page.h"

#include "core/loose.h"
#include "core/sections.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace bl::home {

namespace {

std::string text_of(const json::Value& map, std::string_view key) { return loose::member_text(map, key, ""); }

std::string trimmed(const json::Value& map, std::string_view key) { return loose::strip_copy(text_of(map, key)); }

// The callers pass "button" for presets, which fire on a trigger, and "range" for attributes and
// offsets, which follow the level.
json::Value entry(json::Value target, std::string label, std::string group, const char* mode)
{
    json::Value e = json::Value::object();
    e["target"] = std::move(target);
    e["label"] = std::move(label);
    e["group_label"] = std::move(group);
    e["mode"] = mode;
    return e;
}

// Lower case, because both the listing and the applying compare against lower-cased attribute
// names. The order here is the order in which a fixture's attributes are listed.
constexpr const char* STANDARD_ATTRS[] = {"intensity", "pan", "tilt", "zoom", "focus", "iris"};

}  // namespace

// Lists the presets first, then each fixture's attributes and offsets. Every target carries the
// keys that apply_external_mapping_target() reads back: "type", and then the preset's id and name,
// or the fixture's id with "attr" or "offset". A key changed here must change there too.
json::Value HomePage::external_mapping_targets()
{
    json::Value out = json::Value::array();
    if (const json::Value* presets = sections::preset_list(tracking())) {
        // Ids given here must land in the stored records.
        _presets->ensure_stored_ids();
        for (const auto& p : *presets) {
            if (!p.is_object())
                continue;
            // A preset without a name or an id is left out: the name is its label and the id is
            // what a binding looks up first.
            const std::string name = _norm(text_of(p, sections::PRESET_NAME));
            const std::string id = trimmed(p, sections::PRESET_ID);
            if (name.empty() || id.empty())
                continue;
            std::string number;
            // Only a positive whole number gets into the label, padded to two digits: 7 gives
            // "Preset 07 Name". With any other value the label is just "Preset Name".
            const json::Value number_value = p.value(sections::PRESET_NUMBER, json::Value());
            if (number_value.is_number_integer() && number_value.get<std::int64_t>() > 0) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%02lld ", static_cast<long long>(number_value.get<std::int64_t>()));
                number = buf;
            }
            json::Value target = json::Value::object();
            target["type"] = "preset";
            target["preset_id"] = id;
            target["name"] = name;
            out.push_back(entry(std::move(target), "Preset " + number + name, "Presets", "button"));
        }
    }

    // A patch section that is no object gives null here, which the array check below treats as no
    // fixtures.
    const json::Value fixtures =
        _patch_section.is_object() ? _patch_section.value(sections::FIXTURES, json::Value::array()) : json::Value();
    if (fixtures.is_array())
        for (const auto& f : fixtures) {
            if (!f.is_object())
                continue;
            const std::string id = trimmed(f, sections::FIXTURE_ID);
            if (id.empty())
                continue;
            std::string name = trimmed(f, "name");
            if (name.empty())
                name = "Fixture " + id;
            // The set only answers whether the fixture's mode has an attribute. The loop below
            // walks STANDARD_ATTRS instead, so the list keeps that order and leaves out all other
            // attributes.
            std::set<std::string> have;
            for (const auto& a : _calibration->mode_attrs_for_fixture(f)) {
                std::string attr = loose::lower(trimmed(a, "attr"));
                if (!attr.empty())
                    have.insert(std::move(attr));
            }
            for (const char* attr : STANDARD_ATTRS) {
                if (!have.count(attr))
                    continue;
                std::string shown = attr;
                // The cast to unsigned char is needed because toupper() is undefined for negative
                // char values.
                shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
                json::Value target = json::Value::object();
                target["type"] = "fixture_attr";
                target["fixture_id"] = id;
                target["attr"] = attr;
                out.push_back(entry(std::move(target), name + " - " + shown, name, "range"));
            }
            // Offsets are offered for every fixture with an id, whatever attributes its mode has.
            for (auto [offset, shown] : {std::pair{"pan_offset", " - Pan Offset"}, std::pair{"tilt_offset", " - Tilt Offset"}}) {
                json::Value target = json::Value::object();
                target["type"] = "fixture_offset";
                target["fixture_id"] = id;
                target["offset"] = offset;
                out.push_back(entry(std::move(target), name + shown, name, "range"));
            }
        }
    return out;
}

// Returns true when the input was carried out; for a preset the answer is that of apply_record().
// An unusable target, an attribute already at the value, or a preset without its trigger gives
// false. The trigger matters to presets only; attributes and offsets follow the level alone.
bool HomePage::apply_external_mapping_target(const json::Value& target, const json::Value& value_0_127, bool trigger)
{
    if (!target.is_object())
        return false;
    // A preset recalled here hands the engine its aims, fades and ownership: one change of the output.
    const EngineOperation op(_dmx_engine);
    const std::string type = loose::lower(trimmed(target, "type"));
    std::int64_t level = 0;
    if (value_0_127.is_number_float()) {
        const double d = value_0_127.get<double>();
        // Clamped while still a double, since converting an out-of-range double to an integer is
        // undefined. 63.9 gives 63, 200.0 gives 127, and NaN or infinity gives 0.
        level = std::isfinite(d) ? static_cast<std::int64_t>(std::clamp(std::trunc(d), 0.0, 127.0)) : 0;
    } else {
        // Whatever cannot be read as a whole number counts as level 0.
        level = std::clamp<std::int64_t>(loose::to_int(value_0_127).value_or(0), 0, 127);
    }

    if (type == "preset") {
        const std::string id = _norm(text_of(target, "preset_id"));
        const std::string name = _norm(text_of(target, "name"));
        if ((id.empty() && name.empty()) || !trigger)
            return false;
        // The id decides. The name is tried only when the id is empty or finds nothing, and then
        // the first preset of that name is taken.
        const json::Value* found = id.empty() ? nullptr : _presets->find_by_id(id);
        const json::Value* presets = sections::preset_list(tracking());
        if (!found && !name.empty() && presets)
            for (const auto& p : *presets)
                if (p.is_object() && _norm(text_of(p, sections::PRESET_NAME)) == name) {
                    found = &p;
                    break;
                }
        if (!found || !found->is_object())
            return false;
        // A copy, so the record stays whole whatever applying it does to the storage that found
        // points into.
        const json::Value record = *found;
        return _presets->apply_record(record);
    }

    if (type == "fixture_attr") {
        const std::string fx = trimmed(target, "fixture_id");
        const std::string attr = loose::lower(trimmed(target, "attr"));
        if (fx.empty() || attr.empty())
            return false;
        // This copy must live as long as patch, which points into it.
        const json::Value fixtures =
            _patch_section.is_object() ? _patch_section.value(sections::FIXTURES, json::Value::array()) : json::Value();
        const json::Value* patch = nullptr;
        if (fixtures.is_array())
            for (const auto& f : fixtures)
                if (f.is_object() && trimmed(f, sections::FIXTURE_ID) == fx) {
                    patch = &f;
                    break;
                }
        if (!patch)
            return false;
        // An attribute whose mode entry has a whole-number "fine" member is driven over 16 bits,
        // up to 65535; otherwise the range ends at 255.
        double full = 255.0;
        for (const auto& a : _calibration->mode_attrs_for_fixture(*patch))
            if (loose::lower(trimmed(a, "attr")) == attr) {
                full = a.contains("fine") && a["fine"].is_number_integer() ? 65535.0 : 255.0;
                break;
            }
        // Level 64 gives 129 of 255, or 33026 of 65535; level 127 gives exactly the full value.
        const std::int64_t value = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(level) / 127.0 * full));
        json::Value& controls = _drive->state().selected_fixture_controls();
        // An entry made here is published even when its value stays: the section and the engine
        // hold what the map holds.
        bool created = false;
        // The index adds a null entry when the fixture has none. That, or any other entry that is
        // no object, is replaced by an empty object.
        json::Value& fx_entry = controls[fx];
        if (!fx_entry.is_object()) {
            fx_entry = json::Value::object();
            created = true;
        }
        json::Value& attrs = fx_entry["attrs"];
        if (!attrs.is_object()) {
            attrs = json::Value::object();
            created = true;
        }
        // A new attribute starts at 0, so a first input at level 0 finds its value already there
        // and takes the created branch below.
        if (!attrs.contains(attr) || !attrs[attr].is_object()) {
            attrs[attr] = json::Value{{"value", 0}, {"invert", false}};
            created = true;
        }
        json::Value& item = attrs[attr];
        // A repeated level ends here, before any panel or engine work. The answer is false even
        // when a new entry was published, as the value itself did not move.
        if (loose::member_int(item, "value", 0) == value) {
            if (created)
                _emit_tracking();
            return false;
        }
        item["value"] = value;
        // The panel shows one fixture at a time, so its display is touched only when that is the
        // fixture being driven.
        const json::Value shown = fixture_info_panel->fixture();
        if (shown.is_object() && text_of(shown, sections::FIXTURE_ID) == fx) {
            fixture_info_panel->update_attr_display(attr, value);
            if (attr == "intensity")
                _drive->_refresh_visible_intensity_preview();
        }
        // Everything from here on works from the controls map, so the value has to be written into
        // it first.
        _emit_tracking();
        tracking_settings->on_fixture_values_changed(controls);
        _calibration->show_fixture_values(controls);
        return true;
    }

    if (type == "fixture_offset") {
        const std::string fx = trimmed(target, "fixture_id");
        const std::string offset = loose::lower(trimmed(target, "offset"));
        if (fx.empty() || (offset != "pan_offset" && offset != "tilt_offset"))
            return false;
        // Spreads the level over -2500 to 2500: 0 gives -2500, 63 gives -20, 64 gives 20 and 127
        // gives 2500.
        const auto value = static_cast<std::int64_t>(std::nearbyint(-2500.0 + static_cast<double>(level) / 127.0 * 5000.0));
        return tracking_settings->set_external_fixture_offset(fx, offset, value);
    }
    return false;
}

}  // namespace bl::home
