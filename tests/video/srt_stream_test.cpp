// The SRT receiver with real parts: ffmpeg sending and receiving SRT on 127.0.0.1, the SRT worker as
// a real child and the receiver thread over it.

#include "rig/channel_rig.h"
#include "rig/stream_rig.h"
#include "rig/virtual_clock.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include "core/loose.h"
#include "video/srt/srt_receiver.h"
#include "video/srt/srt_settings.h"
#include "video/srt/srt_worker.h"
#include "video/stream/frame_drainer.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using namespace bl;
using namespace bl::video;
using json::Value;
using namespace std::chrono_literals;

bool near(int a, int b) { return std::abs(a - b) <= 14; }

using test::free_udp_port;

// ffmpeg sending a solid 0x2040c0 picture as MPEG-TS over SRT to `url`.
std::unique_ptr<test::ChildProgram> ffmpeg_sender(const std::string& url, const std::string& size = "640x360",
                                                  int rate = 15)
{
    return std::make_unique<test::ChildProgram>(std::vector<std::string>{
        "/usr/bin/ffmpeg", "-nostdin", "-loglevel", "quiet", "-re", "-f", "lavfi", "-i",
        "color=c=0x2040c0:s=" + size + ":r=" + std::to_string(rate), "-c:v", "mpeg2video", "-q:v", "2", "-g", "5",
        "-f", "mpegts", url});
}

Value srt_config(const std::string& mode, int port, const std::string& passphrase = "")
{
    return Value{{"cmd", "config"},
                 {"cfg",
                  {{"protocol", "srt"},
                   {"srt", {{"host", " 127.0.0.1 "}, {"port", port}, {"mode", mode}, {"passphrase", passphrase}}}}}};
}

std::vector<std::string> texts_until(test::ChannelRig& rig, const std::function<bool(const std::string&)>& done,
                                     std::chrono::milliseconds timeout = 25s)
{
    std::vector<std::string> out;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        std::optional<Value> item = rig.next_status(100ms);
        if (!item)
            continue;
        out.push_back(loose::text_form(*item));
        if (done(out.back()))
            break;
    }
    return out;
}

auto starts(const std::string& prefix) { return [prefix](const std::string& t) { return t.rfind(prefix, 0) == 0; }; }

std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const auto& t : v)
        s += t + "\n";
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
            if (near(px[0], 0xc0) && near(px[1], 0x40) && near(px[2], 0x20))
                return true;
        }
        return false;
    }, 25s);
}

// Drops the frame records still waiting, so that the next one describes a picture from now on.
void forget_records(test::ChannelRig& rig)
{
    while (rig.channel().meta_q().take()) {
    }
}

TEST(SrtSettings, HashAddressAndOptions)
{
    const Value a{{"protocol", "srt"}, {"srt", {{"host", "h"}, {"port", 9000}}}};
    Value b = a;
    b["srt"]["enabled"] = true;
    b["flip_horizontal"] = true;
    EXPECT_EQ(srt::_cfg_hash(a), srt::_cfg_hash(b));
    b["srt"]["port"] = "9000";
    EXPECT_NE(srt::_cfg_hash(a), srt::_cfg_hash(b));
    EXPECT_EQ(srt::_cfg_hash(Value{{"protocol", "srt"}}), srt::_cfg_hash(Value{{"protocol", "srt"}, {"srt", Value::object()}}));

    const srt::SrtSettings listener = srt::read_settings(Value{{"srt", {{"port", " 9000 "}, {"mode", " Listener "}, {"host", "x"}}}});
    EXPECT_EQ(listener.mode, "listener");
    EXPECT_EQ(srt::srt_target(listener).url, "srt://0.0.0.0:9000");
    const srt::SrtTarget caller = srt::srt_target({"10.0.0.5", "9000", "caller", " p&w "});
    EXPECT_EQ(caller.url, "srt://10.0.0.5:9000");
    EXPECT_EQ(caller.options.at("passphrase"), " p&w ") << "an option, never pasted into the address";
    EXPECT_EQ(caller.options.at("pbkeylen"), "16");
    EXPECT_EQ(caller.options.at("latency"), "20000");
    for (const auto& [host, port] : {std::pair{"h", "90000"}, std::pair{"h", "9000?mode=listener"},
                                     std::pair{"h/x?passphrase=a", "9000"}, std::pair{"", "9000"}})
        EXPECT_THROW(srt::srt_target({host, port, "caller", ""}), std::invalid_argument) << host << ":" << port;
}

