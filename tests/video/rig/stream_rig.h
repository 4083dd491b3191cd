#pragma once

// Real peers for the stream tests: our RTSP test server as a child program, and fake TCP servers of
// ours for what no real server does on purpose (refusing, staying silent, offering audio only).

#include "support/free_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bl::test {

// A program run with a pipe on its standard input (closed when the object goes, so it ends with us)
// and its standard output read line by line.
class ChildProgram {
public:
    explicit ChildProgram(const std::vector<std::string>& argv)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~ChildProgram()
    {
        if (stdin_ >= 0)
            ::close(stdin_);
        if (stdout_ >= 0)
            ::close(stdout_);
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig) const { ::kill(pid_, sig); }

    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        std::string line;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char c;
            if (::read(stdout_, &c, 1) != 1)
                return std::nullopt;
            if (c == '\n')
                return line;
            line += c;
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

// Our RTSP server serving a solid colour (0xAARRGGBB) at rtsp://127.0.0.1:port/test.
class RtspServer {
public:
    explicit RtspServer(const std::string& colour = "0xff2040c0", const std::string& size = "320x240",
                        const std::string& user = "", const std::string& password = "")
        : program_(args(colour, size, user, password))
    {
        if (auto line = program_.read_line())
            port_ = std::atoi(line->c_str());
    }
    int port() const { return port_; }
    std::string url(const std::string& userinfo = "") const
    {
        return "rtsp://" + (userinfo.empty() ? "" : userinfo + "@") + "127.0.0.1:" + std::to_string(port_) + "/test";
    }
    ChildProgram& program() { return program_; }

private:
    static std::vector<std::string> args(const std::string& colour, const std::string& size, const std::string& user,
                                         const std::string& password)
    {
        std::vector<std::string> a{BL_RTSP_TEST_SERVER, "--colour", colour, "--size", size};
        if (!user.empty())
            a.insert(a.end(), {"--user", user, "--password", password});
        return a;
    }
    ChildProgram program_;
    int port_ = 0;
};

// A TCP server on 127.0.0.1 that answers each request of a connection with `reply(request)`; an
// empty answer keeps the connection open and silent.
class FakeTcpServer {
public:
    using Reply = std::function<std::string(const std::string& request)>;

    explicit FakeTcpServer(Reply reply) : reply_(std::move(reply))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeTcpServer()
    {
        done_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

    // A port on which nothing listens: connections to it are refused.
    static int closed_port() { return free_tcp_port(); }

private:
    void serve()
    {
        std::vector<int> conns;
        std::vector<std::string> pending;
        while (!done_) {
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            for (int c : conns)
                fds.push_back({c, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                conns.push_back(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
                pending.emplace_back();
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buf[4096];
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n <= 0)
                    continue;
                std::string& req = pending[i - 1];
                req.append(buf, std::size_t(n));
                std::size_t end;
                while ((end = req.find("\r\n\r\n")) != std::string::npos) {
                    const std::string answer = reply_(req.substr(0, end + 4));
                    req.erase(0, end + 4);
                    if (!answer.empty())
                        (void)!::write(fds[i].fd, answer.data(), answer.size());
                }
            }
        }
        for (int c : conns)
            ::close(c);
    }

    Reply reply_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The RTSP answers of a server whose only stream is audio.
inline std::string audio_only_rtsp(const std::string& request)
{
    const std::size_t at = request.find("CSeq:");
    const std::string cseq =
        at == std::string::npos ? "1" : request.substr(at + 5, request.find("\r\n", at) - at - 5);
    const std::string head = "RTSP/1.0 200 OK\r\nCSeq:" + cseq + "\r\n";
    if (request.rfind("OPTIONS", 0) == 0)
        return head + "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n\r\n";
    if (request.rfind("DESCRIBE", 0) == 0) {
        const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=audio\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:track1\r\n";
        return head + "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" +
               sdp;
    }
    if (request.rfind("SETUP", 0) == 0)
        return head + "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 1\r\n\r\n";
    return head + "Session: 1\r\n\r\n";
}

// The whole of a /proc file, or nothing when the process is gone: a process that ends between the
// open and the read fails the read with ESRCH, which a stream would throw on.
inline std::string read_proc_file(const std::string& path)
{
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0)
                out.clear();
            break;
        }
        out.append(buf, std::size_t(n));
    }
    ::close(fd);
    return out;
}

// The living children of `parent` whose command line holds `name`.
inline std::vector<pid_t> children_of(pid_t parent, const std::string& name)
{
    std::vector<pid_t> out;
    DIR* d = ::opendir("/proc");
    if (!d)
        return out;
    while (dirent* e = ::readdir(d)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        const std::string s = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = s.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(s.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent || state == 'Z')
            continue;
        const std::string c = read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
        if (c.find(name) != std::string::npos)
            out.push_back(pid);
    }
    ::closedir(d);
    return out;
}

// The children of this process that run the named worker.
inline std::vector<pid_t> worker_children(const std::string& worker_name)
{
    return children_of(::getpid(), worker_name);
}

// Whether `pid` still runs (a zombie does not).
inline bool process_runs(pid_t pid)
{
    const std::string s = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = s.rfind(')');
    return close != std::string::npos && close + 2 < s.size() && s[close + 2] != 'Z';
}

// How many descriptors process `pid` has open.
inline std::size_t open_fd_count(pid_t pid)
{
    std::size_t n = 0;
    if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

}  // namespace bl::test
