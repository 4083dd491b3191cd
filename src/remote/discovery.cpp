/*
 * Announces a server by IPv4 UDP broadcast and, on the other side, collects such announcements.
 * The broadcaster gives each start its own context and thread; the thread copies the advert under
 * a lock before every send, so the advert can be replaced while sending goes on. The scanner has
 * no thread: the caller's poll reads the socket, refreshes a cache keyed by host and drops what
 * has grown too old. Socket setup failures throw, apart from the broadcaster's bind, while a
 * failed send is logged and the next round tries again.
 */
#include "remote/discovery.h"

#include "core/log.h"
#include "core/loose.h"
#include "core/unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>

namespace bl::remote {

namespace {

bl::log::Logger& logger() { return bl::log::get_logger("remote.discovery"); }

// Any of these skips the bind, so "::" never reaches ipv4(), which would refuse it.
bool any_address(const std::string& ip) { return ip.empty() || ip == "0.0.0.0" || ip == "::"; }

void set_int_option(int fd, int level, int name, int value, const char* what)
{
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0)
        throw os_error(what);
}

sockaddr_in ipv4(const std::string& ip, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // inet_pton takes dotted numbers only; a host name such as "localhost" throws.
    if (::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1)
        throw std::system_error(EINVAL, std::generic_category(), "not an IPv4 address: " + ip);
    return a;
}

}  // namespace

