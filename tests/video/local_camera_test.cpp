// The local camera receiver over a virtual camera (this machine has none), and over Qt
// Multimedia's own camera where the machine has no input.

#include "rig/virtual_camera.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include "video/local_camera.h"

#include <QMediaDevices>
#include <QVideoFrameFormat>

#include <gtest/gtest.h>

#include <algorithm>

#include <mutex>

namespace {

using namespace bl;
using namespace bl::video;
using bl::test::CameraLog;
using bl::test::virtual_input;
using bl::test::VirtualInputs;
using json::Value;
using Calls = std::vector<std::string>;

// The tests hand configurations to a receiver thread, which takes them up on its tick, and watch
// the result from three sides: the calls made on the virtual camera, the status texts and the log
// lines. Device ids are raw bytes in the inputs and hex text in a configuration. Since the
// receiver works on its own thread, the fixture waits for a state before checking it, and guards
// what both threads touch with mutexes. The last two tests use the receiver without the virtual
// backend.
Value camera_cfg(const char* id, const char* name)
{
    return Value{{"protocol", "camera"}, {"camera", {{"device_id", id}, {"name", name}}}};
}

class LocalCameraRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The bytes 0A 0B are the id "0a0b" in a configuration. Cam B is the default input; its
        // first format is 4K and the next two are equal, so a choice of index 1 shows both the
        // size limit and that the first of equals wins.
        inputs.list = {virtual_input("\x0A\x0B", "Cam A", {QSize(1920, 1080)}),
                       virtual_input("\x0C\x0D", "Cam B", {QSize(3840, 2160), QSize(1920, 1080), QSize(1920, 1080)})};
        inputs.default_index = 1;
        // A direct connection runs the lambda on the thread that emits, so the texts arrive in
        // order without an event loop, and the list needs the mutex.
        QObject::connect(&receiver, &VideoReceiver::status_changed, &receiver, [this](const QString& t) {
                std::lock_guard lock(mutex);
                statuses.push_back(t.toStdString());
            }, Qt::DirectConnection);
    }
    // The status lambda uses mutex and statuses, which are destroyed before the receiver, so the
    // thread has to end here. A receiver that never ran passes the wait at once.
    void TearDown() override
    {
        receiver.stop(true);
        test::wait_until([&] { return receiver.isFinished() || !receiver.isRunning(); });
    }
    void start(const Value& cfg)
    {
        receiver.set_config(cfg);
        receiver.start();
        ASSERT_TRUE(test::wait_until([&] { return applied(); }));
    }
    // Hands in `cfg` and waits for the tick that takes it.
    void apply(const Value& cfg)
    {
        // Drops the calls made so far, so that the next take holds only what this configuration
        // caused.
        log.take();
        receiver.set_config(cfg);
        // Two ticks: the one that applies and one after it.
        test::spin(std::chrono::milliseconds(2 * LocalCameraReceiverThread::TICK_MS + 50));
    }
    // The calls up to and including `last`, waited for: on a loaded machine the tick that applies a
    // configuration may come later than apply() waits.
    Calls take_through(const std::string& last)
    {
        // Each take empties the log, so the calls are gathered here over all the polls. If the
        // wanted call does not come, the caller gets what was gathered until the wait gave up.
        Calls out;
        test::wait_until([&] {
            for (auto& c : log.take())
                out.push_back(std::move(c));
            return std::find(out.begin(), out.end(), last) != out.end();
        });
        return out;
    }
    // The waiting text alone does not prove that a configuration was taken, as it is also the
    // first status of a start with a device selected. A second status or a different one does; a
    // start without a selection adds no status and is known by its log line.
    bool applied()
    {
        std::lock_guard lock(mutex);
        return statuses.size() >= 2 || (!statuses.empty() && statuses.back() != "Waiting for local video device...") ||
               logs.count("Local camera receiver " + receiver_repr(&receiver) + " waiting for device selection") > 0;
    }
    std::vector<std::string> said()
    {
        std::lock_guard lock(mutex);
        return statuses;
    }
    // The id text of the device the camera holds, read on the receiver thread.
    std::string bound()
    {
        std::string id;
        // The call blocks until the lambda has run, which keeps the captured local valid. It must
        // come from a thread other than the camera's, or it would wait for itself.
        QMetaObject::invokeMethod(log.chain, [&] { id = log.chain->device().id.toHex().toStdString(); },
                                  Qt::BlockingQueuedConnection);
        return id;
    }
    // Delivers on the calling thread, with log.mutex held until setVideoFrame returns.
    void push_frame(const QVideoFrame& f)
    {
        std::lock_guard lock(log.mutex);
        ASSERT_TRUE(log.chain);
        log.chain->sink()->setVideoFrame(f);
    }

    test::LogCapture logs{{"video.local_camera"}};
    CameraLog log;
    VirtualInputs inputs;
    // The backend works with log and inputs, so both must stay declared before the receiver: they
    // are then built before it and destroyed after it.
    LocalCameraReceiverThread receiver{nullptr, test::virtual_backend(log, inputs)};
    std::mutex mutex;
    std::vector<std::string> statuses;
};

