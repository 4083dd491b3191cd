// The NDI worker's state machine, in this process over our test kit and a virtual clock, writing
// into a real frame block and channel.

#include "rig/ndi_test_kit.h"
#include "rig/virtual_clock.h"

#include "core/loose.h"
#include "video/ndi/ndi_receiver.h"
#include "video/ndi/ndi_worker.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace bl;
using namespace bl::video;
using namespace bl::video::ndi;
using bl::test::solid_payload;
using bl::test::TestNdiKit;
using bl::test::VirtualClock;
using json::Value;

// Runs the worker one pass at a time in the test's own thread, so each step is repeatable. Tests
// put commands in the control queue and frames in the kit, call pass(), and then look at the
// texts, records, pixels and recorded kit calls. The worker is declared after the kit, clock,
// block and channel it uses, so it is destroyed before them.
class NdiWorkerRig : public ::testing::Test {
protected:
    TestNdiKit kit;
    VirtualClock clock;
    FrameBlock block = FrameBlock::create(NDI_SHM_SIZE);
    WorkerChannel ch = WorkerChannel::create();
    // The worker closes the view it attaches: it gets a descriptor of its own.
    std::optional<NdiWorker> worker;
    std::vector<std::string> said;

    // Calling this again destroys the previous worker before the new one is built. Passing null
    // stands for a machine without the NDI runtime.
    void make(NdiKit* with) { worker.emplace(with, clock, inherited_fd_name(::dup(block.fd())), NDI_SHM_SIZE,
                                             ch.frame_lock(), ch.meta_q(), ch.status_q(), ch.ctrl_q()); }
    // Brings the worker up to the point where it is ready for a configuration, and collects the
    // texts sent on the way.
    void start()
    {
        make(&kit);
        ASSERT_TRUE(worker->start_up());
        drain();
    }
    void drain()
    {
        // Keep-alive items carry no status for the user. They are left out so that tests can
        // compare the whole list of texts exactly.
        while (std::optional<Value> item = ch.status_q().take())
            if (!is_keep_alive(*item))
                said.push_back(loose::text_form(*item));
    }
    // Only queues the command; the worker sees it in its next pass.
    void config(Value ndi) { ch.ctrl_q().put(Value{{"cmd", "config"}, {"cfg", {{"protocol", "ndi"}, {"ndi", ndi}}}}); }
    // The result is the worker's own: true to go on, false when it wants to end. The texts are
    // collected in both cases, so the last words of an ending worker can be checked too.
    bool pass()
    {
        const bool more = worker->pass();
        drain();
        return more;
    }
    void passes(int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(pass());
    }
    // Passes until connected (bounded).
    void connect(Value ndi)
    {
        config(std::move(ndi));
        ASSERT_TRUE(pass());  // takes the config, which drops any connection
        // The pass above must come first. Without it, the name of an earlier connection would end
        // this loop before the new configuration was even read. The bound of 200 keeps a worker
        // that does not connect from looping for ever.
        for (int i = 0; i < 200 && worker->state().connected_name.empty(); ++i)
            ASSERT_TRUE(pass());
        ASSERT_FALSE(worker->state().connected_name.empty());
    }
    // Empties the queue and keeps the last record, so a second call without a new frame returns
    // nothing.
    std::optional<Value> newest_record()
    {
        std::optional<Value> newest;
        while (auto r = ch.meta_q().take())
            newest = r;
        return newest;
    }
    int count_said(const std::string& text) const { return static_cast<int>(std::count(said.begin(), said.end(), text)); }
    void SetUp() override { kit.sources = {{"CAM1 (Main)", "10.0.0.1"}}; }
};

const Value CAM1 = {{"source_name", "CAM1 (Main)"}};

