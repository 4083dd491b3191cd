// The worker frame channel with real children of this program: frames through the shared block,
// records that lie, workers that will not stop, a worker that dies holding the lock, and nothing
// left behind, not even what a worker forked.

#include "rig/channel_rig.h"
#include "rig/stream_rig.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include "video/worker_channel.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

namespace {

using namespace bl;
using namespace bl::video;
using bl::test::ChannelRig;
using json::Value;

constexpr std::chrono::milliseconds LOCK_WAIT{100};

Value write_cmd(int w, int h, int b)
{
    return Value{{"cmd", "write"}, {"w", w}, {"h", h}, {"b", b}, {"g", 2}, {"r", 3}};
}
Value record(std::int64_t seq, std::int64_t w, std::int64_t h, std::int64_t nbytes)
{
    return Value{{"seq", seq}, {"w", w}, {"h", h}, {"nbytes", nbytes}};
}

TEST(FrameChannelChild, OfTwoWaitingFramesOnlyTheNewerIsPublished)
{
    ChannelRig rig("scripted");
    ASSERT_TRUE(rig.run(write_cmd(8, 4, 1)));
    ASSERT_TRUE(rig.run(write_cmd(6, 2, 2)));
    FramePoll poll(rig.block, rig.channel().frame_lock(), rig.channel().meta_q(), LOCK_WAIT);
    FramePoll::Result r = poll.next();
    ASSERT_EQ(r.outcome, FramePoll::Outcome::Frame);
    EXPECT_EQ(r.seq, 2);
    EXPECT_EQ(r.image.size(), QSize(6, 2));
    EXPECT_EQ(r.image.format(), QImage::Format_ARGB32);
    EXPECT_EQ(r.image.pixel(5, 1), qRgba(3, 2, 2, 255));
    poll.published(r.seq);
    EXPECT_EQ(poll.next().outcome, FramePoll::Outcome::Nothing) << "the first record was pushed out, not queued";

    // A record with the number already published is skipped; the equality test is all there is.
    rig.channel().meta_q().put(record(2, 6, 2, 48));
    EXPECT_EQ(poll.next().outcome, FramePoll::Outcome::Nothing);
    ASSERT_TRUE(rig.run(write_cmd(3, 3, 9)));
    r = poll.next();
    ASSERT_EQ(r.outcome, FramePoll::Outcome::Frame);
    EXPECT_EQ(r.seq, 3);
}

TEST(FrameChannelChild, RecordsOutsideTheBlockAreRefusedAndTheNextFrameRead)
{
    ChannelRig rig("scripted");
    FramePoll poll(rig.block, rig.channel().frame_lock(), rig.channel().meta_q(), LOCK_WAIT);
    struct Case {
        Value rec;
        FramePoll::Outcome outcome;
    };
    const std::vector<Case> cases = {
        {record(5, 3840, 3840, 58'982'400), FramePoll::Outcome::Nothing},  // larger than the block
        {record(5, 0, 720, 0), FramePoll::Outcome::Nothing},               // no width
        {record(5, 1920, 1080, NDI_SHM_SIZE + 1), FramePoll::Outcome::Nothing},
        {Value("not a map"), FramePoll::Outcome::Nothing},
        {record(6, 10, 10, 300), FramePoll::Outcome::BadRecord},  // nbytes is not w x h x 4
        {record(7, std::int64_t(1) << 32, std::int64_t(1) << 32, 64), FramePoll::Outcome::BadRecord},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(rig.run(Value{{"cmd", "record"}, {"rec", c.rec}}));
        const FramePoll::Result r = poll.next();
        EXPECT_EQ(r.outcome, c.outcome) << json::dump(c.rec);
        EXPECT_TRUE(r.image.isNull());
        EXPECT_EQ(poll.last_seq(), -1);
    }
    ASSERT_TRUE(rig.run(write_cmd(4, 4, 7)));
    EXPECT_EQ(poll.next().outcome, FramePoll::Outcome::Frame);
}

TEST(FrameChannelChild, TheBlockHeaderNotTheRecordSizesWhatIsRead)
{
    ChannelRig rig("scripted");
    FramePoll poll(rig.block, rig.channel().frame_lock(), rig.channel().meta_q(), LOCK_WAIT);
    // The block already holds a newer, smaller frame than the record taken describes.
    ASSERT_TRUE(rig.run(write_cmd(8, 4, 1)));
    ASSERT_TRUE(rig.run(write_cmd(2, 2, 2)));
    ASSERT_TRUE(rig.run(Value{{"cmd", "record"}, {"rec", record(1, 8, 4, 128)}}));
    FramePoll::Result r = poll.next();
    ASSERT_EQ(r.outcome, FramePoll::Outcome::Frame);
    EXPECT_EQ(r.seq, 2);
    EXPECT_EQ(r.image.size(), QSize(2, 2));
    EXPECT_EQ(r.image.pixel(1, 1), qRgba(3, 2, 2, 255));
    poll.published(r.seq);

    // A header that describes no frame fitting the block is not read, whatever the record says.
    for (const Value& header :
         {Value{{"seq", 9}, {"w", std::int64_t(1) << 32}, {"h", std::int64_t(1) << 32}, {"nbytes", 64}},
          Value{{"seq", 9}, {"w", 4000}, {"h", 4000}, {"nbytes", 64'000'000}},
          Value{{"seq", 9}, {"w", 2}, {"h", 2}, {"nbytes", 17}}}) {
        Value cmd = header;
        cmd["cmd"] = "header";
        ASSERT_TRUE(rig.run(cmd));
        ASSERT_TRUE(rig.run(Value{{"cmd", "record"}, {"rec", record(9, 2, 2, 16)}}));
        r = poll.next();
        EXPECT_EQ(r.outcome, FramePoll::Outcome::BadHeader) << json::dump(header);
        EXPECT_TRUE(r.image.isNull());
    }
}

TEST(FrameChannelChild, AWorkerKilledHoldingTheLockCostsOneFrameAndNotTheLock)
{
    ChannelRig rig("scripted");
    FramePoll poll(rig.block, rig.channel().frame_lock(), rig.channel().meta_q(), LOCK_WAIT);
    ASSERT_TRUE(rig.run(write_cmd(4, 4, 5)));
    rig.send(Value{{"cmd", "hold_lock"}});
    const std::optional<Value> said = rig.next_status();
    ASSERT_TRUE(said && *said == Value("holding"));

    // A live holder: the wait is bounded and the frame skipped.
    EXPECT_EQ(poll.next().outcome, FramePoll::Outcome::TimedOut);

    rig.proc().kill();
    ASSERT_TRUE(rig.proc().join(std::chrono::seconds(20)));
    EXPECT_EQ(rig.proc().exitcode(), -SIGKILL);
    rig.channel().meta_q().put(record(1, 4, 4, 64));
    EXPECT_EQ(poll.next().outcome, FramePoll::Outcome::OwnerDied);
    rig.channel().meta_q().put(record(1, 4, 4, 64));
    const FramePoll::Result r = poll.next();
    ASSERT_EQ(r.outcome, FramePoll::Outcome::Frame) << "the lock was made usable again";
    EXPECT_EQ(r.image.pixel(0, 0), qRgba(3, 2, 5, 255));
}

TEST(FrameChannelChild, StopSequenceEndsEveryKindOfWorker)
{
    struct Case {
        const char* worker;
        int exitcode;
        std::chrono::milliseconds at_least;
    };
    // Stop obeyed; stop ignored (SIGTERM after 0.2 s); SIGTERM ignored too (SIGKILL 0.5 s later).
    for (const Case& c : {Case{"scripted", 0, std::chrono::milliseconds(0)},
                          Case{"scripted_ignore_stop", -SIGTERM, std::chrono::milliseconds(200)},
                          Case{"scripted_ignore_term", -SIGKILL, std::chrono::milliseconds(700)}}) {
        ChannelRig rig(c.worker);
        ASSERT_TRUE(rig.run(Value{{"cmd", "noop"}})) << c.worker;  // it runs and has its handlers
        const auto start = std::chrono::steady_clock::now();
        // Generous waits after SIGKILL keep a loaded machine from failing the last case.
        rig.stop(StopTimings{std::chrono::milliseconds(200), std::chrono::milliseconds(500), std::chrono::seconds(20)});
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(rig.proc().is_alive()) << c.worker;
        EXPECT_EQ(rig.proc().exitcode(), c.exitcode) << c.worker;
        EXPECT_GE(took, c.at_least) << c.worker;
    }
}

// A worker's group ends with it, however it ends: nothing it forked keeps its descriptors after it.
TEST(FrameChannelChild, NothingAWorkerForksOutlivesIt)
{
    const struct {
        const char* how;
        const char* worker;
        std::function<void(ChannelRig&)> end;
    } cases[] = {
        {"killed", "scripted", [](ChannelRig& rig) { rig.proc().kill(); }},
        {"stopped", "scripted", [](ChannelRig& rig) { rig.stop(); }},
        {"terminated", "scripted_ignore_stop", [](ChannelRig& rig) { rig.stop(); }},
        {"ended on its own", "scripted",
         [](ChannelRig& rig) {
             rig.send(Value{{"cmd", "exit"}, {"code", 0}});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ChannelRig rig(c.worker);
        rig.send(Value{{"cmd", "fork"}});
        const std::optional<Value> said = rig.next_status();
        ASSERT_TRUE(said && said->contains("forked"));
        const pid_t grandchild = (*said)["forked"].get<pid_t>();
        ASSERT_GT(grandchild, 0);
        ASSERT_TRUE(test::process_runs(grandchild));
        c.end(rig);
        ASSERT_TRUE(rig.proc().join(std::chrono::seconds(20)));
        EXPECT_TRUE(test::wait_until([&] { return !test::process_runs(grandchild); }, std::chrono::seconds(20)));
        if (test::process_runs(grandchild))
            ::kill(grandchild, SIGKILL);
    }
}

TEST(FrameChannelChild, StopSequenceWithoutAProcessOrWithAFullQueue)
{
    test::LogCapture logs({"video.ndi"});
    {
        WorkerChannel ch = WorkerChannel::create();
        _stop_worker(nullptr, &ch.ctrl_q(), NDI_STOP_TIMINGS, "video.ndi");
        EXPECT_FALSE(ch.ctrl_q().take()) << "nothing sent";
        EXPECT_EQ(logs.size(), 0u) << "nothing logged";
    }
    // A worker stuck on the lock reads no commands: the stop does not fit, and SIGTERM ends it.
    ChannelRig rig("scripted");
    rig.send(Value{{"cmd", "hold_lock"}});
    ASSERT_EQ(rig.next_status(), Value("holding"));
    for (int i = 0; i < 8; ++i)
        rig.send(Value{{"cmd", "noop"}});
    rig.stop();
    EXPECT_EQ(rig.proc().exitcode(), -SIGTERM);
    EXPECT_EQ(logs.count("ctrl_q full during shutdown, stop not sent", "video.ndi"), 1);
}

TEST(FrameChannelChild, AChildGetsOnlyItsChannelAndNothingOutlivesTheRun)
{
    const std::set<int> fds_before = test::open_fds();
    const std::set<std::string> shm_before = test::shm_entries();
    // A descriptor the parent leaves inheritable must not reach the child.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    {
        ChannelRig rig("scripted");
        rig.send(Value{{"cmd", "fds"}});
        const std::optional<Value> reply = rig.next_status();
        ASSERT_TRUE(reply && reply->contains("fds"));
        std::set<int> child;
        for (const Value& fd : (*reply)["fds"])
            child.insert(fd.get<int>());
        child.erase(*child.rbegin());  // the listing's own descriptor
        EXPECT_EQ(child, (std::set<int>{0, 1, 2, 3, 4}));
        ASSERT_TRUE(rig.run(write_cmd(8, 8, 1)));
    }
    ::close(stray);
    EXPECT_EQ(test::open_fds(), fds_before);
    EXPECT_EQ(test::shm_entries(), shm_before);
}

// What the child starts with, whatever the thread that starts it blocks or ignores: this program's
// own file, a group of its own, its input from the null device, no signal blocked and the signals the
// program handles or ignores at their defaults.
TEST(FrameChannelChild, AChildStartsAsItsOwnGroupWithNoSignalBlockedOrIgnored)
{
    sigset_t blocked, before_mask;
    sigemptyset(&blocked);
    for (int sig : {SIGUSR1, SIGTERM, SIGCHLD})
        sigaddset(&blocked, sig);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before_mask), 0);
    struct sigaction ignore {
    }, before_pipe{}, before_int{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before_pipe);
    ::sigaction(SIGINT, &ignore, &before_int);
    std::optional<ChannelRig> rig;
    rig.emplace("scripted");
    ::pthread_sigmask(SIG_SETMASK, &before_mask, nullptr);
    ::sigaction(SIGPIPE, &before_pipe, nullptr);
    ::sigaction(SIGINT, &before_int, nullptr);
    ASSERT_TRUE(rig->run(Value{{"cmd", "noop"}}));
    const pid_t pid = rig->proc().pid();
    const std::string proc = "/proc/" + std::to_string(pid);

