#pragma once

// A small remote client of our own on 127.0.0.1: it writes raw lines and reads the server's lines
// back as the bytes came, so the tests pin the wire form.

#include "remote/protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace bl::test {

class RemoteTestClient {
public:
    explicit RemoteTestClient(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RemoteTestClient() { close(); }
    RemoteTestClient(const RemoteTestClient&) = delete;
    RemoteTestClient& operator=(const RemoteTestClient&) = delete;

    bool connected() const { return connected_; }
    // The client id the server knows this connection by.
    std::string client_id() const
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    }
    int fd() const { return fd_; }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // A small receive buffer, for a client that stops reading.
    void shrink_receive_buffer()
    {
        const int size = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }

    bool send_raw(const std::string& bytes)
    {
        std::size_t off = 0;
        while (off < bytes.size()) {
            const auto n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool send(const json::Value& msg) { return send_raw(remote::encode_line(msg)); }

    // The next line without its line feed; none at the end of the stream or after the timeout.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || eof_)
                return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[65536];
            const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                eof_ = true;
            else
                buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // The next line decoded; null when none came.
    json::Value read(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto line = read_line(timeout);
        return line ? json::parse(*line) : json::Value();
    }
    // Reads lines until one of `type` comes (or none does).
    json::Value read_until(const std::string& type, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        for (;;) {
            const json::Value m = read(timeout);
            if (m.is_null() || m.value("type", "") == type)
                return m;
        }
    }
    // Whether the server ends the stream (after any lines still queued) within the timeout.
    bool closed_by_server(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        while (read_line(timeout)) {
        }
        return eof_;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
    std::string buffer_;
};

}  // namespace bl::test
