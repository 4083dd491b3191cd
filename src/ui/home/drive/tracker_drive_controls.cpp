// The drive's writes into the fixture controls map and the selected-fixture panel, and the beam
// targets it reads from the tracking settings.

#include "core/log.h"
#include "core/loose.h"
#include "core/numeric.h"
#include "core/sections.h"
#include "ui/home/drive/tracker_drive.h"

#include <QString>  // complete for the log formatter's overloads

#include <algorithm>
#include <cmath>
#include <string_view>

namespace bl::home {

namespace {

log::Logger& logger() { return log::get_logger("ui.home.home_tracker_runtime"); }

// The member of an object under key, or none. A controls entry has a few members with short
// names: walked here, without the temporaries and calls of the object's own search.
json::Value* member(json::Value& obj, std::string_view key)
{
    for (auto& [name, value] : *obj.get_ptr<json::Value::object_t*>())
        if (name.size() == key.size() && std::equal(name.begin(), name.end(), key.begin()))
            return &value;
    return nullptr;
}

// parent[key], parent being an object: the member when there, else as the object's operator[] adds it.
json::Value& slot_of(json::Value& parent, std::string_view key)
{
    json::Value* found = member(parent, key);
    return found ? *found : parent[std::string(key)];
}

// The object under key, created (or replacing a value of another shape) when needed.
json::Value& ensure_object(json::Value& parent, std::string_view key)
{
    json::Value& slot = slot_of(parent, key);
    if (!slot.is_object())
        slot = json::Value::object();
    return slot;
}

json::Value& ensure_attr(json::Value& attrs, std::string_view name)
{
    json::Value& slot = slot_of(attrs, name);
    if (!slot.is_object()) {
        slot = json::Value::object();
        slot["value"] = 0;
        slot["invert"] = false;
    }
    return slot;
}

// attr["value"] = value, the integer written in place when one is there already.
void set_value(json::Value& attr, std::int64_t value)
{
    json::Value& slot = slot_of(attr, "value");
    if (auto* number = slot.get_ptr<json::Value::number_integer_t*>())
        *number = value;
    else
        slot = value;
}

// A map of integers only (not empty), which the loose reading of each value keeps as it is.
bool integers_only(const json::Value& values)
{
    const auto* items = values.get_ptr<const json::Value::object_t*>();
    if (!items || items->empty())
        return false;
    for (const auto& [attr, value] : *items)
        if (value.type() != json::Value::value_t::number_integer)
            return false;
    return true;
}

// The integers of `from` (a map of integers) written over those of `held` when it is one with the
// same keys in the same order: whether any changed. None, with nothing written, when it is not.
std::optional<bool> overwrite_integers(json::Value& held, const json::Value& from)
{
    auto* into = held.get_ptr<json::Value::object_t*>();
    const auto& items = from.get_ref<const json::Value::object_t&>();
    if (!into || into->size() != items.size())
        return std::nullopt;
    auto at = into->begin();
    for (const auto& [attr, value] : items) {
        if (at->first != attr || at->second.type() != json::Value::value_t::number_integer)
            return std::nullopt;
        ++at;
    }
    bool changed = false;
    at = into->begin();
    for (const auto& [attr, value] : items) {
        auto& number = *(at++)->second.get_ptr<json::Value::number_integer_t*>();
        const auto v = value.get<json::Value::number_integer_t>();
        changed = changed || number != v;
        number = v;
    }
    return changed;
}

}  // namespace

std::optional<std::int64_t> control_value(const json::Value* attr)
{
    if (!attr || !attr->is_object())
        return std::nullopt;
    auto it = attr->find("value");
    if (it == attr->end())
        return std::nullopt;
    return loose::to_int(*it);
}

namespace {

// entry["attrs"][attr], when every level is there.
const json::Value* attr_of_entry(const json::Value* entry, const std::string& attr)
{
    if (!entry || !entry->is_object())
        return nullptr;
    auto attrs = entry->find("attrs");
    if (attrs == entry->end() || !attrs->is_object())
        return nullptr;
    auto a = attrs->find(attr);
    return a == attrs->end() ? nullptr : &*a;
}

}  // namespace

const json::Value* find_control_attr(const json::Value& controls, const std::string& fx_id, const std::string& attr)
{
    if (!controls.is_object())
        return nullptr;
    auto fx = controls.find(fx_id);
    return fx == controls.end() ? nullptr : attr_of_entry(&*fx, attr);
}

json::Value& TrackerDrive::controls_entry(const std::string& fx_id)
{
    json::Value& entry = controls_index_(state_.selected_fixture_controls(), fx_id);
    if (!entry.is_object())
        entry = json::Value::object();
    return entry;
}

const json::Value* TrackerDrive::control_attr(const std::string& fx_id, const std::string& attr) const
{
    return attr_of_entry(controls_index_.find(state_.selected_fixture_controls(), fx_id), attr);
}

std::optional<PanTilt> TrackerDrive::current_pan_tilt(const std::string& fx_id) const
{
    const auto pan = control_value(control_attr(fx_id, "pan"));
    const auto tilt = control_value(control_attr(fx_id, "tilt"));
    if (!pan || !tilt)
        return std::nullopt;
    return PanTilt{static_cast<int>(clamp_nan_high<std::int64_t>(*pan, 0, 65535)),
                   static_cast<int>(clamp_nan_high<std::int64_t>(*tilt, 0, 65535))};
}

namespace {

// The integer under "value" of an attribute's entry, when the entry is an object holding one.
json::Value::number_integer_t* integer_value(json::Value* attr)
{
    auto* members = attr ? attr->get_ptr<json::Value::object_t*>() : nullptr;
    if (!members)
        return nullptr;
    for (auto& [name, value] : *members)
        if (name.size() == 5 && name == "value")
            return value.get_ptr<json::Value::number_integer_t*>();
    return nullptr;
}

struct IntegersAt {
    json::Value::number_integer_t* pan = nullptr;
    json::Value::number_integer_t* tilt = nullptr;
    // Something was added to or replaced in the entry: an object that grows copies its members
    // anew, so whatever pointed into them points at nothing now.
    bool reshaped = false;
};

// Writes pan and tilt into a fixture's entry; where the two integers now sit.
IntegersAt write_pan_tilt(json::Value& entry, int pan, int tilt)
{
    IntegersAt at;
    if (!entry.is_object()) {
        entry = json::Value::object();
        at.reshaped = true;
    }
    const json::Value* had_attrs = member(entry, "attrs");
    at.reshaped = at.reshaped || !had_attrs || !had_attrs->is_object();
    json::Value& attrs = ensure_object(entry, "attrs");
    // Once driven, both entries are there with integers: one walk over the attributes, each value
    // written in place.
    json::Value* pan_entry = nullptr;
    json::Value* tilt_entry = nullptr;
    for (auto& [name, value] : *attrs.get_ptr<json::Value::object_t*>()) {
        if (name.size() == 3 && name == "pan")
            pan_entry = &value;
        else if (name.size() == 4 && name == "tilt")
            tilt_entry = &value;
    }
    at.pan = integer_value(pan_entry);
    at.tilt = integer_value(tilt_entry);
    if (!at.pan || !at.tilt) {
        at.reshaped = true;
        set_value(ensure_attr(attrs, "pan"), pan);
        json::Value& tilt_attr = ensure_attr(attrs, "tilt");
        set_value(tilt_attr, tilt);
        // The tilt's entry may have moved the pan's in the attributes.
        at.pan = integer_value(&slot_of(attrs, "pan"));
        at.tilt = integer_value(&tilt_attr);
    }
    *at.pan = pan;
    *at.tilt = tilt;
    return at;
}

// The size of an object (0 for anything else): what grew between two looks.
std::size_t members(const json::Value& v)
{
    const auto* o = v.get_ptr<const json::Value::object_t*>();
    return o ? o->size() : 0;
}

}  // namespace

void TrackerDrive::_apply_fixture_values(const std::string& fx_id, int pan, int tilt)
{
    apply_pan_tilt(fx_id, fixture_slots_[fx_id], pan, tilt);
}

void TrackerDrive::apply_pan_tilt(const std::string& fx_id, FixtureSlots& memo, int pan, int tilt)
{
    // Written in place, the entry keeps the shape the engine was handed; else it is handed whole.
    FixtureSlots::PanTiltAt& at = memo.controls_at;
    note_pan_tilt_written(fx_id, memo, at.generation == maps_generation_, pan, tilt);
    if (at.generation == maps_generation_) {
        *at.pan = pan;
        *at.tilt = tilt;
    } else {
        json::Value& map = state_.selected_fixture_controls();
        const std::size_t fixtures = members(map);
        const IntegersAt found = write_pan_tilt(controls_index_(map, fx_id, memo.controls), pan, tilt);
        if (found.reshaped || members(map) != fixtures)
            maps_may_have_changed();
        at = {found.pan, found.tilt, maps_generation_};
    }
    if (is_shown(fx_id)) {
        ports_.fixture_info_panel->update_attr_display("pan", pan);
        ports_.fixture_info_panel->update_attr_display("tilt", tilt);
    }
}

bool TrackerDrive::_apply_beam_values(const std::string& fx_id, const json::Value& values)
{
    return apply_beam_values(fx_id, fixture_slots_[fx_id], values);
}

bool TrackerDrive::apply_beam_values(const std::string& fx_id, FixtureSlots& memo, const json::Value& values)
{
    if (!values.is_object() || values.empty())
        return false;
    // The same integers for the same attributes as last written, the map keeping its shape since:
    // written where they were found, without walking the entry, its attributes and theirs. The
    // engine then takes them with the fixture's pan and tilt, when those went in place too.
    if (std::optional<bool> in_place = write_beam_in_place(fx_id, memo.beam_at, values)) {
        if (!add_to_pan_tilt_write(memo, values))
            note_written_for_engine(fx_id, memo);
        return *in_place;
    }
    // Even with no value changed the entry may be new.
    note_written_for_engine(fx_id, memo);
    const std::size_t fixtures = members(state_.selected_fixture_controls());
    json::Value& entry_of_fixture = controls_index_(state_.selected_fixture_controls(), fx_id, memo.controls);
    if (!entry_of_fixture.is_object())
        entry_of_fixture = json::Value::object();
    const std::size_t entry_members = members(entry_of_fixture);
    json::Value& attrs = ensure_object(entry_of_fixture, "attrs");
    const std::size_t attr_members = members(attrs);
    const bool shown = is_shown(fx_id);
    bool changed = false;
    for (const auto& [attr, raw] : values.items()) {
        const auto v = loose::to_int(raw);
        if (!v) {
            logger().debug("Could not parse attr value %r for %s", raw, fx_id);
            continue;
        }
        json::Value& current = slot_of(ensure_attr(attrs, attr), "value");
        if (auto* number = current.get_ptr<json::Value::number_integer_t*>()) {
            if (*number == *v)
                continue;
            *number = *v;
        } else {
            if (current.is_number() && !current.is_boolean() && json::equal(current, json::Value(*v)))
                continue;
            current = *v;
        }
        changed = true;
        if (shown)
            ports_.fixture_info_panel->update_attr_display(attr, *v);
    }
    // A fixture, attribute or member added: the pan and tilt remembered may have been copied anew.
    if (members(state_.selected_fixture_controls()) != fixtures || members(entry_of_fixture) != entry_members ||
        members(attrs) != attr_members)
        maps_may_have_changed();
    remember_beam_values(memo.beam_at, attrs, values);
    return changed;
}

std::optional<bool> TrackerDrive::write_beam_in_place(const std::string& fx_id, const FixtureSlots::BeamAt& at,
                                                      const json::Value& values)
{
    if (at.generation != maps_generation_)
        return std::nullopt;
    const auto& items = values.get_ref<const json::Value::object_t&>();
    if (items.size() != at.count)
        return std::nullopt;
    std::size_t k = 0;
    for (const auto& [attr, raw] : items) {
        // Anything but an integer is the loose reading's, as the full walk does it.
        if (raw.type() != json::Value::value_t::number_integer || attr != *at.names[k])
            return std::nullopt;
        ++k;
    }
    const bool shown = is_shown(fx_id);
    bool changed = false;
    k = 0;
    for (const auto& [attr, raw] : items) {
        const auto v = raw.get<json::Value::number_integer_t>();
        json::Value::number_integer_t& held = *at.values[k++];
        if (held == v)
            continue;
        held = v;
        changed = true;
        if (shown)
            ports_.fixture_info_panel->update_attr_display(attr, v);
    }
    return changed;
}

bool TrackerDrive::add_to_pan_tilt_write(const FixtureSlots& memo, const json::Value& values)
{
    // Only a fixture the engine is owed nothing of but its pan and tilt in this round.
    if (!engine_in_step_ || memo.engine_round == engine_round_ || memo.pan_tilt_round != engine_round_)
        return false;
    auto& others = pan_tilt_written_[memo.pan_tilt_item].others;
    for (const auto& item : values.get_ref<const json::Value::object_t&>()) {
        const std::string& attr = item.first;
        const auto v = item.second.get<json::Value::number_integer_t>();
        const auto held = std::find_if(others.begin(), others.end(), [&](const auto& o) { return o.first == attr; });
        if (held != others.end())
            held->second = v;
        else
            others.emplace_back(attr, v);
    }
    return true;
}

void TrackerDrive::remember_beam_values(FixtureSlots::BeamAt& at, json::Value& attrs, const json::Value& values)
{
    // Found after every write of the walk, so no later write has moved them.
    at.generation = 0;
    const auto& items = values.get_ref<const json::Value::object_t&>();
    if (items.size() > FixtureSlots::BeamAt::MAX)
        return;
    std::size_t k = 0;
    auto& by_name = attrs.get_ref<json::Value::object_t&>();
    for (const auto& item : items) {
        const std::string& attr = item.first;
        const auto found = std::find_if(by_name.begin(), by_name.end(), [&](const auto& m) { return m.first == attr; });
        if (found == by_name.end() || !found->second.is_object())
            return;
        json::Value* value = member(found->second, "value");
        auto* number = value ? value->get_ptr<json::Value::number_integer_t*>() : nullptr;
        if (!number)
            return;
        at.names[k] = &found->first;
        at.values[k] = number;
        ++k;
    }
    at.count = k;
    at.generation = maps_generation_;
}

bool TrackerDrive::_set_beam_target(const std::string& fx_id, FixtureSlots& memo, double nx, double ny,
                                    std::uint64_t beam_version)
{
    // Most fixtures of a show have no beam data: asked once while the data keep their version.
    if (beam_version == 0 || memo.beam_version != beam_version) {
        memo.has_beam = ports_.tracking_settings->has_beam_calibration(fx_id);
        memo.beam_version = beam_version;
    }
    // The answer goes into the one the last beam fixture left, whose map it can mostly write over.
    static const json::Value none;
    if (memo.has_beam)
        ports_.tracking_settings->evaluate_beam_values_into(fx_id, nx, ny, beam_answer_);
    const json::Value& raw = memo.has_beam ? beam_answer_ : none;
    // The beam data answer integers, which are taken as they are; anything else is read as whole
    // numbers into a map of its own.
    json::Value read;
    const bool whole = integers_only(raw);
    if (!whole && raw.is_object()) {
        for (const auto& [attr, value] : raw.items()) {
            if (const auto v = loose::to_int(value))
                read[attr] = *v;
            else
                logger().debug("Could not parse beam value %r for attr %s", value, attr);
        }
    }
    const json::Value& kept = whole ? raw : read;
    if (kept.empty()) {
        // Nothing to forget for a fixture known to have nothing since the maps were last handed
        // out (only the drive adds beam targets otherwise, here): no search per fixture and move.
        if (memo.no_beam_values == maps_generation_)
            return false;
        const bool had = !state_.target_beam_values.empty() && state_.target_beam_values.erase(fx_id);
        if (!state_.smoothed_beam_values.empty())
            state_.smoothed_beam_values.erase(fx_id);
        memo.no_beam_values = maps_generation_;
        return had;
    }
    memo.no_beam_values = 0;
    // Written over the target held when both name the same attributes in the same order, as from
    // one move to the next.
    json::Value* existing = state_.target_beam_values.find(fx_id, memo.beam_target);
    if (existing) {
        if (const std::optional<bool> written = overwrite_integers(*existing, kept))
            return *written;
        if (json::equal(*existing, kept))
            return false;
    }
    if (whole)
        state_.target_beam_values.set(fx_id, raw, memo.beam_target);
    else
        state_.target_beam_values.set(fx_id, std::move(read), memo.beam_target);
    return true;
}

void TrackerDrive::_refresh_visible_intensity_preview()
{
    const auto shown = ports_.fixture_info_panel->shown_fixture_id();
    if (!shown)
        return;
    const json::Value* intensity = control_attr(*shown, "intensity");
    if (!intensity || !intensity->is_object())
        return;
    double value = 0.0;
    if (auto it = intensity->find("value"); it != intensity->end()) {
        const auto v = loose::to_float(*it);
        if (!v)
            return;
        value = *v;
    }
    const double* att = state_.mask_attenuation.find(*shown);
    const double a = clamp_nan_high(att ? *att : 0.0, 0.0, 1.0);
    const double visual = std::trunc(value * (1.0 - a));
    if (!std::isfinite(visual))
        return;
    ports_.fixture_info_panel->set_attr_visual_value("intensity", static_cast<std::int64_t>(visual));
}

}  // namespace bl::home
