#pragma once

// A loopback port that nothing holds at the moment of asking: the kernel picks it for a socket
// that is closed again at once. Nothing listens there afterwards, so a TCP connect is refused.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bl::test {

inline int free_loopback_port(int type)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline int free_udp_port() { return free_loopback_port(SOCK_DGRAM); }
inline int free_tcp_port() { return free_loopback_port(SOCK_STREAM); }

}  // namespace bl::test
