// The RTSP receiver with real parts: FFmpeg decoding files made by the ffmpeg program, the RTSP
// worker as a real child against our GStreamer RTSP server and fake TCP servers, and the receiver
// thread over real workers and scripted ones.

#include "rig/channel_rig.h"
#include "rig/stream_rig.h"
#include "rig/virtual_clock.h"
#include "support/credential_urls.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include "core/loose.h"
#include "video/rtsp/rtsp_receiver.h"
#include "video/rtsp/rtsp_worker.h"
#include "video/srt/srt_receiver.h"
#include "video/srt/srt_settings.h"
#include "video/srt/srt_worker.h"
#include "video/stream/frame_drainer.h"
#include "video/stream/stream_address.h"
#include "video/stream/stream_input.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace {

using namespace bl;
using namespace bl::video;
using json::Value;
using namespace std::chrono_literals;

bool near(int a, int b) { return std::abs(a - b) <= 14; }

// The server's colour 0xff2040c0 as B, G, R.
constexpr int BLUE = 0xc0, GREEN = 0x40, RED = 0x20;

bool pixel_is(const std::uint8_t* px, int b, int g, int r) { return near(px[0], b) && near(px[1], g) && near(px[2], r); }

std::filesystem::path make_clip(const test::TempDir& dir, const std::string& size, const std::string& colour)
{
    const auto file = dir / ("clip_" + size + ".mkv");
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i color=c=" + colour + ":s=" + size +
                            ":r=10 -frames:v 3 -c:v mjpeg -q:v 2 " + file.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return file;
}

std::unique_ptr<StreamInput> open_file(const std::filesystem::path& file)
{
    StreamOpenOptions o;
    o.url = file.string();
    o.protocols = "file";
    return StreamInput::open(o, "video.rtsp");
}

TEST(StreamDrainer, FitsPicturesToTheBlockByTruncation)
{
    const struct {
        int w, h, out_w, out_h;
    } cases[] = {{1280, 720, 1280, 720},  {1920, 1080, 1920, 1080}, {3840, 2160, 1920, 1080},
                 {2560, 1440, 1920, 1080}, {4096, 2160, 1920, 1012}, {1920, 1200, 1728, 1080},
                 {1080, 1920, 607, 1080},  {2148, 1080, 1919, 965},  {1921, 1081, 1919, 1080}};
    for (const auto& c : cases)
        EXPECT_EQ(fitted_size(c.w, c.h), std::make_pair(c.out_w, c.out_h)) << c.w << "x" << c.h;
}

TEST(StreamDrainer, DecodesTheNewestPictureScaledAndInColour)
{
    test::TempDir dir;
    for (const auto& [size, w, h] : {std::tuple{"3840x2160", 1920, 1080}, std::tuple{"1280x720", 1280, 720}}) {
        auto input = open_file(make_clip(dir, size, "0x2040c0"));
        FrameDrainer drainer(*input);
        // Three pictures and the end of the input: the last one is kept, once.
        ASSERT_TRUE(test::wait_until([&] { return drainer.finished(); }));
        std::unique_ptr<Picture> pic = drainer.read();
        ASSERT_TRUE(pic) << size;
        EXPECT_EQ(pic->w, w);
        EXPECT_EQ(pic->h, h);
        ASSERT_EQ(pic->bytes.size(), std::size_t(w) * h * 4);
        const std::uint8_t* mid = pic->bytes.data() + (std::size_t(h / 2) * w + w / 2) * 4;
        EXPECT_TRUE(pixel_is(mid, BLUE, GREEN, RED)) << int(mid[0]) << "," << int(mid[1]) << "," << int(mid[2]);
        EXPECT_FALSE(drainer.read());
        EXPECT_FALSE(drainer.has_error());
        EXPECT_TRUE(drainer.stop(0.0));
    }
}

// The same samples (black in limited range, luma 16) marked limited and full: only the mark tells the
// conversion whether 16 is black, so a lost mark shows as grey 16 instead of black.
TEST(StreamDrainer, APictureMarkedLimitedRangeKeepsItsRange)
{
    test::TempDir dir;
    for (const auto& [range, level] : {std::pair{"tv", 0}, std::pair{"pc", 16}}) {
        const auto file = dir / (std::string("black_") + range + ".mkv");
        const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i color=c=black:s=64x64:r=10 -frames:v 3 -vf "
                                "scale=out_range=tv,format=yuv420p,setrange=" + std::string(range) + " -c:v ffv1 " +
                                file.string();
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        auto input = open_file(file);
        FrameDrainer drainer(*input);
        ASSERT_TRUE(test::wait_until([&] { return drainer.finished(); }));
        std::unique_ptr<Picture> pic = drainer.read();
        ASSERT_TRUE(pic) << range;
        const std::uint8_t* mid = pic->bytes.data() + (std::size_t(pic->h / 2) * pic->w + pic->w / 2) * 4;
        for (int i = 0; i < 3; ++i)
            EXPECT_LE(std::abs(int(mid[i]) - level), 3) << range << " channel " << i << ": " << int(mid[i]);
        EXPECT_TRUE(drainer.stop(0.0));
    }
}

