/*
 * Carries MIDI bytes from the MIDI system's thread to the GUI thread and turns them into JSON
 * events. Opening a port hands the backend a callback that only appends to a locked queue; the
 * timer's drain takes messages out one at a time, parses them and emits the result. The backend
 * reports failure by throwing, and the service turns that into its error signal or a debug line.
 * Changing ports always goes through a full close, which also empties the queue.
 */
#include "external/midi_input.h"

#include "core/log.h"
#include "core/log_config.h"
#include "core/loose.h"
#include "external/mappings_section.h"

#include <RtMidi.h>

#include <stdexcept>

namespace bl::external {

namespace {

using json::Value;

log::Logger& logger() { return log::get_logger("external.mappings"); }

const char* const BACKEND_MISSING =
    "MIDI backend not available: no MIDI system was found. Install RtMidi (librtmidi) with a working MIDI "
    "system to use MIDI input.";

// Whether RtMidi reaches a MIDI system, asked once for the whole run; a missing one is said once.
bool rtmidi_reachable()
{
    // A function-local static runs its initialiser once, so a MIDI system that appears later goes
    // unnoticed until the program restarts.
    static const bool reachable = [] {
        try {
            RtMidiIn probe;
            return true;
        } catch (const std::exception& e) {
            logger().warning("MIDI library is not available (no MIDI system): %s; MIDI input is disabled", e.what());
        } catch (...) {
            logger().warning("MIDI library is not available (no MIDI system); MIDI input is disabled");
        }
        return false;
    }();
    return reachable;
}

class RtMidiBackend final : public MidiBackend {
public:
    ~RtMidiBackend() override { close(); }

    bool available() const override { return rtmidi_reachable(); }

    std::vector<std::string> port_names() override
    {
        if (!available())
            return {};
        // A separate instance does the listing, so a port that is already open is not disturbed.
        RtMidiIn in;
        std::vector<std::string> names;
        const unsigned count = in.getPortCount();
        for (unsigned i = 0; i < count; ++i)
            names.push_back(in.getPortName(i));
        return names;
    }

    void open(const std::string& name, Callback callback) override
    {
        close();
        auto in = std::make_unique<RtMidiIn>();
        const unsigned count = in->getPortCount();
        for (unsigned i = 0; i < count; ++i) {
            // When two ports share a name, the one with the lower index is opened.
            if (in->getPortName(i) != name)
                continue;
            // Stored and installed before the port opens, so the very first message finds a
            // callback to run.
            _callback = std::move(callback);
            in->setCallback(&RtMidiBackend::on_message, this);
            in->openPort(i);
            // Kept only once openPort has succeeded; if it throws, _in stays empty and a later
            // close has nothing to do.
            _in = std::move(in);
            return;
        }
        throw std::runtime_error("no MIDI input port of that name");
    }

    void close() override
    {
        if (!_in)
            return;
        // Moved out first, so the backend counts as closed even if a call below throws. The stored
        // callback is emptied last because on_message may use it until the port is down.
        std::unique_ptr<RtMidiIn> in = std::move(_in);
        in->cancelCallback();
        in->closePort();
        _callback = nullptr;
    }

private:
    static void on_message(double, std::vector<unsigned char>* message, void* self)
    {
        // The bytes are copied because the vector belongs to RtMidi; `self` is the pointer given
        // to setCallback.
        if (message && !message->empty())
            static_cast<RtMidiBackend*>(self)->_callback(MidiBytes(message->begin(), message->end()));
    }

