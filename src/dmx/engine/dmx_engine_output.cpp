// DmxEngine: the standalone output tick and the hand-over to the senders.

#include "dmx/engine/dmx_engine.h"

#include "dmx/engine/dmx_engine_internal.h"

#include <QThread>

namespace bl::dmx {

using engine_detail::logger;

namespace {

// Standalone builds take no console input.
class NoInput final : public engine::InputFrameSource {
public:
    engine::LocalFrames get_input_frames() override { return {}; }
};

}  // namespace

void DmxEngine::_tick()
{
    // Any thread: leaves the pacer's build made ahead alone.
    _send_slot(output_clock().slot_at_or_after(OutputClock::Clock::now()), Prebuilt{});
}

void DmxEngine::_prepare_slot(std::int64_t slot)
{
    // Called again and again until shortly before the slot: what was made for it stands while nothing
    // was published since (the count is read first, so a publication after it is seen at the next call).
    const std::uint64_t publications = _builder.publications();
    if (_prebuilt.slot == slot && _prebuilt.publications == publications)
        return;
    std::shared_ptr<const engine::BuildInputs> inputs = _builder.inputs();
    if (_prebuilt.slot == slot && _prebuilt.inputs == inputs) {
        _prebuilt.publications = publications;
        return;
    }
    _prebuilt = Prebuilt{slot, publications, nullptr};
    // A fade's frame depends on the moment it is built, and the build that finds a fade over must be
    // the one sent: while fades run, each slot builds for itself.
    if (inputs->merging() || (inputs->fades && !inputs->fades->empty()))
        return;
    NoInput none;
    const engine::LocalFrames frames = _builder.build_from(*inputs, std::nullopt, false, none, engine::monotonic_now());
    // Handed to the senders now, so that the slot itself only flushes. A paced sender sends nothing of
    // it before the flush; should the slot's flush never come, its heartbeat sends these frames.
    Alerts alerts;
    {
        std::lock_guard lock(_output_lock);
        if (_sender_groups.empty())
            return;
        _send_locked(frames, std::nullopt, alerts);
    }
    _say(alerts);
    _prebuilt = Prebuilt{slot, publications, std::move(inputs)};
}

void DmxEngine::_output_slot(std::int64_t slot) { _send_slot(slot, std::exchange(_prebuilt, {})); }

void DmxEngine::_send_slot(std::int64_t slot, Prebuilt ahead)
{
    // The latest published inputs, whatever the main thread is doing now.
    const std::shared_ptr<const engine::BuildInputs> inputs = _builder.inputs();
    if (inputs->merging())
        return;
    // The build made ahead, already with the senders, stands when nothing was published since; a
    // change that came in between is built and handed over now, so the slot carries the latest inputs.
    const bool ahead_stands = ahead.inputs == inputs && ahead.slot == slot;
    engine::LocalFrames frames;
    if (!ahead_stands) {
        NoInput none;
        frames = _builder.build_from(*inputs, std::nullopt, false, none, engine::monotonic_now());
    }
    Alerts alerts;
    {
        std::lock_guard lock(_output_lock);
        if (_sender_groups.empty())
            return;
        if (ahead_stands)
            ++_prebuilds_used;
        else
            _send_locked(frames, std::nullopt, alerts);
        ++_ticks;
        for (auto& g : _sender_groups)
            g.sender->flush(slot);
    }
    _say(alerts);
}

void DmxEngine::_emit_error(const std::string& text)
{
    if (QThread::currentThread() == thread()) {
        emit send_error(QString::fromStdString(text));
        return;
    }
    // Dropped with the engine when it goes first.
    QMetaObject::invokeMethod(
        this, [this, message = QString::fromStdString(text)] { emit send_error(message); }, Qt::QueuedConnection);
}

void DmxEngine::_say(const Alerts& alerts)
{
    for (const std::string& a : alerts)
        _emit_error(a);
}

void DmxEngine::_set_clock_for_tests(std::function<double()> now)
{
    std::lock_guard lock(_output_lock);
    _now = std::move(now);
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

void DmxEngine::_send_local_frames(const engine::LocalFrames& frames, const engine::TargetUniverses& targets)
{
    Alerts alerts;
    {
        std::lock_guard lock(_output_lock);
        _send_locked(frames, targets, alerts);
    }
    _say(alerts);
}

void DmxEngine::_report_bad_row(const engine::MappingRow& row, Alerts& alerts)
{
    // One bad row must not starve the rows after it: it is skipped, and said once per configuration.
    if (!_bad_row_reported.insert(row.name + "\n" + row.invalid_reason).second)
        return;
    logger().warning("DmxEngine: universe row %r skipped — %s", row.name, row.invalid_reason);
    alerts.push_back("DmxEngine: skipping universe row [" + row.name + "] – " + row.invalid_reason);
}

void DmxEngine::_send_locked(const engine::LocalFrames& frames, const engine::TargetUniverses& targets, Alerts& alerts)
{
    static constexpr Frame zero = engine::zero_frame();
    for (engine::SenderGroup& group : _sender_groups) {
        for (const engine::MappingRow& row : group.rows) {
            if (!row.valid) {
                _report_bad_row(row, alerts);
                continue;
            }
            // The part of the row cut at intake (out of range, or past the mapped total): said once.
            if (!row.refusal.empty() && _invalid_universe_warned.emplace(group.protocol, row.refused_from).second)
                alerts.push_back(row.refusal);
            for (std::int64_t i = 0; i < row.amount; ++i) {
                const std::int64_t local = row.local_universe + i;
                if (targets && !targets->count(local))
                    continue;
                // In its protocol's range: rows are cut to it at intake.
                const std::int64_t proto = row.protocol_universe + i;
                const auto it = frames.find(local);
                const Frame& frame = it == frames.end() ? zero : it->second;
                try {
                    group.send(proto, frame);
                    _last_emitted_local_frames[local] = frame;
                } catch (const std::exception& e) {
                    _note_send_fault(group.protocol, proto, e.what(), alerts);
                    continue;
                }
                if (!_send_faults.empty())
                    _note_send_ok(group.protocol, proto, alerts);
            }
        }
    }
}

void DmxEngine::_note_send_fault(const std::string& protocol, std::int64_t universe, const std::string& what,
                                 Alerts& alerts)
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
    alerts.push_back("DmxEngine: send error on " + protocol + " universe " + std::to_string(universe) + " – " + what +
                     (fresh ? "" : " (still failing)"));
}

void DmxEngine::_note_send_ok(const std::string& protocol, std::int64_t universe, Alerts& alerts)
{
    if (_send_faults.erase({protocol, universe}) == 0)
        return;
    logger().info("DmxEngine: send on %s universe %d works again", protocol, universe);
    alerts.push_back("DmxEngine: send on " + protocol + " universe " + std::to_string(universe) + " works again");
}

bool DmxEngine::_is_merge_mode() const { return _builder.show_mode_enabled() && _builder.operating_mode() == "merge"; }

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