TEST(SrtSettings, TheFfmpegSearchTakesOnlyAnAbsoluteFfmpegThatListsSrt)
{
    for (const char* fixed : {"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg"})
        if (std::filesystem::exists(fixed))
            GTEST_SKIP() << fixed << " exists here: the search would find it";
    test::TempDir dir;
    const auto fake = [&](const std::string& folder, const std::string& body) {
        std::filesystem::create_directories(dir / folder);
        const auto exe = dir / folder / "ffmpeg";
        test::write_file(exe, "#!/bin/sh\n" + body + "\n");
        std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
        return (dir / folder).string();
    };
    const std::string srtp_only = fake("srtp", "echo 'Input:'; echo '  srtp'; echo '  udp'");
    const std::string with_srt = fake("srt", "echo 'Input:' >&2; echo '  srt' >&2");
    const std::string hangs = fake("hang", "exec /bin/sleep 60");
    {
        test::ScopedEnv path("PATH", srtp_only);
        EXPECT_EQ(srt::_find_ffmpeg_with_srt(), std::nullopt);
    }
    {
        // One that does not answer within 5 s is given up, said once, and not left running.
        test::LogCapture logs({"video.srt"});
        test::ScopedEnv path("PATH", hangs);
        EXPECT_EQ(srt::_find_ffmpeg_with_srt(), std::nullopt);
        EXPECT_EQ(logs.count("ffmpeg probe failed for " + hangs + "/ffmpeg", log::Level::Debug, "video.srt"), 1);
        EXPECT_TRUE(test::children_of(::getpid(), "sleep").empty());
    }
    {
        test::ScopedEnv path("PATH", with_srt);
        EXPECT_EQ(srt::_find_ffmpeg_with_srt(), with_srt + "/ffmpeg");
    }
    {
        // A relative folder on the search path is never probed, even from the folder that holds it.
        const auto cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        test::ScopedEnv path("PATH", "srt");
        EXPECT_EQ(srt::_find_ffmpeg_with_srt(), std::nullopt);
        std::filesystem::current_path(cwd);
    }
}

TEST(SrtWorker, CallsAListenerAndDropsAStalledConnection)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    const int port = free_udp_port();
    auto sender = ffmpeg_sender("srt://127.0.0.1:" + std::to_string(port) + "?mode=listener");
    test::ChannelRig rig(SRT_WORKER_NAME, STREAM_SHM_SIZE);
    rig.send(srt_config("Caller", port));
    const auto texts = texts_until(rig, starts("Connected"));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Connected (SRT/caller): 127.0.0.1:" + std::to_string(port)) << joined(texts);
    EXPECT_EQ(texts[1], "Connecting (SRT/caller)...") << joined(texts);
    ASSERT_TRUE(newest_frame_is(rig, 640, 360));
    // The sender freezes: more than 3 s without a picture drops the connection.
    sender->signal(SIGSTOP);
    const auto t0 = std::chrono::steady_clock::now();
    const auto stalled = texts_until(rig, [](const std::string& t) { return t == "Stream stalled. Reconnecting..."; });
    ASSERT_FALSE(stalled.empty());
    EXPECT_EQ(stalled.back(), "Stream stalled. Reconnecting...") << joined(stalled);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 2500ms);
    EXPECT_TRUE(rig.proc().is_alive()) << "the decoder was cut, not left stuck";
    // A fresh sender: the worker connects again after its back-off.
    sender.reset();
    sender = ffmpeg_sender("srt://127.0.0.1:" + std::to_string(port) + "?mode=listener");
    const auto again = texts_until(rig, starts("Connected"));
    ASSERT_FALSE(again.empty());
    EXPECT_TRUE(starts("Connected")(again.back())) << joined(again);
    EXPECT_TRUE(newest_frame_is(rig, 640, 360));
}

TEST(SrtWorker, ListensForAnEncryptedCallerAndScalesA4kPicture)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    const int port = free_udp_port();
    const std::string secret = "topsecret-phrase";
    test::ChannelRig rig(SRT_WORKER_NAME, STREAM_SHM_SIZE);
    rig.send(srt_config("listener", port, secret));
    const auto connecting = texts_until(rig, [](const std::string& t) { return t == "Connecting (SRT/listener)..."; });
    ASSERT_FALSE(connecting.empty());
    std::this_thread::sleep_for(300ms);
    auto sender = ffmpeg_sender("srt://127.0.0.1:" + std::to_string(port) + "?mode=caller&pbkeylen=16&passphrase=" + secret,
                                "3840x2160", 5);
    const auto texts = texts_until(rig, starts("Connected"));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Connected (SRT/listener): 0.0.0.0:" + std::to_string(port)) << joined(texts);
    EXPECT_TRUE(newest_frame_is(rig, 1920, 1080));
    // A listener waiting for its caller still obeys: a new configuration is taken at once.
    rig.send(srt_config("listener", free_udp_port(), "another-secret"));
    sender.reset();
    const auto next = texts_until(rig, [](const std::string& t) { return t == "Connecting (SRT/listener)..."; });
    ASSERT_FALSE(next.empty());
    rig.send(Value{{"cmd", "stop"}});
    EXPECT_TRUE(rig.proc().join(3s)) << "stop is seen while listening";
    for (const auto& t : texts)
        EXPECT_EQ(t.find("secret"), std::string::npos) << t;
}