TEST(StreamDrainer, AStopWhileTheNetworkIsSilentIsBoundedAndTheFailureKept)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    test::RtspServer server;
    StreamOpenOptions o;
    o.url = server.url();
    o.protocols = RTSP_PROTOCOLS;
    o.av_options = {{"rtsp_transport", "tcp"}, {"timeout", RTSP_SOCKET_TIMEOUT_US}};
    auto input = StreamInput::open(o, "video.rtsp");
    FrameDrainer drainer(*input);
    ASSERT_TRUE(test::wait_until([&] { return drainer.read() != nullptr; }));
    // The server stops sending: the decode thread waits inside FFmpeg and cannot see the stop.
    server.program().signal(SIGSTOP);
    std::this_thread::sleep_for(300ms);
    drainer.read();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(drainer.stop(0.75));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 700ms);
    // FFmpeg's socket time-out ends the wait with a failure, which is kept.
    EXPECT_TRUE(drainer.stop(20.0));
    EXPECT_TRUE(drainer.has_error());
    EXPECT_FALSE(drainer.error_text().empty());
    server.program().signal(SIGCONT);
}

TEST(StreamAddress, PasswordsNeverShow)
{
    EXPECT_EQ(address_password("rtsp://u:p@w:rd@h/x"), "p@w:rd");
    EXPECT_EQ(address_password("rtsp://admin:p/ss@127.0.0.1:8554/c"), "p/ss");
    EXPECT_EQ(address_password("rtsp://cam@h/x"), "");
    for (const test::CredentialUrl& c : test::CREDENTIAL_URLS) {
        EXPECT_EQ(shown_address(c.url), c.shown) << c.url;
        EXPECT_EQ(without_userinfo(c.url), c.dropped) << c.url;
        EXPECT_EQ(masked_address(c.url), c.masked) << c.url;
        // In a text, each address takes its own form; the words around it stay.
        const std::string text = std::string("Failed (") + c.url + ") after rtsp://cam:s3cret@h/x, retrying";
        EXPECT_EQ(map_addresses(text, shown_address),
                  std::string("Failed (") + c.shown + ") after rtsp://cam:***@h/x, retrying")
            << c.url;
    }
    EXPECT_EQ(map_addresses("Stream lost. Reconnecting...", shown_address), "Stream lost. Reconnecting...");
    // An address ends at white space: several in one text each take their own form, and an "@"
    // in the words after an address is no part of it.
    const struct {
        const char* text;
        const char* shown;
        const char* masked;
    } texts[] = {
        {"Connecting to rtsp://admin:pa://ss@cam.local/live then srt://u:p@h:1?latency=2\nRetry rtsp://10.0.0.5/live",
         "Connecting to rtsp://admin:***@cam.local/live then srt://u:***@h:1?latency=2\nRetry rtsp://10.0.0.5/live",
         "Connecting to rtsp://***@cam.local/live then srt://***@h:1?latency=2\nRetry rtsp://10.0.0.5/live"},
        {"rtsp://10.0.0.5/live refused; ask admin@venue", "rtsp://10.0.0.5/live refused; ask admin@venue",
         "rtsp://10.0.0.5/live refused; ask admin@venue"},
        {"rtsp://a:b@h\trtsps://c@k:1/s", "rtsp://a:***@h\trtsps://c@k:1/s", "rtsp://***@h\trtsps://***@k:1/s"},
        {"lost (rtsp://a:p://q@h/x),", "lost (rtsp://a:***@h/x),", "lost (rtsp://***@h/x),"},
    };
    for (const auto& t : texts) {
        EXPECT_EQ(map_addresses(t.text, shown_address), t.shown) << t.text;
        EXPECT_EQ(map_addresses(t.text, masked_address), t.masked) << t.text;
    }
    EXPECT_EQ(mask_secret("bad s3cret and s3cret", "s3cret"), "bad *** and ***");
    EXPECT_TRUE(has_scheme("RTSP://h/x", {"rtsp", "rtsps"}));
    EXPECT_FALSE(has_scheme("file:///etc/passwd", {"rtsp", "rtsps"}));
}

