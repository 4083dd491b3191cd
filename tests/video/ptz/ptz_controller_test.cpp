// The PTZ controller on its real worker thread against our fake camera: the order of its three
// signals for connect, list, recall, store and disconnect, the configuration it reads, the queue
// rules (a stop overtakes queued moves, only the latest move waits), bounded close, and nothing
// after close.

#include "video/ptz_controller.h"

#include "fake_onvif_device.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QThread>

#include <gtest/gtest.h>

using bl::json::Value;
using bl::test::FakeOnvifDevice;
using bl::test::spin;
using bl::test::wait_until;
using bl::video::PtzController;
using bl::video::PtzControllerOptions;
using namespace std::chrono_literals;

namespace {

// Every signal of a controller as one line, in arrival order, and whether each came on this thread.
class Recorder {
public:
    explicit Recorder(PtzController& c)
    {
        QObject::connect(&c, &PtzController::status_changed, &c,
                         [this](const QString& t) { add("status:" + t.toStdString()); });
        QObject::connect(&c, &PtzController::connected_changed, &c,
                         [this](bool on) { add(on ? "connected:true" : "connected:false"); });
        QObject::connect(&c, &PtzController::presets_changed, &c, [this](const Value& list) {
            add("presets:" + bl::json::dump(list, bl::json::compact_form()));
        });
    }
    void add(std::string line)
    {
        off_thread = off_thread || QThread::currentThread() != qApp->thread();
        events.push_back(std::move(line));
    }
    bool wait_for(const std::string& line)
    {
        return wait_until([&] { return std::find(events.begin(), events.end(), line) != events.end(); });
    }
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }

    std::vector<std::string> events;
    bool off_thread = false;
};

using Lines = std::vector<std::string>;

const std::string two_presets = R"(presets:[{"token":"1","name":"Stage left"},{"token":"2","name":"Preset 2"}])";

class PtzControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BL_REQUIRE_PRIVATE_NETWORK();
        ASSERT_TRUE(device.listen());
    }

    Value cfg(Value port, std::string password = "s3cret pass") const
    {
        return Value{{"backend", " ONVIF "},
                     {"speed", 0.5},
                     {"onvif",
                      {{"host", " 127.0.0.1 "}, {"port", port}, {"username", "admin"}, {"password", password}}}};
    }

    void connect(PtzController& c, Recorder& rec)
    {
        c.configure(cfg(device.port()));
        c.connect_backend();
        ASSERT_TRUE(rec.wait_for("status:Loaded 2 camera preset(s)."));
        rec.take();
        device.requests.clear();
    }

    FakeOnvifDevice device;
};

}  // namespace

TEST_F(PtzControllerTest, ConnectReportsInOrderOnTheGuiThread)
{
    PtzController c;
    Recorder rec(c);
    // The port as text, the backend name in capitals with blanks around it.
    c.configure(cfg(std::to_string(device.port())));
    c.connect_backend();
    ASSERT_TRUE(rec.wait_for("status:Loaded 2 camera preset(s)."));
    const std::string connected = "status:Connected to ONVIF camera 127.0.0.1:" + std::to_string(device.port()) + ".";
    EXPECT_EQ(rec.take(), (Lines{"status:ONVIF configured. Click Connect.", "connected:false", "presets:[]",
                                 "connected:true", connected, two_presets, "status:Loaded 2 camera preset(s)."}));
    EXPECT_FALSE(rec.off_thread);

    c.disconnect_backend();
    ASSERT_TRUE(rec.wait_for("status:PTZ disconnected."));
    EXPECT_EQ(rec.take(), (Lines{"connected:false", "presets:[]", "status:PTZ disconnected."}));
    // Disconnecting only drops the connection; the camera hears nothing of it.
    EXPECT_EQ(device.count("Stop"), 0);
}

