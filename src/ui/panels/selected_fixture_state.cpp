// SelectedFixtureBridge: the state map, its defaults and normalisation, and the value operations of
// QML, the home page and the calibration runtimes.

#include "ui/panels/selected_fixture_bridge.h"

#include "core/log.h"
#include "core/loose.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.home_selected_fixture_bridge"); }

// Marks the bridge's own writes into the rows, during which slider reports are dropped.
class Syncing {
public:
    // The destructor sets the flag to false instead of restoring its earlier value, so guards on
    // one flag must not nest: the inner one's end would let slider reports through while the outer
    // one is still writing.
    explicit Syncing(bool& flag) : flag_(flag) { flag_ = true; }
    ~Syncing() { flag_ = false; }
    Syncing(const Syncing&) = delete;
    Syncing& operator=(const Syncing&) = delete;

private:
    bool& flag_;
};

// Creates the member, or replaces a value of another kind with an empty object. The reference
// points into `map`, so use it before adding further members there, which may move the storage.
json::Value& object_member(json::Value& map, const std::string& key)
{
    json::Value& v = map[key];
    if (!v.is_object())
        v = json::Value::object();
    return v;
}

// Defaults and normalisation of one attribute of a fixture's "attrs" map; true when a default
// value was written. A stored value that cannot be read counts as absent.
bool apply_defaults(json::Value& attrs, const json::Value& attr)
{
    const std::string name = catalog_attr_name(attr);
    if (name.empty())
        return false;
    json::Value& entry = object_member(attrs, name);
    const bool has_fine = attr_has_fine(attr);
    // An attribute with a fine channel is held as one 16-bit value, others as a single byte.
    const std::int64_t max = has_fine ? 65535 : 255;
    bool wrote = false;
    std::optional<std::int64_t> value;
    if (auto it = entry.find("value"); it != entry.end()) {
        value = loose::to_int(*it);
        if (!value)
            logger().debug("Cannot parse stored value %r of attr %r; using its default", *it, name);
    }
    if (!value) {
        value = attr_default_value(attr, has_fine);
        wrote = true;
    }
    // A stored 300 on an attribute without a fine channel becomes 255 here, yet the result stays
    // false because no default was needed.
    entry["value"] = std::clamp<std::int64_t>(*value, 0, max);
    auto inv = entry.find("invert");
    entry["invert"] = inv != entry.end() && loose::truthy(*inv);
    return wrote;
}

}  // namespace

// `before` is null for a fixture that had no entry. Its first entry then counts as a change as
// soon as it holds an attribute, while {"attrs": {}} does not.
bool entry_changed(const json::Value& before, const json::Value& after)
{
    // A new entry without attributes (a type the catalog does not know) tells the page nothing.
    if (before.is_null() && after.is_object() && after.size() == 1 && after.contains("attrs") && after["attrs"].empty())
        return false;
    return !json::equal(before, after);
}

// Finds the shown fixture's entry for `attr` and creates missing levels on the way, so a write has
// somewhere to go; null when no fixture is shown. The pointer reaches into state_map_, so use it
// at once and do not keep it across a change to the map.
json::Value* SelectedFixtureBridge::attr_entry(const std::string& attr)
{
    const std::optional<std::string> key = _fixture_key();
    if (!key || key->empty())
        return nullptr;
    json::Value& attrs = object_member(object_member(state_map_, *key), "attrs");
    json::Value& entry = attrs[attr];
    if (!entry.is_object())
        entry = json::Value{{"value", 0}, {"invert", false}};
    return &entry;
}

// Completes the shown fixture's entry directly in state_map_. It emits nothing and drops the
// result of apply_defaults, so a caller that needs to know about written defaults cannot learn it
// here.
void SelectedFixtureBridge::_ensure_fixture_state(const json::Value& attrs)
{
    const std::optional<std::string> key = _fixture_key();
    if (!key || key->empty())
        return;
    json::Value& stored = object_member(object_member(state_map_, *key), "attrs");
    for (const auto& a : attrs)
        apply_defaults(stored, a);
}

namespace {

// A member list made room for up front: a growing object copies every member it holds each time
// it moves them, which a patch of thousands of fixtures would pay many times over.
void make_room(json::Value& map, std::size_t more)
{
    if (map.is_object())
        map.get_ref<json::Value::object_t&>().reserve(map.size() + more);
}

}  // namespace