// FFmpeg opens only the protocols it is allowed, beneath the demuxer too, and what neither the demuxer
// nor the decoder took of the options (a misspelt or retired one) is said.
TEST(StreamInput, OpensOnlyAllowedProtocolsAndSaysWhichOptionsNobodyTook)
{
    test::TempDir dir;
    const auto clip = make_clip(dir, "64x64", "0x2040c0");
    StreamOpenOptions o;
    o.url = clip.string();
    o.protocols = RTSP_PROTOCOLS;
    EXPECT_THROW(StreamInput::open(o, "video.rtsp"), StreamError) << "a file is none of the RTSP protocols";
    test::LogCapture logs({"video.rtsp"});
    o.protocols = "file";
    o.av_options = {{"stimeout", "2000000"}, {"flags", "low_delay"}, {"probesize", "131072"}};
    EXPECT_TRUE(StreamInput::open(o, "video.rtsp"));
    EXPECT_EQ(logs.matching("FFmpeg did not use the option").size(), 1u);
    EXPECT_EQ(logs.count("FFmpeg did not use the option stimeout", log::Level::Debug, "video.rtsp"), 1);
}

// --- the worker, a real child ---

Value rtsp_config(const std::string& url, const std::string& transport = "tcp", bool resume = false)
{
    return Value{{"cmd", "config"},
                 {"cfg", {{"protocol", "rtsp"}, {"rtsp", {{"url", url}, {"transport", transport}}}}},
                 {"resume_started_stream", resume}};
}

// Collects the worker's status items until one satisfies `done`, at most `timeout`.
std::vector<Value> items_until(test::ChannelRig& rig, const std::function<bool(const Value&)>& done,
                               std::chrono::milliseconds timeout = 20s)
{
    std::vector<Value> out;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        std::optional<Value> item = rig.next_status(std::max(left, 1ms));
        if (!item)
            break;
        out.push_back(*item);
        if (done(*item))
            break;
    }
    return out;
}

auto kind_is(const std::string& kind) { return [kind](const Value& v) { return v.is_object() && v.value("kind", "") == kind; }; }

std::string joined(const std::vector<Value>& items)
{
    std::string s;
    for (const Value& v : items)
        s += json::dump(v, json::compact_form()) + "\n";
    return s;
}

bool newest_frame_is(test::ChannelRig& rig, int w, int h)
{
    return test::wait_until([&] {
        while (auto rec = rig.channel().meta_q().take()) {
            if (loose::member_int(*rec, "w", 0) != w || loose::member_int(*rec, "h", 0) != h)
                continue;
            SharedLockGuard guard(rig.channel().frame_lock());
            const std::uint8_t* px = rig.block.pixels() + (std::size_t(h / 2) * w + w / 2) * 4;
            if (pixel_is(px, BLUE, GREEN, RED))
                return true;
        }
        return false;
    });
}

TEST(RtspWorker, StreamsTheServersPicturesAndIgnoresARepeatedConfiguration)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    test::RtspServer server;
    ASSERT_GT(server.port(), 0);
    test::ChannelRig rig(RTSP_WORKER_NAME, STREAM_SHM_SIZE);
    for (const std::string transport : {"tcp", "UDP"}) {
        rig.send(rtsp_config("  " + server.url() + " ", transport));
        const auto items = items_until(rig, kind_is("startup_connected"));
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items.back(), (Value{{"kind", "startup_connected"}, {"message", "Connected: " + server.url()}}))
            << joined(items);
        EXPECT_TRUE(std::count(items.begin(), items.end(),
                               Value{{"kind", "startup_connecting"}, {"message", "Connecting to " + server.url() + "..."}}));
        EXPECT_TRUE(newest_frame_is(rig, 320, 240)) << transport;
        // The same address, transport and flag again: nothing is said, the stream goes on.
        rig.send(rtsp_config(server.url(), loose::lower(transport), true));
        EXPECT_FALSE(rig.next_status(700ms));
        EXPECT_TRUE(newest_frame_is(rig, 320, 240));
        rig.send(rtsp_config(""));
        const auto waiting = items_until(rig, kind_is("status"));
        ASSERT_FALSE(waiting.empty());
        EXPECT_EQ(waiting.back().value("message", ""), "Waiting for RTSP URL...");
    }
}

TEST(RtspWorker, PicturesThatDoNotFitCountAsAStallAndTheStreamIsReopened)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    test::RtspServer server;
    // A block too small for the server's 320 x 240 pictures.
    test::ChannelRig rig(RTSP_WORKER_NAME, 100 * 100 * 4);
    rig.send(rtsp_config(server.url()));
    const auto t0 = std::chrono::steady_clock::now();
    const auto items = items_until(rig, [](const Value& v) { return v.is_object() && v.value("message", "").rfind("Reconnected", 0) == 0; }, 30s);
    const std::string all = joined(items);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().value("message", ""), "Reconnected: " + server.url()) << all;
    EXPECT_NE(all.find("\"Frame too large for buffer (320x240, 307200 bytes). Dropping.\""), std::string::npos) << all;
    EXPECT_NE(all.find("Stream stalled. Reconnecting..."), std::string::npos) << all;
    EXPECT_NE(all.find("Reconnecting to " + server.url() + "..."), std::string::npos) << all;
    // The stall rule waits more than 3 s from the open; the reopen comes 1 s after it.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 4s);
    std::size_t too_large = 0;
    for (const Value& v : items)
        too_large += v.is_string();
    EXPECT_EQ(too_large, 1u) << "said once per configuration";
}

