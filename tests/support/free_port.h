#pragma once

// A loopback port that nothing holds at the moment of asking: the kernel picks it for a socket
// that is closed again at once. Nothing listens there afterwards, so a TCP connect is refused.
// Never one of the program's default ports: a workspace or program of another test running beside
// would take it or send its adverts there.

#include "core/project_io.h"
#include "remote/protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace bl::test {

inline bool program_default_port(int port) { return port == bl::CONTROL_PORT || port == bl::remote::DISCOVERY_PORT; }

// The port a socket is bound to; 0 when none.
inline int port_of(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

// A socket bound to a port the kernel picks on `address`, never one of the program's default ports: a
// default port offered stays bound while the kernel picks again, so that it picks another.
inline int bound_to_picked_port(int type, in_addr_t address, bool reuse)
{
    std::vector<int> unwanted;
    int fd = -1;
    for (int tries = 0; tries < 4; ++tries) {
        fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        const int one = 1;
        if (reuse)
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(address);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (!program_default_port(port_of(fd)))
            break;
        unwanted.push_back(fd);
    }
    for (const int u : unwanted)
        if (u != fd)
            ::close(u);
    return fd;
}

inline int free_loopback_port(int type)
{
    const int fd = bound_to_picked_port(type, INADDR_LOOPBACK, false);
    const int port = port_of(fd);
    ::close(fd);
    return port;
}

inline int free_udp_port() { return free_loopback_port(SOCK_DGRAM); }
inline int free_tcp_port() { return free_loopback_port(SOCK_STREAM); }

// A TCP port kept from every other socket for as long as this lives, for a server that starts long
// after its port is chosen (a port written into a show that another process opens later). The port
// is bound on every address with SO_REUSEADDR and never listens: the kernel hands it to no other
// socket, neither to a bind to port 0 nor as a connection's local port, while a server that sets
// SO_REUSEADDR, as ours does, can still listen there. Nothing answers a connect until that server
// does.
class HeldTcpPort {
public:
    HeldTcpPort() : fd_(bound_to_picked_port(SOCK_STREAM, INADDR_ANY, true)) {}
    ~HeldTcpPort() { ::close(fd_); }
    HeldTcpPort(const HeldTcpPort&) = delete;
    HeldTcpPort& operator=(const HeldTcpPort&) = delete;

    // 0 when no port could be bound.
    int port() const { return port_of(fd_); }

private:
    int fd_;
};

}  // namespace bl::test