// Gives each listed fixture with a known mode a complete entry and leaves entries of unlisted
// fixtures alone. The result and the signal answer different questions: clamping a stored 300 to
// 255 puts the entry into entriesNormalized, but returns false unless a default was written
// somewhere.
bool SelectedFixtureBridge::ensure_all_defaults(const json::Value& fixtures)
{
    // Worked out on a copy and taken whole, so that the page and the panel never see half of it.
    json::Value next = state_map_;
    json::Value changed = json::Value::object();
    bool wrote = false;
    // The attributes of a type and mode, and the entry their defaults make for a fixture that has
    // none yet: the same for every fixture of that type and mode, so made once per load.
    struct ModeDefaults {
        // Empty when the catalog yields no attributes for the mode; its fixtures are then skipped.
        // That outcome is cached too, so the lookup is not repeated for each of them.
        std::optional<json::Value> attrs;
        json::Value fresh;
        bool fresh_wrote = false;
        bool fresh_changed = false;
    };
    std::map<std::pair<std::string, std::string>, ModeDefaults> by_mode;
    if (fixtures.is_array()) {
        make_room(next, fixtures.size());
        make_room(changed, fixtures.size());
        for (const auto& f : fixtures) {
            if (!f.is_object() || !f.contains("fixture_id"))
                continue;
            const std::string key = loose::text_form(f["fixture_id"]);
            if (key.empty())
                continue;
            std::pair<std::string, std::string> mode_key{
                loose::member_text(f, "fixture_type_id", ""),
                f.contains("mode_name") ? loose::text_form(f["mode_name"]) : std::string("Default")};
            auto known = by_mode.find(mode_key);
            if (known == by_mode.end()) {
                ModeDefaults d;
                d.attrs = fixture_mode_attributes(catalog_, f);
                if (d.attrs) {
                    d.fresh = json::Value{{"attrs", json::Value::object()}};
                    json::Value& attrs = d.fresh["attrs"];
                    // apply_defaults stands before the `||` because short-circuiting would
                    // otherwise skip the remaining attributes after the first written default.
                    for (const auto& a : *d.attrs)
                        d.fresh_wrote = apply_defaults(attrs, a) || d.fresh_wrote;
                    d.fresh_changed = entry_changed(json::Value(), d.fresh);
                }
                known = by_mode.emplace(std::move(mode_key), std::move(d)).first;
            }
            const ModeDefaults& mode = known->second;
            if (!mode.attrs)
                continue;
            // The prepared entry can be copied as it is only when nothing is stored yet. A
            // fixture_id listed twice takes the slower path below the second time.
            if (!next.contains(key)) {
                next[key] = mode.fresh;
                wrote = mode.fresh_wrote || wrote;
                if (mode.fresh_changed)
                    changed[key] = mode.fresh;
                continue;
            }
            // A copy is needed because the loop edits the entry in place and the comparison wants
            // its earlier form.
            const json::Value before = next[key];
            json::Value& stored = object_member(object_member(next, key), "attrs");
            for (const auto& a : *mode.attrs)
                wrote = apply_defaults(stored, a) || wrote;
            if (entry_changed(before, next[key]))
                changed[key] = next[key];
        }
    }
    // The new map is in place before the signal, so a slot that reads the state back sees the
    // normalised entries.
    state_map_ = std::move(next);
    if (!changed.empty())
        emit entriesNormalized(changed);
    return wrote;
}

// An attribute's row may be in either model, so both are told. This sets no guard itself; callers
// that write on the bridge's behalf hold a Syncing.
void SelectedFixtureBridge::set_rows_value(const std::string& attr, std::int64_t value)
{
    std_model_->set_value(attr, value);
    extra_model_->set_value(attr, value);
}

void SelectedFixtureBridge::set_rows_synced(const std::string& attr, std::int64_t value)
{
    Syncing guard(syncing_);
    set_rows_value(attr, value);
}

void SelectedFixtureBridge::_store_attr_value(const std::string& attr, std::int64_t value)
{
    if (json::Value* entry = attr_entry(attr))
        (*entry)["value"] = value;
}

// Without a shown fixture there is no entry, and the rows' flags then stay as they are too.
void SelectedFixtureBridge::_store_attr_invert(const std::string& attr, bool checked)
{
    json::Value* entry = attr_entry(attr);
    if (!entry)
        return;
    (*entry)["invert"] = checked;
    std_model_->set_invert(attr, checked);
    extra_model_->set_invert(attr, checked);
}

