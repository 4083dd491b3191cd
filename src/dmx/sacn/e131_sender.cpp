/*
 * Sends DMX frames as E1.31 data packets over one UDP socket. Callers change an Output's settings
 * and slots under a mutex that belongs to the Sender and is shared by its outputs, so an Output
 * must not be used after its Sender is gone. The send thread runs send_loop, which calls send_pass
 * once per frame; that copies the ready outputs under the mutex, then numbers and sends the copies
 * through send_one without it. An output has to be activated before it can be looked up, and a
 * stopped sender stays stopped.
 */
#include "dmx/sacn/e131_sender.h"

#include "core/log.h"
#include "dmx/sacn/e131_cid.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace bl::e131 {

using bl::os_error;
using bl::UniqueFd;

namespace {

constexpr const char* THREAD_NAME = "sACN sender";
constexpr int STREAM_TERMINATED_REPEATS = 3;  // E1.31 6.2.6

log::Logger& logger() { return log::get_logger("sacn.sender"); }

// inet_pton returns 1 only for a full dotted quad, so empty text and short forms such as "10.1"
// clear ok. The result is in network byte order.
in_addr parse_ipv4(const std::string& text, bool& ok)
{
    in_addr a{};
    ok = ::inet_pton(AF_INET, text.c_str(), &a) == 1;
    return a;
}

}  // namespace

// ---- Output ----

void Output::set_priority(int priority)
{
    if (priority < 0 || priority > MAX_PRIORITY)
        throw std::invalid_argument("priority must be within 0..200");
    std::lock_guard lock(mutex_);
    priority_ = priority;
}

int Output::priority() const
{
    std::lock_guard lock(mutex_);
    return priority_;
}

// The stored destination is kept while multicast is on, so switching back to unicast resumes
// sending to it.
void Output::set_multicast(bool multicast)
{
    std::lock_guard lock(mutex_);
    multicast_ = multicast;
}

bool Output::multicast() const
{
    std::lock_guard lock(mutex_);
    return multicast_;
}

void Output::set_destination(const std::string& ipv4)
{
    bool ok = false;
    const in_addr a = parse_ipv4(ipv4, ok);
    if (!ok)
        throw std::invalid_argument("destination must be an IPv4 address in dotted-quad form");
    std::lock_guard lock(mutex_);
    destination_ = ntohl(a.s_addr);
    has_destination_ = true;
}

std::string Output::destination() const
{
    std::uint32_t d = 0;
    {
        std::lock_guard lock(mutex_);
        if (!has_destination_)
            return {};
        d = destination_;
    }
    in_addr a{};
    a.s_addr = htonl(d);
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

void Output::set_dmx_data(std::span<const std::uint8_t> slots)
{
    if (slots.size() > DMX_SLOTS)
        throw std::invalid_argument("a universe holds at most 512 slots");
    std::lock_guard lock(mutex_);
    std::copy(slots.begin(), slots.end(), data_.begin());
    std::fill(data_.begin() + static_cast<std::ptrdiff_t>(slots.size()), data_.end(), std::uint8_t{0});
    // An empty span counts as data too: the universe then transmits 512 zeros rather than staying
    // silent.
    has_data_ = true;
}

bl::dmx::Frame Output::dmx_data() const
{
    std::lock_guard lock(mutex_);
    return data_;
}

// ---- Sender ----

Sender::Sender(SenderSettings settings)
    : settings_(std::move(settings)), cid_(settings_.cid ? *settings_.cid : random_cid())
{
    if (settings_.fps <= 0)
        throw std::invalid_argument("fps must be positive");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(settings_.bind_port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!settings_.bind_address.empty()) {
        bool ok = false;
        local.sin_addr = parse_ipv4(settings_.bind_address, ok);
        if (!ok)
            throw std::system_error(EINVAL, std::generic_category(),
                                    "bind address '" + settings_.bind_address + "' is not an IPv4 address");
    }

    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM, 0));
    if (!sock)
        throw os_error("socket");
    bl::set_fd_flags(sock.get(), false);
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        throw os_error("bind " + (settings_.bind_address.empty() ? std::string("0.0.0.0") : settings_.bind_address));
    if (!settings_.bind_address.empty()) {
        // Multicast leaves through the interface we are bound to, not the one the routing table prefers.
        if (::setsockopt(sock.get(), IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof local.sin_addr) != 0)
            throw os_error("IP_MULTICAST_IF");
    }
    socket_ = std::move(sock);
    logger().debug("E1.31 source %s bound to %s", cid_text(cid_),
                   settings_.bind_address.empty() ? std::string("0.0.0.0") : settings_.bind_address);
}

Sender::~Sender() { stop(); }

void Sender::start()
{
    // Also reached when stop() came before any start(), because stop() sets the flag whether or
    // not a thread ran.
    if (stopped_)
        throw std::logic_error("a stopped E1.31 sender cannot be started again");
    if (worker_.started())
        return;
    worker_.start(THREAD_NAME, [this](std::stop_token stop) { send_loop(stop); });
}

void Sender::stop() noexcept
{
    stopped_ = true;
    // A send thread still busy when the bound runs out keeps the socket; it closes with the sender.
    if (worker_.stop())
        socket_.reset();
}