TEST_F(NdiWorkerRig, StartUpFailuresEndWithOneText)
{
    make(nullptr);
    EXPECT_FALSE(worker->start_up());
    drain();
    EXPECT_EQ(said, (std::vector<std::string>{"NDI runtime not available."}));

    said.clear();
    kit.initialize_ok = false;
    make(&kit);
    EXPECT_FALSE(worker->start_up());
    // Destroying the worker first brings any clean-up it does into the list of kit calls, which
    // must then still hold the initialisation alone.
    worker.reset();
    drain();
    EXPECT_EQ(said, (std::vector<std::string>{"NDI runtime not available."}));
    EXPECT_EQ(kit.calls, (std::vector<std::string>{"initialize"})) << "nothing opened, nothing released";

    // The first round has no finder. The second has one but gets null for its very first receiver,
    // so the start fails one step later. Both give the same text and must undo what had been
    // opened.
    for (bool finder : {false, true}) {
        TestNdiKit k;
        k.finder_ok = finder;
        k.receivers_before_null = finder ? 0 : -1;
        said.clear();
        make(&k);
        EXPECT_FALSE(worker->start_up());
        // The worker points to this round's kit, so it has to go before the kit does at the end of
        // the loop body.
        worker.reset();
        drain();
        EXPECT_EQ(said, (std::vector<std::string>{"NDI worker init failed."}));
        EXPECT_EQ(k.calls.back(), "destroy") << "cleaned up";
    }
}

TEST_F(NdiWorkerRig, WithoutASourceNameItNeverConnects)
{
    start();
    EXPECT_EQ(said, (std::vector<std::string>{"Waiting for NDI source..."}));
    // Machine and stream names alone do not make a source: the worker repeats its prompt in each
    // of the five passes and does not even look at the network.
    config(Value{{"client_name", "CAM1"}, {"stream_name", "Main"}});
    passes(5);
    EXPECT_EQ(count_said("Select NDI source and stream."), 5);
    EXPECT_EQ(kit.count("recv_connect"), 0);
    EXPECT_EQ(kit.count("find_get_current_sources"), 0);
}

TEST_F(NdiWorkerRig, SearchesAtMostFourTimesASecondUntilTheSourceShows)
{
    kit.polls_before_sources = 3;
    start();
    config(CAM1);
    std::vector<double> attempts;
    for (int i = 0; i < 200 && worker->state().connected_name.empty(); ++i) {
        // Comparing the count before and after a pass tells the passes that searched from those
        // that waited, so only real attempts have their times noted.
        const int before = kit.count("find_get_current_sources");
        ASSERT_TRUE(pass());
        if (kit.count("find_get_current_sources") > before)
            attempts.push_back(worker->state().last_connect_try_ts);
    }
    ASSERT_EQ(attempts.size(), 4u);
    // The small allowance covers rounding in the clock's added-up floating-point times.
    for (std::size_t i = 1; i < attempts.size(); ++i)
        EXPECT_GE(attempts[i] - attempts[i - 1], NDI_CONNECT_INTERVAL - 1e-9);
    // Three searches find nothing and say so; the fourth finds the source and connects.
    EXPECT_EQ(count_said("Source not visible on network."), 3);
    EXPECT_EQ(said.back(), "Connected: CAM1 (Main)");
    EXPECT_EQ(kit.count("find_wait_for_sources:0"), 4);
}

TEST_F(NdiWorkerRig, PicksTheExactNameFirstAndPartsOnlyOfTheConfiguredName)
{
    struct Case {
        std::vector<std::string> listed;
        Value ndi;
        std::string connects;  // empty: not visible
    };
    // The first row has two sources with stream "Main", and the exact name wins although it is
    // listed second. In the second only the stream agrees, which is not enough. The third differs
    // by a space, so comparing the parts finds it, but the fourth shows that this is not tried
    // without a separate machine or stream setting. The fifth trims the configured name and
    // ignores the contradicting "CAM9". The last shows that case matters.
    const std::vector<Case> cases = {
        {{"CAM2 (Main)", "CAM1 (Main)"}, {{"source_name", "CAM1 (Main)"}, {"stream_name", "Main"}}, "CAM1 (Main)"},
        {{"CAM2 (Main)"}, {{"source_name", "CAM1 (Main)"}, {"stream_name", "Main"}}, ""},
        {{"CAM1  (Main)"}, {{"source_name", "CAM1 (Main)"}, {"stream_name", "Main"}}, "CAM1  (Main)"},
        {{"CAM1  (Main)"}, {{"source_name", "CAM1 (Main)"}}, ""},
        {{"CAM1 (Main)"}, {{"source_name", " CAM1 (Main) "}, {"client_name", "CAM9"}}, "CAM1 (Main)"},
        {{"cam1 (Main)"}, {{"source_name", "CAM1 (Main)"}, {"client_name", "CAM1"}}, ""},
    };
    for (const Case& c : cases) {
        // Assigning in place clears the counts and the source list while the kit's address, which
        // the worker holds, stays the same.
        kit = TestNdiKit{};
        for (const std::string& n : c.listed)
            kit.sources.push_back({n, {}});
        said.clear();
        start();
        config(c.ndi);
        passes(3);
        const std::string what = json::dump(c.ndi);
        if (c.connects.empty()) {
            EXPECT_EQ(kit.count("recv_connect"), 0) << what;
            EXPECT_GE(count_said("Source not visible on network."), 1) << what;
        } else {
            EXPECT_EQ(kit.count("recv_connect:" + c.connects), 1) << what;
        }
    }
}