TEST_F(LocalCameraRig, WithoutASelectionItWaitsWithTheCameraStopped)
{
    start(Value());
    // An id and a name made only of blanks count as no selection.
    for (const Value& cfg : {Value::object(), Value{{"camera", Value::object()}}, camera_cfg("  ", " ")})
        apply(cfg);
    EXPECT_EQ(said(), (std::vector<std::string>{"Waiting for local video device..."}));
    // A null configuration and an empty one are the same text: applied once.
    EXPECT_EQ(logs.count("Local camera receiver " + receiver_repr(&receiver) + " waiting for device selection"), 3);
    // The last apply emptied the log, so these are the calls made for the blank id and name.
    const Calls calls = log.take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "start"), 0);
}

TEST_F(LocalCameraRig, BindsByIdThenByNameElseTheDefault)
{
    // The id belongs to Cam A and the name to Cam B, so connecting to Cam A shows that the id is
    // tried first.
    start(camera_cfg("0a0b", "Cam B"));
    ASSERT_TRUE(test::wait_until([&] { return said().size() >= 3; }));
    EXPECT_EQ(said(), (std::vector<std::string>{"Waiting for local video device...", "Connecting to Cam A...",
                                                "Connected: Cam A"}));
    EXPECT_EQ(logs.count("Local camera receiver " + receiver_repr(&receiver) + " binding device='Cam A' id='0a0b'",
                         "video.local_camera"),
              1);

    struct Case {
        Value cfg;
        const char* bound;
    };
    const std::vector<Case> cases = {
        {camera_cfg("", "  cam b "), "0c0d"},       // name, ignoring case and blanks
        {camera_cfg("0A0B", ""), "0c0d"},           // an id in another case is no id match: the default
        {camera_cfg("ffff", "nothing"), "0c0d"},    // nothing matches: the default
        {camera_cfg("0a0b", ""), "0a0b"},
    };
    // The cases share one receiver, so each starts from the device the one before it left bound.
    for (const Case& c : cases) {
        apply(c.cfg);
        EXPECT_EQ(bound(), c.bound) << json::dump(c.cfg);
    }
}

TEST_F(LocalCameraRig, RebindsOnlyWhatIsNotAlreadyRunning)
{
    start(camera_cfg("0c0d", ""));
    ASSERT_TRUE(test::wait_until([&] { return said().back() == "Connected: Cam B"; }));
    EXPECT_EQ(log.take(), (Calls{"stop", "set_device:0c0d", "format:1", "start"}))
        << "the first 1920 x 1080 format, not the 4K one";

    apply(camera_cfg("0c0d", ""));
    EXPECT_TRUE(log.take().empty()) << "the same configuration again changes nothing";
    const std::size_t before = said().size();
    apply(camera_cfg("0c0d", "Cam B"));
    EXPECT_TRUE(log.take().empty()) << "another configuration for the device already active: no rebind";
    EXPECT_EQ(said().size(), before);

    // The device fails: the camera reports it, and only a new configuration binds it again.
    QMetaObject::invokeMethod(log.chain, [this] { log.chain->fail("gone"); }, Qt::BlockingQueuedConnection);
    EXPECT_EQ(said().back(), "Local device error: gone");
    // The name matches no device and need not, since the id does; it only makes the configuration
    // differ from the last one.
    apply(camera_cfg("0c0d", "again"));
    EXPECT_EQ(log.take(), (Calls{"stop", "set_device:0c0d", "format:1", "start"}));
    EXPECT_TRUE(test::wait_until([&] { return said().back() == "Connected: Cam B"; }));
}

TEST_F(LocalCameraRig, NoInputAtAllIsNotFound)
{
    // No lock is needed because the receiver has not started. The default index still says 1, but
    // with an empty list there is nothing to fall back on.
    inputs.list.clear();
    start(camera_cfg("0a0b", "Cam A"));
    ASSERT_TRUE(test::wait_until([&] { return said().back() == "Local video device not found."; }));
    EXPECT_EQ(logs.count("Local camera receiver " + receiver_repr(&receiver) +
                         " could not resolve device id='0a0b' name='Cam A'"),
              1);
    apply(camera_cfg("0a0b", "Cam A"));
    EXPECT_EQ(logs.messages(log::Level::Warning, "video.local_camera").size(), 1u) << "not retried for the same config";
}

