// The stream worker process as the program runs it, per 1080p30 H.264 feed: `ffmpeg -re` sends a
// 20 s clip as MPEG-TS over SRT on 127.0.0.1, and the program's own executable, started as its SRT
// worker child by the real receiver, takes it in (receive, decode, BGRA conversion, shared-memory
// write). Its CPU is that whole process's (and any child of it), read from /proc once the stream has
// ended. The same stream is then taken by `ffmpeg -threads 1 ... -f null -` (decoding only) and by
// the same with `-pix_fmt bgra` (our conversion too), their CPU from wait4. Each twice, interleaved,
// the lower kept: other load on the machine only adds. Printed as ours / reference.

#include "video/base.h"
#include "video/srt/srt_receiver.h"
#include "video/srt/srt_worker.h"
#include "video/worker_process.h"

#include <QCoreApplication>

#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bl;
using namespace bl::video;

constexpr int SECONDS = 20;
constexpr int ROUNDS = 2;

int free_udp_port()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

pid_t spawn(const std::vector<std::string>& args)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// The clip sent at its own pace to whoever calls on `port`.
pid_t sender(const std::string& clip, int port)
{
    return spawn({"ffmpeg", "-nostdin", "-v", "error", "-re", "-i", clip, "-c", "copy", "-f", "mpegts",
                  "srt://127.0.0.1:" + std::to_string(port) + "?mode=listener"});
}

// Waits at most `seconds` for the child; its CPU seconds, or none when it had to be killed. (An
// SRT caller ends with an error when the stream ends: the status says nothing.)
std::optional<double> reap(pid_t pid, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    rusage ru{};
    while (std::chrono::steady_clock::now() < end) {
        if (::wait4(pid, &status, WNOHANG, &ru) == pid) {
            return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::wait4(pid, &status, 0, &ru);
    return std::nullopt;
}

struct ProcStat {
    pid_t ppid = 0;
    double cpu = 0.0;  // own user + system, and that of its children it has reaped
};

std::optional<ProcStat> proc_stat(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = s.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    std::vector<std::string> f;
    while (rest >> field)
        f.push_back(field);
    // From the state on: state ppid ... utime(14) stime(15) cutime(16) cstime(17), 1-based after comm.
    if (f.size() < 15)
        return std::nullopt;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    ProcStat st;
    st.ppid = std::stoi(f[1]);
    st.cpu = (std::stod(f[11]) + std::stod(f[12]) + std::stod(f[13]) + std::stod(f[14])) / tick;
    return st;
}

std::string cmdline(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(s.begin(), s.end(), '\0', ' ');
    return s;
}

std::vector<pid_t> all_pids()
{
    std::vector<pid_t> out;
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d))
            if (const int pid = std::atoi(e->d_name); pid > 0)
                out.push_back(pid);
        ::closedir(d);
    }
    return out;
}

// CPU seconds of our SRT worker children and everything below them, as they stand now.
double worker_cpu(int& workers)
{
    std::vector<std::pair<pid_t, ProcStat>> procs;
    for (pid_t pid : all_pids())
        if (auto st = proc_stat(pid))
            procs.emplace_back(pid, *st);
    std::vector<pid_t> tree;
    for (const auto& [pid, st] : procs)
        if (st.ppid == ::getpid() &&
            cmdline(pid).find(std::string(WORKER_FLAG) + " " + SRT_WORKER_NAME) != std::string::npos)
            tree.push_back(pid);
    workers = static_cast<int>(tree.size());
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, st] : procs)
            if (st.ppid == tree[i])
                tree.push_back(pid);
    double cpu = 0.0;
    for (pid_t pid : tree)
        for (const auto& [p, st] : procs)
            if (p == pid)
                cpu += st.cpu;
    return cpu;
}

struct Ours {
    double cpu = 0.0;
    int frames = 0;
    int workers = 0;
};

std::optional<Ours> run_ours(const std::string& clip)
{
    const int port = free_udp_port();
    const pid_t send = sender(clip, port);
    std::atomic<int> frames{0};
    Ours out;
    {
        SRTReceiverThread rx(nullptr, WorkerLaunch{BL_SERVER_EXE, SRT_WORKER_NAME});
        QObject::connect(
            &rx, &VideoReceiver::frame_ready, &rx, [&](qint64, const QImage&) { ++frames; }, Qt::DirectConnection);
        rx.set_config(
            json::Value{{"protocol", "srt"}, {"srt", {{"host", "127.0.0.1"}, {"port", port}, {"mode", "caller"}}}});
        rx.start();
        const bool ended = reap(send, SECONDS + 40).has_value();
        // The last pictures still in the worker's hands.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        out.cpu = worker_cpu(out.workers);
        rx.stop(true);
        if (!ended)
            return std::nullopt;
    }
    out.frames = frames;
    return out;
}

std::optional<double> run_ffmpeg(const std::string& clip, bool bgra)
{
    const int port = free_udp_port();
    const pid_t send = sender(clip, port);
    // A caller that comes before the listener listens fails at once; the sender's clock starts only
    // once it is called.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<std::string> args{"ffmpeg",   "-nostdin",
                                  "-v",       "error",
                                  "-threads", "1",
                                  "-i",       "srt://127.0.0.1:" + std::to_string(port) + "?mode=caller"};
    if (bgra)
        args.insert(args.end(), {"-pix_fmt", "bgra"});
    args.insert(args.end(), {"-f", "null", "-"});
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t recv = spawn(args);
    const auto cpu = reap(recv, SECONDS + 40);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    reap(send, 10);
    // One that gave up early did not take the feed.
    if (wall < SECONDS * 0.9)
        return std::nullopt;
    return cpu;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto dir = std::filesystem::temp_directory_path() / ("bench_stream_worker_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string clip = (dir / "feed.ts").string();
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30 -t " +
                             std::to_string(SECONDS) +
                             " -c:v libx264 -preset superfast -tune zerolatency -g 30 -b:v 6M -threads 3 " + clip;
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the clip\n");
        return 1;
    }
    double ours = 1e9, decode = 1e9, convert = 1e9;
    Ours last;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto o = run_ours(clip);
        const auto d = run_ffmpeg(clip, false);
        const auto c = run_ffmpeg(clip, true);
        if (!o || !d || !c) {
            std::fprintf(stderr, "a run did not finish\n");
            std::filesystem::remove_all(dir);
            return 1;
        }
        last = *o;
        ours = std::min(ours, o->cpu);
        decode = std::min(decode, *d);
        convert = std::min(convert, *c);
    }
    std::filesystem::remove_all(dir);
    std::printf("stream worker process, one 1080p30 H.264 feed over SRT, %d s (%d pictures reached the receiver, "
                "%d worker): CPU ours %.2f s\n",
                SECONDS, last.frames, last.workers, ours);
    std::printf("  against ffmpeg -threads 1 -f null (decoding) %.2f s: ours / reference %.2f\n", decode,
                decode > 0 ? ours / decode : 0.0);
    std::printf("  against ffmpeg -threads 1 -pix_fmt bgra -f null (decoding and conversion) %.2f s: ours / "
                "reference %.2f\n",
                convert, convert > 0 ? ours / convert : 0.0);
    return 0;
}