TEST(RtspWorker, FirstConnectionFailuresAreFinalAndShowNoPassword)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    test::RtspServer guarded("0xff2040c0", "320x240", "cam", "s3cret");
    test::FakeTcpServer audio_only(test::audio_only_rtsp);
    test::FakeTcpServer silent([](const std::string&) { return std::string(); });
    const std::string refused = "rtsp://127.0.0.1:" + std::to_string(test::FakeTcpServer::closed_port()) + "/x";
    const struct {
        std::string url;
        std::string error_has;
    } cases[] = {
        {guarded.url("cam:wrong"), "401"},
        {refused, "refused"},
        // FFmpeg's socket time-out ends the wait for an answer that never comes; it reads as no data.
        {"rtsp://127.0.0.1:" + std::to_string(silent.port()) + "/s", "Invalid data found when processing input"},
        {"rtsp://127.0.0.1:" + std::to_string(audio_only.port()) + "/a", "No video stream found in source"},
        {"file:///etc/hostname", "Only rtsp:// and rtsps:// addresses are accepted"},
    };
    for (const auto& c : cases) {
        test::ChannelRig rig(RTSP_WORKER_NAME, STREAM_SHM_SIZE);
        rig.send(rtsp_config(c.url));
        const auto items = items_until(rig, kind_is("startup_failed"));
        ASSERT_FALSE(items.empty()) << c.url;
        EXPECT_EQ(items.back().value("kind", ""), "startup_failed") << joined(items);
        EXPECT_NE(items.back().value("message", "").find(c.error_has), std::string::npos) << joined(items);
        EXPECT_EQ(joined(items).find("wrong"), std::string::npos) << joined(items);
        // Final: no second attempt until the configuration changes.
        EXPECT_FALSE(rig.next_status(1500ms)) << c.url;
    }
    // A "/" in the password, as a stored address may hold it unencoded: none of it shows, the user
    // name does.
    {
        test::ChannelRig rig(RTSP_WORKER_NAME, STREAM_SHM_SIZE);
        rig.send(rtsp_config(guarded.url("cam:p/ss")));
        const auto items = items_until(rig, kind_is("startup_failed"));
        ASSERT_FALSE(items.empty());
        const auto connecting = std::find_if(items.begin(), items.end(), kind_is("startup_connecting"));
        ASSERT_NE(connecting, items.end()) << joined(items);
        EXPECT_EQ(connecting->value("message", ""), "Connecting to " + guarded.url("cam:***") + "...");
        EXPECT_EQ(joined(items).find("p/ss"), std::string::npos) << joined(items);
    }
    // The right password connects, and shows masked.
    test::ChannelRig rig(RTSP_WORKER_NAME, STREAM_SHM_SIZE);
    rig.send(rtsp_config(guarded.url("cam:s3cret")));
    const auto items = items_until(rig, kind_is("startup_connected"));
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().value("message", ""), "Connected: " + guarded.url("cam:***")) << joined(items);
    EXPECT_EQ(joined(items).find("s3cret"), std::string::npos);
    EXPECT_TRUE(newest_frame_is(rig, 320, 240));
}

TEST(RtspWorker, FfmpegTakesEveryOptionOfTheOpen)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    test::RtspServer server;
    test::LogCapture logs({"video.rtsp"});
    for (const bool low_latency : {true, false}) {
        StreamOpenOptions o;
        o.url = server.url();
        o.protocols = RTSP_PROTOCOLS;
        o.av_options = rtsp_open_options("tcp", low_latency);
        o.low_delay_decoder = low_latency;
        EXPECT_TRUE(StreamInput::open(o, "video.rtsp")) << low_latency;
    }
    EXPECT_TRUE(logs.matching("FFmpeg did not use the option").empty())
        << logs.matching("FFmpeg did not use the option").front().message;
}

TEST(StreamWorkers, WithoutTheirDecoderTheySaySoAndEnd)
{
    // Here FFmpeg is linked and complete.
    EXPECT_TRUE(rtsp_is_available());
    EXPECT_TRUE(srt::srt_is_available());
    for (const auto& [worker, text] : {std::pair{std::string(RTSP_WORKER_NAME) + "_nolib", RTSP_DECODER_MISSING_TEXT},
                                       std::pair{std::string(SRT_WORKER_NAME) + "_nolib", SRT_DECODER_MISSING_TEXT}}) {
        test::ChannelRig rig(worker, STREAM_SHM_SIZE);
        EXPECT_EQ(rig.next_status(), Value(text)) << worker;
        ASSERT_TRUE(rig.proc().join(20s)) << worker;
        EXPECT_EQ(rig.proc().exitcode(), 0) << worker;
        EXPECT_FALSE(rig.channel().status_q().take()) << worker << ": nothing besides";
    }
}

