#pragma once

// An E1.31 source: one UDP socket, one output per universe, and a send thread that puts every output
// that has data on the wire as a data packet at a fixed frame rate, with a sequence number per
// universe. Stopping sends each output's stream-terminated packets, ends the thread and closes the socket.

#include "dmx/output_clock.h"
#include "dmx/sacn/e131_packet.h"
#include "core/unique_fd.h"
#include "dmx/worker.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bl::e131 {

struct SenderSettings {
    std::string source_name;
    int fps = 30;
    std::string bind_address;   // IPv4 dotted quad; empty binds to all interfaces
    std::uint16_t bind_port = 0;  // 0: the system picks one
    std::optional<Cid> cid = std::nullopt;  // the source's CID; a new random one when absent
};

// One universe's output. Its settings may be written from any thread while the send thread runs;
// each frame is sent from one consistent copy of them.
class Output {
public:
    int universe() const { return universe_; }

    // 0..200; std::invalid_argument otherwise.
    void set_priority(int priority);
    int priority() const;
    // True: to the universe's multicast group; false: to the destination.
    void set_multicast(bool multicast);
    bool multicast() const;
    // IPv4 dotted quad; std::invalid_argument otherwise.
    void set_destination(const std::string& ipv4);
    std::string destination() const;
    // At most 512 slot values, replacing the whole frame; slots not given are zero. Nothing is sent
    // for an output before its first data.
    void set_dmx_data(std::span<const std::uint8_t> slots);
    bl::dmx::Frame dmx_data() const;

    Output(std::mutex& mutex, int universe) : mutex_(mutex), universe_(universe) {}

private:
    friend class Sender;
    std::mutex& mutex_;  // the sender's
    const int universe_;
    int priority_ = DEFAULT_PRIORITY;
    bool multicast_ = false;
    std::uint32_t destination_ = 0;  // host byte order
    bool has_destination_ = false;
    bl::dmx::Frame data_{};
    bool has_data_ = false;
    std::uint8_t sequence_ = 0;  // touched by the send thread only
};

class Sender {
public:
    // Opens the socket and binds it; a bad or absent bind address fails with std::system_error.
    explicit Sender(SenderSettings settings);
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // Starts the send thread (named "sACN sender"); std::system_error when it cannot start,
    // std::logic_error once stopped.
    void start();
    // Sends the stream-terminated packets, ends the send thread (joined within
    // bl::dmx::Worker::STOP_BOUND) and closes the socket. Harmless before start and when repeated.
    void stop() noexcept;

    // Creates the universe's output; 1..63999, std::invalid_argument otherwise. Repeating it changes nothing.
    void activate_output(int universe);
    // The universe's output; std::out_of_range when it was not activated.
    Output& operator[](int universe);

    const Cid& cid() const { return cid_; }
    // True while the send thread runs.
    bool is_running() const { return worker_.running(); }
    const SenderSettings& settings() const { return settings_; }
    // The local address the socket is bound to.
    std::uint16_t local_port() const;

    // The data set since the last flush is the build for `slot` of the shared output grid
    // (output_clock.h): while paced, the send thread sends it at once in that slot.
    void flush(std::int64_t slot) { gate_.flush(slot); }
    // Paced: each slot waits (at most SendSchedule::GRACE) for a flush; unpaced: plain fixed rate.
    void set_paced(bool paced) { gate_.set_paced(paced); }
    bl::dmx::PacingStats pacing_stats() const { return gate_.stats(); }

    // Makes the send thread's next pass fail with `error`, as an unexpected fault would.
    void _fail_next_pass_for_tests(std::exception_ptr error);

private:
    struct Staged {
        std::uint32_t destination;
        Output* output;
        DataPacket packet;
    };

    void send_loop(std::stop_token stop);
    void send_pass(std::uint8_t options);
    void send_one(const Staged& item);

    const SenderSettings settings_;
    const Cid cid_;
    bl::UniqueFd socket_;

    std::mutex mutex_;  // outputs_ and every output's settings
    std::map<int, std::unique_ptr<Output>> outputs_;
    std::exception_ptr injected_fault_;

    bool stopped_ = false;  // caller's thread only

    // Send thread only.
    std::vector<Staged> staged_;
    PacketBytes buffer_{};
    int last_send_errno_ = 0;

    bl::dmx::SlotGate gate_;

    bl::dmx::Worker worker_;  // last: it goes first, and waits the send thread out
};

}  // namespace bl::e131
