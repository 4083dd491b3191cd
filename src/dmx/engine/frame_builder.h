#pragma once

// The frame builder: from the patch, the catalog and the per-fixture state (controls, ownership,
// mask attenuation, show mode, release, hand-off fades) it computes one 512-slot frame per local
// universe. State arrives as JSON maps at intake on the main thread and is bound to the resolved
// fixtures there; each intake then publishes an immutable snapshot of what a build reads
// (BuildInputs). A build walks arrays of one snapshot only, so the output thread builds while the
// main thread takes in the next change. What builds leave behind (the last logical values, the fades
// they ended) waits under a lock until the main thread takes it in.
//
// A change made of several intakes (a show's open: catalog, controls, patch, attenuation, ...) is
// one operation: while one is open the intakes publish nothing, and the end of the outermost
// publishes everything they changed at once, so a build sees the state from before it or after it,
// never a mix. The main thread's own reads (fixture_universes, fades, last_output, input_logical)
// see every intake at once, operation or not.

#include "core/json_text.h"
#include "core/keyed_hash.h"
#include "dmx/engine/engine_types.h"
#include "dmx/engine/fades.h"
#include "dmx/engine/fixture_resolution.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace bl::dmx::engine {

// Where console input comes from: the latest input frame per local universe.
class InputFrameSource {
public:
    virtual ~InputFrameSource() = default;
    virtual LocalFrames get_input_frames() = 0;
};

using LogicalValues = std::map<std::string, std::int64_t>;

// The patch resolved against one catalog, fixed once made. The attributes of every resolved fixture
// sit one after another in flat arrays: fixture i owns the slots first[i] .. first[i + 1] - 1.
struct PatchLayout {
    std::vector<PatchRow> rows;
    std::shared_ptr<const TypedCatalog> catalog;
    std::vector<ResolvedFixture> resolved;  // points into rows and *catalog
    std::vector<std::uint32_t> first;       // resolved.size() + 1 entries
    std::unordered_set<std::string, KeyedHash> ids;  // the fixture id of every row
    // Once-only warnings of this configuration: fixture i's key index (-1: nothing to warn), one flag
    // per key, set by the first build that reaches a fixture with that key. A key is a row left out
    // (its type, or type and mode) or a mode whose offsets lie outside 1..512.
    std::vector<std::int32_t> warn_key;
    std::unique_ptr<std::atomic<bool>[]> warned;
    std::size_t warn_keys = 0;

    std::size_t slot_count() const { return first.back(); }
};

// Per fixture: whether show mode emits it and how much its intensity is taken down.
struct FixtureGate {
    bool driven = false;       // ownership other than "idle"
    double attenuation = 0.0;  // applied to "intensity" when above 0
};

// Everything one build reads, as the main thread last published it. Never changed once published.
struct BuildInputs {
    std::shared_ptr<const PatchLayout> layout;
    std::shared_ptr<const std::vector<std::int64_t>> values;  // per slot: control value, clamped (0 when none)
    std::shared_ptr<const std::vector<char>> allowed;         // per slot: in the show-mode allow-list
    std::shared_ptr<const std::vector<FixtureGate>> gates;    // per resolved fixture
    std::shared_ptr<const FadeBook> fades;
    bool patch_empty = true;
    bool show_mode = false;
    bool merge_mode = false;  // the operating mode is "merge"
    bool release_control = false;

    bool merging() const { return show_mode && merge_mode; }
};

class FrameBuilder {
public:
    FrameBuilder();