std::string cmdline(pid_t pid)
{
    std::string c = test::read_proc_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(c.begin(), c.end(), '\0', ' ');
    return c;
}

// Where FFmpeg has no SRT of its own, the worker relays the stream through the ffmpeg program: never
// for a passphrase (the relay's command line is readable by every local user), the same pictures
// otherwise, the relay cut when the stream stalls, and never left behind.
TEST(SrtWorker, TheFfmpegRelayCarriesTheStreamWhereFfmpegLacksSrt)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    const int port = free_udp_port();
    const std::string listener = "srt://127.0.0.1:" + std::to_string(port) + "?mode=listener";
    auto sender = ffmpeg_sender(listener);
    test::ChannelRig rig(std::string(SRT_WORKER_NAME) + "_relay", STREAM_SHM_SIZE);
    const pid_t worker = rig.proc().pid();

    // With a passphrase the relay is refused, although an ffmpeg with SRT is there.
    rig.send(srt_config("caller", port, "relay-secret-phrase"));
    const auto refused = texts_until(rig, [](const std::string& t) { return t == SRT_RELAY_REFUSED_TEXT; });
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.back(), SRT_RELAY_REFUSED_TEXT) << joined(refused);
    EXPECT_TRUE(test::children_of(worker, "ffmpeg").empty());
    for (const auto& t : refused)
        EXPECT_EQ(t.find("relay-secret"), std::string::npos) << t;

    rig.send(srt_config("caller", port));
    const auto texts = texts_until(rig, starts("Connected"));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Connected (SRT/caller): 127.0.0.1:" + std::to_string(port)) << joined(texts);
    ASSERT_TRUE(newest_frame_is(rig, 640, 360));
    const auto relays = test::children_of(worker, "ffmpeg");
    ASSERT_EQ(relays.size(), 1u);
    EXPECT_NE(cmdline(relays[0]).find(" -i srt://127.0.0.1:" + std::to_string(port) +
                                      "?mode=caller&latency=20000 -c:v copy -an -f mpegts"),
              std::string::npos)
        << cmdline(relays[0]);
    const std::size_t fds = test::open_fd_count(worker);

    // The sender freezes: the stall cuts the relay, so that the decoder sees its input end.
    sender->signal(SIGSTOP);
    const auto stalled = texts_until(rig, [](const std::string& t) { return t == "Stream stalled. Reconnecting..."; });
    ASSERT_FALSE(stalled.empty());
    EXPECT_EQ(stalled.back(), "Stream stalled. Reconnecting...") << joined(stalled);
    EXPECT_TRUE(test::wait_until([&] { return !test::process_runs(relays[0]); }));
    EXPECT_TRUE(rig.proc().is_alive());
    sender.reset();
    sender = ffmpeg_sender(listener);
    const auto again = texts_until(rig, starts("Connected"));
    ASSERT_FALSE(again.empty());
    EXPECT_TRUE(starts("Connected")(again.back())) << joined(again);
    forget_records(rig);
    ASSERT_TRUE(newest_frame_is(rig, 640, 360));
    EXPECT_EQ(test::open_fd_count(worker), fds) << "the relay's pipe went with the relay";

    // A relay listening for a caller that never comes still leaves room for commands: a new
    // configuration replaces it at once.
    const auto relay_of = [&](int on_port) {
        pid_t found = -1;
        test::wait_until([&] {
            for (pid_t p : test::children_of(worker, "ffmpeg"))
                if (cmdline(p).find(":" + std::to_string(on_port) + "?mode=listener") != std::string::npos)
                    found = p;
            return found > 0;
        });
        return found;
    };
    const int quiet_port = free_udp_port();
    rig.send(srt_config("listener", quiet_port));
    const pid_t listening = relay_of(quiet_port);
    ASSERT_GT(listening, 0);
    const int other_port = free_udp_port();
    rig.send(srt_config("listener", other_port));
    const pid_t next = relay_of(other_port);
    ASSERT_GT(next, 0);
    EXPECT_TRUE(test::wait_until([&] { return !test::process_runs(listening); }));

    // A worker killed outright takes its relay with it, even one that waits for its caller.
    rig.proc().kill();
    EXPECT_TRUE(test::wait_until([&] { return !test::process_runs(next); }));
}

