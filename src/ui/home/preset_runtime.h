#pragma once

// The presets of the home view: the records of the tracking section's "presets" list (unique stable
// ids, names, numbers that follow the preset list panel), their upkeep as the panel edits the list,
// and storing, overwriting and recalling the fixture-to-tracker assignments they hold.
//
// The records stay in the one tracking section (it is exported and announced whole), so the
// runtime keeps no copy of them: it reaches the section through its page port. Everything runs on
// the GUI thread; the entry points let the neighbours' errors through, and the page's slots wrap
// each call in log::guarded.

#include "core/json_text.h"
#include "ui/home/preset_runtime_ports.h"

#include <string>

namespace bl::home {

class PresetRuntime {
public:
    explicit PresetRuntime(PresetRuntimePorts ports);
    PresetRuntime(const PresetRuntime&) = delete;
    PresetRuntime& operator=(const PresetRuntime&) = delete;

    // A random UUID in its 36-character text form.
    static std::string new_preset_id();
    // In place: every preset map gets a unique, trimmed id; true when any id was written.
    static bool ensure_preset_ids(json::Value& presets);

    // The stored record itself (trimmed id, null and blank find nothing), or none.
    json::Value* find_by_id(const json::Value& preset_id);
    // Ids given to the stored records where they lack one (or share one); true when any was written.
    bool ensure_stored_ids();
    // Puts the records in the order of the ids (unknown and repeated ids skipped, records not named
    // kept after them); refused, changing nothing, when that would lose a record.
    bool reorder_by_ids(const json::Value& preset_ids);
    // Every record with a name takes the number the panel gives that name (else keeps its own, an
    // unreadable one reading as 0); records get ids where they lack them.
    void sync_numbers_from_panel();
    // Every mapping entry naming tracker `from` names `to` instead; `to` empty: those entries go.
    void retarget_tracker(const std::string& from, const std::string& to);

    // --- the panel's edits (names are trimmed)
    void on_renamed(const std::string& old_name, const std::string& new_name);
    void on_deleted(const std::string& name);
    void on_numbers_changed(const json::Value& numbers);
    void on_order_changed(const json::Value& preset_ids);
    void on_snapshot_requested(const std::string& name);
    void on_applied(const std::string& name);
    void on_update_requested(const std::string& name);

    // Recalls the record's mapping; false (doing nothing) when the record is no map.
    bool apply_record(const json::Value& preset);

private:
    json::Value& tracking() { return ports_.page->tracking(); }
    std::string fresh_id() const { return ports_.new_id ? ports_.new_id() : new_preset_id(); }

    PresetRuntimePorts ports_;
};

// Every value whose text form is `from` becomes `to` (to empty: the entry goes); other entries are
// kept as they are. An assignments map or a preset mapping; no map gives an empty map.
json::Value retarget_mapping(const json::Value& mapping, const std::string& from, const std::string& to);

}  // namespace bl::home