// The server stops sending: the decode thread waits inside FFmpeg and cannot be stopped. The worker
// says it restarts and ends its process, without touching the input and without the still-running
// thread aborting the process on its way out.
TEST(RtspWorker, ADecodeThreadThatWillNotStopEndsTheProcessCleanly)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    test::RtspServer server;
    test::ChannelRig rig(RTSP_WORKER_NAME, STREAM_SHM_SIZE);
    rig.send(rtsp_config(server.url()));
    ASSERT_TRUE(newest_frame_is(rig, 320, 240));
    server.program().signal(SIGSTOP);
    std::this_thread::sleep_for(300ms);  // what was under way is decoded; then the thread waits
    rig.send(rtsp_config(""));
    const auto items = items_until(rig, kind_is("worker_restart_requested"));
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back(),
              (Value{{"kind", "worker_restart_requested"}, {"message", "Restarting RTSP stream worker..."}}))
        << joined(items);
    EXPECT_TRUE(rig.proc().join(20s));
    EXPECT_EQ(rig.proc().exitcode(), 0) << "a negative code is the signal that ended it";
    server.program().signal(SIGCONT);
}

// The worker in this process on a virtual clock, so that how long its reconnect pause lasts is exact.
// The pause follows a failed reconnect or a stall; a command sent while it runs must end it at once
// and be taken by the next pass, not after the second is up.
TEST(RtspWorker, AStopOrNewConfigurationCutsTheReconnectPauseShort)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    test::RtspServer server;
    ASSERT_GT(server.port(), 0);
    const std::string refused = "rtsp://127.0.0.1:" + std::to_string(test::FakeTcpServer::closed_port()) + "/x";
    const struct {
        const char* name;
        std::int64_t block_size;  // too small for the server's pictures: the stream stalls
        Value first;
        std::string pause_after;  // the message that comes just before the pause
        Value during;
        std::string next_says;  // what the next pass says first; empty: the worker ends
    } cases[] = {
        {"failed reconnect, stop", STREAM_SHM_SIZE, rtsp_config(refused, "tcp", true),
         "Failed to open stream. Retrying...", Value{{"cmd", "stop"}}, ""},
        {"failed reconnect, new address", STREAM_SHM_SIZE, rtsp_config(refused, "tcp", true),
         "Failed to open stream. Retrying...", rtsp_config(server.url()), "Connecting to " + server.url() + "..."},
        {"stall, stop", 100 * 100 * 4, rtsp_config(server.url()), "Stream stalled. Reconnecting...",
         Value{{"cmd", "stop"}}, ""},
        {"stall, new address", 100 * 100 * 4, rtsp_config(server.url()), "Stream stalled. Reconnecting...",
         rtsp_config(refused), "Connecting to " + refused + "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::VirtualClock clock;
        FrameBlock block = FrameBlock::create(c.block_size);
        WorkerChannel ch = WorkerChannel::create();
        std::vector<Value> said;
        auto drain = [&] {
            while (std::optional<Value> item = ch.status_q().take())
                said.push_back(*item);
        };
        bool paused = false;
        clock.on_sleep = [&] {
            drain();
            if (paused || said.empty() || !said.back().is_object() ||
                said.back().value("message", "").rfind(c.pause_after, 0) != 0)
                return;
            paused = true;
            ch.ctrl_q().put(c.during);
        };
        RtspWorker worker(clock, inherited_fd_name(::dup(block.fd())), c.block_size, ch.frame_lock(), ch.meta_q(),
                          ch.status_q(), ch.ctrl_q());
        worker.start_up();
        ch.ctrl_q().put(c.first);
        // Bounded in passes; the stall takes 3 virtual seconds of 1 ms passes.
        double pause_secs = -1.0;
        for (int i = 0; i < 20000 && !paused; ++i) {
            const double t0 = clock.t;
            ASSERT_TRUE(worker.pass());
            if (paused)
                pause_secs = clock.t - t0;
        }
        ASSERT_TRUE(paused) << joined(said);
        EXPECT_LT(pause_secs, 0.5 * RTSP_RECONNECT_DELAY_SECS) << joined(said);
        drain();
        const std::size_t before = said.size();
        const bool more = worker.pass();
        drain();
        if (c.next_says.empty()) {
            EXPECT_FALSE(more);
            EXPECT_EQ(said.size(), before) << joined(said);
        } else {
            ASSERT_GT(said.size(), before) << joined(said);
            EXPECT_EQ(said[before], (Value{{"kind", "startup_connecting"}, {"message", c.next_says}})) << joined(said);
        }
        EXPECT_TRUE(worker.clean_up());
    }
}