// The worker on a virtual clock where FFmpeg lacks SRT and no ffmpeg program is found: every attempt
// fails at once, so that the back-off itself shows, and how commands end it.
TEST(SrtWorker, TheBackOffDoublesToAMinuteEndsAtACommandAndRestartsOnANewConfiguration)
{
    for (const char* fixed : {"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg"})
        if (std::filesystem::exists(fixed))
            GTEST_SKIP() << fixed << " exists here: the search would find it";
    test::TempDir empty;
    test::ScopedEnv path("PATH", empty.path().string());
    test::VirtualClock clock;
    FrameBlock block = FrameBlock::create(STREAM_SHM_SIZE);
    WorkerChannel ch = WorkerChannel::create();
    SrtWorker worker(clock, inherited_fd_name(::dup(block.fd())), STREAM_SHM_SIZE, ch.frame_lock(), ch.meta_q(),
                     ch.status_q(), ch.ctrl_q(), false);
    worker.start_up();
    std::vector<std::string> said;
    const auto drain = [&] {
        while (std::optional<Value> item = ch.status_q().take())
            if (!is_keep_alive(*item))
                said.push_back(loose::text_form(*item));
    };
    // One pass: the seconds it slept.
    const auto pass = [&] {
        const double t0 = clock.t;
        EXPECT_TRUE(worker.pass());
        drain();
        return clock.t - t0;
    };
    ch.ctrl_q().put(srt_config("caller", 9000));
    for (const double expected : {1, 2, 4, 8, 16, 32, 60, 60})
        EXPECT_NEAR(pass(), expected, 1e-6) << joined(said);
    EXPECT_EQ(said.back(), SRT_NO_SRT_TEXT);
    EXPECT_EQ(std::count(said.begin(), said.end(), std::string(SRT_NO_SRT_TEXT)), 8) << joined(said);

    // A new configuration ten seconds into a minute's pause: taken at once, and the count starts over.
    const double t_start = clock.t;
    bool sent = false;
    clock.on_sleep = [&] {
        if (!sent && clock.t - t_start >= 10.0) {
            ch.ctrl_q().put(srt_config("caller", 9001));
            sent = true;
        }
    };
    EXPECT_LT(pass(), 10.5);
    said.clear();
    EXPECT_NEAR(pass(), 1.0, 1e-6);
    ASSERT_GE(said.size(), 2u);
    EXPECT_EQ(said[0], "Connecting (SRT/caller)...");
    EXPECT_NEAR(pass(), 2.0, 1e-6);

    // A stop in the middle of a pause ends it, and the next pass ends the worker.
    const double t_stop = clock.t;
    bool stop_sent = false;
    clock.on_sleep = [&] {
        if (!stop_sent && clock.t - t_stop >= 0.5) {
            ch.ctrl_q().put(Value{{"cmd", "stop"}});
            stop_sent = true;
        }
    };
    EXPECT_LT(pass(), 1.0);
    clock.on_sleep = nullptr;
    EXPECT_FALSE(worker.pass());
    EXPECT_TRUE(worker.clean_up());
}