void Sender::activate_output(int universe)
{
    if (universe < MIN_UNIVERSE || universe > MAX_UNIVERSE)
        throw std::invalid_argument("universe must be within 1..63999");
    std::lock_guard lock(mutex_);
    if (!outputs_.count(universe))
        outputs_.emplace(universe, std::make_unique<Output>(mutex_, universe));
}

// The reference stays valid after the lock is released: outputs are never erased while the sender
// lives, and each is held by its own unique_ptr.
Output& Sender::operator[](int universe)
{
    std::lock_guard lock(mutex_);
    auto it = outputs_.find(universe);
    if (it == outputs_.end())
        throw std::out_of_range("universe " + std::to_string(universe) + " has no output");
    return *it->second;
}

// With bind_port 0 this tells which port the system picked. It returns 0 once stop() has closed
// the socket.
std::uint16_t Sender::local_port() const
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (!socket_ || ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

void Sender::_fail_next_pass_for_tests(std::exception_ptr error)
{
    std::lock_guard lock(mutex_);
    injected_fault_ = std::move(error);
}

void Sender::send_loop(std::stop_token stop)
{
    // Only this branch consults gate_, so at other rates flush() and set_paced() do not affect
    // when frames go out.
    if (settings_.fps == bl::dmx::OutputClock::RATE_HZ) {
        // The system's rate: on the shared grid, in step with the engine's builds.
        bl::dmx::run_slot_loop(worker_, stop, gate_, bl::dmx::output_clock(), [this] { send_pass(0); });
    } else {
        bl::dmx::tune_output_thread();
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / settings_.fps));
        auto next = clock::now();
        while (!stop.stop_requested()) {
            send_pass(0);
            // Advancing from the previous deadline, not from the current time, keeps the time
            // spent sending from adding up as drift.
            next += period;
            const auto now = clock::now();
            // At 30 fps the period is about 33.3 ms. A pass that starts on time and takes 50 ms
            // keeps its 33.3 ms deadline, as 50 is below 66.7; one that takes 100 ms moves the
            // deadline to 100, which avoids a burst of overdue frames.
            if (now > next + period)
                next = now;  // fell more than a frame behind (suspend, overload): start the cadence again
            if (!bl::dmx::sleep_until_precise(worker_, stop, next))
                break;
        }
    }
    // Reached from both branches. Each pass repeats the latest data with the terminated bit set
    // and uses up a sequence number.
    for (int i = 0; i < STREAM_TERMINATED_REPEATS; ++i)
        send_pass(OPTION_STREAM_TERMINATED);
}

void Sender::send_pass(std::uint8_t options)
{
    std::size_t n = 0;
    {
        std::lock_guard lock(mutex_);
        // The exchange clears the fault before throwing, so it fails one pass only, before
        // anything is staged or sent.
        if (injected_fault_)
            std::rethrow_exception(std::exchange(injected_fault_, nullptr));
        // The list only grows, and its entries are reused with their string storage; n marks how
        // many belong to this pass.
        if (staged_.size() < outputs_.size())
            staged_.resize(outputs_.size());
        for (auto& [universe, out] : outputs_) {
            // A skipped output does not use up a sequence number, so its receivers see no gap when
            // it resumes.
            if (!out->has_data_ || (!out->multicast_ && !out->has_destination_))
                continue;
            Staged& s = staged_[n++];
            // Multicast wins over a stored destination. Universe 300 is 0x012C, which gives
            // 239.255.1.44.
            s.destination = out->multicast_ ? multicast_group(universe) : out->destination_;
            s.output = out.get();
            // The narrowing casts lose nothing: set_priority limits the value to 200 and
            // activate_output the universe to 63999.
            s.packet.priority = static_cast<std::uint8_t>(out->priority_);
            s.packet.universe = static_cast<std::uint16_t>(universe);
            s.packet.dmx = out->data_;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        Staged& s = staged_[i];
        s.packet.cid = cid_;
        if (s.packet.source_name != settings_.source_name)
            s.packet.source_name = settings_.source_name;
        s.packet.options = options;
        // Counts per universe and wraps from 255 to 0. It advances even if the send then fails.
        s.packet.sequence = s.output->sequence_++;
        send_one(s);
    }
}

void Sender::send_one(const Staged& item)
{
    write_data_packet(item.packet, buffer_);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(PORT);
    to.sin_addr.s_addr = htonl(item.destination);
    // MSG_DONTWAIT makes a full socket buffer an error instead of a wait that would delay the
    // remaining universes.
    const ssize_t sent = ::sendto(socket_.get(), buffer_.data(), buffer_.size(), MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent < 0) {
        // A vanished route or a full queue loses this frame only; the next pass tries again.
        const int code = errno;
        // The last error is shared by all universes, so an unbroken run of the same error is
        // logged once.
        if (code != last_send_errno_)
            logger().debug("E1.31 send to universe %d failed: %s", item.packet.universe, std::strerror(code));
        last_send_errno_ = code;
    } else {
        last_send_errno_ = 0;
    }
}

}  // namespace bl::e131
