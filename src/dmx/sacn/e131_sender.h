#pragma once

// An E1.31 source: one UDP socket, one output per universe, and a send thread that puts every output
// that has data on the wire as a data packet at a fixed frame rate, with a sequence number per
// universe. Stopping sends each output's stream-terminated packets, ends the thread and closes the socket.

#include "dmx/sacn/e131_packet.h"
#include "dmx/sacn/unique_fd.h"
#include "dmx/sacn/wakeup.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace bl::e131 {

struct SenderSettings {
    std::string source_name;
    int fps = 30;
    std::string bind_address;   // IPv4 dotted quad; empty binds to all interfaces
    std::uint16_t bind_port = 0;  // 0: the system picks one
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
    Slots dmx_data() const;

    Output(std::mutex& mutex, int universe) : mutex_(mutex), universe_(universe) {}

private:
    friend class Sender;
    std::mutex& mutex_;  // the sender's
    const int universe_;
    int priority_ = DEFAULT_PRIORITY;
    bool multicast_ = false;
    std::uint32_t destination_ = 0;  // host byte order
    bool has_destination_ = false;
    Slots data_{};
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
    // Sends the stream-terminated packets, ends the send thread and closes the socket. Harmless
    // before start and when repeated.
    void stop() noexcept;

    // Creates the universe's output; 1..63999, std::invalid_argument otherwise. Repeating it changes nothing.
    void activate_output(int universe);
    // The universe's output; std::out_of_range when it was not activated.
    Output& operator[](int universe);

    const Cid& cid() const { return cid_; }
    // True while the send thread runs.
    bool is_running() const { return running_.load(); }
    const SenderSettings& settings() const { return settings_; }
    // The local address the socket is bound to.
    std::uint16_t local_port() const;

    // Makes the send thread's next pass fail with `error`, as an unexpected fault would.
    void _fail_next_pass_for_tests(std::exception_ptr error);

private:
    struct Staged {
        std::uint32_t destination;
        Output* output;
        DataPacket packet;
    };

    void thread_main();
    void send_loop();
    void send_pass(std::uint8_t options);
    void send_one(const Staged& item);

    const SenderSettings settings_;
    const Cid cid_;
    bl::dmx::sacn::UniqueFd socket_;
    bl::dmx::sacn::Wakeup wake_;

    std::mutex mutex_;  // outputs_ and every output's settings
    std::map<int, std::unique_ptr<Output>> outputs_;
    std::exception_ptr injected_fault_;

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    bool stopped_ = false;  // caller's thread only

    // Send thread only.
    std::vector<Staged> staged_;
    PacketBytes buffer_{};
    int last_send_errno_ = 0;
};

}  // namespace bl::e131
