/*
 * Collects datagrams on a loopback UDP socket and turns them into pictures a test can inspect.
 * next_frame() reads a datagram, parses its 12-byte header and files the payload under the frame
 * id and chunk index. Once a frame has all its chunks they are joined in index order, decoded and
 * handed out, and the frame is forgotten. Nothing is read between calls, so datagrams wait in the
 * socket's buffer until the next one.
 */
#pragma once

// A relay client's picture side on 127.0.0.1: a UDP socket that collects the relay datagrams,
// joins the chunks of a frame and decodes the finished JPEG file with libjpeg-turbo.

#include <QImage>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <turbojpeg.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bl::test {

struct RelayFrame {
    std::uint32_t frame_id = 0;
    std::string jpeg;
    QImage picture;  // null when the file does not decode
};

// One datagram's header, read back as a client reads it.
struct RelayHeader {
    std::string magic;
    std::uint32_t frame_id = 0;
    std::uint16_t index = 0;
    std::uint16_t count = 0;
};

// The numbers are big-endian: bytes 4 to 7 holding 01 02 03 04 give 0x01020304. at() throws on a
// datagram under 12 bytes, so check the length first.
inline RelayHeader read_relay_header(const std::string& d)
{
    // Without the step through unsigned char, a byte such as 0xfe could be sign-extended and spoil
    // the bits above it.
    const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(d.at(i))); };
    return {d.substr(0, 4), (b(4) << 24) | (b(5) << 16) | (b(6) << 8) | b(7),
            static_cast<std::uint16_t>((b(8) << 8) | b(9)), static_cast<std::uint16_t>((b(10) << 8) | b(11))};
}

inline QImage decode_jpeg(const std::string& jpeg)
{
    tjhandle h = tjInitDecompress();
    int w = 0, ht = 0, sub = 0, space = 0;
    auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(jpeg.data()));
    QImage out;
    if (tjDecompressHeader3(h, data, jpeg.size(), &w, &ht, &sub, &space) == 0) {
        QImage img(w, ht, QImage::Format_RGB888);
        // QImage pads each row to a multiple of 4 bytes, so the row length must be passed: 961 RGB
        // pixels take 2883 bytes in a row of 2884.
        if (tjDecompress2(h, data, jpeg.size(), img.bits(), w, static_cast<int>(img.bytesPerLine()), ht, TJPF_RGB, 0) ==
            0)
            out = img;
    }
    tjDestroy(h);
    return out;
}

class RelayReceiver {
public:
    RelayReceiver()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Room for the chunks of large frames that arrive between reads. Forcing the size needs a
        // privilege; without it the call fails and the default size stays.
        const int size = 8 * 1024 * 1024;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The port was left at 0, so the system chose a free one; it is read back here.
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~RelayReceiver() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    RelayReceiver(const RelayReceiver&) = delete;
    RelayReceiver& operator=(const RelayReceiver&) = delete;

    int port() const { return port_; }
    int fd() const { return fd_; }
    const std::vector<std::string>& datagrams() const { return datagrams_; }

    // The next frame whose chunks all came, reading for at most `timeout`.
    std::optional<RelayFrame> next_frame(std::chrono::milliseconds timeout)
    {
        // A fixed end, so that stray datagrams cannot stretch the wait.
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto f = take_complete())
                return f;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            std::string d(65536, '\0');
            const auto n = ::recv(fd_, d.data(), d.size(), 0);
            // Covers a failed read (-1) as well as a datagram too short for the header.
            if (n < 12)
                continue;
            d.resize(static_cast<std::size_t>(n));
            datagrams_.push_back(d);
            const RelayHeader h = read_relay_header(d);
            // The index check also guards the write into `parts` below.
            if (h.magic != "BLV1" || h.count == 0 || h.index >= h.count)
                continue;
            auto& parts = partial_[h.frame_id];
            parts.resize(h.count);
            parts[h.index] = d.substr(12);
        }
    }

private:
    std::optional<RelayFrame> take_complete()
    {
        // Goes by rising frame id and passes over incomplete frames, so a lost chunk does not hold
        // up later frames.
        for (auto it = partial_.begin(); it != partial_.end(); ++it) {
            bool whole = true;
            std::string file;
            for (const auto& p : it->second) {
                // An empty slot means the chunk has not come yet.
                whole = whole && !p.empty();
                file += p;
            }
            if (!whole)
                continue;
            RelayFrame f{it->first, file, decode_jpeg(file)};
            partial_.erase(it);
            return f;
        }
        return std::nullopt;
    }

    int fd_ = -1;
    int port_ = 0;
    std::vector<std::string> datagrams_;
    std::map<std::uint32_t, std::vector<std::string>> partial_;
};

}  // namespace bl::test
