// The NDI receiver thread with real worker children: the NDI worker over our test kit, the
// program's own executable, and scripted workers that die, hang or hold the lock.

#include "rig/channel_rig.h"
#include "rig/stream_rig.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include "video/ndi/ndi_receiver.h"
#include "video/ndi/ndi_worker.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using namespace bl;
using namespace bl::video;
using json::Value;

// Every status text a receiver emits, taken on the emitting thread.
class Statuses {
public:
    explicit Statuses(VideoReceiver& r)
    {
        // The receiver object belongs to the test's thread but emits from its own, so a default
        // connection would queue the texts until an event loop ran. The direct one records them at
        // once, in the order they were emitted, which is why the list needs a mutex. The
        // connection hangs on the receiver and not on this object, so the thread must have
        // finished before this object goes away.
        QObject::connect(&r, &VideoReceiver::status_changed, &r, [this](const QString& t) {
                std::lock_guard lock(mutex_);
                texts_.push_back(t.toStdString());
            }, Qt::DirectConnection);
    }
    // Returns a copy made under the lock, so the other readers can search it while the receiver
    // thread goes on adding texts.
    std::vector<std::string> all() const
    {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    bool saw(const std::string& text) const
    {
        const auto t = all();
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    std::string last() const
    {
        // Gives an empty text before the first status, so it can be used in a failure message at
        // any time.
        const auto t = all();
        return t.empty() ? std::string() : t.back();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

// The "script" entry lists commands for the scripted workers, which receive it as part of the
// configuration. It stays an empty list for the tests that run another worker.
Value ndi_cfg(const std::string& source, Value script = Value::array())
{
    return Value{{"protocol", "ndi"}, {"ndi", {{"source_name", source}}}, {"script", script}};
}

// Waits at most 30 seconds and reports false after that, so a thread that does not end fails its
// test instead of blocking the whole run.
bool finishes(QThread& t) { return test::wait_until([&] { return t.isFinished(); }, std::chrono::seconds(30)); }

TEST(NdiReceiverDigest, OnlyTheNdiSettingsCount)
{
    // The digest of an empty configuration is the yardstick for the rest: settings that do not
    // matter must give this same value, and those that do must give another.
    const std::string empty = _cfg_hash(Value::object());
    EXPECT_EQ(empty.size(), 32u);
    EXPECT_EQ(empty.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(_cfg_hash(Value()), empty);
    // An empty text in place of the "ndi" map counts as no settings. Other text is refused with a
    // DataError, as the last line of this test shows.
    EXPECT_EQ(_cfg_hash(Value{{"ndi", ""}}), empty);
    EXPECT_EQ(_cfg_hash(Value{{"ndi", {{"bandwidth", "high"}}}}), empty) << "absent bandwidth is high";
    EXPECT_EQ(_cfg_hash(Value{{"flip_h", true}, {"rtsp", {{"url", "x"}}}, {"ptz", {{"on", 1}}}}), empty);
    // Each entry differs from the empty configuration in a single setting, so a setting left out
    // of the digest is named by the failure text.
    for (const Value& changed : {Value{{"protocol", "ndi"}}, Value{{"ndi", {{"bandwidth", "low"}}}},
                                 Value{{"ndi", {{"source_name", "A (B)"}}}}, Value{{"ndi", {{"client_name", "A"}}}},
                                 Value{{"ndi", {{"stream_name", "B"}}}}})
        EXPECT_NE(_cfg_hash(changed), empty) << json::dump(changed);
    EXPECT_THROW(_cfg_hash(Value{{"ndi", "not a map"}}), DataError);
}

TEST(NdiReceiverDigest, AConfigThatDidNotFitIsSentOnTheNextTry)
{
    test::LogCapture logs({"video.ndi"});
    WorkerChannel ch = WorkerChannel::create();
    ConfigPush push("video.ndi");
    // Eight unread items fill the control queue, so the pushes that follow find no room.
    for (int i = 0; i < 8; ++i)
        ch.ctrl_q().put(i);
    EXPECT_FALSE(push.push(ch.ctrl_q(), "d1", Value{{"cmd", "config"}}));
    EXPECT_FALSE(push.push(ch.ctrl_q(), "d1", Value{{"cmd", "config"}}));
    EXPECT_EQ(logs.count("ctrl_q full, config not sent", "video.ndi"), 1) << "once per digest, not per cycle";
    // A failed push must not record its digest. If it did, the next try would take the
    // configuration for delivered and the worker would not get it.
    EXPECT_FALSE(push.sent_digest());

    // Taking one item frees one place, which is enough for the same digest to go out now.
    ch.ctrl_q().take();
    EXPECT_TRUE(push.push(ch.ctrl_q(), "d1", Value{{"cmd", "config"}}));
    EXPECT_EQ(push.sent_digest(), "d1");
    while (ch.ctrl_q().take()) {
    }
    // False has a second meaning here: there was nothing new to send. The queue was emptied just
    // before, so finding it still empty shows that no second copy was put in.
    EXPECT_FALSE(push.push(ch.ctrl_q(), "d1", Value{{"cmd", "config"}})) << "an unchanged digest sends nothing";
    EXPECT_FALSE(ch.ctrl_q().take());
}

TEST(NdiReceiverChild, FramesFromTheWorkerArePublishedUntilStop)
{
    // Open descriptors and shared memory names are noted before the receiver exists and compared
    // after the inner block has destroyed it, so anything left behind by the receiver shows as a
    // difference.
    const std::set<int> fds_before = test::open_fds();
    const std::set<std::string> shm_before = test::shm_entries();
    {
        NDIReceiverThread r;
        Statuses statuses(r);
        r.set_config(ndi_cfg("CAM1 (Main)"));
        r.start();
        ASSERT_TRUE(test::wait_until([&] { return r.peek_frame(0).seq >= 3; }, std::chrono::seconds(30)))
            << statuses.last();
        const PeekedFrame f = r.peek_frame(0);
        ASSERT_TRUE(f.image);
        EXPECT_EQ(f.image->size(), QSize(64, 36));
        EXPECT_EQ(f.image->format(), QImage::Format_ARGB32);
        EXPECT_EQ(qAlpha(f.image->pixel(10, 10)), 255) << "BGRX arrives opaque";
        EXPECT_EQ(qRed(f.image->pixel(10, 10)), 30);
        // The kit shows its sources on the third poll.
        const std::vector<std::string> said = statuses.all();
        // Guards the index size() - 2 below. Only the first and the last two texts are compared,
        // so further texts in between do no harm.
        ASSERT_GE(said.size(), 3u);
        EXPECT_EQ(said.front(), "Waiting for NDI source...");
        EXPECT_EQ(said[said.size() - 2], "Source not visible on network.");
        EXPECT_EQ(said.back(), "Connected: CAM1 (Main)");

        // A new source reaches the worker within a cycle or so.
        r.set_config(ndi_cfg("CAM2 (Main)"));
        ASSERT_TRUE(test::wait_until([&] { return statuses.saw("Connected: CAM2 (Main)"); }, std::chrono::seconds(30)));
        // The status can come before the new source's first frame: wait for the frame itself.
        const std::int64_t seq_at_switch = r.peek_frame(0).seq;
        ASSERT_TRUE(test::wait_until([&] { return r.peek_frame(0).seq > seq_at_switch; }, std::chrono::seconds(30)));

        r.stop(false);
        ASSERT_TRUE(finishes(r));
        // Stopping does not reset the frame number or drop the picture, so a viewer can go on
        // showing the last one.
        EXPECT_GT(r.peek_frame(0).seq, seq_at_switch);
        EXPECT_TRUE(r.peek_frame(0).image) << "the last frame stays";
    }
    EXPECT_EQ(test::open_fds(), fds_before);
    EXPECT_EQ(test::shm_entries(), shm_before);
}

TEST(NdiReceiverChild, ADeadWorkerEndsTheThreadWithItsExitCodeOnShow)
{
    test::LogCapture logs({"video.ndi"});
    NDIReceiverThread r(nullptr, WorkerLaunch{"", "scripted"});
    Statuses statuses(r);
    // The script lets the worker report a connection and then exit with code 3, so the thread sees
    // a death straight after a good status.
    r.set_config(ndi_cfg("CAM", Value::array({Value{{"cmd", "say"}, {"text", "Connected: CAM"}},
                                               Value{{"cmd", "exit"}, {"code", 3}}})));
    r.start();
    ASSERT_TRUE(finishes(r)) << "no respawn: the thread ends by itself";
    // The whole list is compared, so a repeated text or a second start of the worker would fail
    // the test too.
    EXPECT_EQ(statuses.all(), (std::vector<std::string>{"Connected: CAM", "NDI worker stopped (exit code 3)."}));
    EXPECT_EQ(logs.count("NDI worker process exited unexpectedly (exitcode=3)", "video.ndi"), 1);
}

TEST(NdiReceiverChild, AWorkerThatEndsCleanlyKeepsItsLastWord)
{
    NDIReceiverThread r(nullptr, WorkerLaunch{"", "scripted"});
    Statuses statuses(r);
    // With exit code 0 the receiver adds no text of its own. The reason the worker gave therefore
    // stays the last status instead of being covered by "stopped", unlike after exit code 3 above.
    r.set_config(ndi_cfg("CAM", Value::array({Value{{"cmd", "say"}, {"text", "NDI worker init failed."}},
                                               Value{{"cmd", "exit"}, {"code", 0}}})));
    r.start();
    ASSERT_TRUE(finishes(r));
    EXPECT_EQ(statuses.all(), (std::vector<std::string>{"NDI worker init failed."}));
}

TEST(NdiReceiverChild, TheProgramsOwnWorkerSaysTheRuntimeIsMissing)
{
    NDIReceiverThread r(nullptr, WorkerLaunch{BL_SERVER_EXE, NDI_WORKER_NAME});
    Statuses statuses(r);
    r.set_config(ndi_cfg("CAM1 (Main)"));
    r.start();
    ASSERT_TRUE(finishes(r));
    // The missing runtime is reported by the worker itself, which then ends cleanly: the list
    // holds its text alone, with no exit code behind it.
    EXPECT_EQ(statuses.all(), (std::vector<std::string>{"NDI runtime not available."}));
    EXPECT_EQ(r.peek_frame(0).seq, 0);
}

TEST(NdiReceiverChild, AWorkerHungOnTheLockCostsFramesButNeverTheStop)
{
    test::LogCapture logs({"video.ndi"});
    NDIReceiverThread r(nullptr, WorkerLaunch{"", "scripted_ignore_term"});
    // The worker writes one small frame and then takes the frame lock for good. The receiver has
    // to give up waiting for the lock after a while, or it would not see the stop request either.
    r.set_config(ndi_cfg("CAM", Value::array({Value{{"cmd", "write"}, {"w", 4}, {"h", 4}}, Value{{"cmd", "hold_lock"}}})));
    r.start();
    ASSERT_TRUE(logs.wait_for("NDI frame_lock acquire timed out", std::chrono::seconds(30)));
    EXPECT_EQ(r.peek_frame(0).seq, 0) << "nothing published";
    r.stop(true);  // stop ignored, SIGTERM ignored: killed
    ASSERT_TRUE(finishes(r));
    // A negative exit code is the number of the signal that ended the process, and 9 is SIGKILL.
    // The receiver sent that signal itself while stopping, so it must not log it as an unexpected
    // exit.
    EXPECT_EQ(logs.count("NDI worker process exited unexpectedly (exitcode=-9)"), 0) << "a stop is not a death";
}

TEST(NdiReceiverChild, FailuresEndTheThreadWithAFinalText)
{
    {
        // Inside a cycle: a configuration whose "ndi" entry is not a map.
        NDIReceiverThread r(nullptr, WorkerLaunch{"", "scripted"});
        Statuses statuses(r);
        // The digest of such a configuration throws, as tested above. Inside the thread the error
        // has to become a final status, because an exception leaving a thread would end the whole
        // program.
        r.set_config(Value{{"protocol", "ndi"}, {"ndi", "CAM1"}});
        r.start();
        ASSERT_TRUE(finishes(r));
        EXPECT_EQ(statuses.all(), (std::vector<std::string>{"NDI receiver stopped: Feed configuration entry 'ndi' is "
                                                            "not a map: 'CAM1'"}));
    }
    {
        // A worker that cannot even be started.
        NDIReceiverThread r(nullptr, WorkerLaunch{"/nonexistent/brightloom-server", NDI_WORKER_NAME});
        Statuses statuses(r);
        r.start();
        ASSERT_TRUE(finishes(r));
        // A program that cannot be run shows up as a child with exit code 127, so it takes the
        // same path and gets the same kind of text as a worker that died later.
        EXPECT_EQ(statuses.all(), (std::vector<std::string>{"NDI worker stopped (exit code 127)."}));
    }
}

TEST(NdiReceiverChild, StopBeforeStartAndStopWhenNotRunningReturnAtOnce)
{
    NDIReceiverThread never;
    // Asked to wait for a thread that was not started, stop has to return at once; there is
    // nothing whose end it could wait for.
    never.stop(true);
    EXPECT_FALSE(never.isRunning());

    NDIReceiverThread early(nullptr, WorkerLaunch{"", "scripted"});
    Statuses statuses(early);
    // The request is remembered across start(), so the thread ends without giving out even its
    // first waiting text.
    early.stop(false);
    early.start();
    ASSERT_TRUE(finishes(early)) << "a stop that came before the thread still ends it";
    EXPECT_TRUE(statuses.all().empty());
}

}  // namespace

namespace {

// NDI's rule for a dead worker holds for one killed as hung: the feed ends with the text of any
// other death, and no new worker is started.
TEST(NdiReceiverChild, AStoppedWorkerIsKilledAndTheFeedEndsAsAfterAnyDeath)
{
    test::LogCapture logs({"video.ndi"});
    NDIReceiverThread r;
    Statuses statuses(r);
    r.set_config(ndi_cfg("CAM1 (Main)"));
    r.start();
    ASSERT_TRUE(test::wait_until([&] { return r.peek_frame(0).seq >= 3; }, std::chrono::seconds(30)));
    const auto workers = test::worker_children(NDI_WORKER_NAME);
    // Exactly one worker must be running, so that the signal below goes to the right process.
    ASSERT_EQ(workers.size(), 1u);
    // Notes how many texts there are already, so that only those after the signal are compared.
    const std::size_t before = statuses.all().size();
    // SIGSTOP cannot be caught or ignored. The process stays alive but falls silent, so watching
    // for its exit is not enough and only the 10 second silence limit can find it. SIGKILL still
    // ends a process in this state.
    ASSERT_EQ(::kill(workers[0], SIGSTOP), 0);
    ASSERT_TRUE(finishes(r)) << statuses.last();
    const std::vector<std::string> all = statuses.all();
    EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()),
              (std::vector<std::string>{"NDI worker stopped (exit code -9)."}));
    EXPECT_EQ(logs.count("NDI worker sent nothing for 10 s; killing it", "video.ndi"), 1);
    EXPECT_EQ(logs.count("NDI worker process exited unexpectedly (exitcode=-9)", "video.ndi"), 1);
    EXPECT_TRUE(test::worker_children(NDI_WORKER_NAME).empty());
    EXPECT_FALSE(test::process_runs(workers[0]));
}

}  // namespace
