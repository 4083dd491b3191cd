// The feed dialog's PTZ section on its real controller and our fake ONVIF camera: the "ptz" record
// read and written, the error texts the operator sees, the automatic connect of a loaded zone, the
// warm session kept across zones, and the user's actions down to the requests the camera gets.

#include "ptz_test_dialog.h"

#include "core/json_text.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "video/ptz/fake_onvif_device.h"
#include "video/ptz_controller.h"

#include <QSignalSpy>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using bl::json::Value;
using bl::test::FakeOnvifDevice;
using bl::test::PtzTestDialog;
using bl::test::spin;
using bl::test::wait_until;
using namespace std::chrono_literals;

namespace {

// The compact form puts a whole record into one string, so a single comparison covers the keys,
// their order and the way numbers are written, such as 1.0 rather than 1.
std::string dump(const Value& v) { return bl::json::dump(v, bl::json::compact_form()); }

// The section takes the whole feed record and looks under "ptz" itself, so each PTZ record is
// wrapped in a feed before it is applied.
Value feed(Value ptz) { return Value{{"source", "ndi"}, {"ptz", std::move(ptz)}}; }

// A record for the fake camera on this machine. The port is a plain int and is not checked here,
// so a test can pass 70000 and see how the controller answers it. Tests that need a refused login
// pass a password of their own.
Value camera(int port, const std::string& password = "s3cret pass")
{
    return feed(
        Value{{"backend", "onvif"},
              {"speed", 0.5},
              {"onvif", {{"host", "127.0.0.1"}, {"port", port}, {"username", "admin"}, {"password", password}}}});
}

}  // namespace

// Each case loads one stored record and checks two things that can differ: the values the section
// holds and the record it would write. A port held as 0 means that no usable port was stored, and
// it is written as 80.
TEST(PtzSectionRecord, StoredValuesReadBackAndWriteOut)
{
    // The port and speed are the values held after loading; the last field is the exact text of
    // the record written from them.
    struct Case {
        Value feed_cfg;
        int port;
        double speed;
        std::string written;
    };
    // What is written when nothing usable was stored. The port reads 80 here although the same
    // cases expect the section to hold 0.
    const std::string none =
        R"({"backend":"none","speed":0.5,"onvif":{"host":"","port":80,"username":"","password":""}})";
    // Port text is trimmed before it is read, so " 8080 " gives 8080; blank text, words, null and
    // negative numbers give 0, and 554.9 is cut to 554. Speed is held between 0.1 and 1.0, so 2
    // becomes 1.0 and 0 becomes 0.1, while text that is no number gives 0.5. In the last case the
    // blank host is written as empty and the user name is trimmed, but the password keeps its
    // spaces.
    const std::vector<Case> cases = {
        {Value::object(), 0, 0.5, none},
        {Value{{"ptz", "hand-edited"}}, 0, 0.5, none},
        {feed({{"onvif", {{"port", " 8080 "}}}}), 8080, 0.5,
         R"({"backend":"none","speed":0.5,"onvif":{"host":"","port":8080,"username":"","password":""}})"},
        {feed({{"onvif", {{"port", "   "}}}}), 0, 0.5, none},
        {feed({{"onvif", {{"port", "eighty"}}}}), 0, 0.5, none},
        {feed({{"onvif", {{"port", nullptr}}}}), 0, 0.5, none},
        {feed({{"onvif", {{"port", -3}}}}), 0, 0.5, none},
        {feed({{"onvif", {{"port", 554.9}}}}), 554, 0.5,
         R"({"backend":"none","speed":0.5,"onvif":{"host":"","port":554,"username":"","password":""}})"},
        {feed({{"speed", 2}}), 0, 1.0,
         R"({"backend":"none","speed":1.0,"onvif":{"host":"","port":80,"username":"","password":""}})"},
        {feed({{"speed", 0}}), 0, 0.1,
         R"({"backend":"none","speed":0.1,"onvif":{"host":"","port":80,"username":"","password":""}})"},
        {feed({{"speed", "fast"}}), 0, 0.5, none},
        // Not a number is the default, never the top speed.
        {feed({{"speed", "nan"}}), 0, 0.5, none},
        {feed({{"backend", "none"}, {"onvif", {{"host", "   "}, {"username", " op "}, {"password", " pw "}}}}), 0, 0.5,
         R"({"backend":"none","speed":0.5,"onvif":{"host":"","port":80,"username":"op","password":" pw "}})"},
    };
    for (const Case& c : cases) {
        // A new dialog for each case keeps values of the record before from filling in for missing
        // ones, and starts the count of notifications at zero.
        PtzTestDialog dialog;
        dialog.section->apply_ptz_config(c.feed_cfg);
        EXPECT_EQ(dialog.section->port(), c.port) << dump(c.feed_cfg);
        EXPECT_DOUBLE_EQ(dialog.section->speed(), c.speed) << dump(c.feed_cfg);
        EXPECT_EQ(dump(dialog.section->current_ptz_cfg()), c.written) << dump(c.feed_cfg);
        // The dialog announces a loaded zone itself, once.
        EXPECT_EQ(dialog.changes, 0);
    }
}

