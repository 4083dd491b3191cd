#pragma once

// MIDI input: at most one input port open, chosen by name. The MIDI system (RtMidi in the program)
// delivers each message on its own thread, which only queues it; a 12 ms timer on the GUI thread,
// running while a port is open, empties the queue and emits every note on, note off and control
// change as a MIDI event {"kind", "channel" 1..16, "number", "value" 0..127, "on"}.

#include "core/json_text.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace bl::external {

// One complete MIDI message: the status byte, then its data bytes.
using MidiBytes = std::vector<std::uint8_t>;

// The MIDI system the input service runs on.
class MidiBackend {
public:
    // Runs on the MIDI system's own thread, once per complete message.
    using Callback = std::function<void(MidiBytes)>;

    virtual ~MidiBackend() = default;
    // Whether a MIDI system could be reached; settled once.
    virtual bool available() const = 0;
    // The input port names in port order; throws when they cannot be listed.
    virtual std::vector<std::string> port_names() = 0;
    // Opens the input port of that exact name; throws with the reason when it cannot.
    virtual void open(const std::string& name, Callback callback) = 0;
    // No callback runs once it has returned. Does nothing when no port is open.
    virtual void close() = 0;
};

// RtMidi's input: the program's MIDI system.
std::unique_ptr<MidiBackend> make_rtmidi_backend();

class MidiInputService : public QObject {
    Q_OBJECT
public:
    static constexpr int DRAIN_INTERVAL_MS = 12;

    // Null: RtMidi.
    explicit MidiInputService(std::unique_ptr<MidiBackend> backend = nullptr, QObject* parent = nullptr);
    ~MidiInputService() override;

    bool available() const;
    // Empty without a MIDI system or when the ports cannot be listed.
    std::vector<std::string> list_inputs();
    // True when the port named (trimmed) is open after the call. An empty name closes the port; the
    // port already open stays open untouched. Failures go out through error().
    bool open(const std::string& device_name);
    // Stops the drain and discards what is still queued.
    void close();
    std::string current_device() const { return _device_name; }
    bool is_open() const { return _open; }

    // Note on, note off and control change as a MIDI event; anything else none.
    static std::optional<json::Value> parse_message(const MidiBytes& msg);

signals:
    void message_received(const bl::json::Value& event);
    void error(const QString& text);

private:
    struct Queue {
        std::mutex lock;
        std::deque<MidiBytes> items;
    };

    void _drain_queue();

    std::unique_ptr<MidiBackend> _backend;
    // Shared with the callback, so a message that races a close lands in a queue that still exists.
    std::shared_ptr<Queue> _queue = std::make_shared<Queue>();
    QTimer _timer;
    std::string _device_name;
    bool _open = false;
};

}  // namespace bl::external
