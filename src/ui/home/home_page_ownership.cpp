// HomePage: who owns each patched fixture's output (the tracker drive, nobody, or a calibration
// session), and the hand-off fades the engine runs when fixtures leave or rejoin tracking.

#include "ui/home/home_page.h"

#include "core/sections.h"
#include "ui/home/drive/tracker_drive_state.h"

#include <set>

namespace bl::home {

namespace {

json::Value ownership_json(const OrderedMap<std::string, std::string>& map)
{
    json::Value out = json::Value::object();
    for (const auto& [id, s] : map)
        out[id] = s;
    return out;
}

}  // namespace

void HomePage::_rebuild_fixture_ownership()
{
    auto& state = _drive->state();
    std::set<std::string> tracked;
    const json::Value& assignments = tracking()[sections::ASSIGNMENTS];
    if (assignments.is_object())
        for (auto it = assignments.begin(); it != assignments.end(); ++it)
            tracked.insert(it.key());

    OrderedMap<std::string, std::string> next;
    // Read in place: the patch holds a record per fixture, too many to copy for a pass over their ids.
    const auto patched = _patch_section.is_object() ? _patch_section.find(sections::FIXTURES) : _patch_section.end();
    if (patched != _patch_section.end() && patched->is_array())
        for (const auto& f : *patched) {
            if (!f.is_object())
                continue;
            std::string id = sections::fixture_id(f);
            if (id.empty() || next.find(id))
                continue;
            next.set(id, tracked.count(id) ? OWNERSHIP_TRACKED : OWNERSHIP_IDLE);
        }

    if (_dmx_engine) {
        const double crossfade = DriveSettings::from_json(tracking_settings->get_global_settings()).crossfade_time;
        const auto& before = state.fixture_ownership;
        if (crossfade > 0.0)
            for (const auto& [id, now] : next) {
                const std::string* was = before.find(id);
                if (was && *was == OWNERSHIP_TRACKED && now == OWNERSHIP_IDLE)
                    _dmx_engine->release_fixture(id, crossfade);
            }
        for (const auto& [id, now] : next) {
            const std::string* was = before.find(id);
            if (was && *was == OWNERSHIP_IDLE && now == OWNERSHIP_TRACKED)
                _dmx_engine->cancel_fade(id);
        }
    }

    // A session still aiming a fixture by hand keeps it: otherwise an assignment change mid-session
    // would hand the fixture back to its tracker under the operator's hands.
    for (const std::string* fx : {&_calibration->position_session_fixture(), &_calibration->beam_session_fixture()})
        if (!fx->empty())
            next.set(*fx, OWNERSHIP_MANUAL_CALIBRATION);

    state.fixture_ownership = std::move(next);
    emit fixture_ownership_changed(ownership_json(state.fixture_ownership));
}

void HomePage::_override_single_fixture_ownership(const std::string& fx_id, const std::string& state)
{
    auto next = _drive->state().fixture_ownership;
    next.set(fx_id, state);
    _drive->state().fixture_ownership = std::move(next);
    emit fixture_ownership_changed(ownership_json(_drive->state().fixture_ownership));
}

}  // namespace bl::home