TEST_F(NdiWorkerRig, FramesAreThinnedToTheBandwidthLimit)
{
    struct Case {
        int w, h;
        const char* bandwidth;
        int out_w, out_h;
    };
    // The step is the width divided by the limit, rounded up, with a limit of 3840 for "high" and
    // 1280 for "low". 1920 at "low" gives step 2, so 960 x 540. 1281 is one pixel too wide and
    // also gives step 2: columns 0, 2, ... 1280 make 641. For thinning, " Low" is not the same as
    // "low", so that frame keeps its size.
    const Case cases[] = {
        {3840, 2160, "high", 3840, 2160}, {3840, 2160, "low", 1280, 720}, {1920, 1080, "low", 960, 540},
        {1280, 720, "low", 1280, 720},    {1281, 720, "low", 641, 360},   {4096, 2160, "high", 2048, 1080},
        {1920, 1080, " Low", 1920, 1080},
    };
    start();
    for (const Case& c : cases) {
        connect(Value{{"source_name", "CAM1 (Main)"}, {"bandwidth", c.bandwidth}});
        // Columns and rows are told apart by their bytes: B = x, G = y (low bits).
        std::vector<std::uint8_t> bytes(std::size_t(c.w) * c.h * 4);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                std::uint8_t* p = &bytes[(std::size_t(y) * c.w + x) * 4];
                p[0] = std::uint8_t(x);
                p[1] = std::uint8_t(y);
                p[2] = 7;
                p[3] = 9;
            }
        kit.add_video(FOURCC_VIDEO_TYPE_BGRA, c.w, c.h, 0, std::move(bytes));
        ASSERT_TRUE(pass());
        const std::optional<Value> rec = newest_record();
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.bandwidth;
        ASSERT_TRUE(rec) << what;
        EXPECT_EQ((*rec)["w"], c.out_w) << what;
        EXPECT_EQ((*rec)["h"], c.out_h) << what;
        EXPECT_EQ((*rec)["nbytes"], std::int64_t(c.out_w) * c.out_h * 4) << what;
        EXPECT_EQ(block.header()->w, c.out_w) << what;
        // Works the step back out of the two widths, rounding up: (1281 + 640) / 641 gives 2.
        const int step = (c.w + c.out_w - 1) / c.out_w;
        // The last pixel is the strictest one to check, since an error in the step or the row
        // length adds up on the way to it. For 1281 x 720 it comes from row 359 * 2 = 718, whose
        // low byte is 206.
        const std::uint8_t* last = block.pixels() + (std::size_t(c.out_h - 1) * c.out_w + (c.out_w - 1)) * 4;
        EXPECT_EQ(last[0], std::uint8_t((c.out_w - 1) * step)) << what << ": every step-th column";
        EXPECT_EQ(last[1], std::uint8_t((c.out_h - 1) * step)) << what << ": every step-th row";
        EXPECT_EQ(last[3], 9) << what;
    }
    EXPECT_EQ(kit.count("recv_create_v3:" + std::to_string(RECV_BANDWIDTH_LOWEST)), 2)
        << "\" Low\" selects the lowest receiver bandwidth, while thinning stays at 3840";
    EXPECT_EQ(worker->seq(), 7) << "numbers go on across reconnects and configurations";
    EXPECT_EQ(kit.live_frames(), 0) << "every captured frame was given back";
}

TEST_F(NdiWorkerRig, AFrameLargerThanTheBlockIsDroppedSilentlyButCountsAsVideo)
{
    start();
    connect(CAM1);
    // Stays under the five seconds after which missing video is reported, so an empty list of
    // texts means that the dropped frame itself caused none.
    clock.t += 4.0;
    said.clear();
    // The width is exactly at the limit, so no thinning takes place, but with 3840 rows the
    // picture takes 58,982,400 bytes. The limit looks at the width only, so a tall frame can still
    // be too large for the block.
    kit.add_video(FOURCC_VIDEO_TYPE_BGRA, 3840, 3840, 0, std::vector<std::uint8_t>(3840u * 3840u * 4u, 1));
    ASSERT_TRUE(pass());
    EXPECT_FALSE(newest_record());
    EXPECT_EQ(worker->seq(), 0);
    EXPECT_TRUE(said.empty());
    // The clock moves on by one pass length after the frame was handled, so the noted time lies
    // that much before the present one.
    EXPECT_EQ(worker->state().last_video_ts, clock.t - NDI_PASS_SECONDS) << "renewed at the frame";
}

