/*
 * Turns MIDI messages and polled DMX frames into calls of _apply with a target, a value on the
 * MIDI scale and a trigger flag for a rise from zero. MIDI arrives through the service's signal,
 * while DMX is fetched from the engine on a timer. Both follow the bindings in the normalized
 * section, and each remembers the last value of a control to detect the rise. Each input also has
 * a learn mode, in which input is captured for a waiting target instead of reaching the bindings.
 */
#include "external/mappings_controller.h"

#include "core/log_config.h"
#include "core/loose.h"
#include "dmx/engine/dmx_engine.h"
#include "external/mappings_section.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace bl::external {

namespace {

using json::Value;

// Only differences between two readings mean anything; unlike wall time, a clock adjustment cannot
// stretch or cut short the learn timeout.
double monotonic_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Returns a copy, with an empty object for a missing or wrongly typed part. Callers can therefore
// keep iterating over it even if _section is replaced meanwhile.
Value part_of(const Value& section, const char* key)
{
    const auto it = section.find(key);
    return it != section.end() && it->is_object() ? *it : Value::object();
}

Value object_member(const Value& map, const char* key)
{
    const auto it = map.find(key);
    return it != map.end() && it->is_object() ? *it : Value::object();
}

// A DMX level 0..255 on the MIDI scale 0..127.
int scaled_dmx(int v) { return static_cast<int>(std::lround(v * 127.0 / 255.0)); }

}  // namespace

ExternalMappingsController::ExternalMappingsController(TargetApplier apply, std::unique_ptr<MidiBackend> midi,
                                                       QObject* parent)
    : QObject(parent), _apply(std::move(apply)), _section(normalize_external_mappings_section(Value())),
      _midi(new MidiInputService(std::move(midi), this)), _now(monotonic_seconds)
{
    // Both handlers are wrapped because Qt does not support exceptions that leave a slot.
    connect(_midi, &MidiInputService::message_received, this,
            [this](const Value& event) { log_config::run_reporting_unhandled([&] { _on_midi_message(event); }); });
    connect(_midi, &MidiInputService::error, this, [this](const QString& text) { emit midi_status(text); });
    _dmx_timer.setInterval(DMX_POLL_INTERVAL_MS);
    connect(&_dmx_timer, &QTimer::timeout, this,
            [this] { log_config::run_reporting_unhandled([this] { _poll_dmx_input(); }); });
}

bool ExternalMappingsController::midi_available() const { return _midi->available(); }

std::vector<std::string> ExternalMappingsController::list_midi_inputs() { return _midi->list_inputs(); }

void ExternalMappingsController::set_runtime_section(const Value& section)
{
    // Stored first, since both calls below read _section. The remembered input values stay, so a
    // control already held up does not trigger again just because the section changed.
    _section = normalize_external_mappings_section(section);
    _apply_runtime_input_device();
    _start_dmx_poll();
}

Value ExternalMappingsController::runtime_section() const { return normalize_external_mappings_section(_section); }

// ---------------------------------------------------------------- MIDI

void ExternalMappingsController::_apply_runtime_input_device()
{
    // While a learn waits, the device chosen for it stays open; capture or cancel calls this again
    // to return to the section's device.
    if (_learn_target)
        return;
    const Value midi = part_of(_section, "midi");
    const std::string device = loose::strip_copy(member_text_of(midi, "device_name"));
    if (!loose::member_truthy(midi, "enabled", false) || device.empty()) {
        _midi->close();
        return;
    }
    _midi->open(device);
}

bool ExternalMappingsController::set_learning_device(const std::string& device_name)
{
    return _midi->open(loose::strip_copy(device_name));
}

bool ExternalMappingsController::start_learn(const Value& target, const std::string& device_name)
{
    const Value copy = loose::truthy(target) && target.is_object() ? target : Value::object();
    if (target_id(copy).empty()) {
        emit midi_status(QStringLiteral("Invalid learn target."));
        return false;
    }
    if (!set_learning_device(device_name))
        return false;
    // Set only once the device is open, so a failed open leaves the learn state as it was.
    _learn_target = copy;
    emit learn_started(copy);
    emit midi_status(QStringLiteral("Learning... move a MIDI control now."));
    return true;
}

void ExternalMappingsController::cancel_learn()
{
    // Must come before _apply_runtime_input_device, which returns at once while a target is set.
    _learn_target.reset();
    emit learn_cancelled();
    emit midi_status(QStringLiteral("Learn cancelled."));
    _apply_runtime_input_device();
}

