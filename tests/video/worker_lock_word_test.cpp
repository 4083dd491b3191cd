// A running feed's frame-record ring, its lock word written once from outside (as a decoder taken
// over by what it decodes could, through the worker's descriptors): to 1, to the worker's own id or
// to this process's. The real SRT and RTSP receivers over their real workers: each time the picture
// is live again within a bounded time, with its worker or a new one, and the receiver goes on.

#include "rig/stream_rig.h"
#include "support/event_loop.h"
#include "support/test_env.h"

#include "video/rtsp/rtsp_receiver.h"
#include "video/rtsp/rtsp_worker.h"
#include "video/srt/srt_receiver.h"
#include "video/srt/srt_worker.h"
#include "video/worker_channel.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace {

using namespace bl;
using namespace bl::video;
using json::Value;
using namespace std::chrono_literals;

// Writes `value` once over the word at `offset` of the channel `worker` inherited (its descriptor
// 4), from a child of the test that opens it through /proc and maps it. True when the write was made.
bool write_channel_word(pid_t worker, std::size_t offset, std::uint32_t value)
{
    const std::string path = "/proc/" + std::to_string(worker) + "/fd/4";
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);
        if (fd < 0)
            ::_exit(3);
        void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED)
            ::_exit(4);
        std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(p) + offset))
            .store(value);
        ::_exit(0);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ffmpeg calling an SRT listener with a solid picture.
std::unique_ptr<test::ChildProgram> srt_caller(int port)
{
    return std::make_unique<test::ChildProgram>(
        std::vector<std::string>{"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "quiet", "-re", "-f", "lavfi", "-i",
                                 "color=c=0x2040c0:s=320x180:r=15", "-c:v", "mpeg2video", "-q:v", "2", "-g", "5", "-f",
                                 "mpegts", "srt://127.0.0.1:" + std::to_string(port) + "?mode=caller"});
}

TEST(WorkerLockWord, OneWordOverTheRecordRingsLockCostsAFeedSecondsNotForever)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    test::RtspServer server;
    ASSERT_GT(server.port(), 0);
    const int srt_port = test::free_udp_port();
    // An SRT camera calling the listener calls again when its connection ends, as a real one does.
    std::unique_ptr<test::ChildProgram> camera;
    const auto keep_calling = [&] {
        if (!camera || ::waitpid(camera->pid(), nullptr, WNOHANG) != 0)
            camera = srt_caller(srt_port);
    };
    const struct {
        const char* name;
        const char* worker;
        std::function<std::unique_ptr<VideoReceiver>()> make;
        Value cfg;
        std::function<void()> source;
    } cases[] = {
        {"srt", SRT_WORKER_NAME, [] { return std::make_unique<SRTReceiverThread>(); },
         Value{{"protocol", "srt"}, {"srt", {{"host", "127.0.0.1"}, {"port", srt_port}, {"mode", "listener"}}}},
         keep_calling},
        {"rtsp", RTSP_WORKER_NAME, [] { return std::make_unique<RTSPReceiverThread>(); },
         Value{{"protocol", "rtsp"}, {"rtsp", {{"url", server.url()}, {"transport", "tcp"}}}}, [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<VideoReceiver> rx = c.make();
        rx->set_config(c.cfg);
        rx->start();
        const auto live_after = [&](std::int64_t seq) {
            return test::wait_until(
                [&] {
                    c.source();
                    return rx->peek_frame(0).seq > seq + 5;
                },
                30s);
        };
        ASSERT_TRUE(live_after(0)) << "the picture never came";
        const struct {
            const char* what;
            std::function<std::uint32_t(pid_t worker)> value;
        } words[] = {
            {"1", [](pid_t) { return 1u; }},
            {"the worker's id", [](pid_t worker) { return static_cast<std::uint32_t>(worker); }},
            {"this process's id", [](pid_t) { return static_cast<std::uint32_t>(::getpid()); }},
        };
        for (const auto& w : words) {
            SCOPED_TRACE(w.what);
            std::vector<pid_t> workers;
            ASSERT_TRUE(test::wait_until([&] {
                c.source();
                workers = test::worker_children(c.worker);
                return workers.size() == 1;
            }));
            const std::int64_t before = rx->peek_frame(0).seq;
            ASSERT_TRUE(write_channel_word(workers[0], channel_lock_offset(ChannelLock::Records), w.value(workers[0])));
            EXPECT_TRUE(live_after(before)) << "the picture is live again";
            EXPECT_FALSE(rx->isFinished()) << "the receiver goes on";
            EXPECT_TRUE(test::wait_until([&] { return test::worker_children(c.worker).size() == 1; }))
                << "its worker kept or replaced";
        }
        rx->stop(true);
        EXPECT_TRUE(test::wait_until([&] { return rx->isFinished(); }, 30s));
        EXPECT_TRUE(test::worker_children(c.worker).empty());
    }
}

}  // namespace