// The formatter is called without a section or a controller: a status text goes in, and either a
// heading with details or an empty string comes out. Empty means that the status is no error, as
// for blank text and for reports of success.
TEST(PtzSectionErrors, StatusTextsBecomeHeadedErrorsOrNothing)
{
    using S = bl::VideoFeedPtzSection;
    const QString details = QStringLiteral("\n\nDetails: ");
    // Several headings can fit one text, so their order matters. "timed out while auth" speaks of
    // a time-out but must get the authentication heading, and a refused or timed out connection
    // must be recognised before the general "connection failed". Text that fits none of them gets
    // "PTZ error.". The details repeat the status with its outer spaces removed and its letter
    // case kept.
    const std::vector<std::pair<QString, QString>> cases = {
        {"", ""},
        {"   ", ""},
        {"PTZ disconnected.", ""},
        {"connected to onvif CAMERA 1.2.3.4:80.", ""},
        {"Loaded 0 camera preset(s).", ""},
        {"Stored preset 'x' (ok).", ""},
        {"ONVIF connection failed: 401 UNAUTHORIZED",
         "PTZ authentication failed." + details + "ONVIF connection failed: 401 UNAUTHORIZED"},
        {"timed out while auth", "PTZ authentication failed." + details + "timed out while auth"},
        {"ONVIF connection failed: Connection refused",
         "PTZ connection was refused." + details + "ONVIF connection failed: Connection refused"},
        {"ONVIF connection failed: Request timed out after 400 ms",
         "PTZ connection timed out." + details + "ONVIF connection failed: Request timed out after 400 ms"},
        {"  ONVIF connection failed: Host not found ",
         "PTZ connection failed." + details + "ONVIF connection failed: Host not found"},
        {"ONVIF host/IP is required.", "PTZ error." + details + "ONVIF host/IP is required."},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(S::format_ptz_error(in), out) << in.toStdString();
}

class PtzSectionTest : public ::testing::Test {
protected:
    // The camera has to listen before a test builds a record, because the record needs its port. A
    // fatal failure here keeps the test body from running.
    void SetUp() override
    {
        BL_REQUIRE_PRIVATE_NETWORK();
        ASSERT_TRUE(device.listen());
    }
    bl::VideoFeedPtzSection& s() { return *dialog.section; }

    // Brings zone A to a settled connection with both presets listed, then empties the camera's
    // request log so that a test counts only the traffic it causes. A failed assertion leaves only
    // this helper, and the calling test goes on.
    void connect_zone_a()
    {
        s().apply_ptz_config(camera(device.port()));
        // Being connected and having the preset list are waited for together, since being
        // connected does not by itself mean that the list is there.
        ASSERT_TRUE(wait_until([&] { return s().connected() && s().preset_names().size() == 2; }));
        wait_until([&] { return device.count("GetPresets") == 1; });
        // A late request of the connection gets 50 ms to arrive. If it came after the log was
        // emptied, it would be counted as traffic of the test.
        spin(50ms);
        device.requests.clear();
    }

    // Members are destroyed in reverse order, so the dialog and its section go first, while the
    // camera they may be talking to still exists.
    FakeOnvifDevice device;
    PtzTestDialog dialog;
};

TEST_F(PtzSectionTest, ALoadedZoneConnectsAndShowsItsPresets)
{
    s().apply_ptz_config(camera(device.port()));
    // Applying the record only starts the connection; its result needs the event loop, which has
    // not run yet. Until then the zone is the pending one.
    EXPECT_FALSE(s().connected());
    EXPECT_EQ(s().pending_zone_id(), "zone-a");
    ASSERT_TRUE(wait_until([&] { return s().connected() && s().preset_names().size() == 2; }));
    EXPECT_EQ(s().preset_names(), (QStringList{"Stage left", "Preset 2"}));
    EXPECT_EQ(s().current_preset_index(), 0);
    // Once connected, the zone moves from pending to warm, so the two ids do not name it at the
    // same time.
    EXPECT_EQ(s().warm_zone_id(), "zone-a");
    EXPECT_EQ(s().pending_zone_id(), "");
    EXPECT_EQ(s().error_text(), "");
}

// The record has spaces around the host and the user, and a backend that contradicts the host.
// Reading keeps the text as it was stored; the tidy values appear only in the written record.
TEST_F(PtzSectionTest, HostAndUserAreTrimmedOnlyWhenWritten)
{
    Value cfg = camera(device.port());
    cfg["ptz"]["onvif"]["host"] = " 127.0.0.1 ";
    cfg["ptz"]["onvif"]["username"] = " admin ";
    cfg["ptz"]["backend"] = "none";
    s().apply_ptz_config(cfg);
    EXPECT_EQ(s().host(), " 127.0.0.1 ");
    EXPECT_EQ(s().user(), " admin ");
    const Value written = s().current_ptz_cfg();
    // The written backend follows from the host and not from the stored backend: with a host that
    // is not blank, "none" turns into "onvif".
    EXPECT_EQ(written["backend"], "onvif");
    EXPECT_EQ(written["onvif"]["host"], "127.0.0.1");
    EXPECT_EQ(written["onvif"]["username"], "admin");
    // A stored backend of "none" with a host still connects.
    ASSERT_TRUE(wait_until([&] { return s().connected(); }));
}

TEST_F(PtzSectionTest, ConnectFailuresShowTheirHeadingAndNeverTheSecret)
{
    // Listening on port 0 lets the system pick a free port. After closing it, the number belongs
    // to no listener, so connecting there is refused at once instead of timing out.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress("127.0.0.1"), 0));
    const quint16 refused = closed.serverPort();
    closed.close();
    bl::test::LogCapture logs({"ui.qml_shell.bridge.video_feed_ptz", "video.ptz_controller"});

    const QString details = QStringLiteral("\n\nDetails: ");
    // The three cases fail at different stages: the camera rejects the login, nothing listens on
    // the port, and the port number is out of range. They share one section, so each also shows
    // that a failed attempt does not block the next.
    const std::vector<std::pair<Value, QString>> cases = {
        {camera(device.port(), "hunter2-wrong"), "PTZ authentication failed." + details +
                                                     "ONVIF connection failed: SOAP fault: Sender not Authorized "
                                                     "(ter:NotAuthorized)"},
        {camera(refused, "hunter2-wrong"),
         "PTZ connection was refused." + details + "ONVIF connection failed: Connection refused"},
        {camera(70000, "hunter2-wrong"), "PTZ error." + details + "ONVIF port must be <= 65535."},
    };
    for (const auto& [cfg, error] : cases) {
        s().apply_ptz_config(cfg);
        // The expected text is copied into the lambda by name because a structured binding could
        // not be captured directly before C++20. The three texts differ, so the wait cannot be
        // satisfied by the error of the case before.
        ASSERT_TRUE(wait_until([&, error = error] { return s().error_text() == error; }))
            << s().error_text().toStdString();
        EXPECT_FALSE(s().connected());
        // The next zone load clears the error, as the dialog does after applying it.
        s().clear_ptz_error();
    }
    // The search for the password would also pass on an empty log. Requiring the line about the
    // refused connection shows that the capture worked and that failures are logged with their
    // zone.
    bool logged = false;
    for (const auto& r : logs.records()) {
        EXPECT_EQ(r.message.find("hunter2-wrong"), std::string::npos) << r.message;
        // Searching backwards from position 0 can only match at the start, which makes this a test
        // of the prefix.
        logged = logged || r.message.rfind("PTZ status for zone zone-a: PTZ connection was refused.", 0) == 0;
    }
    EXPECT_TRUE(logged);
}

TEST_F(PtzSectionTest, TheWarmSessionOutlivesAVisitToAnotherZone)
{
    connect_zone_a();
    // Leaving A while its video stays connected: A's camera connection becomes the warm session.
    s().cache_ptz_session();
    s().set_ptz_visible_state(false);
    // The section asks the dialog which zone is current, so the id has to change before the new
    // zone's record is applied.
    dialog.zone_id = "zone-b";
    s().apply_ptz_config(Value::object());
    // Zone B has no PTZ record and so shows no connection, while the connection of zone A stays
    // open behind it.
    EXPECT_FALSE(s().connected());
    EXPECT_TRUE(s().preset_names().isEmpty());

    // A list for A's camera arrives while B is shown: kept for A, not shown.
    device.presets.push_back({"3", "Wide"});
    // The shown list must not change while B is visible, so the controller's signal is the only
    // sign here that the new list has arrived.
    QSignalSpy lists(s().controller(), &bl::video::PtzController::presets_changed);
    s().refreshPtzPresets();
    ASSERT_TRUE(wait_until([&] { return lists.count() == 1; }));
    EXPECT_TRUE(s().preset_names().isEmpty());
    EXPECT_EQ(s().warm_zone_id(), "zone-a");

    // Back to A with the same settings: shown connected at once, with no camera traffic.
    const std::size_t before = device.requests.size();
    dialog.zone_id = "zone-a";
    s().apply_ptz_config(camera(device.port()));
    EXPECT_TRUE(s().connected());
    EXPECT_EQ(s().preset_names(), (QStringList{"Stage left", "Preset 2", "Wide"}));
    // Nothing is expected to happen, so there is no condition to wait for. The pause gives an
    // unwanted request time to reach the camera before the count is compared.
    spin(100ms);
    EXPECT_EQ(device.requests.size(), before);

    // Another speed is another record: not restored, and no automatic connect while a session is warm.
    dialog.zone_id = "zone-b";
    s().apply_ptz_config(Value::object());
    dialog.zone_id = "zone-a";
    Value faster = camera(device.port());
    // The kept session was made with speed 0.5. Changing that one value to 0.75 is enough for the
    // record not to match, although the camera and login are the same.
    faster["ptz"]["speed"] = 0.75;
    s().apply_ptz_config(faster);
    EXPECT_FALSE(s().connected());
    spin(100ms);
    EXPECT_EQ(device.requests.size(), before);
    EXPECT_EQ(device.count("GetCapabilities"), 0);

    // Connecting now drops the stale session and connects afresh.
    s().connectPtz();
    // Three presets are expected because the camera itself now has "Wide", so a fresh connection
    // reads it too.
    ASSERT_TRUE(wait_until([&] { return s().connected() && s().preset_names().size() == 3; }));
    EXPECT_EQ(s().warm_zone_id(), "zone-a");
    EXPECT_DOUBLE_EQ(s().speed(), 0.75);
}

// No camera is connected here. The setters must hold tidy values without one, and the last check
// shows that none of these calls sent a request.
TEST_F(PtzSectionTest, SettersNormaliseNotifyAndConfigureWhenIdle)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Values beyond the range move to its nearest end, so 5.0 becomes 1.0 and minus infinity
    // becomes 0.1. NaN has no nearest end and gives the default of 0.5. Each result differs from
    // the speed before it, so every call is a real change and is counted once.
    const std::vector<std::pair<double, double>> speeds = {{0.0, 0.1}, {5.0, 1.0}, {nan, 0.5}, {-inf, 0.1}, {0.3, 0.3}};
    for (const auto& [in, out] : speeds) {
        const int before = dialog.changes;
        s().setPtzSpeed(in);
        EXPECT_DOUBLE_EQ(s().speed(), out) << in;
        EXPECT_EQ(dialog.changes, before + 1);
    }
    // The port arrives as a variant, so numbers and text both have to work. 70000 is kept as
    // entered; the upper limit is checked when connecting, not here.
    const std::vector<std::pair<QVariant, int>> ports = {{QVariant(-5), 0},
                                                         {QVariant(QStringLiteral("abc")), 0},
                                                         {QVariant(70000), 70000},
                                                         {QVariant(QStringLiteral("554")), 554}};
    for (const auto& [in, out] : ports) {
        s().setPtzPort(in);
        EXPECT_EQ(s().port(), out) << in.toString().toStdString();
    }
    s().setPtzPort(QVariant(-5));
    EXPECT_EQ(s().current_ptz_cfg()["onvif"]["port"], 80);

    s().setPtzHost("   ");
    s().setPtzHost("   ");
    EXPECT_EQ(s().host(), "   ");
    // A blank host stops the connection before the controller is asked, so the text is shown as it
    // is, without a heading and details.
    s().connectPtz();
    EXPECT_EQ(s().error_text(), "Enter the PTZ camera IP first.");
    // With an empty list, row 0 does not exist and the selection stays at -1. Choosing a preset
    // still clears the shown error.
    s().setCurrentPtzPresetIndex(0);
    EXPECT_EQ(s().current_preset_index(), -1);
    EXPECT_EQ(s().error_text(), "");

    // The sections: one open at a time, the open one closes again.
    s().openPtzSection();
    EXPECT_EQ(s().active_section(), "ptz");
    s().openVideoSection();
    EXPECT_EQ(s().active_section(), "video");
    s().openVideoSection();
    EXPECT_EQ(s().active_section(), "");
    EXPECT_TRUE(device.requests.empty());
}