void ExternalMappingsController::_on_midi_message(const Value& event)
{
    emit midi_message(event);
    const std::string kind = loose::lower(loose::strip_copy(member_text_of(event, "kind")));
    const std::int64_t channel = loose::member_int(event, "channel", 1);
    const std::int64_t number = loose::member_int(event, "number", 0);

    // The first message ends the learn whatever its value. It is not entered in
    // _last_input_values, so the control's next message is compared with the value from before the
    // learn.
    if (_learn_target) {
        const Value input{{"kind", kind}, {"channel", channel}, {"number", number}};
        // Copied because a slot of learn_captured may cancel the learn and so clear the member.
        const Value target = *_learn_target;
        emit learn_captured(target, input);
        _learn_target.reset();
        QString upper = QString::fromStdString(kind).toUpper();
        emit midi_status(QStringLiteral("Learned %1 ch%2 #%3.").arg(upper).arg(channel).arg(number));
        _apply_runtime_input_device();
        return;
    }

    const Value midi = part_of(_section, "midi");
    if (!loose::member_truthy(midi, "enabled", false))
        return;
    const int value = clamp_midi(event.value("value", Value(0)));
    const std::string key = input_id(Value{{"kind", kind}, {"channel", channel}, {"number", number}});
    const auto it = _last_input_values.find(key);
    const int previous = it == _last_input_values.end() ? 0 : it->second;
    _last_input_values[key] = value;
    // A control that sends 0, 64, 100, 0, 30 triggers at 64 and at 30, but not at 100. One not
    // heard before counts as coming from 0.
    const bool trigger = previous <= 0 && value > 0;

    const auto bindings = midi.find("bindings");
    if (bindings == midi.end() || !bindings->is_array())
        return;
    // The loop does not stop at a match, so bindings that share a control are applied in array
    // order. A binding without a channel or number matches channel 1 or number 0, the same
    // defaults as for the event.
    for (const auto& b : *bindings) {
        if (!b.is_object())
            continue;
        const Value input = object_member(b, "input");
        if (loose::lower(loose::strip_copy(member_text_of(input, "kind"))) != kind ||
            loose::member_int(input, "channel", 1) != channel || loose::member_int(input, "number", 0) != number)
            continue;
        const Value target = object_member(b, "target");
        if (_apply)
            _apply(target, value, trigger);
    }
}

// ---------------------------------------------------------------- DMX

void ExternalMappingsController::_start_dmx_poll()
{
    // A waiting learn needs the timer even with DMX input disabled. An active timer is left alone
    // below, since starting it again would restart its interval.
    const bool needed = loose::member_truthy(part_of(_section, "dmx_in"), "enabled", false) || _dmx_learn_target;
    if (!needed)
        _dmx_timer.stop();
    else if (_dmx_engine && !_dmx_timer.isActive())
        _dmx_timer.start();
}

void ExternalMappingsController::set_dmx_engine(dmx::DmxEngine* engine)
{
    _dmx_engine = engine;
    if (!engine)
        _dmx_timer.stop();
    _start_dmx_poll();
}

bool ExternalMappingsController::start_dmx_learn(const Value& target)
{
    const Value copy = loose::truthy(target) && target.is_object() ? target : Value::object();
    if (target_id(copy).empty()) {
        emit dmx_status(QStringLiteral("Invalid learn target."));
        return false;
    }
    if (!_dmx_engine) {
        emit dmx_status(QStringLiteral("DMX Input is not configured."));
        return false;
    }
    const Value info = _dmx_engine->get_control_receiver_info();
    if (!loose::member_truthy(info, "active", false)) {
        emit dmx_status(QStringLiteral("DMX receiver not running. Open Network settings → select a Control Protocol "
                                       "and Universe, then save."));
        return false;
    }
    // Dropping the old snapshot makes the next frame the new baseline. The target has to be set
    // before _start_dmx_poll, which may have no other reason to run the timer.
    _dmx_learn_snapshot.reset();
    _dmx_learn_target = copy;
    _dmx_learn_started_at = _now();
    _dmx_frames_received = 0;
    emit dmx_frames_count(0);
    _start_dmx_poll();
    emit dmx_learn_started(copy);
    emit dmx_status(QStringLiteral("Waiting for DMX input on %1 universe %2… move a fader.")
                        .arg(QString::fromStdString(member_text_of(info, "protocol")).toUpper())
                        .arg(loose::member_int(info, "universe", 0)));
    return true;
}

void ExternalMappingsController::_end_dmx_learn()
{
    // Cleared before _start_dmx_poll, so that the timer stops if only the learn kept it running.
    _dmx_learn_target.reset();
    _dmx_learn_snapshot.reset();
    _dmx_learn_started_at.reset();
    _start_dmx_poll();
}

void ExternalMappingsController::cancel_dmx_learn()
{
    _end_dmx_learn();
    emit dmx_learn_cancelled();
    emit dmx_status(QStringLiteral("Learn cancelled."));
}

