// DmxEngine: the standalone output tick, universe validation and the hand-over to the senders.

#include "dmx/engine/dmx_engine.h"

#include "dmx/engine/dmx_engine_internal.h"

namespace bl::dmx {

using engine_detail::logger;

void DmxEngine::_tick()
{
    if (_sender_groups.empty() || _is_merge_mode())
        return;
    const engine::LocalFrames frames = _build_local_frames();
    _send_local_frames(frames);
    ++_ticks;
    for (auto& g : _sender_groups)
        g.sender->flush();
}

PacingStats DmxEngine::_pacing_stats() const
{
    PacingStats sum;
    for (const auto& g : _sender_groups) {
        const PacingStats s = g.sender->pacing_stats();
        sum.passes += s.passes;
        sum.flushed += s.flushed;
        sum.heartbeats += s.heartbeats;
        sum.superseded += s.superseded;
    }
    return sum;
}

engine::LocalFrames DmxEngine::_build_local_frames(const engine::TargetUniverses& targets)
{
    return _builder.build(targets, _have_receivers(), *this, engine::monotonic_now());
}

bool DmxEngine::_is_valid_output_universe(const std::string& protocol, std::int64_t universe)
{
    if (protocol == "artnet")
        return universe >= ARTNET_UNIVERSE_MIN && universe <= ARTNET_UNIVERSE_MAX;
    if (protocol == "sacn")
        return universe >= SACN_UNIVERSE_MIN && universe <= SACN_UNIVERSE_MAX;
    return false;
}

void DmxEngine::_emit_invalid_universe_warning(const std::string& protocol, std::int64_t universe)
{
    if (!_invalid_universe_warned.emplace(protocol, universe).second)
        return;
    if (protocol == "artnet")
        _emit_error("DmxEngine: skipping universe " + std::to_string(universe) + " (Art-Net valid range is "
                    + std::to_string(ARTNET_UNIVERSE_MIN) + "-" + std::to_string(ARTNET_UNIVERSE_MAX) + ").");
    else if (protocol == "sacn")
        _emit_error("DmxEngine: skipping universe " + std::to_string(universe) + " (sACN valid range is "
                    + std::to_string(SACN_UNIVERSE_MIN) + "-" + std::to_string(SACN_UNIVERSE_MAX) + ").");
}

void DmxEngine::_report_bad_row(const engine::MappingRow& row)
{
    // One bad row must not starve the rows after it: it is skipped, and said once per configuration.
    if (!_bad_row_reported.insert(row.name + "\n" + row.invalid_reason).second)
        return;
    logger().warning("DmxEngine: universe row %r skipped — %s", row.name, row.invalid_reason);
    _emit_error("DmxEngine: skipping universe row [" + row.name + "] – " + row.invalid_reason);
}

void DmxEngine::_send_local_frames(const engine::LocalFrames& frames, const engine::TargetUniverses& targets)
{
    for (engine::SenderGroup& group : _sender_groups) {
        for (const engine::MappingRow& row : group.rows) {
            if (!row.valid) {
                _report_bad_row(row);
                continue;
            }
            // The part of the row cut at intake (out of range, or past the mapped total): said once.
            if (!row.refusal.empty() && _invalid_universe_warned.emplace(group.protocol, row.refused_from).second)
                _emit_error(row.refusal);
            for (std::int64_t i = 0; i < row.amount; ++i) {
                const std::int64_t local = row.local_universe + i;
                if (targets && !targets->count(local))
                    continue;
                const std::int64_t proto = row.protocol_universe + i;
                if (!_is_valid_output_universe(group.protocol, proto)) {
                    _emit_invalid_universe_warning(group.protocol, proto);
                    continue;
                }
                const auto it = frames.find(local);
                const Frame frame = it == frames.end() ? engine::zero_frame() : it->second;
                try {
                    group.send(proto, frame);
                    _last_emitted_local_frames[local] = frame;
                } catch (const std::exception& e) {
                    _note_send_fault(group.protocol, proto, e.what());
                    continue;
                }
                if (!_send_faults.empty())
                    _note_send_ok(group.protocol, proto);
            }
        }
    }
}

void DmxEngine::_note_send_fault(const std::string& protocol, std::int64_t universe, const std::string& what)
{
    // A failing universe fails on every pass: the alert repeats at most once a minute while it lasts.
    constexpr double REPEAT_S = 60.0;
    const double now = _now();
    const auto [it, fresh] = _send_faults.try_emplace({protocol, universe}, now);
    if (!fresh && now - it->second < REPEAT_S) {
        logger().debug("DmxEngine: send error on %s universe %d — %s", protocol, universe, what);
        return;
    }
    it->second = now;
    _emit_error("DmxEngine: send error on " + protocol + " universe " + std::to_string(universe) + " – " + what
                + (fresh ? "" : " (still failing)"));
}

void DmxEngine::_note_send_ok(const std::string& protocol, std::int64_t universe)
{
    if (_send_faults.erase({protocol, universe}) == 0)
        return;
    logger().info("DmxEngine: send on %s universe %d works again", protocol, universe);
    _emit_error("DmxEngine: send on " + protocol + " universe " + std::to_string(universe) + " works again");
}

bool DmxEngine::_is_merge_mode() const
{
    return _builder.show_mode_enabled() && _builder.operating_mode() == "merge";
}

engine::UniverseSet DmxEngine::_collect_output_local_universes() const
{
    engine::UniverseSet out;
    for (const auto& group : _sender_groups)
        for (const auto& row : group.rows)
            if (row.valid)
                for (std::int64_t i = 0; i < row.amount; ++i)
                    out.insert(row.local_universe + i);
    return out;
}

engine::UniverseSet DmxEngine::_fixture_local_universes_from_controls() const
{
    const engine::UniverseSet& controlled = _builder.controlled_universes();
    return controlled.empty() ? _output_local_universes : controlled;
}

engine::UniverseSet DmxEngine::_fixture_universe_for_id(const std::string& fx_id) const
{
    const auto& map = _builder.fixture_universes();
    const auto it = map.find(fx_id);
    if (it == map.end())
        return {};
    return {it->second};
}

}  // namespace bl::dmx
