/*
 * Cuts an encoded picture into numbered datagrams and sends them to many destinations over one UDP
 * socket. relay_datagrams builds each chunk once; send_frame then pairs every chunk with every
 * usable address and hands the kernel pointers to the same bytes in batches. Each pair ends up
 * counted as sent, dropped or failed, and none is tried again after a failure other than an
 * interrupted call.
 */
#include "remote/relay_datagrams.h"

#include "core/log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace bl::remote {

namespace {

bl::log::Logger& logger() { return bl::log::get_logger("remote.relay"); }

// Shifts put the high byte first whatever the host's byte order: 0x1234 is written as 12 34.
void put16(char* at, std::uint16_t v)
{
    at[0] = static_cast<char>(v >> 8);
    at[1] = static_cast<char>(v & 0xff);
}

void put32(char* at, std::uint32_t v)
{
    put16(at, static_cast<std::uint16_t>(v >> 16));
    put16(at + 2, static_cast<std::uint16_t>(v & 0xffff));
}

// Messages handed to the kernel per call.
constexpr std::size_t BATCH = 64;

}  // namespace

std::vector<std::string> relay_datagrams(std::uint32_t frame_id, std::string_view jpeg)
{
    std::vector<std::string> out;
    // Rounds up: 1188 bytes make one chunk, 1189 make two and an empty file makes none. The upper
    // limit below exists because index and count travel in 16 bits.
    const std::size_t count = (jpeg.size() + RELAY_PAYLOAD_BYTES - 1) / RELAY_PAYLOAD_BYTES;
    if (count < 1 || count > RELAY_MAX_CHUNKS)
        return out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // substr stops at the end of the file, so the last chunk may be shorter.
        const std::string_view slice = jpeg.substr(i * RELAY_PAYLOAD_BYTES, RELAY_PAYLOAD_BYTES);
        std::string d(RELAY_HEADER_BYTES + slice.size(), '\0');
        std::memcpy(d.data(), "BLV1", 4);
        put32(d.data() + 4, frame_id);
        put16(d.data() + 8, static_cast<std::uint16_t>(i));
        put16(d.data() + 10, static_cast<std::uint16_t>(count));
        std::memcpy(d.data() + RELAY_HEADER_BYTES, slice.data(), slice.size());
        out.push_back(std::move(d));
    }
    return out;
}

RelaySocket::RelaySocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
{
    if (!fd_)
        throw os_error("socket");
    const int size = static_cast<int>(RELAY_SEND_BUFFER_BYTES);
    // fd_ is already constructed here, so its destructor still runs if this throws.
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0)
        throw os_error("setsockopt(SO_SNDBUF)");
}

int RelaySocket::local_port() const
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // A socket that has not been bound reports port 0, the same value as a failed query.
    if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

RelaySendResult RelaySocket::send_frame(const std::vector<std::string>& datagrams,
                                        const std::vector<RelayDestination>& destinations)
{
    RelaySendResult result;
    std::vector<sockaddr_in> addrs;
    std::vector<std::size_t> dest_of;  // index into destinations of each usable address
    for (std::size_t d = 0; d < destinations.size(); ++d) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(destinations[d].port));
        // inet_pton takes only numeric IPv4 text, so no name lookup can hold up the sending
        // thread.
        if (destinations[d].port <= 0 || destinations[d].port > 65535 ||
            ::inet_pton(AF_INET, destinations[d].host.c_str(), &a.sin_addr) != 1) {
            logger().debug("Failed to send video packet to %s:%d", destinations[d].host, destinations[d].port);
            // A bad address loses the whole frame for that destination: with ten datagrams it adds
            // 10.
            result.failed += datagrams.size();
            continue;
        }
        addrs.push_back(a);
        // Keeps the way back to the caller's list once bad entries are skipped: if destination 0
        // is bad, dest_of[0] is 1.
        dest_of.push_back(d);
    }
    const std::size_t total = datagrams.size() * addrs.size();
    // Also keeps the divisions by addrs.size() below from dividing by zero.
    if (total == 0)
        return result;

    // Sized once and never grown, since the message headers hold pointers into iov and addrs.
    std::vector<iovec> iov(std::min(total, BATCH));
    std::vector<mmsghdr> msgs(iov.size());
    std::set<std::size_t> logged;  // one line per destination and frame, however many chunks fail
    std::size_t next = 0;          // message k: chunk k / addrs, destination k % addrs
    while (next < total) {
        const std::size_t n = std::min(total - next, BATCH);
        for (std::size_t j = 0; j < n; ++j) {
            // With three addresses, message 7 is chunk 2 for address 1.
            const std::size_t k = next + j;
            const std::string& d = datagrams[k / addrs.size()];
            iov[j] = {const_cast<char*>(d.data()), d.size()};
            msgs[j] = {};
            msgs[j].msg_hdr.msg_name = &addrs[k % addrs.size()];
            msgs[j].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            msgs[j].msg_hdr.msg_iov = &iov[j];
            msgs[j].msg_hdr.msg_iovlen = 1;
        }
        // May accept fewer than n messages. It returns an error only when the first one fails, so
        // errno always belongs to the message at `next`; after a partial send, the next call
        // starts at the one that stopped it.
        const int sent = ::sendmmsg(fd_.get(), msgs.data(), static_cast<unsigned>(n), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            result.sent += static_cast<std::size_t>(sent);
            next += static_cast<std::size_t>(sent);
            continue;
        }
        // The message at `next` failed; the others still go.
        const int err = errno;
        if (err == EINTR)
            continue;
        // A full buffer costs this one message only; the loop moves on and tries the next.
        if (err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS) {
            ++result.dropped;
        } else {
            ++result.failed;
            const std::size_t d = dest_of[next % addrs.size()];
            if (logged.insert(d).second)
                logger().debug("Failed to send video packet to %s:%d (%s)", destinations[d].host, destinations[d].port,
                               std::strerror(err));
        }
        ++next;
    }
    return result;
}

}  // namespace bl::remote