    // Intake, main thread. Each replaces its part of the state, re-binds what depends on it and
    // publishes the new inputs.
    void set_patch(const json::Value& patch);
    void set_catalog(TypedCatalog catalog);
    void set_fixture_controls(const json::Value& controls);
    // Only the fixtures named changed since the controls last taken in; `controls` is the whole map
    // as it now stands. Each named fixture takes its entry from it (one the map no longer holds loses
    // its entry); every other fixture keeps what it had. Costs what the named fixtures cost, not the map.
    void update_fixture_controls(const json::Value& controls, const std::vector<std::string>& fixture_ids);
    // The same for fixtures whose entries differ from what was last taken in only in their pan and
    // tilt values, which come with them: `at` is the place of the entry in the caller's map, where
    // ours sits while the two keep step. A fixture held without both attributes takes its entry
    // from `controls`. A move then reads no entry of the map.
    // `others`: attributes whose values changed with them, name and value (none: only pan and tilt).
    // A fixture held without one of them takes its entry from `controls` too.
    struct PanTiltWrite {
        std::size_t at = 0;
        const std::string* fixture_id = nullptr;
        std::int64_t pan = 0;
        std::int64_t tilt = 0;
        const std::vector<std::pair<std::string, std::int64_t>>* others = nullptr;
    };
    void update_pan_tilt(const json::Value& controls, const std::vector<PanTiltWrite>& writes);
    void set_fixture_ownership(const json::Value& ownership);
    void set_mask_attenuation(const json::Value& attenuation);
    // Only the factors in `changed` (fixture id, factor) differ from those held: each is taken in
    // place, with its fixture's gates. False, with nothing taken, when one names a fixture not held.
    bool update_mask_attenuation(const std::vector<std::pair<std::string, double>>& changed);
    void set_show_mode(bool enabled, std::string operating_mode, std::set<std::string> allowed);
    void set_release_control(bool enabled);

    // Operations, main thread; they nest. Until the outermost ends, intake publishes nothing; its end
    // publishes what the intakes inside changed, in one snapshot (nothing when they changed nothing).
    void begin_operation() { ++operation_depth_; }
    void end_operation();
    // Called on the main thread after each publication (none: nothing).
    void set_publication_hook(std::function<void()> hook) { publication_hook_ = std::move(hook); }

    // Fades (keyed by fixture id text), main thread.
    void start_fade(const std::string& fx_id, FadeRecord fade);
    void cancel_fade(const std::string& fx_id);
    void cancel_all_fades();
    // Drops the fades of fixtures that live on no local universe (merge would never end them).
    void drop_unplaced_fades();
    // The running fades, the ones that builds ended taken out.
    const FadeBook& fades();

    // The inputs as last published; any thread. Inside an operation: those from before it.
    std::shared_ptr<const BuildInputs> inputs() const;
    // How many times inputs were published, raised just after each; any thread, without a lock, for a
    // thread that asks often whether anything changed.
    std::uint64_t publications() const { return publications_.load(std::memory_order_acquire); }
    // One build from `inputs`, on any thread; `have_receivers` tells whether input receivers run
    // (merging needs them). What it records waits for the main thread.
    LocalFrames build_from(const BuildInputs& inputs, const TargetUniverses& targets, bool have_receivers,
                           InputFrameSource& input, double now);
    // One build from the published inputs on the main thread, whose results are taken in at once.
    LocalFrames build(const TargetUniverses& targets, bool have_receivers, InputFrameSource& input, double now);

    LogicalValues last_output(const std::string& fx_id);
    LogicalValues input_logical(const std::string& fx_id, bool have_receivers, InputFrameSource& input) const;

    // Fixture id -> local universe of every patched fixture (rows with an empty id left out).
    const std::unordered_map<std::string, std::int64_t, KeyedHash>& fixture_universes() const
    {
        return fixture_universes_;
    }
    // Local universes of the patched fixtures that the controls map names.
    const UniverseSet& controlled_universes() const { return controlled_universes_; }
    // Forgets the once-only warnings of missing types and modes and of offsets outside 1..512.
    void clear_warnings();
    bool show_mode_enabled() const { return show_mode_; }
    const std::string& operating_mode() const { return operating_mode_; }

private:
    // The controls map as last given, in its own order, with each attribute bound once to the slots
    // it drives. A map of the same shape (the usual tracking update) is applied by walking it in step
    // with this, touching only the values that changed.
    struct ControlAttr {
        std::string name;
        std::int64_t raw = 0;
        std::vector<std::pair<std::uint32_t, std::int64_t>> targets;  // (slot, the attribute's max value)
    };
    struct ControlFixture {
        std::string id;
        bool has_attrs = false;
        std::vector<ControlAttr> attrs;
    };
    // What builds leave for the main thread; shared by every thread that builds.
    struct Record {
        struct Last {
            std::shared_ptr<const PatchLayout> layout;
            std::vector<std::int64_t> value;  // per slot: last emitted logical value
            std::vector<char> set;            // per slot: emitted since the main thread took it in
        };
        std::mutex mutex;
        std::vector<Last> last;  // guarded by mutex; one per layout built with, oldest first
        // Fades that a build found over, as (fixture id, start time); guarded by mutex. The build that
        // finds a fade over emits nothing for that fixture; later builds still holding the fade in
        // their inputs build the fixture as if it had none. Dropped once the inputs hold it no more.
        std::vector<std::pair<std::string, double>> ended;
    };
    enum Part : unsigned { LAYOUT = 1, VALUES = 2, ALLOWED = 4, GATES = 8, FADES = 16, FLAGS = 32, ALL = 63 };