TEST_F(PtzControllerTest, ConfigurationAndConnectRefusals)
{
    struct Case {
        std::optional<Value> cfg;  // nothing: connect without any configure
        Lines expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {"connected:false", "presets:[]", "status:PTZ disabled."}},
        {Value{{"backend", "visca"}, {"onvif", {{"host", "127.0.0.1"}}}},
         {"connected:false", "presets:[]", "status:PTZ disabled.", "connected:false", "presets:[]",
          "status:PTZ disabled."}},
        {Value{{"backend", "onvif"}, {"onvif", {{"host", "   "}}}},
         {"status:ONVIF configured. Click Connect.", "connected:false", "presets:[]",
          "status:ONVIF host/IP is required."}},
        {cfg(0),
         {"status:ONVIF configured. Click Connect.", "connected:false", "presets:[]", "connected:false",
          "status:ONVIF port must be > 0."}},
        {cfg(70000),
         {"status:ONVIF configured. Click Connect.", "connected:false", "presets:[]", "connected:false",
          "status:ONVIF port must be <= 65535."}},
        {cfg(device.port(), "wrong"),
         {"status:ONVIF configured. Click Connect.", "connected:false", "presets:[]", "connected:false",
          "status:ONVIF connection failed: SOAP fault: Sender not Authorized (ter:NotAuthorized)"}},
    };
    for (const Case& k : cases) {
        PtzController c;
        Recorder rec(c);
        if (k.cfg)
            c.configure(*k.cfg);
        c.connect_backend();
        ASSERT_TRUE(rec.wait_for(k.expected.back())) << k.expected.back();
        EXPECT_EQ(rec.take(), k.expected);
    }
    // Only the wrong password reached the camera.
    EXPECT_EQ(device.count("GetCapabilities"), 1);
}

TEST_F(PtzControllerTest, AnUnreadablePortFallsBackTo80WithADebugLine)
{
    bl::test::LogCapture logs({"video.ptz_controller"});
    PtzController c;
    Recorder rec(c);
    c.configure(Value{{"backend", "onvif"}, {"onvif", {{"host", "127.0.0.1"}, {"port", "eighty"}}}});
    c.connect_backend();
    // Nothing listens on port 80 in this namespace.
    ASSERT_TRUE(rec.wait_for("status:ONVIF connection failed: Connection refused"));
    int lines = 0;
    for (const auto& r : logs.records())
        lines += r.message.find("invalid ONVIF port value, defaulting to 80") != std::string::npos ? 1 : 0;
    EXPECT_EQ(lines, 1);
}

TEST_F(PtzControllerTest, PresetRecallAndStore)
{
    PtzController c;
    Recorder rec(c);
    connect(c, rec);

    c.goto_preset("  ");
    c.goto_preset(" 1 ");
    ASSERT_TRUE(rec.wait_for("status:Recalled preset 1."));
    EXPECT_EQ(rec.take(), (Lines{"status:Select a preset first.", "status:Recalled preset 1."}));

    // A token without overwrite stores a new preset: the camera gets no token.
    c.store_preset("  Wide  ", "1", false);
    ASSERT_TRUE(rec.wait_for("status:Loaded 3 camera preset(s)."));
    EXPECT_EQ(device.of("SetPreset").back().element("PresetToken"), nullptr);
    EXPECT_EQ(device.of("SetPreset").back().text("PresetName"), "Wide");
    const Lines stored = rec.take();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0], "status:Stored preset 'Wide' (p1).");

    // A camera that answers without a token: the overwritten one is named, a new one is "ok".
    device.set_preset_returns_token = false;
    c.store_preset("Stage", "1", true);
    ASSERT_TRUE(rec.wait_for("status:Stored preset 'Stage' (1)."));
    EXPECT_EQ(device.of("SetPreset").back().text("PresetToken"), "1");
    c.store_preset("Fresh");
    ASSERT_TRUE(rec.wait_for("status:Stored preset 'Fresh' (ok)."));

    c.store_preset(" ", "", false);
    ASSERT_TRUE(rec.wait_for("status:Preset name is required."));

    // A failing recall keeps the connection.
    c.goto_preset("nope");
    ASSERT_TRUE(rec.wait_for("status:ONVIF goto preset failed: SOAP fault: No such preset (ter:NoToken)"));
    rec.take();
    c.refresh_presets();
    ASSERT_TRUE(rec.wait_for("status:Loaded 4 camera preset(s)."));
}

TEST_F(PtzControllerTest, WithoutAConnectionOnlyTheListAnswers)
{
    PtzController c;
    Recorder rec(c);
    c.continuous_move(0.5, 0, 0);
    c.stop();
    c.goto_preset("1");
    c.store_preset("x");
    c.refresh_presets();
    ASSERT_TRUE(rec.wait_for("presets:[]"));
    spin(100ms);
    EXPECT_EQ(rec.take(), (Lines{"presets:[]"}));
    EXPECT_TRUE(device.requests.empty());
}