// --- the receiver thread ---

class Events {
public:
    explicit Events(VideoReceiver& r)
    {
        QObject::connect(&r, &VideoReceiver::runtime_event, &r, [this](const Value& e) {
                std::lock_guard lock(mutex_);
                events_.push_back(e);
            }, Qt::DirectConnection);
        QObject::connect(&r, &VideoReceiver::status_changed, &r, [this](const QString& t) {
                std::lock_guard lock(mutex_);
                statuses_.push_back(t.toStdString());
            }, Qt::DirectConnection);
    }
    std::size_t count(const std::string& kind, const std::string& message = "*") const
    {
        std::lock_guard lock(mutex_);
        return std::count_if(events_.begin(), events_.end(), [&](const Value& e) {
            return e.value("kind", "") == kind && (message == "*" || e.value("message", "") == message);
        });
    }
    bool saw_status(const std::string& text) const
    {
        std::lock_guard lock(mutex_);
        return std::find(statuses_.begin(), statuses_.end(), text) != statuses_.end();
    }
    std::string last_status() const
    {
        std::lock_guard lock(mutex_);
        return statuses_.empty() ? "" : statuses_.back();
    }
    std::vector<std::string> statuses() const
    {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Value> events_;
    std::vector<std::string> statuses_;
};

Value feed(const std::string& url, int generation = 0, Value script = Value::array())
{
    return Value{{"protocol", "rtsp"},
                 {"rtsp", {{"url", url}, {"transport", "tcp"}, {"_connect_generation", generation}}},
                 {"script", script}};
}

bool finishes(QThread& t) { return test::wait_until([&] { return t.isFinished(); }, 30s); }

TEST(RtspReceiver, TheHashFollowsTheFourRtspValuesOnly)
{
    const Value base = feed("rtsp://h/x");
    Value other = base;
    other["rtsp"]["enabled"] = true;
    other["flip_horizontal"] = true;
    other["srt"] = Value{{"host", "x"}};
    EXPECT_EQ(RTSPReceiverThread::_cfg_hash(base), RTSPReceiverThread::_cfg_hash(other));
    for (const auto& [key, value] : {std::pair<std::string, Value>{"url", "rtsp://h/y"}, {"transport", "udp"},
                                     {"low_latency", false}, {"_connect_generation", 1}}) {
        Value changed = base;
        changed["rtsp"][key] = value;
        EXPECT_NE(RTSPReceiverThread::_cfg_hash(base), RTSPReceiverThread::_cfg_hash(changed)) << key;
    }
    EXPECT_EQ(RTSPReceiverThread::_cfg_hash(Value::object()), RTSPReceiverThread::_cfg_hash(Value{{"rtsp", Value::object()}}));
}

TEST(RtspReceiver, TerminalTextsNameTheCause)
{
    const struct {
        const char* detail;
        const char* text;
    } cases[] = {
        {" Server returned 401 UNAUTHORIZED (authorization failed) ",
         "RTSP authentication failed.\n\nDetails: Server returned 401 UNAUTHORIZED (authorization failed)"},
        {"Connection timed out, refused", "RTSP connection timed out.\n\nDetails: Connection timed out, refused"},
        {"Connection refused", "RTSP connection was refused.\n\nDetails: Connection refused"},
        {"No video stream found in source", "RTSP stream could not be opened.\n\nDetails: No video stream found in source"},
        {"  ", "RTSP stream could not be opened."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RTSPReceiverThread::_format_terminal_startup_failure(c.detail), c.text);
}

TEST(RtspReceiver, PublishesLiveFramesAndReplacesAKilledWorker)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    test::RtspServer server;
    RTSPReceiverThread rx;
    Events events(rx);
    rx.set_config(feed(server.url("cam:pw")));
    rx.start();
    ASSERT_TRUE(test::wait_until([&] { return events.count("frame_ready") > 0; }));
    EXPECT_EQ(events.count("startup_connected", "Connected: " + server.url("cam:***")), 1u);
    const PeekedFrame peeked = rx.peek_frame(0);
    ASSERT_TRUE(peeked.image);
    const QRgb px = peeked.image->pixel(160, 120);
    EXPECT_TRUE(near(qBlue(px), BLUE) && near(qGreen(px), GREEN) && near(qRed(px), RED)) << std::hex << px;

    const auto workers = test::worker_children(RTSP_WORKER_NAME);
    ASSERT_EQ(workers.size(), 1u);
    ::kill(workers[0], SIGKILL);
    ASSERT_TRUE(test::wait_until([&] { return events.count("reconnect_attempt", "Reconnecting to RTSP stream...") == 1; }));
    const std::size_t frames = events.count("frame_ready");
    EXPECT_TRUE(test::wait_until([&] { return events.count("frame_ready") > frames + 3; }));
    EXPECT_TRUE(test::wait_until([&] { return events.last_status() == "Reconnected: " + server.url("cam:***"); }));
    rx.stop(true);
    EXPECT_TRUE(finishes(rx));
    EXPECT_TRUE(test::worker_children(RTSP_WORKER_NAME).empty());
}

// A running stream whose worker is stopped: killed after the silence limit, and the stream comes back
// through a new worker, as after any death: the reconnect event, then the new worker's own texts.
TEST(RtspReceiver, AStoppedWorkerIsKilledAndTheStreamReconnects)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    test::LogCapture logs({"video.rtsp"});
    test::RtspServer server;
    RTSPReceiverThread rx;
    Events events(rx);
    rx.set_config(feed(server.url("cam:pw")));
    rx.start();
    ASSERT_TRUE(test::wait_until([&] { return events.count("frame_ready") > 0; }));
    const auto workers = test::worker_children(RTSP_WORKER_NAME);
    ASSERT_EQ(workers.size(), 1u);
    ASSERT_TRUE(test::wait_until([&] { return !events.last_status().empty(); }));
    const std::size_t before = events.statuses().size();
    ASSERT_EQ(::kill(workers[0], SIGSTOP), 0);
    ASSERT_TRUE(test::wait_until(
        [&] { return events.count("reconnect_attempt", "Reconnecting to RTSP stream...") == 1; }, 25s));
    EXPECT_EQ(logs.count("RTSP worker sent nothing for 10 s; killing it", "video.rtsp"), 1);
    const std::size_t frames = events.count("frame_ready");
    EXPECT_TRUE(test::wait_until([&] { return events.count("frame_ready") > frames + 3; }, 25s));
    EXPECT_EQ(events.count("reconnect_attempt", "Reconnecting to RTSP stream..."), 1u);
    EXPECT_FALSE(test::process_runs(workers[0]));
    EXPECT_TRUE(test::wait_until([&] { return events.last_status() == "Reconnected: " + server.url("cam:***"); }));
    const std::vector<std::string> statuses = events.statuses();
    ASSERT_GT(statuses.size(), before);
    EXPECT_EQ(statuses[before], "Waiting for RTSP URL...") << "the kill says nothing; the new worker speaks first";
    rx.stop(true);
    EXPECT_TRUE(finishes(rx));
}

