#pragma once

// LAN discovery: the server's advert broadcast as one UDP datagram on start and then once per
// interval, and the client-side scanner that keeps the adverts heard within their time to live.

#include "core/unique_fd.h"
#include "remote/protocol.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bl::remote {

class LanDiscoveryBroadcaster {
public:
    // The interval is raised to at least 0.2 s; addresses are trimmed, an empty bind address sends
    // from any, an empty destination is the limited broadcast address 255.255.255.255.
    explicit LanDiscoveryBroadcaster(ServerAdvert advert, double interval_s = 1.0, const std::string& bind_ip = {},
                                     const std::string& broadcast_addr = {}, int port = DISCOVERY_PORT);
    ~LanDiscoveryBroadcaster();
    LanDiscoveryBroadcaster(const LanDiscoveryBroadcaster&) = delete;
    LanDiscoveryBroadcaster& operator=(const LanDiscoveryBroadcaster&) = delete;

    // Opens the socket and starts sending; nothing when already running. Throws std::system_error
    // when the socket cannot be made; a failed bind is logged and the socket sends unbound.
    void start();
    // Ends the sending thread and only then closes its socket, so no send ever uses a closed
    // descriptor. Bounded: the thread waits on a condition this wakes.
    void stop();
    // The next datagram carries it.
    void update_advert(const ServerAdvert& advert);

    ServerAdvert advert() const;
    bool running() const { return _run != nullptr; }
    double interval_s() const { return _interval_s; }
    const std::string& bind_ip() const { return _bind_ip; }
    const std::string& broadcast_addr() const { return _broadcast_addr; }

private:
    struct Run;
    void _send_loop(Run& run);

    mutable std::mutex _advert_lock;
    ServerAdvert _advert;
    double _interval_s;
    std::string _bind_ip;
    std::string _broadcast_addr;
    int _port;
    // One context per start, joined and closed by stop before the next.
    std::unique_ptr<Run> _run;
};

// Client side: listens on the discovery port. One thread uses it.
class LanDiscoveryScanner {
public:
    // The time to live is raised to at least 1 s. Throws std::system_error when the port cannot be bound.
    explicit LanDiscoveryScanner(double ttl_s = 3.0, int port = DISCOVERY_PORT);
    ~LanDiscoveryScanner();
    LanDiscoveryScanner(const LanDiscoveryScanner&) = delete;
    LanDiscoveryScanner& operator=(const LanDiscoveryScanner&) = delete;

    // Reads waiting adverts (each read waits at most 1 ms) until `timeout_s` has passed, expires old
    // entries and returns the live ones sorted by host text.
    std::vector<ServerAdvert> poll(double timeout_s = 0.0);
    void close();

private:
    using Clock = std::chrono::steady_clock;
    double _ttl_s;
    UniqueFd _sock;
    std::map<std::string, std::pair<ServerAdvert, Clock::time_point>> _cache;
};

}  // namespace bl::remote