class Statuses {
public:
    explicit Statuses(VideoReceiver& r)
    {
        QObject::connect(&r, &VideoReceiver::status_changed, &r, [this](const QString& t) {
                std::lock_guard lock(mutex_);
                texts_.push_back(t.toStdString());
            }, Qt::DirectConnection);
    }
    bool saw(const std::string& text) const
    {
        std::lock_guard lock(mutex_);
        return std::find(texts_.begin(), texts_.end(), text) != texts_.end();
    }
    std::string last() const
    {
        std::lock_guard lock(mutex_);
        return texts_.empty() ? std::string() : texts_.back();
    }
    std::vector<std::string> all() const
    {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

TEST(SrtReceiver, PublishesFramesAndReplacesAKilledWorker)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    const int port = free_udp_port();
    auto sender = ffmpeg_sender("srt://127.0.0.1:" + std::to_string(port) + "?mode=listener");
    SRTReceiverThread rx;
    Statuses statuses(rx);
    std::atomic<int> frames{0};
    QObject::connect(&rx, &VideoReceiver::frame_ready, &rx, [&](qint64, const QImage&) { ++frames; }, Qt::DirectConnection);
    rx.set_config(srt_config("caller", port)["cfg"]);
    rx.start();
    ASSERT_TRUE(test::wait_until([&] { return frames > 0; }, 25s));
    const PeekedFrame peeked = rx.peek_frame(0);
    ASSERT_TRUE(peeked.image);
    const QRgb px = peeked.image->pixel(320, 180);
    EXPECT_TRUE(near(qBlue(px), 0xc0) && near(qGreen(px), 0x40) && near(qRed(px), 0x20)) << std::hex << px;
    const auto workers = test::worker_children(SRT_WORKER_NAME);
    ASSERT_EQ(workers.size(), 1u);
    ::kill(workers[0], SIGKILL);
    ASSERT_TRUE(test::wait_until([&] { return statuses.saw("Restarting stream worker..."); }));
    // The sender was a listener with one caller: a fresh one for the new worker.
    sender.reset();
    sender = ffmpeg_sender("srt://127.0.0.1:" + std::to_string(port) + "?mode=listener");
    const int before = frames;
    EXPECT_TRUE(test::wait_until([&] { return frames > before + 3; }, 25s));
    rx.stop(true);
    EXPECT_TRUE(rx.isFinished());
    EXPECT_TRUE(test::worker_children(SRT_WORKER_NAME).empty());
}

// A worker that ends at once after every start (here: one whose FFmpeg cannot decode) is replaced
// after pauses that grow, not at every 3 ms cycle with a warning each time.
TEST(SrtReceiver, AWorkerThatCannotDecodeIsReplacedAfterGrowingPauses)
{
    test::LogCapture logs({"video.srt"});
    SRTReceiverThread rx(nullptr, WorkerLaunch{"", std::string(SRT_WORKER_NAME) + "_nolib"});
    Statuses statuses(rx);
    rx.set_config(srt_config("caller", 9000)["cfg"]);
    rx.start();
    const auto restarts = [&] { return logs.count("SRT worker exited unexpectedly; restarting", "video.srt"); };
    ASSERT_TRUE(test::wait_until([&] { return restarts() >= 3; }, 30s));
    EXPECT_TRUE(statuses.saw(SRT_DECODER_MISSING_TEXT));
    EXPECT_TRUE(statuses.saw("Restarting stream worker..."));
    // Past the third death the pause is a second or more; unpaced this would be hundreds.
    const int before = restarts();
    std::this_thread::sleep_for(2s);
    EXPECT_LE(restarts() - before, 3);
    rx.stop(true);
    EXPECT_TRUE(test::wait_until([&] { return rx.isFinished(); }, 30s));
    EXPECT_TRUE(test::worker_children(SRT_WORKER_NAME).empty());
}

}  // namespace

namespace {

// A worker that is alive but silent for good (stopped here; a stuck main loop looks the same) is
// killed once it has said nothing for the silence limit, and replaced; one that waits for a caller
// says its status again meanwhile and is left alone.
TEST(SrtReceiver, AStoppedWorkerIsKilledAndReplacedAWaitingOneIsNot)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    test::LogCapture logs({"video.srt"});
    SRTReceiverThread rx;
    Statuses statuses(rx);
    rx.set_config(srt_config("listener", free_udp_port())["cfg"]);
    rx.start();
    ASSERT_TRUE(test::wait_until([&] { return statuses.saw("Connecting (SRT/listener)..."); }, 25s));
    const auto first = test::worker_children(SRT_WORKER_NAME);
    ASSERT_EQ(first.size(), 1u);

    std::this_thread::sleep_for(std::chrono::duration<double>(WORKER_SILENCE_LIMIT_SECS + 1.5));
    EXPECT_EQ(logs.count("SRT worker sent nothing for 10 s; killing it", "video.srt"), 0)
        << "a listener waiting for its caller is alive";
    EXPECT_EQ(test::worker_children(SRT_WORKER_NAME), first);

    const std::size_t before = statuses.all().size();
    ASSERT_EQ(::kill(first[0], SIGSTOP), 0);
    // The dead-worker path runs as for any death, and only it: its text, then a new worker on the
    // same configuration.
    ASSERT_TRUE(test::wait_until(
        [&] {
            const auto now = test::worker_children(SRT_WORKER_NAME);
            return now.size() == 1 && now != first && statuses.last() == "Connecting (SRT/listener)...";
        },
        25s));
    EXPECT_EQ(logs.count("SRT worker sent nothing for 10 s; killing it", "video.srt"), 1);
    const std::vector<std::string> after = statuses.all();
    ASSERT_GT(after.size(), before);
    EXPECT_EQ(after[before], "Restarting stream worker...");
    EXPECT_FALSE(test::process_runs(first[0]));
    rx.stop(true);
    EXPECT_TRUE(rx.isFinished());
}

}  // namespace
