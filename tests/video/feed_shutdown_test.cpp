// The manager's shutdown over real SRT feeds: one streaming from ffmpeg on 127.0.0.1, one still
// connecting to a port where nothing listens, one whose worker child ignores every request to stop,
// and one already stopping. Nothing may be left: no child, no shared block, no thread.

#include "feed_rig.h"
#include "rig/channel_rig.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include "core/loose.h"
#include "video/feeds/feed_manager.h"
#include "video/srt/srt_receiver.h"
#include "video/srt/srt_worker.h"

#include <gtest/gtest.h>

#include <dirent.h>

namespace {

using namespace bl;
using namespace bl::video;
using json::Value;
using namespace std::chrono_literals;

// The test puts four feeds of one manager into different states, waits until every worker child is
// really up, then calls prepare_shutdown and after it shutdown_all. Descriptors, shared blocks and
// the thread count are taken before the manager exists and compared once it and the receivers are
// gone. The factory given to the manager chooses by port which feed gets the worker that will not
// stop.
constexpr const char* HANGING_WORKER = "scripted_ignore_term";

// Counts the entries of /proc/self/task, one per thread; the dot test leaves out "." and "..". A
// directory that cannot be opened gives 0.
int thread_count()
{
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

TEST(FeedManagerShutdown, ConnectingStreamingAndHangingFeedsLeaveNothingBehind)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    test::LogCapture logs;
    const int streaming_port = test::free_udp_port();
    const auto sender = test::srt_listener(streaming_port, "320x180");
    const int hanging_port = test::free_udp_port();
    // Taken after the sender has started, since it lives to the end of the test and its
    // descriptors belong to both sides of the comparison.
    const std::set<int> fds_before = test::open_fds();
    const std::set<std::string> shm_before = test::shm_entries();
    const int threads_before = thread_count();

    // Declared outside the manager's scope, and cleared before the leak checks so that a receiver
    // held here is not counted as left behind.
    std::vector<ReceiverPtr> receivers;
    {
        VideoFeedManager manager(nullptr, [&](const std::string& protocol, const Value& cfg) {
            if (loose::member_int(cfg.value("srt", Value::object()), "port", 0) != hanging_port)
                return make_receiver(protocol, cfg);
            // This branch configures and starts the receiver itself before handing it to the
            // manager.
            ReceiverPtr r = adopt_receiver(new SRTReceiverThread(nullptr, WorkerLaunch{"", HANGING_WORKER}));
            r->set_config(cfg);
            r->start();
            return r;
        });
        const ReceiverPtr streaming = manager.attach("streaming", test::srt_feed(streaming_port), "home_canvas");
        receivers = {streaming, manager.attach("connecting", test::srt_feed(test::free_udp_port()), "home_canvas"),
                     manager.attach("hanging", test::srt_feed(hanging_port), "home_canvas"),
                     manager.attach("leaving", test::srt_feed(test::free_udp_port()), "dialog")};
        for (const ReceiverPtr& r : receivers)
            ASSERT_TRUE(r);
        ASSERT_TRUE(test::wait_until([&] { return streaming->peek_frame(0).seq > 0; }, 30s)) << "the stream runs";
        ASSERT_TRUE(test::wait_until(
            [&] {
                // Three ordinary workers are expected: streaming, connecting and leaving. The
                // hanging feed runs under the other name.
                return test::worker_children(SRT_WORKER_NAME).size() == 3 &&
                       test::worker_children(HANGING_WORKER).size() == 1;
            },
            30s));
        manager.detach("leaving", "dialog");  // in the stopping set when the shutdown comes
        ASSERT_TRUE(FeedManagerTestAccess::stopping(manager, receivers[3]));

        manager.prepare_shutdown();
        manager.shutdown_all();
        // Asked while the manager still lives, so the result is that of shutdown_all and not of
        // the destructor.
        for (const ReceiverPtr& r : receivers)
            EXPECT_TRUE(r->isFinished()) << receiver_repr(r.get());
        EXPECT_TRUE(test::worker_children(SRT_WORKER_NAME).empty());
        EXPECT_TRUE(test::worker_children(HANGING_WORKER).empty()) << "the worker that ignored its stop was ended";
        EXPECT_EQ(FeedManagerTestAccess::tables(manager), 0u);
    }
    receivers.clear();
    EXPECT_TRUE(logs.matching("still running").empty()) << "every thread ended within its own stop";
    // Fewer threads than before also pass, since one counted at the start may have ended
    // meanwhile.
    EXPECT_TRUE(test::wait_until([&] { return thread_count() <= threads_before; }, 10s)) << thread_count();
    EXPECT_TRUE(test::wait_until([&] { return test::open_fds() == fds_before; }, 10s));
    EXPECT_EQ(test::shm_entries(), shm_before);
}

}  // namespace