TEST(RtspReceiver, AFailedFirstConnectionLatchesUntilANewGeneration)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    test::RtspServer server("0xff2040c0", "320x240", "cam", "s3cret");
    RTSPReceiverThread rx;
    Events events(rx);
    rx.set_config(feed(server.url("cam:wrong")));
    rx.start();
    const std::string text = "RTSP authentication failed.";
    ASSERT_TRUE(test::wait_until([&] { return events.count("startup_failed") == 1; }));
    EXPECT_EQ(events.last_status().rfind(text + "\n\nDetails: ", 0), 0u) << events.last_status();
    EXPECT_EQ(events.last_status().find("wrong"), std::string::npos);
    EXPECT_TRUE(test::wait_until([&] { return test::worker_children(RTSP_WORKER_NAME).empty(); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(test::worker_children(RTSP_WORKER_NAME).empty()) << "latched: no worker";
    // A new generation with the right password starts afresh.
    rx.set_config(feed(server.url("cam:s3cret"), 1));
    EXPECT_TRUE(test::wait_until([&] { return events.count("frame_ready") > 0; }));
    rx.stop(true);
    EXPECT_TRUE(finishes(rx));
}

TEST(RtspReceiver, ACrashLoopBacksOffAndEndsInTheTenSecondTimeOut)
{
    // Scripted workers that exit at once on their configuration: no packets, no server.
    test::LogCapture logs({"video.rtsp"});
    RTSPReceiverThread rx(nullptr, WorkerLaunch{"", "scripted"});
    Events events(rx);
    rx.set_config(feed("rtsp://127.0.0.1:9/x", 0, Value::array({Value{{"cmd", "exit"}, {"code", 3}}})));
    const auto t0 = std::chrono::steady_clock::now();
    rx.start();
    const std::string timeout = "RTSP connection timed out after 10 seconds.";
    ASSERT_TRUE(test::wait_until([&] { return events.count("startup_failed", timeout) == 1; }, 40s));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 9900ms) << "replacements keep the attempt's deadline";
    EXPECT_TRUE(events.saw_status("Restarting stream worker..."));
    EXPECT_EQ(events.last_status(), timeout);
    const std::size_t restarts = logs.matching("RTSP worker exited unexpectedly; restarting").size();
    // Without the pause this is thousands; with it a handful.
    EXPECT_GE(restarts, 2u);
    EXPECT_LE(restarts, 12u);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(test::worker_children("scripted").empty());
    rx.stop(true);
    EXPECT_TRUE(finishes(rx));
}

TEST(RtspReceiver, ASilentWorkerTimesOutAfterTenSecondsAndAnnouncedRestartsAreNoCrash)
{
    // A scripted worker that says it will restart, then exits: no warning, and its replacement, which
    // says nothing, gets a fresh ten seconds.
    test::LogCapture logs({"video.rtsp"});
    RTSPReceiverThread rx(nullptr, WorkerLaunch{"", "scripted"});
    Events events(rx);
    const Value announce = Value{{"cmd", "say"}, {"text", {{"kind", "worker_restart_requested"}, {"message", "Restarting RTSP stream worker..."}}}};
    rx.set_config(feed("rtsp://127.0.0.1:9/x", 0, Value::array({announce, Value{{"cmd", "exit"}, {"code", 0}}})));
    rx.start();
    ASSERT_TRUE(test::wait_until([&] { return events.count("worker_restart_requested") >= 1; }));
    // From now on the workers say nothing.
    rx.set_config(feed("rtsp://127.0.0.1:9/x", 1));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::wait_until([&] { return events.count("startup_failed") == 1; }, 40s));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 9500ms);
    // The event goes out just before the status: the status is waited for, not raced.
    EXPECT_TRUE(test::wait_until([&] { return events.last_status() == "RTSP connection timed out after 10 seconds."; }))
        << events.last_status();
    rx.stop(true);
    EXPECT_TRUE(finishes(rx));
}