void SelectedFixtureBridge::onSliderMoved(const QString& attr, int value)
{
    // Without this, a slider echoing a row update would store a value that set_attr_visual_value
    // means only to display.
    if (syncing_)
        return;
    log::guarded(logger(), "onSliderMoved", [&] {
        const std::string name = normalized_attr_name(attr.toStdString());
        set_rows_value(name, value);
        _store_attr_value(name, value);
        emit stateChanged(state_map_);
    });
}

void SelectedFixtureBridge::onInvertToggled(const QString& attr, bool checked)
{
    log::guarded(logger(), "onInvertToggled", [&] {
        const std::string name = normalized_attr_name(attr.toStdString());
        _store_attr_invert(name, checked);
        emit stateChanged(state_map_);
        // Only pan and tilt are reported separately, and only with a fixture shown. stateChanged
        // has gone out before, so listeners already have the new flag.
        const std::string key = _fixture_key().value_or("");
        if (!key.empty() && (name == "pan" || name == "tilt"))
            emit invertToggled(QString::fromStdString(key), QString::fromStdString(name));
    });
}

void SelectedFixtureBridge::onDoubleClickReset(const QString& attr)
{
    log::guarded(logger(), "onDoubleClickReset", [&] {
        const std::string name = normalized_attr_name(attr.toStdString());
        std::optional<AttrRow> row = std_model_->get_row(name);
        if (!row)
            row = extra_model_->get_row(name);
        if (!row)
            return;
        // The row write is guarded and the default stored explicitly, so the reset gives one
        // stateChanged and does not depend on the slider reporting back.
        set_rows_synced(name, row->default_value);
        _store_attr_value(name, row->default_value);
        emit stateChanged(state_map_);
    });
}

void SelectedFixtureBridge::set_attr_value(const std::string& attr, std::int64_t value)
{
    set_attr_values(json::Value{{attr, value}});
}

// Applies a batch and announces it once, after the guard has ended. An unreadable value is skipped
// without stopping the others; an empty or non-object argument changes and emits nothing.
void SelectedFixtureBridge::set_attr_values(const json::Value& values)
{
    if (!values.is_object() || values.empty())
        return;
    {
        Syncing guard(syncing_);
        for (const auto& [raw_name, raw_value] : values.items()) {
            const std::string name = normalized_attr_name(raw_name);
            const auto value = loose::to_int(raw_value);
            if (!value) {
                logger().debug("Cannot parse value for attr %r", name);
                continue;
            }
            // Uses the unguarded setter because set_rows_synced would clear the flag after the
            // first attribute and leave the rest of the batch unprotected.
            set_rows_value(name, *value);
            _store_attr_value(name, *value);
        }
    }
    emit stateChanged(state_map_);
}

// Shows and stores the value but emits no stateChanged, unlike set_attr_value; a caller whose
// listeners must know has to tell them itself.
void SelectedFixtureBridge::update_attr_display(const std::string& attr, std::int64_t value)
{
    const std::string name = normalized_attr_name(attr);
    set_rows_synced(name, value);
    _store_attr_value(name, value);
}

// Moves the rows only. The state map keeps its value, so get_attr_value still returns the stored
// one.
void SelectedFixtureBridge::set_attr_visual_value(const std::string& attr, std::int64_t value)
{
    set_rows_synced(normalized_attr_name(attr), value);
}

// Follows key, "attrs", attribute name and "value" through the map and gives up at the first
// missing level. Unlike attr_entry it creates nothing, and it returns the stored JSON value
// without converting it.
std::optional<json::Value> SelectedFixtureBridge::get_attr_value(const std::string& attr) const
{
    const std::optional<std::string> key = _fixture_key();
    if (!key || key->empty())
        return std::nullopt;
    const json::Value* v = &state_map_;
    for (const std::string& step : {*key, std::string("attrs"), normalized_attr_name(attr), std::string("value")}) {
        if (!v->is_object())
            return std::nullopt;
        auto it = v->find(step);
        if (it == v->end())
            return std::nullopt;
        v = &*it;
    }
    return *v;
}

// Replaces the whole map, with an empty object for any other kind of value. Nothing is emitted,
// normalised or written to the rows here.
void SelectedFixtureBridge::set_state_map(const json::Value& state_map)
{
    state_map_ = state_map.is_object() ? state_map : json::Value::object();
}

}  // namespace bl
