// A running feed's channel written from outside (as a decoder taken over by what it decodes could,
// through the worker's descriptors), and a worker whose pictures do not reach its parent. The real
// SRT and RTSP receivers over their real workers, or over a scripted one. The frame-record ring's
// word set to 1, to the worker's own id or to this process's: each time the picture is live again
// within a bounded time, with its worker or a new one, and the receiver goes on. A word set to the
// id of one side while that side does not hold the lock: that side frees it, so the other waits on
// it once at most, and the feed goes on with the same worker. A ring whose head and count are
// scribbled so that it hands out again an item already taken, one byte of it changed: the worker
// never runs a configuration its parent did not give. A worker that says it puts pictures into the
// block while none comes through is replaced; one that has none to put is not.

#include "rig/stream_rig.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include "video/rtsp/rtsp_receiver.h"
#include "video/rtsp/rtsp_worker.h"
#include "video/srt/srt_receiver.h"
#include "video/srt/srt_worker.h"
#include "video/worker_channel.h"
#include "video/worker_commands.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// The first page of the channel `worker` inherited (its descriptor 4), mapped into this process: it
// stays readable after the worker has gone.
class ChannelPage {
public:
    explicit ChannelPage(pid_t worker)
    {
        const int fd = ::open(("/proc/" + std::to_string(worker) + "/fd/4").c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return;
        void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (p != MAP_FAILED)
            page_ = static_cast<std::uint8_t*>(p);
    }
    ~ChannelPage()
    {
        if (page_)
            ::munmap(page_, 4096);
    }
    ChannelPage(const ChannelPage&) = delete;
    ChannelPage& operator=(const ChannelPage&) = delete;

    bool mapped() const { return page_ != nullptr; }
    std::atomic_ref<std::uint32_t> word(ChannelLock which) const
    {
        return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(page_ + channel_lock_offset(which)));
    }

private:
    std::uint8_t* page_ = nullptr;
};

// One feed of each stream protocol, each on a worker: an SRT listener whose camera calls again when
// its connection ends, as a real one does, and an RTSP feed from a local server.
struct Feed {
    const char* name;
    const char* worker;
    std::function<std::unique_ptr<VideoReceiver>()> make;
    Value cfg;
    std::string port;              // as the worker's configuration text writes the source's port
    std::function<void()> source;  // called while waiting, so that the source goes on sending
};

class StreamFeeds {
public:
    StreamFeeds() : srt_port_(test::free_udp_port()) {}
    bool ready() const { return server_.port() > 0; }

    std::vector<Feed> feeds()
    {
        return {
            {"srt", SRT_WORKER_NAME, [] { return std::make_unique<SRTReceiverThread>(); },
             Value{{"protocol", "srt"}, {"srt", {{"host", "127.0.0.1"}, {"port", srt_port_}, {"mode", "listener"}}}},
             "\"port\":" + std::to_string(srt_port_),
             [this] {
                 if (!camera_ || ::waitpid(camera_->pid(), nullptr, WNOHANG) != 0)
                     camera_ = srt_caller(srt_port_);
             }},
            {"rtsp", RTSP_WORKER_NAME, [] { return std::make_unique<RTSPReceiverThread>(); },
             Value{{"protocol", "rtsp"}, {"rtsp", {{"url", server_.url()}, {"transport", "tcp"}}}},
             ":" + std::to_string(server_.port()) + "/", [] {}},
        };
    }

private:
    test::RtspServer server_;
    int srt_port_;
    std::unique_ptr<test::ChildProgram> camera_;
};

// A receiver of the feed, started.
std::unique_ptr<VideoReceiver> started(const Feed& f)
{
    std::unique_ptr<VideoReceiver> rx = f.make();
    rx->set_config(f.cfg);
    rx->start();
    return rx;
}

// Whether the receiver's picture goes a few frames past `seq`, its source kept sending meanwhile.
bool live_after(const Feed& f, VideoReceiver& rx, std::int64_t seq)
{
    return test::wait_until(
        [&] {
            f.source();
            return rx.peek_frame(0).seq > seq + 5;
        },
        30s);
}

TEST(WorkerLockWord, OneWordOverTheRecordRingsLockCostsAFeedSecondsNotForever)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    StreamFeeds feeds;
    ASSERT_TRUE(feeds.ready());
    for (const Feed& c : feeds.feeds()) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<VideoReceiver> rx = started(c);
        const auto live_after = [&](std::int64_t seq) { return ::live_after(c, *rx, seq); };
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