    const std::string status = test::read_proc_file(proc + "/status");
    const auto mask = [&](const char* field) {
        const std::size_t at = status.find(field);
        return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + std::strlen(field)), nullptr, 16);
    };
    EXPECT_EQ(mask("SigBlk:"), 0u) << "no signal blocked";
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD})
        EXPECT_EQ(mask("SigIgn:") & (1ull << (sig - 1)), 0u) << "signal " << sig << " at its default";

    const std::string stat = test::read_proc_file(proc + "/stat");
    int group = 0;
    ASSERT_EQ(std::sscanf(stat.c_str() + stat.rfind(')') + 1, " %*c %*d %d", &group), 1);
    EXPECT_EQ(group, pid) << "it leads its own group";

    char in[256] = {};
    ASSERT_GT(::readlink((proc + "/fd/0").c_str(), in, sizeof in - 1), 0);
    EXPECT_STREQ(in, "/dev/null");
    struct stat own {
    }, its{};
    ASSERT_EQ(::stat("/proc/self/exe", &own), 0);
    ASSERT_EQ(::stat((proc + "/exe").c_str(), &its), 0);
    EXPECT_TRUE(own.st_dev == its.st_dev && own.st_ino == its.st_ino) << "this program's own file";
}

TEST(FrameChannelChild, AChildDiesWithTheThreadThatStartedIt)
{
    std::optional<ChannelRig> rig;
    // The thread ends once the child is up (its death signal is set by then).
    std::thread([&] {
        rig.emplace("scripted");
        rig->run(Value{{"cmd", "noop"}});
    }).join();
    ASSERT_TRUE(rig->proc().join(std::chrono::seconds(20)));
    EXPECT_EQ(rig->proc().exitcode(), -SIGKILL);
}

