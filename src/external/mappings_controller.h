#pragma once

// The runtime of external control: the mappings section in force, the MIDI port it names, MIDI and
// DMX learn, and the dispatch of every incoming value (0..127) with its trigger flag to the target
// of each binding of that input. The trigger is true when the input rises from 0 or below to above
// 0: presets recall on it, attributes and offsets follow every value. The DMX control universe is
// read every 33 ms while DMX-input control is on or a DMX learn runs. GUI thread only.

#include "core/json_text.h"
#include "external/midi_input.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bl::dmx {
class DmxEngine;
}

namespace bl::external {

// Carries out one mapped value on a target; the result is not used.
using TargetApplier = std::function<bool(const json::Value& target, int value_0_127, bool trigger)>;

class ExternalMappingsController : public QObject {
    Q_OBJECT
public:
    static constexpr int DMX_POLL_INTERVAL_MS = 33;
    static constexpr int DMX_LEARN_MIN_CHANGE = 30;
    static constexpr double DMX_LEARN_TIMEOUT_S = 5.0;

    // Null backend: RtMidi.
    explicit ExternalMappingsController(TargetApplier apply, std::unique_ptr<MidiBackend> midi = nullptr,
                                        QObject* parent = nullptr);

    bool midi_available() const;
    std::vector<std::string> list_midi_inputs();

    // Makes the (normalised) section the one in force; opens or closes its MIDI port unless a MIDI
    // learn holds the port, and starts or stops the DMX poll.
    void set_runtime_section(const json::Value& section);
    json::Value runtime_section() const;

    bool set_learning_device(const std::string& device_name);
    // The next MIDI message on `device_name` is bound to `target`; false when the target is invalid
    // or the port does not open.
    bool start_learn(const json::Value& target, const std::string& device_name);
    void cancel_learn();

    // The source of control frames (not owned); null detaches.
    void set_dmx_engine(dmx::DmxEngine* engine);
    // The channel of the control universe that moves 30 or more from where it stood is bound to
    // `target`; false without an engine or an active control receiver.
    bool start_dmx_learn(const json::Value& target);
    void cancel_dmx_learn();

    // State, for the bridge's tests and the workspace's.
    MidiInputService& midi_input() { return *_midi; }
    bool dmx_polling() const { return _dmx_timer.isActive(); }
    bool midi_learning() const { return _learn_target.has_value(); }
    bool dmx_learning() const { return _dmx_learn_target.has_value(); }
    // One poll of the control universe, as the timer runs it.
    void _poll_dmx_input();
    // Seconds of the monotonic clock, as the learn timeout reads it.
    void _set_clock_for_tests(std::function<double()> now) { _now = std::move(now); }

signals:
    void midi_status(const QString& text);
    void midi_message(const bl::json::Value& event);
    void learn_started(const bl::json::Value& target);
    void learn_captured(const bl::json::Value& target, const bl::json::Value& input);
    void learn_cancelled();
    void dmx_status(const QString& text);
    void dmx_learn_started(const bl::json::Value& target);
    void dmx_learn_captured(const bl::json::Value& target, const bl::json::Value& input);
    void dmx_learn_cancelled();
    void dmx_frames_count(int count);

private:
    void _apply_runtime_input_device();
    void _on_midi_message(const json::Value& event);
    void _start_dmx_poll();
    void _end_dmx_learn();
    void _dispatch_dmx(const std::vector<std::uint8_t>& frame);

    TargetApplier _apply;
    json::Value _section;
    MidiInputService* _midi;
    std::optional<json::Value> _learn_target;
    std::map<std::string, int> _last_input_values;

    std::optional<json::Value> _dmx_learn_target;
    std::optional<std::vector<std::uint8_t>> _dmx_learn_snapshot;
    std::optional<double> _dmx_learn_started_at;
    dmx::DmxEngine* _dmx_engine = nullptr;
    int _dmx_frames_received = 0;
    std::map<std::string, int> _dmx_last_input_values;
    QTimer _dmx_timer;
    std::function<double()> _now;
};

}  // namespace bl::external