// All the actions run on one connection, so the request counts grow through the test and each wait
// names the total expected so far.
TEST_F(PtzSectionTest, ActionsReachTheCamera)
{
    connect_zone_a();

    // Moves are scaled by the speed; a move that is not a number sends nothing; errors stay put.
    s().set_ptz_error("PTZ error.\n\nDetails: earlier");
    s().startPtzMove(1, -1, 0);
    // At speed 0.5 the full deflection of 1 and -1 reaches the camera as 0.5 and -0.5.
    ASSERT_TRUE(wait_until([&] { return device.count("ContinuousMove") == 1; }));
    const auto move = device.of("ContinuousMove").back();
    EXPECT_DOUBLE_EQ(move.element("PanTilt")->attributes.value("x").toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(move.element("PanTilt")->attributes.value("y").toDouble(), -0.5);
    s().startPtzMove(std::nan(""), 0, 0);
    // The stop is sent after the invalid move. Waiting for it gives a wrongly sent move time to
    // appear before the count of moves is checked.
    s().stopPtzMove();
    ASSERT_TRUE(wait_until([&] { return device.count("Stop") == 1; }));
    EXPECT_EQ(device.count("ContinuousMove"), 1);
    EXPECT_EQ(s().error_text(), "PTZ error.\n\nDetails: earlier");

    // Overwrite keeps the preset's own name unless one is typed.
    s().overwritePreset(0);
    ASSERT_TRUE(wait_until([&] { return device.count("SetPreset") == 1; }));
    // The row in the list and the camera's token are different things: row 0 has token "1" and row
    // 1 has token "2".
    EXPECT_EQ(device.of("SetPreset").back().text("PresetName"), "Stage left");
    EXPECT_EQ(device.of("SetPreset").back().text("PresetToken"), "1");
    // Unlike a move, overwriting a preset clears the earlier error.
    EXPECT_EQ(s().error_text(), "");
    s().setPtzPresetName("  Centre  ");
    s().overwritePreset(1);
    ASSERT_TRUE(wait_until([&] { return device.count("SetPreset") == 2; }));
    EXPECT_EQ(device.of("SetPreset").back().text("PresetName"), "Centre");
    EXPECT_EQ(device.of("SetPreset").back().text("PresetToken"), "2");

    s().recallPreset(1);
    ASSERT_TRUE(wait_until([&] { return device.count("GotoPreset") == 1; }));
    EXPECT_EQ(device.of("GotoPreset").back().text("PresetToken"), "2");

    // Off the list: the controller's answers become the shown error.
    s().recallPreset(7);
    // Row 7 is not in the list, and the refusal comes back from the controller through the event
    // loop, so the text has to be waited for.
    ASSERT_TRUE(wait_until([&] { return s().error_text() == "PTZ error.\n\nDetails: Select a preset first."; }));
    s().setPtzPresetName("");
    s().storePreset();
    ASSERT_TRUE(wait_until([&] { return s().error_text() == "PTZ error.\n\nDetails: Preset name is required."; }));

    // A typed name stores a new preset, and the list follows.
    s().setPtzPresetName("Wide");
    s().storePreset();
    ASSERT_TRUE(wait_until([&] { return s().preset_names().size() == 3; }));
    EXPECT_EQ(s().preset_names().back(), "Wide");

    // Disconnect shows at once, before the controller confirms.
    s().disconnectPtz();
    // These checks follow the call without a wait, so they would fail if the section left its
    // state alone until the controller answered. The warm zone is gone as well, so a chosen
    // disconnect leaves no session to restore.
    EXPECT_FALSE(s().connected());
    EXPECT_TRUE(s().preset_names().isEmpty());
    EXPECT_EQ(s().current_preset_index(), -1);
    EXPECT_EQ(s().warm_zone_id(), "");
    s().close();
    // Nothing waits between closing and this check, so the controller's thread must have ended by
    // the time close() returns.
    EXPECT_TRUE(s().controller()->thread_finished());
}