TEST(WorkerLockWord, AWordNamingASideThatDoesNotHoldItIsFreedByThatSideAndTheWorkerGoesOn)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    StreamFeeds stream_feeds;
    ASSERT_TRUE(stream_feeds.ready());
    const std::vector<Feed> feeds = stream_feeds.feeds();
    const std::vector<ChannelLock> all{ChannelLock::Frame, ChannelLock::Records, ChannelLock::Status,
                                       ChannelLock::Commands};
    // The parent takes the command lock only to push a command and the frame lock only after a new
    // record; the RTSP worker puts status items only on events. None of them would ever look again.
    const struct {
        const char* what;
        std::vector<ChannelLock> locks;
        bool the_worker;  // else this process, the worker's parent
    } cases[] = {
        {"the command lock, this process", {ChannelLock::Commands}, false},
        {"the frame lock, this process", {ChannelLock::Frame}, false},
        {"all four, this process", all, false},
        {"the status lock, the worker", {ChannelLock::Status}, true},
        {"all four, the worker", all, true},
    };
    for (const auto& f : feeds) {
        SCOPED_TRACE(f.name);
        std::unique_ptr<VideoReceiver> rx = started(f);
        const auto live_after = [&](std::int64_t seq) { return ::live_after(f, *rx, seq); };
        ASSERT_TRUE(live_after(0)) << "the picture never came";
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<pid_t> workers;
            ASSERT_TRUE(test::wait_until([&] {
                f.source();
                workers = test::worker_children(f.worker);
                return workers.size() == 1;
            }));
            const pid_t worker = workers[0];
            const ChannelPage page(worker);
            ASSERT_TRUE(page.mapped());
            const auto holder = static_cast<std::uint32_t>(c.the_worker ? worker : ::getpid());
            // Set while neither side holds the lock, as it would be between its holds.
            for (ChannelLock which : c.locks)
                ASSERT_TRUE(test::wait_until([&] {
                    std::uint32_t free = 0;
                    return page.word(which).compare_exchange_strong(free, holder);
                })) << "the lock is free now and then";
            const std::int64_t before = rx->peek_frame(0).seq;
            EXPECT_TRUE(test::wait_until([&] {
                f.source();
                for (ChannelLock which : c.locks)
                    if ((page.word(which).load() & 0x7fff'ffffu) == holder)
                        return false;
                return true;
            })) << "the side the words name frees them";
            EXPECT_TRUE(live_after(before)) << "the picture is live again";
            EXPECT_EQ(test::worker_children(f.worker), std::vector<pid_t>{worker}) << "with the same worker";
        }
        rx->stop(true);
        EXPECT_TRUE(test::wait_until([&] { return rx->isFinished(); }, 30s));
        EXPECT_TRUE(test::worker_children(f.worker).empty());
    }
}

// The whole channel `worker` inherited, mapped into this process.
struct WholeChannel {
    std::uint8_t* base = nullptr;
    std::size_t size = 0;

    explicit WholeChannel(pid_t worker)
    {
        const int fd = ::open(("/proc/" + std::to_string(worker) + "/fd/4").c_str(), O_RDWR | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0) {
            void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) {
                base = static_cast<std::uint8_t*>(p);
                size = static_cast<std::size_t>(st.st_size);
            }
        }
        if (fd >= 0)
            ::close(fd);
    }
    ~WholeChannel()
    {
        if (base)
            ::munmap(base, size);
    }
    WholeChannel(const WholeChannel&) = delete;
    WholeChannel& operator=(const WholeChannel&) = delete;

    std::atomic_ref<std::uint32_t> word(std::size_t offset) const
    {
        return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(base + offset));
    }
};

