// DmxEngine: fixture controls, ownership, mask attenuation, show mode, release and hand-off fades.

#include "dmx/engine/dmx_engine.h"

#include "core/keyed_hash.h"
#include "core/loose.h"
#include "dmx/engine/dmx_engine_internal.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace bl::dmx {

namespace {

// The local universes of the fixtures named (id_of each item): only theirs can have changed.
template <typename Items, typename IdOf>
engine::UniverseSet universes_of(const std::unordered_map<std::string, std::int64_t, KeyedHash>& fixture_universes,
                                 const Items& items, IdOf id_of)
{
    // Fixtures sharing a universe add it once, and an id without a universe adds nothing: three
    // fixtures on 1, 1 and 4 give {1, 4}.
    engine::UniverseSet touched;
    for (const auto& item : items)
        if (const auto it = fixture_universes.find(id_of(item)); it != fixture_universes.end())
            touched.insert(it->second);
    return touched;
}

}  // namespace

void DmxEngine::set_fixture_controls(const json::Value& fc)
{
    _builder.set_fixture_controls(fc);
    // Runs on every tracker move and smoothing tick: the universe set is made only when merge needs it.
    if (_is_merge_mode())
        _mark_merge_dirty_universes(_fixture_local_universes_from_controls());
}

void DmxEngine::update_fixture_controls(const json::Value& fc, const std::vector<std::string>& fixture_ids)
{
    // The builder takes the change before any universe is marked, so the flush that the marking
    // leads to builds from the new controls.
    _builder.update_fixture_controls(fc, fixture_ids);
    if (_is_merge_mode())
        _mark_merge_dirty_universes(universes_of(_builder.fixture_universes(), fixture_ids,
                                                 [](const std::string& id) -> const std::string& { return id; }));
}

void DmxEngine::update_pan_tilt(const json::Value& fc, const std::vector<engine::FrameBuilder::PanTiltWrite>& writes)
{
    // Each write's fixture_id is a pointer that is dereferenced below in merge mode, so it must
    // point at a live string during this call.
    _builder.update_pan_tilt(fc, writes);
    if (_is_merge_mode())
        _mark_merge_dirty_universes(universes_of(_builder.fixture_universes(), writes,
                                                 [](const auto& w) -> const std::string& { return *w.fixture_id; }));
}

void DmxEngine::set_fixture_ownership(const json::Value& ownership)
{
    // The whole map is replaced and nothing says which fixtures differ, so every universe found
    // from the controls is marked.
    _builder.set_fixture_ownership(ownership);
    _mark_merge_dirty_universes(_fixture_local_universes_from_controls());
}

void DmxEngine::set_mask_attenuation(const json::Value& attenuation)
{
    _builder.set_mask_attenuation(attenuation);
    _mark_merge_dirty_universes(_fixture_local_universes_from_controls());
}

void DmxEngine::update_mask_attenuation(const json::Value& attenuation,
                                        const std::vector<std::pair<std::string, double>>& changed)
{
    // A false result means the builder could not apply the factors alone; the full map then
    // replaces its own, and set_mask_attenuation does the marking itself.
    if (!_builder.update_mask_attenuation(changed))
        set_mask_attenuation(attenuation);
    else if (_is_merge_mode())
        _mark_merge_dirty_universes(universes_of(_builder.fixture_universes(), changed,
                                                 [](const auto& c) -> const std::string& { return c.first; }));
}