// What a worker writes cannot end its receiver: a record that is not its frame is skipped and said
// once, and the worker's next frame is shown.
TEST(StreamReceivers, ARecordThatIsNotItsFrameIsSkippedAndTheFeedGoesOn)
{
    const Value script = Value::array({Value{{"cmd", "record"}, {"rec", {{"seq", 7}, {"w", 4}, {"h", 4}, {"nbytes", 60}}}},
                                       Value{{"cmd", "sleep"}, {"ms", 300}},
                                       Value{{"cmd", "write"}, {"w", 4}, {"h", 2}, {"b", 1}}});
    const struct {
        const char* name;
        const char* logger;
        std::function<std::unique_ptr<VideoReceiver>()> make;
        Value cfg;
    } cases[] = {
        {"rtsp", "video.rtsp",
         [] { return std::make_unique<RTSPReceiverThread>(nullptr, WorkerLaunch{"", "scripted"}); },
         feed("rtsp://127.0.0.1:9/x", 0, script)},
        {"srt", "video.srt", [] { return std::make_unique<SRTReceiverThread>(nullptr, WorkerLaunch{"", "scripted"}); },
         Value{{"protocol", "srt"}, {"srt", {{"host", "127.0.0.1"}, {"port", 9}, {"mode", "caller"}}}, {"script", script}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture logs({c.logger});
        std::unique_ptr<VideoReceiver> rx = c.make();
        rx->set_config(c.cfg);
        rx->start();
        ASSERT_TRUE(test::wait_until([&] { return rx->peek_frame(0).seq > 0; }));
        EXPECT_EQ(rx->peek_frame(0).image->size(), QSize(4, 2));
        EXPECT_FALSE(rx->isFinished());
        EXPECT_EQ(logs.matching("frame dropped: frame record does not match its byte count").size(), 1u)
            << "said once per worker";
        rx->stop(true);
        EXPECT_TRUE(finishes(*rx));
    }
}

// Whatever ends a receiver's loop, the thread leaves a final text and stops its worker.
TEST(StreamReceivers, AFailureInTheLoopEndsTheThreadWithAFinalText)
{
    const struct {
        const char* name;
        std::function<std::unique_ptr<VideoReceiver>()> make;
        Value cfg;
        std::string text;
    } cases[] = {
        {"rtsp entry not a map",
         [] { return std::make_unique<RTSPReceiverThread>(nullptr, WorkerLaunch{"", "scripted"}); },
         Value{{"protocol", "rtsp"}, {"rtsp", "x"}},
         "RTSP receiver stopped: Feed configuration entry 'rtsp' is not a map: 'x'"},
        {"srt entry not a map",
         [] { return std::make_unique<SRTReceiverThread>(nullptr, WorkerLaunch{"", "scripted"}); },
         Value{{"protocol", "srt"}, {"srt", "x"}}, "SRT receiver stopped: Feed configuration entry 'srt' is not a map: 'x'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<VideoReceiver> rx = c.make();
        Events events(*rx);
        rx->set_config(c.cfg);
        rx->start();
        ASSERT_TRUE(finishes(*rx));
        EXPECT_EQ(events.last_status(), c.text);
        EXPECT_TRUE(test::worker_children("scripted").empty());
    }
}

}  // namespace