TEST_F(NdiWorkerRig, BgrxFramesArriveOpaque)
{
    start();
    connect(CAM1);
    // The fourth byte goes in as 0, so the 255 read from the block below can only have been set by
    // the worker.
    kit.add_video(FOURCC_VIDEO_TYPE_BGRX, 8, 2, 0, solid_payload(FOURCC_VIDEO_TYPE_BGRX, 8, 2, 0, 1, 2, 3, 0));
    ASSERT_TRUE(pass());
    ASSERT_TRUE(newest_record());
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(block.pixels()[i * 4 + 3], 255);
    EXPECT_EQ(block.header()->seq, 1);
}

TEST_F(NdiWorkerRig, ConfigChangesReconnectAndABandwidthChangeRemakesTheReceiver)
{
    start();
    connect(CAM1);
    // The added machine name does not change which source is found, yet the connection is made
    // anew. The receiver itself is kept, as the single creation shows.
    connect(Value{{"source_name", "CAM1 (Main)"}, {"client_name", "CAM1"}});
    EXPECT_EQ(kit.count("recv_connect"), 2) << "any config drops the connection";
    EXPECT_EQ(kit.count("recv_create_v3"), 1);
    // The bandwidth is fixed when a receiver is created, so a new one has to replace the old.
    connect(Value{{"source_name", "CAM1 (Main)"}, {"bandwidth", "low"}});
    EXPECT_EQ(kit.count("recv_destroy"), 1);
    EXPECT_EQ(kit.count("recv_create_v3"), 2);
    EXPECT_EQ(kit.last_bandwidth, RECV_BANDWIDTH_LOWEST);

    // A receiver the runtime will not re-make ends the worker with its text.
    kit.receivers_before_null = 2;
    // Two receivers have been made so far, so the third, needed to go back from "low" to the
    // default bandwidth, comes back null. The worker cannot capture without one and asks to end.
    config(CAM1);
    EXPECT_FALSE(pass());
    EXPECT_EQ(said.back(), "NDI worker init failed.");
}

TEST_F(NdiWorkerRig, MoreThanAHundredSilentCapturesReconnect)
{
    start();
    connect(CAM1);
    const int attempts = kit.count("find_get_current_sources");
    // The video frame after the first 50 silent captures resets the count. Then come 60 and 40
    // more, with ten audio and metadata frames between them. The expected 100 shows that those ten
    // neither count (110) nor reset the count (40).
    kit.add(FRAME_TYPE_NONE, 50);
    kit.add_video(FOURCC_VIDEO_TYPE_BGRA, 2, 2, 0, solid_payload(FOURCC_VIDEO_TYPE_BGRA, 2, 2, 0, 1, 1, 1));
    kit.add(FRAME_TYPE_NONE, 60);
    kit.add(FRAME_TYPE_AUDIO, 5);
    kit.add(FRAME_TYPE_METADATA, 5);
    kit.add(FRAME_TYPE_NONE, 40);
    TestNdiKit::Step video_without_pixels;
    video_without_pixels.frame_type = FRAME_TYPE_VIDEO;
    kit.script.push_back(video_without_pixels);  // counted, and still given back
    passes(51 + 60 + 10 + 40);
    EXPECT_EQ(worker->state().no_frame_count, 100);
    EXPECT_FALSE(worker->state().connected_name.empty());
    ASSERT_TRUE(pass());
    EXPECT_TRUE(worker->state().connected_name.empty()) << "the 101st silent capture drops the connection";
    // Moves the clock past the search interval, so the very next pass may look for the source
    // again.
    clock.t += 1;
    ASSERT_TRUE(pass());
    EXPECT_EQ(kit.count("find_get_current_sources"), attempts + 1);
    EXPECT_EQ(kit.count("recv_free_audio_v2"), 5);
    EXPECT_EQ(kit.count("recv_free_metadata"), 5);
    EXPECT_EQ(kit.live_frames(), 0);
}