    // Resolves the layout's rows against the catalog and makes it the current layout.
    void rebind_all(std::shared_ptr<PatchLayout> layout);
    void rebind_values();
    // update_fixture_controls without publishing; true when a value changed.
    bool take_entries(const json::Value& controls, const std::vector<std::string>& fixture_ids);
    // Applies a map of the remembered shape in place; false (some values perhaps applied) otherwise.
    bool update_controls_in_place(const json::Value& controls, bool& changed);
    // The same for one fixture's entry.
    bool update_fixture_in_place(ControlFixture& f, const json::Value& entry, bool& changed);
    // A fixture's entry as kept here, its attributes not yet bound.
    static ControlFixture read_fixture(const std::string& id, const json::Value& entry);
    // Binds the fixture's attributes to the slots of its patch rows and applies them.
    void bind_fixture(ControlFixture& f);
    // Puts the slots the fixture drives back to 0.
    void clear_fixture(const ControlFixture& f);
    void apply_control(const ControlAttr& a);
    // Where each fixture id sits in controls_, made when first needed after controls_ changed shape.
    void index_controls();
    void rebind_gates();
    void rebind_allowed();
    // Publishes `parts` (with those owed since an operation began); inside an operation only notes them.
    void publish(unsigned parts);
    // Drops the retired inputs no build holds any more; one values array of theirs, to fill again.
    std::shared_ptr<std::vector<std::int64_t>> collect_retired();
    // Takes in what builds left: ended fades leave the book, last values go into last_output_.
    void take_in_fades();
    // The same without publishing; true when a fade left the book.
    bool take_ended_fades();
    void commit_last_output();
    // Fixture i's once-only warning: a row left out, or its mode's offsets outside 1..512.
    void warn_once(const PatchLayout& layout, std::size_t i) const;

    std::shared_ptr<const TypedCatalog> catalog_;
    std::shared_ptr<const PatchLayout> layout_;
    bool patch_empty_ = true;
    std::vector<std::int64_t> values_;
    std::vector<char> allowed_flags_;
    std::vector<FixtureGate> gates_;
    std::unordered_map<std::string, std::int64_t, KeyedHash> fixture_universes_;

    std::vector<ControlFixture> controls_;
    std::unordered_map<std::string, std::size_t, KeyedHash> control_index_;  // valid while control_index_valid_
    bool control_index_valid_ = false;
    // Of the current layout: fixture id -> its resolved fixtures with a mode; per mode, attribute
    // name -> its indices (made when first needed). Both point into the layout and its catalog.
    std::unordered_map<std::string_view, std::vector<std::uint32_t>, KeyedHash> rows_by_id_;
    std::unordered_map<const CatalogMode*, std::unordered_map<std::string_view, std::vector<std::uint32_t>, KeyedHash>>
        mode_slots_;
    UniverseSet controlled_universes_;
    std::unordered_map<std::string, bool, KeyedHash> driven_;  // fixture id -> not idle
    std::unordered_map<std::string, double, KeyedHash> attenuation_;
    std::vector<double*> attenuation_found_;  // kept for its room
    bool show_mode_ = false;
    std::string operating_mode_ = "standalone";
    std::set<std::string> allowed_;
    bool release_control_ = false;

    FadeBook fades_;
    std::unordered_map<std::string, LogicalValues, KeyedHash> last_output_;

    mutable std::mutex inputs_lock_;
    std::shared_ptr<const BuildInputs> inputs_;  // guarded by inputs_lock_
    std::atomic<std::uint64_t> publications_{0};
    std::vector<std::shared_ptr<const BuildInputs>> retired_;  // replaced inputs, main thread only
    int operation_depth_ = 0;
    unsigned owed_parts_ = 0;  // changed since the inputs were last published
    std::function<void()> publication_hook_;
    Record record_;
};

// A control value as an integer: integers as they are, fractions cut toward zero, integer text read;
// values that are not numbers and NaN give 0, numbers beyond the integer range saturate.
std::int64_t control_raw_value(const json::Value& v);

}  // namespace bl::dmx::engine
