// The running workspace with a live SRT feed from ffmpeg and Art-Net on loopback, while someone
// outside overwrites the feed's worker memory (the frame block and channel the worker inherited,
// opened through /proc): the program lives, DMX keeps its rate without a gap, the receiver goes on
// and the picture is live again once the worker's next try comes.

#include "workspace_rig.h"

#include "app/worker_children.h"
#include "dmx/artnet/protocol.h"
#include "dmx/engine_test_support.h"
#include "feed_rig.h"
#include "rig/stream_rig.h"
#include "support/child_entry.h"
#include "support/free_port.h"
#include "support/test_env.h"
#include "video/feeds/feed_manager.h"
#include "video/srt/srt_worker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace workspace_test;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const bl::test::RegisterChildEntry workers(&bl::worker_children::run_if_worker);

// When each ArtDmx packet reached 127.0.0.2.
class ArtDmxTimes {
public:
    ArtDmxTimes() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        timeval tv{0, 20'000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(bl::dmx::artnet::ARTNET_PORT);
        ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        reader_ = std::thread([this] {
            std::uint8_t buf[2048];
            while (!done_) {
                const auto n = ::recv(fd_, buf, sizeof buf, 0);
                if (n > 10 && std::memcmp(buf, bl::dmx::artnet::ARTNET_ID.data(), 8) == 0 &&
                    (buf[8] | (buf[9] << 8)) == bl::dmx::artnet::OP_OUTPUT_DMX) {
                    std::lock_guard lock(mutex_);
                    times_.push_back(SteadyClock::now());
                }
            }
        });
    }
    ~ArtDmxTimes()
    {
        done_ = true;
        reader_.join();
        ::close(fd_);
    }
    bool bound() const { return bound_; }
    std::vector<SteadyClock::time_point> between(SteadyClock::time_point from, SteadyClock::time_point to) const
    {
        std::lock_guard lock(mutex_);
        std::vector<SteadyClock::time_point> out;
        for (auto t : times_)
            if (t >= from && t <= to)
                out.push_back(t);
        return out;
    }

private:
    int fd_;
    bool bound_ = false;
    std::atomic<bool> done_{false};
    mutable std::mutex mutex_;
    std::vector<SteadyClock::time_point> times_;
    std::thread reader_;
};

// A child of the test that opens the worker's inherited descriptors through /proc, maps them
// whole and writes random bytes at random offsets for `how_long`.
pid_t start_attack(pid_t worker, std::chrono::milliseconds how_long)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    std::vector<std::pair<std::uint8_t*, std::size_t>> maps;
    for (int fd : {3, 4}) {
        const int own = ::open(("/proc/" + std::to_string(worker) + "/fd/" + std::to_string(fd)).c_str(), O_RDWR);
        struct stat st{};
        if (own < 0 || ::fstat(own, &st) != 0)
            ::_exit(3);
        void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, own, 0);
        if (p == MAP_FAILED)
            ::_exit(4);
        maps.emplace_back(static_cast<std::uint8_t*>(p), static_cast<std::size_t>(st.st_size));
    }
    std::mt19937_64 rng(::getpid());
    const auto end = SteadyClock::now() + how_long;
    while (SteadyClock::now() < end)
        for (int i = 0; i < 4096; ++i) {
            const std::uint64_t r = rng();
            const auto& [base, size] = maps[r & 1];
            const std::size_t span = (r & 2) ? std::min<std::size_t>(4096, size) : size;
            const std::size_t at = static_cast<std::size_t>((r >> 8) % (span - 8));
            std::memcpy(base + at, &r, (r & 4) ? 8 : 1);
        }
    ::_exit(0);
}

TEST(WorkerAttackOnLoopback, OverwrittenWorkerMemoryCostsPicturesNeverDmxOrTheFeed)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    TempDir tmp;
    Value net{{"bind_ip", "127.0.0.1"}, {"nic_name", "lo"}};
    net["universes"] = Value::array({bl::dmx::test::row("Main", "out", "artnet", 1, 9)});
    bl::test::write_show(tmp / "live.blm", Value{{"network", net}});
    ArtDmxTimes dmx;
    ASSERT_TRUE(dmx.bound());
    WorkspaceRig rig(false);
    ASSERT_TRUE(rig.open(tmp / "live.blm"));

    const int port = bl::test::free_udp_port();
    Value feed = bl::test::srt_feed(port);
    feed["srt"]["mode"] = "listener";
    bl::video::ReceiverPtr rx = rig.workspace->feed_manager()->attach("zone_0000000a", feed, "home_canvas");
    ASSERT_TRUE(rx);
    // A camera calling the listener calls again when its connection ends, as a real one does.
    std::unique_ptr<bl::test::ChildProgram> camera;
    int calls = 0;
    const auto keep_calling = [&] {
        if (camera && ::waitpid(camera->pid(), nullptr, WNOHANG) == 0)
            return;
        ++calls;
        camera = std::make_unique<bl::test::ChildProgram>(std::vector<std::string>{
            "/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
            "color=c=0x2040c0:s=320x180:r=15", "-c:v", "mpeg2video", "-q:v", "2", "-g", "5", "-f", "mpegts",
            "srt://127.0.0.1:" + std::to_string(port) + "?mode=caller"});
    };
    const auto live_within = [&](std::int64_t after, std::chrono::seconds limit) {
        return wait_until(
            [&] {
                keep_calling();
                return rx->peek_frame(0).seq > after + 5;
            },
            limit);
    };
    bl::test::spin(1s);
    live_within(0, 30s);
    ASSERT_GT(rx->peek_frame(0).seq, 5) << "the picture never came";
    const auto worker = bl::test::worker_children(bl::video::SRT_WORKER_NAME);
    ASSERT_EQ(worker.size(), 1u);

    const auto watch_from = SteadyClock::now();
    bl::test::spin(500ms);
    const pid_t attacker = start_attack(worker[0], 4000ms);
    ASSERT_GT(attacker, 0);
    ASSERT_TRUE(wait_until([&] { return ::waitpid(attacker, nullptr, WNOHANG) == attacker; }, 30s));
    const auto attack_end = SteadyClock::now();
    EXPECT_FALSE(rx->isFinished()) << "the receiver goes on";
    const std::int64_t seq_at_end = rx->peek_frame(0).seq;
    // The worker waits 1, 2, 4, 8, 16 s between its tries: four seconds of attack can leave it at
    // the 4 or 8 s step, and a camera that had to call again can cost it one step more.
    EXPECT_TRUE(live_within(seq_at_end, 30s)) << "the picture is live again within 30 s";
    const auto back_after = SteadyClock::now() - attack_end;
    EXPECT_LE(back_after, 30s);
    EXPECT_FALSE(rx->isFinished());
    bl::test::spin(500ms);

    const auto times = dmx.between(watch_from, SteadyClock::now());
    ASSERT_GT(times.size(), 30u);
    SteadyClock::duration longest{};
    for (std::size_t i = 1; i < times.size(); ++i)
        longest = std::max(longest, times[i] - times[i - 1]);
    const double secs = std::chrono::duration<double>(times.back() - times.front()).count();
    const double rate = double(times.size() - 1) / secs;
    EXPECT_LE(longest, 100ms) << "longest ArtDmx gap "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
    EXPECT_NEAR(rate, 30.0, 2.0);
    std::cout << "ArtDmx " << times.size() << " packets over " << secs << " s (" << rate << " Hz), longest gap "
              << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms; picture back after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(back_after).count()
              << " ms; the camera called " << calls << " times\n";
}

}  // namespace
