// A whole remote session driven by bytes: the real server on a loopback port, one connection per
// input, the input's bytes sent in the chunks it names. Whatever arrives, the server answers only
// with whole JSON object lines, keeps running, and either answers the end marker or closes.
//
// Input: one byte of settings (bit 0: a password is set), then chunks, each a length byte (its low
// six bits plus one) and that many bytes.

#include "fuzz_support.h"

#include "../support/free_port.h"
#include "remote/protocol.h"
#include "remote/server.h"

#include <poll.h>

#include <chrono>
#include <memory>

namespace {

using bl::json::Value;
namespace remote = bl::remote;

constexpr const char* PASSWORD = "pw";
constexpr std::string_view END_MARKER = "\n{\"type\":\"fuzz-end\"}\n";

struct Rig {
    std::unique_ptr<remote::RemoteTrackerServer> server;
    int port = 0;
    bool password = false;
};

Rig& rig()
{
    static Rig r = [] {
        remote::ServerLimits limits;
        limits.max_line_bytes = 4096;
        limits.hello_deadline = std::chrono::milliseconds(3000);
        limits.max_queued_bytes = 256 * 1024;
        limits.auth_backoff = std::chrono::milliseconds(1);
        limits.max_auth_backoff = std::chrono::milliseconds(2);
        Rig out;
        out.server = std::make_unique<remote::RemoteTrackerServer>(
            [] {
                return std::vector<std::string>{"A", "B", "C"};
            },
            nullptr, limits);
        for (int attempt = 0; attempt < 20 && !out.server->is_running(); ++attempt) {
            out.port = bl::test::free_tcp_port();
            out.server->start("127.0.0.1", Value(out.port));
        }
        BL_FUZZ_CHECK(out.server->is_running(), "the server did not start");
        out.server->set_security(Value(64), "");
        return out;
    }();
    return r;
}

int connect_to(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        bl::fuzz::fail("cannot connect to the server");
    return fd;
}

// False when the server closed the connection.
bool send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads the answers up to the end marker's or the close; every line a JSON object.
void read_answers(int fd)
{
    std::string pending;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            BL_FUZZ_CHECK(pending.empty(), "a cut line before the close: " + pending);
            return;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            const auto msg = remote::decode_line(line);
            BL_FUZZ_CHECK(msg && msg->is_object() && msg->contains("type"), line);
            if (line.find("fuzz-end") != std::string::npos)
                return;
        }
    }
    bl::fuzz::fail("the session neither answered the end marker nor closed");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    bl::fuzz::quiet_logs();
    rig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    Rig& r = rig();
    const bool password = (data[0] & 1) != 0;
    if (password != r.password) {
        r.server->set_security(Value(64), password ? PASSWORD : "");
        r.password = password;
    }
    const int fd = connect_to(r.port);
    bool open = true;
    for (std::size_t at = 1; open && at < size;) {
        const std::size_t length = std::min<std::size_t>((data[at] & 0x3F) + 1, size - at - 1);
        open = send_all(fd, bl::fuzz::text_of(data + at + 1, length));
        at += 1 + length;
    }
    if (open)
        open = send_all(fd, END_MARKER);
    read_answers(fd);
    ::close(fd);
    BL_FUZZ_CHECK(r.server->is_running());
    return 0;
}