// What one sending thread works with. The lock guards `stop` alone; the socket needs none, since
// it is closed only after the thread has been joined.
struct LanDiscoveryBroadcaster::Run {
    UniqueFd sock;
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

LanDiscoveryBroadcaster::LanDiscoveryBroadcaster(ServerAdvert advert, double interval_s, const std::string& bind_ip,
                                                 const std::string& broadcast_addr, int port)
    : _advert(std::move(advert)), _interval_s(std::max(0.2, interval_s)), _bind_ip(loose::strip_copy(bind_ip)),
      _broadcast_addr(loose::strip_copy(broadcast_addr)), _port(port)
{}

LanDiscoveryBroadcaster::~LanDiscoveryBroadcaster() { stop(); }

void LanDiscoveryBroadcaster::start()
{
    if (_run)
        return;
    auto run = std::make_unique<Run>();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw os_error("socket");
    // Owned by the context before the options are set, because each of them may throw.
    run->sock = UniqueFd(fd);
    set_int_option(fd, SOL_SOCKET, SO_BROADCAST, 1, "setsockopt(SO_BROADCAST)");
    set_int_option(fd, SOL_SOCKET, SO_REUSEADDR, 1, "setsockopt(SO_REUSEADDR)");
    if (!any_address(_bind_ip)) {
        try {
            // Port 0 lets the system pick the source port; only the source address is fixed. The
            // catch also covers an address that does not parse.
            const sockaddr_in a = ipv4(_bind_ip, 0);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
                throw os_error("bind");
        } catch (...) {
            logger().log_error(bl::log::Level::Debug, std::current_exception(),
                               "Discovery broadcaster could not bind %s", _bind_ip);
        }
    }
    // The Run lives on the heap, so this reference stays valid when the unique_ptr moves into _run
    // below. If the thread cannot be started, _run stays null and running() remains false.
    Run& r = *run;
    run->thread = std::thread([this, &r] { _send_loop(r); });
    _run = std::move(run);
}

void LanDiscoveryBroadcaster::stop()
{
    if (!_run)
        return;
    {
        // Set under the lock so the change cannot fall between the loop's test of the flag and its
        // wait, where the wake would be lost and stop would hang for a whole interval.
        std::lock_guard g(_run->lock);
        _run->stop = true;
    }
    _run->wake.notify_all();
    if (_run->thread.joinable())
        _run->thread.join();
    if (const int err = _run->sock.close(); err != 0)
        logger().log_error(bl::log::Level::Debug, std::make_exception_ptr(os_error("close", err)),
                           "Failed to close broadcaster socket");
    _run.reset();
}

void LanDiscoveryBroadcaster::update_advert(const ServerAdvert& advert)
{
    std::lock_guard g(_advert_lock);
    _advert = advert;
}

ServerAdvert LanDiscoveryBroadcaster::advert() const
{
    // Returned as a copy, so the sender encodes one consistent advert without holding the lock
    // during the send.
    std::lock_guard g(_advert_lock);
    return _advert;
}

void LanDiscoveryBroadcaster::_send_loop(Run& run)
{
    const std::string destination = _broadcast_addr.empty() ? "255.255.255.255" : _broadcast_addr;
    const auto interval = std::chrono::duration<double>(_interval_s);
    for (;;) {
        try {
            // Encoded anew each round, which is how an updated advert gets out without a restart.
            const std::string payload = encode_json(advert().to_dict());
            const sockaddr_in to = ipv4(destination, _port);
            if (::sendto(run.sock.get(), payload.data(), payload.size(), MSG_NOSIGNAL,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
                throw os_error("sendto " + destination);
        } catch (...) {
            // Caught inside the loop: an exception leaving the thread function would end the
            // program, and a network that is down for a while should not end the broadcasts.
            logger().log_error(bl::log::Level::Debug, std::current_exception(), "Failed to send discovery broadcast");
        }
        std::unique_lock g(run.lock);
        // The flag is tested before waiting, so a stop requested during the send returns at once,
        // and a spurious wake does not shorten the interval.
        if (run.wake.wait_for(g, interval, [&] { return run.stop; }))
            return;
    }
}

// ---------------------------------------------------------------- scanner

LanDiscoveryScanner::LanDiscoveryScanner(double ttl_s, int port) : _ttl_s(std::max(1.0, ttl_s))
{
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock)
        throw os_error("socket");
    // Has to come before bind to take effect; it lets another scanner on the same machine that
    // sets it too share the port.
    set_int_option(sock.get(), SOL_SOCKET, SO_REUSEADDR, 1, "setsockopt(SO_REUSEADDR)");
    const sockaddr_in a = ipv4("0.0.0.0", port);
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        throw os_error("bind discovery port");
    // Zero seconds and 1000 microseconds, so a read on a silent port gives up after 1 ms instead
    // of blocking the caller.
    timeval tv{0, 1000};
    if (::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        throw os_error("setsockopt(SO_RCVTIMEO)");
    // The member takes the socket only once it is fully set up.
    _sock = std::move(sock);
}

LanDiscoveryScanner::~LanDiscoveryScanner() { close(); }

void LanDiscoveryScanner::close()
{
    if (const int err = _sock.close(); err != 0)
        logger().log_error(bl::log::Level::Debug, std::make_exception_ptr(os_error("close", err)),
                           "Failed to close scanner socket");
}

std::vector<ServerAdvert> LanDiscoveryScanner::poll(double timeout_s)
{
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(std::max(0.0, timeout_s)));
    char buffer[2048];
    // After close() nothing is read, but adverts still within their time to live are returned from
    // the cache.
    while (_sock) {
        const auto n = ::recv(_sock.get(), buffer, sizeof buffer, 0);
        if (n < 0)
            break;
        if (const auto obj = decode_json(std::string_view(buffer, static_cast<std::size_t>(n))))
            if (auto advert = ServerAdvert::from_dict(*obj)) {
                // Copied out first: the right side of the assignment below is evaluated before the
                // key and moves the advert away. A repeat from the same host replaces its entry
                // and renews its time.
                const std::string host = advert->host;
                _cache[host] = {std::move(*advert), Clock::now()};
            }
        if (Clock::now() >= deadline)
            break;
    }
    const auto now = Clock::now();
    const auto ttl = std::chrono::duration<double>(_ttl_s);
    std::vector<ServerAdvert> live;
    for (auto it = _cache.begin(); it != _cache.end();) {
        // With a time to live of 3 s, an advert heard 2.9 s ago stays and one heard 3.1 s ago
        // goes. The steady clock keeps this right when the system time is changed.
        if (now - it->second.second <= ttl) {
            live.push_back(it->second.first);
            ++it;
        } else {
            // erase returns the following entry, so the iterator is advanced only in the other
            // branch.
            it = _cache.erase(it);
        }
    }
    // std::map keeps hosts in text order already.
    return live;
}

}  // namespace bl::remote
