#pragma once

// The frame builder: from the patch, the catalog and the per-fixture state (controls, ownership,
// mask attenuation, show mode, release, hand-off fades) it computes one 512-slot frame per local
// universe. State arrives as JSON maps at intake and is bound to the resolved fixtures there, so a
// build walks arrays only. Main thread only.

#include "core/json_text.h"
#include "dmx/engine/engine_types.h"
#include "dmx/engine/fades.h"
#include "dmx/engine/fixture_resolution.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace bl::dmx::engine {

// Where console input comes from: the latest input frame per local universe.
class InputFrameSource {
public:
    virtual ~InputFrameSource() = default;
    virtual LocalFrames get_input_frames() = 0;
};

using LogicalValues = std::map<std::string, std::int64_t>;

class FrameBuilder {
public:
    FrameBuilder();

    // Intake. Each replaces its part of the state and re-binds what depends on it.
    void set_patch(const json::Value& patch);
    void set_catalog(TypedCatalog catalog);
    void set_fixture_controls(const json::Value& controls);
    void set_fixture_ownership(const json::Value& ownership);
    void set_mask_attenuation(const json::Value& attenuation);
    void set_show_mode(bool enabled, std::string operating_mode, std::set<std::string> allowed);
    void set_release_control(bool enabled) { release_control_ = enabled; }

    // One build; `have_receivers` tells whether input receivers run (merging needs them).
    LocalFrames build(const TargetUniverses& targets, bool have_receivers, InputFrameSource& input, double now);

    // Fades (keyed by fixture id text).
    FadeBook& fades() { return fades_; }
    const FadeBook& fades() const { return fades_; }

    LogicalValues last_output(const std::string& fx_id);
    LogicalValues input_logical(const std::string& fx_id, bool have_receivers, InputFrameSource& input) const;

    // Fixture id -> local universe of every patched fixture (rows with an empty id left out).
    const std::unordered_map<std::string, std::int64_t>& fixture_universes() const { return fixture_universes_; }
    const std::vector<PatchRow>& rows() const { return rows_; }
    // Local universes of the patched fixtures that the controls map names.
    const UniverseSet& controlled_universes() const { return controlled_universes_; }
    bool patch_empty() const { return patch_empty_; }
    // Forgets the once-only warnings of missing types and modes.
    void clear_warnings() { warned_.clear(); }
    bool show_mode_enabled() const { return show_mode_; }
    const std::string& operating_mode() const { return operating_mode_; }
    const std::set<std::string>& allowed_attrs() const { return allowed_; }
    bool release_control() const { return release_control_; }
    std::size_t fixture_count() const { return resolved_.size(); }

private:
    // The controls map as last given, in its own order, with each attribute bound once to the mode
    // slots it drives. A map of the same shape (the usual tracking update) is applied by walking it
    // in step with this, touching only the values that changed.
    struct ControlAttr {
        std::string name;
        std::int64_t raw = 0;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> targets;  // (binding, mode attribute)
    };
    struct ControlFixture {
        std::string id;
        bool has_attrs = false;
        std::vector<ControlAttr> attrs;
    };
    struct Binding {
        bool driven = false;          // ownership other than "idle"
        double attenuation = 0.0;     // applied to "intensity" when above 0
        std::vector<std::int64_t> values;  // per mode attribute, clamped, 0 when not controlled
        std::vector<char> allowed;         // per mode attribute: in the show-mode allow-list
        std::vector<std::int64_t> last;    // per mode attribute: last emitted logical value
        std::vector<char> last_set;
        bool last_dirty = false;
    };

    void rebind_all();
    void rebind_values();
    // Applies a map of the remembered shape in place; false (some values perhaps applied) otherwise.
    bool update_controls_in_place(const json::Value& controls);
    void apply_control(const ControlAttr& a);
    void rebind_driven();
    void rebind_attenuation();
    void rebind_allowed();
    // Writes what the builds recorded into last_output_.
    void commit_last_output();
    void warn_unresolved(const ResolvedFixture& f);

    std::vector<PatchRow> rows_;
    bool patch_empty_ = true;
    TypedCatalog catalog_;
    std::vector<ResolvedFixture> resolved_;
    std::vector<Binding> bindings_;
    std::unordered_map<std::string, std::int64_t> fixture_universes_;

    std::vector<ControlFixture> controls_;
    UniverseSet controlled_universes_;
    std::unordered_map<std::string, bool> driven_;        // fixture id -> not idle
    std::unordered_map<std::string, double> attenuation_;
    bool show_mode_ = false;
    std::string operating_mode_ = "standalone";
    std::set<std::string> allowed_;
    bool release_control_ = false;

    FadeBook fades_;
    std::unordered_map<std::string, LogicalValues> last_output_;
    std::unordered_set<std::string> warned_;
};

// A control value as an integer: integers as they are, fractions cut toward zero, integer text read;
// values that are not numbers and NaN give 0, numbers beyond the integer range saturate.
std::int64_t control_raw_value(const json::Value& v);

}  // namespace bl::dmx::engine
