// The ordered shutdown over real running parts: two SRT feeds whose worker children are calling
// ports where nothing listens, the DMX engine sending Art-Net on loopback, the NIC watcher and the
// remote server. Nothing may be left: no worker child, no shared frame block, no thread.

#include "workspace_rig.h"

#include "app/worker_children.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/engine_test_support.h"
#include "dmx/nic/nic_watcher.h"
#include "feed_rig.h"
#include "rig/channel_rig.h"
#include "support/child_entry.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "ui/settings/shell_host.h"
#include "video/feeds/feed_manager.h"
#include "video/srt/srt_worker.h"

#include <fstream>
#include <unistd.h>

#include <filesystem>

namespace {

using namespace workspace_test;
using namespace std::chrono_literals;

// The video workers are children of this test program, as they are of the server.
const bl::test::RegisterChildEntry workers(&bl::worker_children::run_if_worker);

// The kernel's count of this process's threads.
int thread_count()
{
    std::ifstream status("/proc/self/status");
    // The kernel writes the line as "Threads:", a tab and the number. Cutting the 8 characters of
    // the label leaves the tab, which stoi skips, so a process with 7 threads gives 7.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

// Frame blocks are memory files held by descriptor.
int shared_blocks()
{
    int n = 0;
    for (int fd : bl::test::open_fds()) {
        // With an error code the call doesn't throw when a listed descriptor is already closed
        // again; such an entry counts as 0.
        std::error_code ec;
        const auto target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        n += !ec && target.string().rfind("/memfd:", 0) == 0;
    }
    return n;
}

TEST(WorkspaceShutdownOnLoopback, LeavesNoWorkerFrameBlockOrThreadBehind)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    bl::test::LogCapture logs;
    // Both baselines are taken before the rig exists, so the later comparisons measure what this
    // test started and not what the test program already had.
    const int threads_before = thread_count();
    const int blocks_before = shared_blocks();
    TempDir tmp;
    Value net{{"bind_ip", "127.0.0.1"}, {"nic_name", "lo"}};
    net["universes"] = Value::array({bl::dmx::test::row("Main", "out", "artnet", 1, 9)});
    Value remote = bl::test::loopback_remote_section(bl::test::free_tcp_port());
    bl::test::write_show(tmp / "live.blm", Value{{"network", net}, {"remote", remote}});
    {
        WorkspaceRig rig(false);
        // Each part is first shown to be running. Without this the checks after the shutdown would
        // also pass for parts that had not started.
        ASSERT_TRUE(rig.open(tmp / "live.blm"));
        ASSERT_TRUE(rig.workspace->remote_server()->is_running());
        ASSERT_GT(rig.workspace->dmx_engine()->_sender_group_count(), 0u);
        ASSERT_TRUE(rig.workspace->nic_watcher()->is_running());

        bl::video::VideoFeedManager* manager = rig.workspace->feed_manager();
        std::vector<bl::video::ReceiverPtr> receivers;
        for (const char* zone : {"zone_0000000a", "zone_0000000b"})
            receivers.push_back(manager->attach(zone, bl::test::srt_feed(bl::test::free_udp_port()), "home_canvas"));
        for (const auto& r : receivers)
            ASSERT_TRUE(r);
        // Workers start in their own time, so the test polls for up to 30 s until both zones have
        // their child.
        ASSERT_TRUE(wait_until([&] { return bl::test::worker_children(bl::video::SRT_WORKER_NAME).size() == 2; }, 30s));
        // This shows that the count does notice the feeds' blocks; otherwise the equality after
        // the shutdown would prove nothing.
        ASSERT_GT(shared_blocks(), blocks_before);

        rig.workspace->shutdown();
        // Checked once, without polling: the children have to be gone by the time shutdown()
        // returns.
        EXPECT_TRUE(bl::test::worker_children(bl::video::SRT_WORKER_NAME).empty());
        // The pointers held here keep the receivers alive past the shutdown, so they can still be
        // asked whether their threads ended.
        for (const auto& r : receivers)
            EXPECT_TRUE(r->isFinished());
        EXPECT_FALSE(rig.workspace->nic_watcher()->is_running());
        EXPECT_FALSE(rig.workspace->remote_server()->is_running());
        EXPECT_FALSE(rig.workspace->remote_stream_timer().isActive());
        EXPECT_EQ(rig.workspace->dmx_engine()->_sender_group_count(), 0u);
        EXPECT_TRUE(manager->zone_receivers().empty());
        // The test's own references go first, since a receiver still held could keep its block's
        // descriptor open. The rig is still alive here, so the blocks may not wait for its
        // destruction.
        receivers.clear();
        EXPECT_EQ(shared_blocks(), blocks_before);
    }
    // Counted after the rig is destroyed, and polled because a finished thread can take a moment
    // to leave the kernel's count. Fewer threads than before is fine too.
    EXPECT_TRUE(wait_until([&] { return thread_count() <= threads_before; }, 20s))
        << thread_count() << " threads, " << threads_before << " before";
    for (const auto& r : logs.records())
        EXPECT_LT(static_cast<int>(r.level), static_cast<int>(bl::log::Level::Error)) << r.logger << ": " << r.message;
}

TEST(WorkspaceShutdownOnLoopback, AFailingStepIsLoggedAndTheStepsAfterItStillRun)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    bl::test::LogCapture logs;
    TempDir tmp;
    Value net{{"bind_ip", "127.0.0.1"}, {"nic_name", "lo"}};
    net["universes"] = Value::array({bl::dmx::test::row("Main", "out", "artnet", 1, 9)});
    bl::test::write_show(tmp / "live.blm", Value{{"network", net}});
    bl::WorkspaceParts parts;
    // The factory puts in a feed host whose shutdown fails on demand; the parent passed in owns
    // it, so the bare new needs no delete.
    parts.make_video_feed_host = [](QObject* parent) {
        auto* feeds = new bl::test::TestFeedHost(parent);
        feeds->failing_shutdown = true;
        return feeds;
    };
    WorkspaceRig rig(false, std::move(parts));
    ASSERT_TRUE(rig.open(tmp / "live.blm"));
    // A sender group must exist now, so that the zero after the shutdown shows the engine really
    // was closed.
    ASSERT_GT(rig.workspace->dmx_engine()->_sender_group_count(), 0u);

    rig.workspace->shutdown();
    const auto failed = logs.matching("Error shutting down headless video feed bridge");
    // A fatal check, because the next lines index the first record.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, bl::log::Level::Debug);
    EXPECT_TRUE(failed[0].has_error);
    EXPECT_EQ(rig.workspace->dmx_engine()->_sender_group_count(), 0u) << "the engine closes after the failed step";
    EXPECT_FALSE(rig.workspace->nic_watcher()->is_running());

    // The capture keeps the first call's record, so two matches mean one from each call.
    rig.workspace->shutdown();  // again, on stopped parts: only the failing step complains again
    EXPECT_EQ(logs.matching("Error shutting down headless video feed bridge").size(), 2u);
}

}  // namespace