void ExternalMappingsController::_poll_dmx_input()
{
    std::optional<dmx::Frame> frame;
    if (_dmx_engine)
        frame = _dmx_engine->get_control_frame();
    if (frame) {
        ++_dmx_frames_received;
        // Reports frames 1, 31, 61 and so on, to spare listeners a signal per frame.
        if (_dmx_frames_received % 30 == 1)
            emit dmx_frames_count(_dmx_frames_received);
    }

    // The first frame of a learn only serves as baseline, so faders already up do not count as
    // moved. The timeout applies until that frame arrives; afterwards the learn waits for a move
    // without limit.
    if (_dmx_learn_target && !_dmx_learn_snapshot) {
        if (frame) {
            _dmx_learn_snapshot = std::vector<std::uint8_t>(frame->begin(), frame->end());
            emit dmx_status(QStringLiteral("Learning… move a DMX fader now."));
        } else if (_dmx_learn_started_at && _now() - *_dmx_learn_started_at >= DMX_LEARN_TIMEOUT_S) {
            _end_dmx_learn();
            emit dmx_learn_cancelled();
            emit dmx_status(QStringLiteral("No DMX frames received on control universe — receiver is running but no "
                                           "source detected. Check Network settings → Control Protocol, Universe "
                                           "and NIC address."));
        }
        return;
    }
    if (!frame)
        return;

    if (_dmx_learn_target) {
        int best_channel = -1;
        int best_change = 0;
        for (std::size_t i = 0; i < frame->size(); ++i) {
            // Measured against the baseline, not the previous tick, so a slow move adds up: 0, 3,
            // 6 counts as 6. On equal changes the lowest channel wins.
            const int change = std::abs(int((*frame)[i]) - int((*_dmx_learn_snapshot)[i]));
            if (change > best_change) {
                best_change = change;
                best_channel = static_cast<int>(i);
            }
        }
        if (best_channel >= 0 && best_change >= DMX_LEARN_MIN_CHANGE) {
            // Channels count from 1, so index 4 is channel 5; _dispatch_dmx subtracts the 1 again.
            const int channel = best_channel + 1;
            const Value target = *_dmx_learn_target;
            emit dmx_learn_captured(target, Value{{"kind", "dmx"}, {"channel", channel}});
            emit dmx_status(QStringLiteral("Learned DMX channel %1.").arg(channel));
            _end_dmx_learn();
        }
        // Nothing is dispatched or remembered during a learn. A bound fader last seen at 0 and
        // raised meanwhile therefore triggers on the first tick after it.
        return;
    }
    _dispatch_dmx(std::vector<std::uint8_t>(frame->begin(), frame->end()));
}

// Every binding of a channel sees the same value and trigger, worked out once per tick from the
// channel's change: bindings that share a channel all recall on its rise, whatever their order.
void ExternalMappingsController::_dispatch_dmx(const std::vector<std::uint8_t>& frame)
{
    const Value dmx_in = part_of(_section, "dmx_in");
    if (!loose::member_truthy(dmx_in, "enabled", false))
        return;
    const auto bindings = dmx_in.find("bindings");
    if (bindings == dmx_in.end() || !bindings->is_array())
        return;
    struct Reading {
        int value;
        bool trigger;
    };
    // Without this, two bindings on a channel rising from 0 to 100 would differ: the first would
    // store 100, and the second would find 100 as the previous value and lose its trigger.
    std::map<std::int64_t, Reading> this_tick;
    for (const auto& b : *bindings) {
        if (!b.is_object())
            continue;
        const Value input = object_member(b, "input");
        if (loose::lower(loose::strip_copy(member_text_of(input, "kind"))) != "dmx")
            continue;
        const std::int64_t channel = loose::member_int(input, "channel", 1);
        // Also keeps the frame index below within 0 to 511.
        if (channel < 1 || channel > 512)
            continue;
        auto reading = this_tick.find(channel);
        if (reading == this_tick.end()) {
            // Level 255 becomes 127 and 128 becomes 64. Level 1 rounds to 0, so a rise triggers
            // only from level 2 up.
            const int scaled = scaled_dmx(frame[static_cast<std::size_t>(channel - 1)]);
            const std::string key = "dmx:" + std::to_string(channel);
            const auto last = _dmx_last_input_values.find(key);
            // Only bound channels are remembered, so a first binding on a channel already up sees
            // 0 here and triggers on its first tick.
            const int previous = last == _dmx_last_input_values.end() ? 0 : last->second;
            _dmx_last_input_values[key] = scaled;
            reading = this_tick.emplace(channel, Reading{scaled, previous <= 0 && scaled > 0}).first;
        }
        const Value target = object_member(b, "target");
        // Runs on each dispatched frame even when the level has not changed; only the trigger
        // tells a rise from a repeat.
        if (_apply)
            _apply(target, reading->second.value, reading->second.trigger);
    }
}

}  // namespace bl::external