TEST_F(LocalCameraRig, FormatsAreTheLargestWithinFullHd)
{
    struct Case {
        QList<QSize> formats;
        std::string call;  // empty: none set
    };
    // In the second case 1080 x 1920 has more pixels than 1280 x 720 (2,073,600 against 921,600),
    // but its height is over 1080, so index 0 is taken. Where no size fits, or the size is empty,
    // the camera is started without a format being set.
    const std::vector<Case> cases = {
        {{QSize(3840, 2160), QSize(1920, 1080), QSize(1920, 1080)}, "format:1"},
        {{QSize(1280, 720), QSize(1080, 1920)}, "format:0"},
        {{QSize(3840, 2160), QSize(2560, 1440)}, ""},
        {{QSize(0, 0)}, ""},
    };
    receiver.start();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        {
            // The receiver is already running here and may read the inputs, so they are replaced
            // under their lock.
            std::lock_guard lock(inputs.mutex);
            // Every case gets its own one-byte id, "10", "11" and so on, so the device counts as a
            // new one and is bound afresh.
            inputs.list = {virtual_input(QByteArray(1, char(0x10 + i)), "Cam", cases[i].formats)};
            inputs.default_index = 0;
        }
        apply(camera_cfg(QByteArray(1, char(0x10 + i)).toHex().constData(), ""));
        // A format is set before the camera starts, so once "start" is seen a missing format call
        // is final.
        const Calls calls = take_through("start");
        const auto format = std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("format:", 0) == 0; });
        EXPECT_EQ(format == calls.end() ? std::string() : *format, cases[i].call) << i;
    }
}

QVideoFrame solid_frame(QVideoFrameFormat::PixelFormat format, int w, int h)
{
    QVideoFrame f(QVideoFrameFormat(QSize(w, h), format));
    f.map(QVideoFrame::WriteOnly);
    for (int y = 0; y < h; ++y) {
        // Rows are found by bytesPerLine because a row may be padded beyond w * 4 bytes.
        uchar* row = f.bits(0) + y * f.bytesPerLine(0);
        for (int x = 0; x < w; ++x) {
            row[x * 4] = 10;      // B
            row[x * 4 + 1] = 20;  // G
            row[x * 4 + 2] = 30;  // R
            row[x * 4 + 3] = 99;  // unused in an X format
        }
    }
    f.unmap();
    return f;
}

TEST_F(LocalCameraRig, FramesArePublishedAsArgb32OnTheDeliveringThread)
{
    start(camera_cfg("0c0d", ""));
    QImage got;
    qint64 seq = 0;
    // With a direct connection seq and got are filled before push_frame returns, so they need
    // neither a wait nor a lock.
    QObject::connect(&receiver, &VideoReceiver::frame_ready, &receiver, [&](qint64 s, const QImage& img) {
            seq = s;
            got = img;
        }, Qt::DirectConnection);

    push_frame(solid_frame(QVideoFrameFormat::Format_BGRX8888, 8, 4));
    ASSERT_EQ(seq, 1) << "published at once, on this thread";
    EXPECT_EQ(got.format(), QImage::Format_ARGB32);
    EXPECT_EQ(got.size(), QSize(8, 4));
    // The bytes 10, 20, 30 are blue, green and red, hence red 30 first; the unused 99 must come
    // out as alpha 255.
    EXPECT_EQ(got.pixel(3, 2), qRgba(30, 20, 10, 255));

    push_frame(QVideoFrame());
    EXPECT_EQ(receiver.peek_frame(0).seq, 1) << "an invalid frame is dropped";

    // This stop does not wait, so the next frame may come while the thread is still ending and
    // must be dropped all the same.
    receiver.stop(false);
    push_frame(solid_frame(QVideoFrameFormat::Format_BGRX8888, 8, 4));
    EXPECT_EQ(receiver.peek_frame(0).seq, 1) << "frames after stop are dropped";
    ASSERT_TRUE(test::wait_until([&] { return receiver.isFinished(); }));
    EXPECT_EQ(logs.count("Shutting down local camera receiver thread " + receiver_repr(&receiver)), 1);
    EXPECT_EQ(log.take().back(), "detach");
}

TEST(LocalCameraStop, ANeverStartedReceiverOnlyLogs)
{
    test::LogCapture logs({"video.local_camera"});
    LocalCameraReceiverThread r;
    r.stop(true);
    // The whole log is compared, so a shutdown line from a thread that never ran would fail the
    // test.
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"DEBUG video.local_camera: Stopping local camera receiver " +
                                                      receiver_repr(&r) + " wait=True"}));
}

TEST(LocalCameraSystem, WithoutAnInputTheRealCameraReportsNotFound)
{
    // With a real camera the default would be bound instead, and the result would depend on the
    // machine.
    if (!QMediaDevices::videoInputs().isEmpty())
        GTEST_SKIP() << "this machine has a camera";
    LocalCameraReceiverThread r;
    std::mutex mutex;
    std::vector<std::string> said;
    QObject::connect(&r, &VideoReceiver::status_changed, &r, [&](const QString& t) {
            std::lock_guard lock(mutex);
            said.push_back(t.toStdString());
        }, Qt::DirectConnection);
    r.set_config(camera_cfg("0a0b", "Cam A"));
    r.start();
    auto last = [&] {
        std::lock_guard lock(mutex);
        return said.empty() ? std::string() : said.back();
    };
    EXPECT_TRUE(test::wait_until([&] { return last() == "Local video device not found."; }));
    r.stop(true);
    // The lambda above uses mutex and said, which are destroyed before r, so the thread must have
    // ended by here.
    EXPECT_TRUE(test::wait_until([&] { return r.isFinished(); }));
}

}  // namespace
