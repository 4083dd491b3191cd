// The SRT receiver with real parts: ffmpeg sending and receiving SRT on 127.0.0.1, the SRT worker as
// a real child and the receiver thread over it.

#include "rig/channel_rig.h"
#include "rig/stream_rig.h"
#include "support/event_loop.h"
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

int free_udp_port()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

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
    for (const srt::SrtSettings bad : {srt::SrtSettings{"h", "90000"}, srt::SrtSettings{"h", "9000?mode=listener"},
                                       srt::SrtSettings{"h/x?passphrase=a", "9000"}, srt::SrtSettings{"", "9000"}})
        EXPECT_THROW(srt::srt_target(bad), std::invalid_argument) << bad.host << ":" << bad.port;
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
    {
        test::ScopedEnv path("PATH", srtp_only);
        EXPECT_EQ(srt::_find_ffmpeg_with_srt(), std::nullopt);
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
    const auto t0 = std::chrono::steady_clock::now();
    rx.stop(true);
    EXPECT_TRUE(rx.isFinished());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3500ms);
    EXPECT_TRUE(test::worker_children(SRT_WORKER_NAME).empty());
}

}  // namespace