// Starts a fade from the fixture's last output, or ends a running one when there is no time to
// fade in. The builder holds the fade; this method also brings the merge timers in line with it
// and marks the fixture's universe, so that merge rebuilds it.
void DmxEngine::release_fixture(const std::string& fx_id, double duration)
{
    // Written as a negation so that NaN lands here too, along with zero and negative durations:
    // the release is immediate and a fade under way is dropped.
    if (!(duration > 0.0)) {
        _builder.cancel_fade(fx_id);
        _sync_merge_timers();
        _mark_merge_dirty_universes(_fixture_universe_for_id(fx_id));
        return;
    }
    // Taken before the fade starts, as these are the values it starts from. A fixture with no last
    // output has nothing to fade, and the call changes nothing.
    LogicalValues snapshot = _builder.last_output(fx_id);
    if (snapshot.empty())
        return;
    // A fixture on no local universe is never rebuilt in merge mode, so its fade could never end.
    if (_fixture_universe_for_id(fx_id).empty())
        return;
    // A start time and a length in seconds: a release at 100.0 with duration 2.0 runs until 102.0
    // on the monotonic clock.
    _builder.start_fade(fx_id, engine::FadeRecord{std::move(snapshot), engine::monotonic_now(), duration});
    _sync_merge_timers();
    _mark_merge_dirty_universes(_fixture_universe_for_id(fx_id));
}

DmxEngine::LogicalValues DmxEngine::get_logical_output(const std::string& fx_id)
{
    return _builder.last_output(fx_id);
}

bool DmxEngine::has_active_fade(const std::string& fx_id)
{
    return _builder.fades().count(fx_id) > 0;
}

void DmxEngine::cancel_fade(const std::string& fx_id)
{
    // The fade goes first, since the timers are then synced to the fades that remain; the universe
    // is marked so that merge sends the fixture without it.
    _builder.cancel_fade(fx_id);
    _sync_merge_timers();
    _mark_merge_dirty_universes(_fixture_universe_for_id(fx_id));
}

void DmxEngine::cancel_all_fades()
{
    // Marks all output universes instead of working out which ones had fades.
    _builder.cancel_all_fades();
    _sync_merge_timers();
    _mark_merge_dirty_universes(_output_local_universes);
}

DmxEngine::LogicalValues DmxEngine::get_input_logical(const std::string& fx_id)
{
    // The engine passes itself as the frame source, so the builder can get the console input
    // through get_input_frames.
    return _builder.input_logical(fx_id, _have_receivers(), *this);
}

// Reads the section loosely: a missing or odd value falls back instead of failing. The builder
// gets the new mode before the timers are synced, as the mode bears on which of them should run.
void DmxEngine::set_show_mode(const json::Value& cfg)
{
    const json::Value& enabled = engine::section_value(cfg, "enabled");
    const json::Value& mode = engine::section_value(cfg, "mode");
    const json::Value& allowed = engine::section_value(cfg, "allowed_attrs");
    std::set<std::string> names;
    // Anything but an array leaves the set empty. Names that normalise to nothing are dropped, and
    // duplicates collapse in the set.
    if (allowed.is_array())
        for (const json::Value& a : allowed) {
            std::string n = engine::normal_attr_name(a);
            if (!n.empty())
                names.insert(std::move(n));
        }
    // Tells an absent mode from one that is present but odd: only a missing key, or a section that
    // is not an object, gives "standalone"; any other value is passed on in its text form.
    const bool has_mode = cfg.is_object() && cfg.contains("mode");
    _builder.set_show_mode(loose::truthy(enabled), has_mode ? loose::text_form(mode) : "standalone", std::move(names));
    _sync_output_timers();
    _mark_merge_dirty_universes(_output_local_universes);
}

void DmxEngine::set_release_control(bool enabled)
{
    // The switch is not tied to one fixture, so every output universe is marked for a rebuild.
    _builder.set_release_control(enabled);
    _mark_merge_dirty_universes(_output_local_universes);
}

engine::UniverseSet DmxEngine::_local_universes_with_active_fades()
{
    // A fade whose fixture has no entry in the universe map is skipped, and several fades on one
    // universe give it once.
    engine::UniverseSet out;
    const auto& map = _builder.fixture_universes();
    for (const auto& [id, fade] : _builder.fades())
        if (const auto it = map.find(id); it != map.end())
            out.insert(it->second);
    return out;
}

}  // namespace bl::dmx