TEST_F(PtzControllerTest, AStopOvertakesQueuedMovesAndOnlyTheLatestMoveWaits)
{
    PtzControllerOptions options;
    options.request_timeout_ms = 1500;
    PtzController c(nullptr, options);
    Recorder rec(c);
    connect(c, rec);

    // The first move hangs at the camera; everything after it queues.
    device.hang_on = {"ContinuousMove"};
    c.continuous_move(0.1, 0, 0);
    ASSERT_TRUE(wait_until([&] { return device.count("ContinuousMove") == 1; }));
    device.hang_on.clear();
    c.continuous_move(0.2, 0, 0);
    c.continuous_move(0.3, 0, 0);
    c.stop();
    c.continuous_move(0.4, 0, 0);
    c.continuous_move(0.5, 0, 0);
    ASSERT_TRUE(wait_until([&] { return device.count("ContinuousMove") == 2; }));
    spin(100ms);

    std::vector<std::string> seen;
    for (const auto& r : device.requests)
        seen.push_back(
            r.operation.toStdString() +
            (r.operation == "ContinuousMove" ? " " + r.element("PanTilt")->attributes.value("x").toStdString() : ""));
    EXPECT_EQ(seen, (std::vector<std::string>{"ContinuousMove 0.1", "Stop", "ContinuousMove 0.5"}));
    EXPECT_EQ(rec.take(), (Lines{"status:ONVIF move failed: Request timed out after 1500 ms"}));
}

TEST_F(PtzControllerTest, CloseAbortsAHangingCallJoinsTheThreadAndSilencesEverything)
{
    PtzController c;
    Recorder rec(c);
    device.hang_on = {"GetProfiles"};
    c.configure(cfg(device.port()));
    c.connect_backend();
    ASSERT_TRUE(wait_until([&] { return device.count("GetProfiles") == 1; }));

    c.close();
    // Joined within close's wait: the hanging request was aborted, not waited for.
    EXPECT_TRUE(c.thread_finished());
    EXPECT_TRUE(c.closed());
    c.close();

    const std::size_t before = device.requests.size();
    c.configure(cfg(device.port()));
    c.connect_backend();
    c.refresh_presets();
    spin(200ms);
    EXPECT_EQ(device.requests.size(), before);
    // What close itself reports, and nothing after it.
    EXPECT_EQ(rec.take(), (Lines{"status:ONVIF configured. Click Connect.", "connected:false", "presets:[]",
                                 "connected:false", "presets:[]", "status:PTZ disconnected."}));
}

// A backend dropped by the last request before close goes with it, not later: its kept-alive
// connection to the camera closes once the thread has ended.
TEST_F(PtzControllerTest, ABackendDroppedJustBeforeCloseIsGoneWithTheThread)
{
    PtzController c;
    Recorder rec(c);
    connect(c, rec);
    ASSERT_GT(device.open_connections(), 0);
    // In one turn: the configure drops the connected backend, then the worker shuts down.
    c.configure(cfg(device.port()));
    c.close();
    ASSERT_TRUE(c.thread_finished());
    EXPECT_TRUE(wait_until([&] { return device.open_connections() == 0; }, 3s));
}

TEST_F(PtzControllerTest, AnOversizedListIsRefusedAndTheConnectionKept)
{
    PtzController c;
    Recorder rec(c);
    connect(c, rec);
    device.oversized_on = {"GetPresets"};
    c.refresh_presets();
    ASSERT_TRUE(rec.wait_for("status:ONVIF preset list failed: Reply larger than 524288 bytes refused"));
    EXPECT_EQ(rec.take().size(), 1u);
    c.goto_preset("1");
    ASSERT_TRUE(rec.wait_for("status:Recalled preset 1."));
}

TEST_F(PtzControllerTest, TheControllerClosesOnQuitAndItsDestructorJoins)
{
    auto c = std::make_unique<PtzController>();
    QThread* thread = c->worker_thread();
    ASSERT_TRUE(thread->isRunning());
    ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    EXPECT_TRUE(c->closed());
    EXPECT_TRUE(c->thread_finished());
    c.reset();
}