TEST_F(NdiWorkerRig, TheSameConversionFailureIsSentOncePerRun)
{
    start();
    connect(CAM1);
    said.clear();
    // A 4 x 4 BGRA picture needs 64 bytes, so 10 fail the size check.
    auto bad = [&] { kit.add_video(FOURCC_VIDEO_TYPE_BGRA, 4, 4, 0, std::vector<std::uint8_t>(10, 1)); };
    bad();
    bad();
    kit.add_video(FOURCC_VIDEO_TYPE_BGRA, 2, 2, 0, solid_payload(FOURCC_VIDEO_TYPE_BGRA, 2, 2, 0, 1, 1, 1));
    bad();
    // The second bad frame repeats the first one's text and stays silent. The good frame ends that
    // run, so the same text is sent again for the fourth: two texts for three failures. All four
    // frames are given back to the kit.
    passes(4);
    EXPECT_EQ(said, (std::vector<std::string>{"NDI BGRA frame is smaller than expected.",
                                              "NDI BGRA frame is smaller than expected."}));
    EXPECT_EQ(kit.count("recv_free_video_v2"), 4);
    EXPECT_EQ(worker->seq(), 1);
}

TEST_F(NdiWorkerRig, ASourceWithoutVideoIsReportedAfterFiveSeconds)
{
    start();
    connect(CAM1);
    said.clear();
    // Endless audio keeps the silent-capture count from rising, so the connection is not dropped
    // and only the missing video is left to report.
    kit.generator = [] {
        TestNdiKit::Step s;
        s.frame_type = FRAME_TYPE_AUDIO;
        return s;
    };
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(pass());
    EXPECT_EQ(said, (std::vector<std::string>{"Connected (no video signal from source)"})) << "once, and still connected";
    // The scripted frame is delivered ahead of the generator's audio. It renews the time of the
    // last video, which lets the report come a second time once five more seconds have passed.
    kit.add_video(FOURCC_VIDEO_TYPE_BGRA, 2, 2, 0, solid_payload(FOURCC_VIDEO_TYPE_BGRA, 2, 2, 0, 1, 1, 1));
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(pass());
    EXPECT_EQ(count_said("Connected (no video signal from source)"), 2) << "again after a video frame";
}

TEST_F(NdiWorkerRig, CaptureFailuresAreReportedAndTheWorkerGoesOn)
{
    start();
    connect(CAM1);
    TestNdiKit::Step fail;
    fail.fail = true;
    kit.script.push_back(fail);
    ASSERT_TRUE(pass());
    // An error thrown by the capture call becomes a status text with the kind of exception and its
    // message, and the pass still returns true.
    EXPECT_EQ(said.back(), "recv_capture_v2 error: std::runtime_error('capture failed')");

    // A failure the conversion does not foresee (OpenCV refusing the size) ends the worker.
    kit.add_video(FOURCC_VIDEO_TYPE_NV12, 1920, 1081, 0, std::vector<std::uint8_t>(1621u * 1920u, 16));
    // The payload passes the size check, since 1081 luma rows and 540 chroma rows make 1621.
    // OpenCV wants a row count divisible by three for this layout and throws, and that exception
    // leaves the pass instead of becoming a text.
    EXPECT_ANY_THROW(pass());
}

TEST_F(NdiWorkerRig, StopEndsThePassAndCleansUpInOrder)
{
    start();
    // Three commands wait before a single pass. The worker takes them in order and halts at the
    // stop, so the first configuration is applied and the last one stays in the queue.
    config(CAM1);
    ch.ctrl_q().put(Value{{"cmd", "stop"}});
    config(Value{{"source_name", "never read"}});
    EXPECT_FALSE(pass());
    EXPECT_EQ(worker->state().desired_source, "CAM1 (Main)") << "the config before the stop was taken";
    ASSERT_TRUE(ch.ctrl_q().take()) << "the command behind the stop was not";
    worker->clean_up();
    // The order is the reverse of the one they were opened in: the receiver and the finder need
    // the library, so it is shut down last.
    const std::vector<std::string> tail(kit.calls.end() - 3, kit.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"recv_destroy", "find_destroy", "destroy"}));
    // A second clean-up finds nothing left to release, so calling it again after an explicit one
    // does not destroy the runtime twice.
    worker->clean_up();
    EXPECT_EQ(kit.count("destroy"), 1) << "once";
}

}  // namespace