TEST(FrameChannelQueues, CapacitiesAndDropRules)
{
    WorkerChannel ch = WorkerChannel::create();
    // Records: the newest two stay, older ones make way.
    for (int seq = 1; seq <= 5; ++seq)
        ch.meta_q().put_replacing_oldest(record(seq, 1, 1, 4));
    EXPECT_EQ(ch.meta_q().take()->value("seq", 0), 4);
    EXPECT_EQ(ch.meta_q().take()->value("seq", 0), 5);
    EXPECT_FALSE(ch.meta_q().take());

    // Status and commands: a full queue refuses, _qput drops without a word, order is kept.
    for (auto [q, capacity] : {std::pair{&ch.status_q(), 32}, std::pair{&ch.ctrl_q(), 8}}) {
        for (int i = 0; i < capacity; ++i)
            q->put(i);
        EXPECT_THROW(q->put(capacity), QueueFull);
        _qput(*q, "lost");
        for (int i = 0; i < capacity; ++i)
            EXPECT_EQ(q->take(), Value(i));
        EXPECT_FALSE(q->take());
    }
    EXPECT_THROW(ch.status_q().put(std::string(5000, 'x')), QueueFull) << "larger than a slot";
}

TEST(FrameChannelImages, BuildQImageCopiesTheBytes)
{
    std::vector<std::uint8_t> arr(2 * 3 * 4);
    for (std::size_t i = 0; i < arr.size(); i += 4) {
        arr[i] = 10;
        arr[i + 1] = 20;
        arr[i + 2] = 30;
        arr[i + 3] = 255;
    }
    const QImage img = _build_qimage(arr.data(), 3, 2, 12);
    std::fill(arr.begin(), arr.end(), 0);
    ASSERT_EQ(img.size(), QSize(3, 2));
    EXPECT_EQ(img.format(), QImage::Format_ARGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(img.pixel(x, y), qRgba(30, 20, 10, 255));
}

}  // namespace
