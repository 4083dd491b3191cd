/*
 * Reads one IPv4 datagram with recvmsg, which fills the caller's buffer, the sender's address and
 * the control data in a single call. The result holds only the size and the sender's details; the
 * bytes stay in the caller's buffer.
 */
#include "dmx/datagram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace bl::dmx {

std::optional<ReceivedDatagram> receive_datagram(int fd, std::span<std::uint8_t> buffer)
{
#ifdef IP_PKTINFO
    // Aligned as cmsghdr because the CMSG macros below read headers straight out of this array.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
#else
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
#endif
    sockaddr_in peer{};
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &peer;
    msg.msg_namelen = sizeof peer;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const auto n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
    // Only a negative result means nothing was read; an empty datagram gives 0 and is still
    // returned with its sender.
    if (n < 0)
        return std::nullopt;
    ReceivedDatagram d;
    d.size = static_cast<std::size_t>(n);
    d.address = ntohl(peer.sin_addr.s_addr);
    d.port = ntohs(peer.sin_port);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    d.ip = text;
#ifdef IP_PKTINFO
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            // Copied out because CMSG_DATA need not be aligned for in_pktinfo.
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            d.ifindex = static_cast<unsigned>(info.ipi_ifindex);
        }
    }
#endif
    return d;
}

}  // namespace bl::dmx