    std::unique_ptr<RtMidiIn> _in;
    Callback _callback;
};

}  // namespace

std::unique_ptr<MidiBackend> make_rtmidi_backend() { return std::make_unique<RtMidiBackend>(); }

MidiInputService::MidiInputService(std::unique_ptr<MidiBackend> backend, QObject* parent)
    : QObject(parent), _backend(backend ? std::move(backend) : make_rtmidi_backend())
{
    _timer.setInterval(DRAIN_INTERVAL_MS);
    connect(&_timer, &QTimer::timeout, this,
            [this] { log_config::run_reporting_unhandled([this] { _drain_queue(); }); });
}

MidiInputService::~MidiInputService()
{
    // An exception leaving a destructor would end the program.
    try {
        close();
    } catch (...) {
    }
}

bool MidiInputService::available() const { return _backend->available(); }

std::vector<std::string> MidiInputService::list_inputs()
{
    if (!available())
        return {};
    try {
        return _backend->port_names();
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "Failed to list MIDI inputs");
        return {};
    }
}

bool MidiInputService::open(const std::string& device_name)
{
    const std::string name = loose::strip_copy(device_name);
    if (name.empty()) {
        close();
        return false;
    }
    if (!available()) {
        emit error(QString::fromLatin1(BACKEND_MISSING));
        return false;
    }
    if (_open && _device_name == name)
        return true;
    // The old port goes before the new one is tried, so a failed open leaves no port open and does
    // not bring the old one back.
    close();
    try {
        // The callback holds the queue weakly and never touches the service itself, because it
        // runs on another thread.
        std::weak_ptr<Queue> queue = _queue;
        _backend->open(name, [queue](MidiBytes msg) {
            if (auto q = queue.lock()) {
                std::lock_guard<std::mutex> hold(q->lock);
                q->items.push_back(std::move(msg));
            }
        });
    } catch (const std::exception& e) {
        _device_name.clear();
        emit error(QStringLiteral("Unable to open MIDI device '%1': %2")
                       .arg(QString::fromStdString(name), QString::fromUtf8(e.what())));
        return false;
    }
    _open = true;
    _device_name = name;
    _timer.start();
    return true;
}

void MidiInputService::close()
{
    _timer.stop();
    if (_open) {
        try {
            _backend->close();
        } catch (...) {
            logger().log_error(log::Level::Debug, std::current_exception(), "Error closing MIDI port");
        }
    }
    _open = false;
    _device_name.clear();
    // Leftovers must go, or messages of the old port would come out as if sent by the next one.
    std::lock_guard<std::mutex> hold(_queue->lock);
    _queue->items.clear();
}

void MidiInputService::_drain_queue()
{
    for (;;) {
        MidiBytes msg;
        {
            // The lock covers only the removal. Emitting under it would deadlock as soon as a
            // receiver calls close(), which takes the same mutex.
            std::lock_guard<std::mutex> hold(_queue->lock);
            if (_queue->items.empty())
                return;
            msg = std::move(_queue->items.front());
            _queue->items.pop_front();
        }
        if (auto event = parse_message(msg))
            emit message_received(*event);
        // A receiver may have closed the port: what was queued went with it.
        if (!_open)
            return;
    }
}

std::optional<Value> MidiInputService::parse_message(const MidiBytes& msg)
{
    // Two-byte messages such as program change end here.
    if (msg.size() < 3)
        return std::nullopt;
    const int status = msg[0] & 0xF0;
    // The low four bits hold the channel from 0, so 0x93 is a note on for channel 4.
    const int channel = (msg[0] & 0x0F) + 1;
    const int number = msg[1];
    if (status == 0xB0 || status == 0x90) {
        // The bytes B0 07 40 give a "cc" on channel 1, number 7, value 64, on. A note on with
        // velocity 0 gives value 0 and "on" false, the same event as a note off.
        const int value = clamp_midi(Value(msg[2]));
        return Value{{"kind", status == 0xB0 ? "cc" : "note"},
                     {"channel", channel},
                     {"number", number},
                     {"value", value},
                     {"on", value > 0}};
    }
    // The release velocity is ignored; a note off reports 0 whatever its third byte says.
    if (status == 0x80)
        return Value{{"kind", "note"}, {"channel", channel}, {"number", number}, {"value", 0}, {"on", false}};
    return std::nullopt;
}

}  // namespace bl::external
