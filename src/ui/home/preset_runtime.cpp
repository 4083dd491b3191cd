// The preset runtime: upkeep of the records in the tracking section's "presets" list as the preset
// list panel edits it, and snapshot, overwrite and recall of the assignments they hold.

#include "ui/home/preset_runtime.h"

#include "core/loose.h"
#include "core/sections.h"

#include <QUuid>

#include <map>
#include <set>

namespace bl::home {

namespace {

std::string trimmed_text(const json::Value& v) { return loose::strip_copy(loose::text_form(v)); }

// The record's id as its trimmed text form, whatever it holds: the rule lookups go by.
std::string stored_id(const json::Value& p)
{
    return loose::strip_copy(loose::member_text(p, sections::PRESET_ID, ""));
}

}  // namespace

PresetRuntime::PresetRuntime(PresetRuntimePorts ports) : ports_(std::move(ports)) {}

// ---------------------------------------------------------------- records

std::string PresetRuntime::new_preset_id() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// Gives every object in the list a non-empty id of its own. The first record with an id keeps it,
// later ones with the same id get a new one: ids "a", "a" and none end as "a" and two fresh ids.
// The result tells whether anything was written, so callers can skip storing an unchanged list.
bool PresetRuntime::ensure_preset_ids(json::Value& presets)
{
    bool wrote = false;
    if (!presets.is_array())
        return false;
    std::set<std::string> used;
    for (auto& p : presets) {
        if (!p.is_object())
            continue;
        std::string id = sections::preset_id(p);
        if (!id.empty() && !used.count(id)) {
            // Trimmed once here, so every later lookup by id sees the same text.
            json::Value& stored = p[sections::PRESET_ID];
            if (!stored.is_string() || stored.get_ref<const std::string&>() != id) {
                stored = id;
                wrote = true;
            }
            used.insert(id);
            continue;
        }
        do
            id = new_preset_id();
        while (used.count(id));
        p[sections::PRESET_ID] = id;
        used.insert(id);
        wrote = true;
    }
    return wrote;
}

// Null and blank ids find nothing. The pointer leads into the stored list, so it must not be kept
// across a call that replaces that list, such as sync_numbers_from_panel or reorder_by_ids.
json::Value* PresetRuntime::find_by_id(const json::Value& preset_id)
{
    const std::string id = preset_id.is_null() ? std::string() : trimmed_text(preset_id);
    json::Value* presets = sections::preset_list(tracking());
    if (id.empty() || !presets)
        return nullptr;
    for (auto& p : *presets)
        if (p.is_object() && stored_id(p) == id)
            return &p;
    return nullptr;
}

// Runs ensure_preset_ids on a copy holding just the objects, and leaves the section untouched when
// no id had to change.
bool PresetRuntime::ensure_stored_ids()
{
    json::Value* presets = sections::preset_list(tracking());
    if (!presets)
        return false;
    json::Value maps = json::Value::array();
    for (const auto& p : *presets)
        if (p.is_object())
            maps.push_back(p);
    if (!ensure_preset_ids(maps))
        return false;
    // Walks the list in the order the copy was made, so i stays in step: in [r1, 5, r2] the
    // records take copies 0 and 1, and the 5 keeps its place.
    std::size_t i = 0;
    for (auto& p : *presets)
        if (p.is_object())
            p = maps[i++];
    return true;
}

// Numbers a copy of the list and then replaces the stored one, creating an empty list if there was
// none. The panel reports numbers by preset name, so it must have been given the current names
// before this runs. Publishing is left to the caller.
void PresetRuntime::sync_numbers_from_panel()
{
    json::Value& t = tracking();
    const json::Value* stored = sections::preset_list(t);
    json::Value presets = stored ? *stored : json::Value::array();
    ensure_preset_ids(presets);
    const json::Value numbers = ports_.presets_panel->get_numbers();
    for (auto& p : presets) {
        if (!p.is_object())
            continue;
        const std::string name = sections::preset_name(p);
        if (loose::strip(name).empty())
            continue;
        // A stored number that cannot be read counts as none, so one bad record cannot stop renumbering.
        std::int64_t n = loose::member_int(p, sections::PRESET_NUMBER, 0);
        // The panel's number wins over the stored one. With 3 stored, a panel entry of 1 gives 1,
        // no entry leaves 3, and an unreadable entry gives 0.
        if (numbers.is_object()) {
            auto it = numbers.find(name);
            if (it != numbers.end())
                n = loose::to_int_or(*it, 0);
        }
        p[sections::PRESET_NUMBER] = n;
    }
    t[sections::PRESETS] = std::move(presets);
}

// Places the requested ids first and the remaining records after them in their present order: a,
// b, c with the request [c, a] becomes c, a, b. Unknown and repeated ids in the request are
// ignored. The list is replaced whole or not at all.
bool PresetRuntime::reorder_by_ids(const json::Value& preset_ids)
{
    json::Value& t = tracking();
    if (!t.contains(sections::PRESETS))
        t[sections::PRESETS] = json::Value::array();
    const json::Value& presets = t[sections::PRESETS];
    if (!presets.is_array())
        return false;
    // Holds pointers into the stored list, which stay valid because the records are copied into
    // result and the list is not replaced until the end.
    std::map<std::string, const json::Value*> index;
    std::size_t maps = 0;
    for (const auto& p : presets) {
        if (!p.is_object())
            continue;
        ++maps;
        const std::string id = stored_id(p);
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
        const std::string id = stored_id(p);
        if (id.empty() || placed.count(id))
            continue;
        placed.insert(id);
        result.push_back(p);
    }
    // A record without an id, or a second one with the same id, never reaches result, so the
    // counts differ and the reorder is refused instead of losing it. Two records that share one id
    // give 1 against 2. Entries that are not objects are not counted and do not survive a
    // successful reorder.
    if (result.size() != maps)
        return false;
    t[sections::PRESETS] = std::move(result);
    return true;
}

// Builds a new map and leaves the input alone. For {f1: A, f2: B}, going from A to C gives {f1: C,
// f2: B}, and going from A to an empty name gives {f2: B}. Values are compared in text form, and a
// mapping that is no object yields an empty one.
json::Value retarget_mapping(const json::Value& mapping, const std::string& from, const std::string& to)
{
    json::Value out = json::Value::object();
    if (!mapping.is_object())
        return out;
    for (auto it = mapping.begin(); it != mapping.end(); ++it) {
        if (loose::text_form(it.value()) != from)
            out[it.key()] = it.value();
        else if (!to.empty())
            out[it.key()] = to;
    }
    return out;
}

// Edits the mappings inside the stored records without publishing; the home page's rename and
// delete handlers emit the section after calling it. A record whose mapping is missing or no
// object is passed over.
void PresetRuntime::retarget_tracker(const std::string& from, const std::string& to)
{
    json::Value& t = tracking();
    if (!t.contains(sections::PRESETS))
        return;
    json::Value& presets = t[sections::PRESETS];
    if (!presets.is_array())
        return;
    for (auto& p : presets) {
        if (!p.is_object())
            continue;
        auto m = p.find(sections::PRESET_MAPPING);
        if (m != p.end() && m->is_object())
            *m = retarget_mapping(*m, from, to);
    }
}

// ---------------------------------------------------------------- the panel's edits

void PresetRuntime::on_renamed(const std::string& old_raw, const std::string& new_raw)
{
    const std::string old_name = loose::strip_copy(old_raw);
    const std::string new_name = loose::strip_copy(new_raw);
    if (old_name.empty() || new_name.empty() || old_name == new_name)
        return;
    json::Value& t = tracking();
    if (!t.contains(sections::PRESETS))
        t[sections::PRESETS] = json::Value::array();
    json::Value& presets = t[sections::PRESETS];
    if (!presets.is_array())
        return;
    // Names clash when their keys are equal, not just their text. The whole list is checked before
    // anything is written, so a refused rename changes nothing.
    const std::string old_key = sections::name_key(old_name);
    const std::string new_key = sections::name_key(new_name);
    for (const auto& p : presets) {
        if (!p.is_object() || !p.contains(sections::PRESET_NAME))
            continue;
        const std::string key = sections::name_key(sections::preset_name(p));
        // A key equal to the old one is let through, so the preset's own record does not block a
        // rename that changes the text but not the key.
        if (!key.empty() && key != old_key && key == new_key) {
            ports_.presets_panel->show_duplicate_preset_warning();
            return;
        }
    }
    for (auto& p : presets)
        if (p.is_object() && sections::preset_name(p) == old_name) {
            p[sections::PRESET_NAME] = new_name;
            break;
        }
    // The panel gets the new name before the numbers are read back; with the old name still in it,
    // the renamed record would not find its number there.
    ports_.presets_panel->set_presets(presets);
    sync_numbers_from_panel();
    ports_.page->publish_tracking();
}

void PresetRuntime::on_deleted(const std::string& raw)
{
    const std::string name = loose::strip_copy(raw);
    json::Value& t = tracking();
    if (!t.contains(sections::PRESETS))
        t[sections::PRESETS] = json::Value::array();
    const json::Value& presets = t[sections::PRESETS];
    if (!presets.is_array())
        return;
    // Drops every record with this name, not just the first, and keeps entries that are not
    // objects. If none matches, the panel is still refreshed and the section published.
    json::Value kept = json::Value::array();
    for (const auto& p : presets)
        if (!p.is_object() || sections::preset_name(p) != name)
            kept.push_back(p);
    t[sections::PRESETS] = std::move(kept);
    ports_.presets_panel->set_presets(t[sections::PRESETS]);
    sync_numbers_from_panel();
    ports_.page->publish_tracking();
}

void PresetRuntime::on_numbers_changed(const json::Value&)
{
    // The argument is not used: the numbers are read from the panel, which must already hold them.
    sync_numbers_from_panel();
    ports_.page->publish_tracking();
}

void PresetRuntime::on_order_changed(const json::Value& preset_ids)
{
    // A refused order ends here, with neither renumbering nor publishing.
    if (!reorder_by_ids(preset_ids))
        return;
    sync_numbers_from_panel();
    ports_.page->publish_tracking();
}

// ---------------------------------------------------------------- snapshot and recall

bool PresetRuntime::apply_record(const json::Value& preset)
{
    if (!preset.is_object())
        return false;
    // A record without a mapping is recalled as an empty one and still counts as applied; only a
    // record that is no object returns false.
    ports_.page->recall_assignments(loose::text_map(preset.value(sections::PRESET_MAPPING, json::Value::object())));
    return true;
}

void PresetRuntime::on_snapshot_requested(const std::string& raw)
{
    const std::string name = loose::strip_copy(raw);
    if (name.empty())
        return;
    json::Value& t = tracking();
    const json::Value* stored = sections::preset_list(t);
    // The new record is added to a copy, so a refused duplicate name leaves the stored list as it
    // was.
    json::Value presets = stored ? *stored : json::Value::array();
    std::set<std::string> used;
    for (const auto& p : presets) {
        if (!p.is_object())
            continue;
        if (sections::name_key(sections::preset_name(p)) == sections::name_key(name)) {
            ports_.presets_panel->show_duplicate_preset_warning();
            return;
        }
        // Collects the ids already taken, which the loop below checks each fresh id against.
        const std::string id = stored_id(p);
        if (!id.empty())
            used.insert(id);
    }
    const json::Value mapping = ports_.plan->assignments();
    std::string id = fresh_id();
    while (used.count(id))
        id = fresh_id();
    json::Value record = json::Value::object();
    record[sections::PRESET_ID] = id;
    record[sections::PRESET_NAME] = name;
    record[sections::PRESET_MAPPING] = mapping;
    // The record goes in without a number; sync_numbers_from_panel adds the panel's number for the
    // name, or 0 if the panel has none. That is why the panel is given the list first.
    presets.push_back(std::move(record));
    t[sections::PRESETS] = std::move(presets);
    ports_.presets_panel->set_presets(t[sections::PRESETS]);
    sync_numbers_from_panel();
    ports_.page->publish_tracking();
}

void PresetRuntime::on_applied(const std::string& raw)
{
    const std::string name = loose::strip_copy(raw);
    const json::Value* presets = sections::preset_list(tracking());
    if (!presets)
        return;
    for (const auto& p : *presets)
        if (p.is_object() && sections::preset_name(p) == name) {
            // The recall changes the section; work from a copy of the record.
            const json::Value record = p;
            apply_record(record);
            return;
        }
}

void PresetRuntime::on_update_requested(const std::string& raw)
{
    const std::string name = loose::strip_copy(raw);
    json::Value* presets = sections::preset_list(tracking());
    // Unlike a snapshot, an overwrite needs an existing record: without a list or a matching name
    // nothing is stored or published.
    if (name.empty() || !presets)
        return;
    const json::Value current = ports_.plan->assignments();
    for (auto& p : *presets)
        if (p.is_object() && sections::preset_name(p) == name) {
            // Replaces just the mapping of the first record with this name. Its id, name and
            // number stay, so the panel needs no new list and no renumbering follows.
            p[sections::PRESET_MAPPING] = loose::text_map(current);
            ports_.page->publish_tracking();
            return;
        }
}

}  // namespace bl::home
