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

inline int free_loopback_port(int type)
{
    // A default port the kernel offers stays bound while it picks again, so that it picks another.
    std::vector<int> unwanted;
    int port = 0;
    for (int tries = 0; tries < 4; ++tries) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        if (!program_default_port(port)) {
            ::close(fd);
            break;
        }
        unwanted.push_back(fd);
    }
    for (const int fd : unwanted)
        ::close(fd);
    return port;
}

inline int free_udp_port() { return free_loopback_port(SOCK_DGRAM); }
inline int free_tcp_port() { return free_loopback_port(SOCK_STREAM); }

// A TCP port kept from every other socket for as long as this lives, for a server that starts long
// after its port is chosen (a port written into a show that another process opens later), and never
// `avoid` (a default port, which any program may take). The port is bound on every address with
// SO_REUSEADDR and never listens: the kernel hands it to no other socket, neither to a bind to port 0
// nor as a connection's local port, while a server that sets SO_REUSEADDR, as ours does, can still
// listen there. Nothing answers a connect until that server does.
class HeldTcpPort {
public:
    explicit HeldTcpPort(int avoid = 0) : fd_(bound())
    {
        if (port() == avoid) {
            // Held while the next is bound, so that the kernel picks another.
            const int unwanted = fd_;
            fd_ = bound();
            ::close(unwanted);
        }
    }
    ~HeldTcpPort() { ::close(fd_); }
    HeldTcpPort(const HeldTcpPort&) = delete;
    HeldTcpPort& operator=(const HeldTcpPort&) = delete;

    // 0 when no port could be bound.
    int port() const
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return 0;
        return ntohs(a.sin_port);
    }

private:
    static int bound()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    }

    int fd_;
};

}  // namespace bl::test