TEST(WorkerChannelScribble, ARingNeverHandsOutAgainACommandAlreadyTakenWithAByteChanged)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    StreamFeeds stream_feeds;
    ASSERT_TRUE(stream_feeds.ready());
    // The ring's state follows its lock word: head, then count. The command slots lie behind the
    // record and status slots; the first command of a worker fills the first slot.
    const std::size_t ctrl_state = channel_lock_offset(ChannelLock::Commands);
    const std::size_t ctrl_slots = [] {
        const auto up = [](std::size_t n) { return (n + 63) / 64 * 64; };
        return up(channel_lock_offset(ChannelLock::Commands) + 12) + up(META_Q_CAPACITY * 256) +
               up(STATUS_Q_CAPACITY * 4096);
    }();
    const std::vector<Feed> feeds = stream_feeds.feeds();
    for (const auto& f : feeds) {
        SCOPED_TRACE(f.name);
        std::unique_ptr<VideoReceiver> rx = started(f);
        const auto live_after = [&](std::int64_t seq) { return ::live_after(f, *rx, seq); };
        ASSERT_TRUE(live_after(0)) << "the picture never came";
        const std::vector<pid_t> workers = test::worker_children(f.worker);
        ASSERT_EQ(workers.size(), 1u);
        const WholeChannel ch(workers[0]);
        ASSERT_TRUE(ch.base);
        ASSERT_GT(ch.size, ctrl_slots + 64 * 1024);
        // The command as the parent put it, and where the last digit of the port stands in it.
        Value command{{"cmd", "config"}, {"cfg", f.cfg}};
        if (f.name == std::string("rtsp"))
            command["resume_started_stream"] = false;  // the first worker's, before any picture
        const std::string text = json::dump(command, json::compact_form());
        const std::size_t at = text.find(f.port);
        ASSERT_NE(at, std::string::npos);
        const std::size_t digit = at + f.port.size() - 1 - (f.name == std::string("rtsp") ? 1 : 0);
        // The slot's length word as the command's, one digit of the port changed, then the idle ring
        // made to say one item waits in the first slot.
        ch.word(ctrl_slots).store(static_cast<std::uint32_t>(text.size()));
        char& c = reinterpret_cast<char&>(ch.base[ctrl_slots + 4 + digit]);
        c = c == '9' ? '8' : static_cast<char>(c + 1);
        ch.word(ctrl_state + 4).store(0);
        ch.word(ctrl_state + 8).store(1);
        const std::int64_t before = rx->peek_frame(0).seq;
        EXPECT_TRUE(live_after(before)) << "the picture is live again: no other port is taken";
        EXPECT_FALSE(rx->isFinished());
        rx->stop(true);
        EXPECT_TRUE(test::wait_until([&] { return rx->isFinished(); }, 30s));
        EXPECT_TRUE(test::worker_children(f.worker).empty());
    }
}

TEST(WorkerChannelScribble, AWorkerWhosePicturesNeverArriveIsReplacedOneWithNoneToPutIsNot)
{
    // A scripted worker that keeps saying it lives for longer than the silence limit and sends no
    // record: counting pictures put into the block, or none.
    const auto script = [](bool putting) {
        Value steps = Value::array();
        for (int i = 1; i <= 8; ++i) {
            steps.push_back(Value{{"cmd", "say"}, {"text", keep_alive_item(putting ? i * 30 : 0)}});
            steps.push_back(Value{{"cmd", "sleep"}, {"ms", 2000}});
        }
        steps.push_back(Value{{"cmd", "say"}, {"text", "script done"}});
        return steps;
    };
    const struct {
        const char* what;
        bool putting;
        bool replaced;
    } cases[] = {
        {"pictures put, none arrives", true, true},
        {"nothing to put", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture logs({"video.srt"});
        SRTReceiverThread rx(nullptr, WorkerLaunch{"", "scripted"});
        std::mutex m;
        std::vector<std::string> statuses;
        QObject::connect(
            &rx, &VideoReceiver::status_changed, &rx,
            [&](const QString& s) {
                std::lock_guard lock(m);
                statuses.push_back(s.toStdString());
            },
            Qt::DirectConnection);
        const auto said = [&](const std::string& text) {
            std::lock_guard lock(m);
            return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
        };
        rx.set_config(Value{{"protocol", "srt"},
                            {"srt", {{"host", "127.0.0.1"}, {"port", 9}, {"mode", "caller"}}},
                            {"script", script(c.putting)}});
        rx.start();
        std::vector<pid_t> first;
        ASSERT_TRUE(test::wait_until([&] {
            first = test::worker_children("scripted");
            return first.size() == 1;
        }));
        const auto killed = [&] { return logs.count("SRT worker sent nothing for 10 s; killing it", "video.srt") > 0; };
        // Either the script ends (its 16 s outlast the silence limit) or the worker is killed first.
        ASSERT_TRUE(test::wait_until([&] { return said("script done") || killed(); }, 60s));
        EXPECT_EQ(killed(), c.replaced);
        if (c.replaced)
            EXPECT_TRUE(test::wait_until([&] {
                const auto now = test::worker_children("scripted");
                return now.size() == 1 && now != first;
            })) << "a new worker in its place";
        else
            EXPECT_EQ(test::worker_children("scripted"), first);
        rx.stop(true);
        EXPECT_TRUE(test::wait_until([&] { return rx.isFinished(); }, 30s));
    }
}

}  // namespace
