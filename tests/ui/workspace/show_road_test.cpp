// A show made from nothing through the main window at its default size, as an operator makes one:
// two SRT feeds added on the Video feeds page with ffmpeg's pictures live on the loopback and saved
// there, the show saved while still in the settings, then a patch, an Art-Net output, the remote
// server, a tracker assigned on the Topology tab, a mesh laid on a feed and calibrated with the XY
// pad, saved again. Then the program itself, a new process on a virtual display, opens each file
// with its own file dialog, saves every part back, and a remote tracker move on a calibrated point
// sends the pan and tilt stored there as Art-Net.

#include "workspace_rig.h"

#include "app/entry_support.h"
#include "remote/remote_test_client.h"
#include "rig/stream_rig.h"
#include "support/artnet_capture.h"
#include "support/free_port.h"

#include "ui/home/home_page.h"
#include "ui/calibration/calibration_host.h"
#include "ui/calibration/calibration_panel_bridge.h"
#include "ui/feeds/video_feed_bridge.h"
#include "ui/settings/network_page_bridge.h"
#include "ui/settings/patch_page_bridge.h"
#include "ui/settings/remote_settings_bridge.h"
#include "ui/settings/shell_host.h"
#include "ui/feeds/video_feed_host.h"
#include "video/render/painted_video_item.h"

#include <QStandardPaths>

#include <cmath>
#include <tuple>

namespace {

using namespace workspace_test;
using namespace std::chrono_literals;
using bl::test::at_rest;
using bl::test::choose;
using bl::test::click;
using bl::test::type_into;

constexpr int ARTNET_UNIVERSE = 6;
const char* const SPOT_TYPE = "brightloom_generic_moving_spot_16_bit";

// ffmpeg calling a listener on 127.0.0.1 with a solid picture.
std::unique_ptr<bl::test::ChildProgram> srt_caller(int port, const char* colour)
{
    return std::make_unique<bl::test::ChildProgram>(
        std::vector<std::string>{"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "quiet", "-re", "-f", "lavfi", "-i",
                                 std::string("color=c=") + colour + ":s=320x180:r=15", "-c:v", "mpeg2video", "-q:v",
                                 "2", "-g", "5", "-f", "mpegts",
                                 "srt://127.0.0.1:" + std::to_string(port) + "?mode=caller"});
}

// The item of that name that is shown: the main window holds several panels' prompts.
QQuickItem* shown(QQuickWindow* window, const char* name)
{
    QQuickItem* found = nullptr;
    wait_until([&] {
        QList<QQuickItem*> queue{window->contentItem()};
        found = nullptr;
        while (!queue.isEmpty() && !found) {
            QQuickItem* item = queue.takeFirst();
            if (item->objectName() == QLatin1String(name) && item->isVisible() && item->width() > 0)
                found = item;
            queue += item->childItems();
        }
        return found != nullptr;
    });
    return found;
}

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

QPoint centre_of(QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// A press, moves in small steps with time between them, and a release, as a hand drags.
void drag(QQuickWindow* window, QPoint from, QPoint to, int steps = 12)
{
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= steps; ++i) {
        QTest::mouseMove(window, from + (to - from) * i / steps);
        bl::test::spin(10ms);
    }
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to);
}

// Clicks the named entry of the setup view's page list and waits for that page.
::testing::AssertionResult open_setup_page(WorkspaceRig& rig, const char* key)
{
    const std::string name = std::string("setupPage_") + key;
    if (!at_rest(rig.window, name.c_str()))
        return ::testing::AssertionFailure() << name << " never came to rest";
    if (auto r = click(rig.window, name.c_str()); !r)
        return r;
    if (!wait_until([&] { return rig.workspace->workspace_bridge()->currentSetupPage() == key; }))
        return ::testing::AssertionFailure()
               << "the setup view stayed on " << rig.workspace->workspace_bridge()->currentSetupPage().toStdString();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult save_setup_page(WorkspaceRig& rig)
{
    if (!at_rest(rig.window, "setupPageSave"))
        return ::testing::AssertionFailure() << "no Save on the page";
    return click(rig.window, "setupPageSave");
}

// The remote page always saves the default control port, which any other program on the machine may
// hold: from now on its saves reach the workspace with `port` in its place. False when the page was
// not wired as expected.
bool remote_page_saves_port(WorkspaceRig& rig, int port)
{
    bl::QmlShellHost* host = rig.workspace->shell_host();
    bl::RemoteSettingsBridge* page = host->remote_bridge();
    if (!page || !QObject::disconnect(page, &bl::RemoteSettingsBridge::saved, host, &bl::QmlShellHost::remoteSaved))
        return false;
    QObject::connect(page, &bl::RemoteSettingsBridge::saved, host, [host, port](const Value& section) {
        Value moved = section;
        moved["control_port"] = port;
        emit host->remoteSaved(moved);
    });
    return true;
}

// What of a show the road puts in: the parts compared between the file made and the file the new
// process saved back.
Value parts_of(const Value& doc)
{
    const auto part = [](const Value& map, const char* key) {
        return map.is_object() ? map.value(key, Value()) : Value();
    };
    Value zones = Value::array();
    for (const auto& z : part(doc, "zones"))
        zones.push_back(Value{{"id", part(z, "id")},
                              {"name", part(z, "name")},
                              {"canvas_rect", part(z, "canvas_rect")},
                              {"canvas_z", part(z, "canvas_z")},
                              {"video_feed", part(z, "video_feed")},
                              {"calibration", part(z, "calibration")}});
    const Value tracking = part(doc, "tracking");
    return Value{{"zones", zones},
                 {"home_canvas", part(doc, "home_canvas")},
                 {"patch", part(doc, "patch")},
                 {"network", part(doc, "network")},
                 {"trackers", part(tracking, "trackers")},
                 {"assignments", part(tracking, "assignments")},
                 {"calibration", part(tracking, "calibration")}};
}

// The real program on a virtual display of its own, driven with xdotool, its files in a sandbox.
class ProgramOnDisplay {
public:
    explicit ProgramOnDisplay(const fs::path& root) : box_(root) {}

    ::testing::AssertionResult start()
    {
        QProcessEnvironment env = box_.environment();
        xvfb_ = std::make_unique<bl::entrytest::Child>(
            QStringLiteral("Xvfb"), QStringList{"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            env);
        QByteArray announced;
        bl::entrytest::poll([&] {
            xvfb_->process().waitForReadyRead(100);
            announced += xvfb_->out();
            return announced.contains('\n') || !xvfb_->running();
        });
        if (!xvfb_->running() || !announced.contains('\n'))
            return ::testing::AssertionFailure() << "Xvfb named no display";
        display_ = ":" + QString::fromLatin1(announced.trimmed());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", display_);
        env_ = env;
        server_ = std::make_unique<bl::entrytest::Child>(QStringLiteral(BL_SERVER_EXE), QStringList{"--verbose"}, env);
        if (!box_.wait_for_log("QmlAppEngine: root loaded") || !window_shown())
            return ::testing::AssertionFailure()
                   << "the program never showed its window: " << server_->err().toStdString();
        return ::testing::AssertionSuccess();
    }
    ~ProgramOnDisplay()
    {
        if (server_ && server_->running()) {
            server_->signal(SIGTERM);
            server_->wait_finished();
        }
    }

    // xdotool with these arguments on the program's display; true when it succeeded.
    bool xdo(const QStringList& args, int timeout_ms = 20000) const
    {
        bl::entrytest::Child x(QStringLiteral("xdotool"), args, env_);
        return x.wait_finished(timeout_ms) && x.process().exitCode() == 0;
    }
    bool window_shown() const
    {
        return bl::entrytest::poll([&] { return xdo({"search", "--name", "^Brightloom"}, 2000); });
    }
    // The visible windows of that name; -1 when xdotool could not tell.
    int windows_named(const char* caption) const
    {
        bl::entrytest::Child x(QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", caption}, env_);
        return x.wait_finished() ? static_cast<int>(x.out().count('\n')) : -1;
    }
    // Keys pressed on the main window.
    bool on_main_window(const QString& keys) const
    {
        return xdo({"search", "--sync", "--limit", "1", "--name", "^Brightloom", "windowfocus", "--sync", "key", keys});
    }
    // A shortcut pressed on the main window, then the path typed into the file dialog it opens, until
    // the program logs `effect`, its sign that the dialog took the path, and not `refused`, its sign
    // that it could not use the path it took.
    ::testing::AssertionResult through_file_dialog(const char* keys, const char* caption, const fs::path& file,
                                                   const std::string& effect, const std::string& refused)
    {
        // A loaded machine can map the main window before its shortcuts take keys, and the dialog
        // before its field does, and xdotool can lose a key of the path; none of it shows from
        // outside, so the whole step goes again until its effect does.
        bool alert_up = false;
        for (int attempt = 0; attempt < 4; ++attempt) {
            // What a try left open goes first: the dialog, and its "File not found" over it.
            for (int open = windows_named(caption); open > 0;) {
                const int before = open;
                if (!xdo({"key", "Escape"}) ||
                    !bl::entrytest::poll([&] { return (open = windows_named(caption)) < before; }))
                    return ::testing::AssertionFailure() << caption << " stays open";
            }
            // Then the alert of a refused path: modal inside the main window, it holds back the
            // shortcuts. Having no window of its own, it shows its going only by the dialog coming up
            // below, so it is declined again before every try until a dialog does.
            if (alert_up && !on_main_window("Escape"))
                return ::testing::AssertionFailure() << "the main window took no Escape";
            if (!on_main_window(keys))
                return ::testing::AssertionFailure() << "the main window took no " << keys;
            if (!xdo({"search", "--sync", "--onlyvisible", "--limit", "1", "--name", caption, "windowfocus", "--sync"},
                     8000))
                continue;
            alert_up = false;
            const std::size_t refusals = occurrences(logs(), refused);
            if (!xdo({"key", "ctrl+a"}) || !xdo({"type", "--delay", "5", QString::fromStdString(file.string())}) ||
                !xdo({"key", "Return"}))
                return ::testing::AssertionFailure() << "typing into " << caption << " failed";
            bool took = false;
            bl::entrytest::poll([&] {
                const std::string text = logs();
                took = text.find(effect) != std::string::npos;
                alert_up = occurrences(text, refused) > refusals;
                return took || alert_up;
            });
            if (took)
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no " << caption << " dialog took " << file << ": " << logs();
    }
    std::string logs() const { return box_.all_logs(); }

private:
    bl::entrytest::Sandbox box_;
    QProcessEnvironment env_;
    QString display_;
    std::unique_ptr<bl::entrytest::Child> xvfb_;
    std::unique_ptr<bl::entrytest::Child> server_;
};

class ShowRoadOnLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        BL_REQUIRE_PRIVATE_NETWORK();
        for (const char* tool : {"Xvfb", "xdotool"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << "needs " << tool;
    }
};

TEST_F(ShowRoadOnLoopback, AShowMadeInTheWindowOpensInANewProgramWithEveryPartAndItsAim)
{
    TempDir tmp;
    const fs::path feeds_file = tmp / "feeds.blm";
    const fs::path show_file = tmp / "show1.blm";
    // The canvas point of every calibrated mesh point and the aim stored there.
    struct Aim {
        double cx, cy;
        int pan, tilt;
    };
    std::vector<Aim> aims;
    std::vector<std::unique_ptr<bl::test::ChildProgram>> cameras;
    // Held until the program's server listens there, so that no other test's socket takes it first.
    const bl::test::HeldTcpPort control;  // never the default port
    ASSERT_NE(control.port(), 0);
    {
        WorkspaceRig rig;
        QQuickWindow* w = rig.window;
        ASSERT_EQ(w->size(), QSize(1280, 800)) << "the window's default size";
        ASSERT_TRUE(bl::test::expose(w));

        // ---- Video feeds: two SRT listeners, each with ffmpeg's picture, saved on the page.
        ASSERT_TRUE(click(w, "view_setup"));
        ASSERT_TRUE(rig.settled("setupPage_network", "setupPage_remote"));
        ASSERT_TRUE(open_setup_page(rig, "video"));
        auto* host = dynamic_cast<bl::QmlVideoFeedHost*>(rig.workspace->video_feed_host());
        ASSERT_TRUE(host);
        bl::VideoFeedPageBridge* feeds = host->page_bridge();
        const struct {
            const char* name;
            const char* colour;
        } cams[] = {{"Stage left", "0x2040c0"}, {"Stage right", "0xc04020"}};
        for (const auto& cam : cams) {
            SCOPED_TRACE(cam.name);
            ASSERT_TRUE(rig.at_rest("feedAdd"));
            ASSERT_TRUE(click(w, "feedAdd"));
            ASSERT_TRUE(wait_until([&] { return rig.popup_visible("feedInputDialog"); }));
            ASSERT_TRUE(type_into(w, "feedInputField", cam.name));
            ASSERT_TRUE(wait_until([&] { return !rig.popup_visible("feedInputDialog"); }));
            ASSERT_TRUE(choose(w, "feedProtocol", "SRT"));
            ASSERT_TRUE(wait_until([&] { return feeds->protocol() == "srt"; }));
            ASSERT_TRUE(choose(w, "feedSrtMode", "listener"));
            ASSERT_TRUE(wait_until([&] { return feeds->srtMode() == "listener"; }));
            const int port = bl::test::free_udp_port();
            ASSERT_TRUE(type_into(w, "feedSrtPort", QString::number(port)));
            ASSERT_TRUE(at_rest(w, "feedSrtConnect"));
            ASSERT_TRUE(click(w, "feedSrtConnect"));
            ASSERT_TRUE(wait_until([&] { return feeds->srtConnected() && feeds->runtime()->receiver(); }));
            for (int attempt = 0; attempt < 5 && !feeds->runtime()->last_frame(); ++attempt) {
                bl::test::spin(1s);
                cameras.push_back(srt_caller(port, cam.colour));
                wait_until([&] { return feeds->runtime()->last_frame().has_value(); }, 8s);
            }
            ASSERT_TRUE(feeds->runtime()->last_frame()) << feeds->sourceErrorText().toStdString();
        }
        ASSERT_TRUE(save_setup_page(rig));
        ASSERT_TRUE(wait_until([&] {
            const auto zones = rig.workspace->project().get_section("zones");
            return zones && zones->size() == 2u;
        }));

        // ---- Saved while still in the settings: the show has no file yet, so Save asks for one.
        rig.dialogs->save_answers.push_back(qpath(feeds_file));
        QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(wait_until([&] { return fs::exists(feeds_file); }));
        EXPECT_EQ(rig.workspace->workspace_bridge()->currentView(), "setup");
        const Value saved_in_setup = bl::test::read_show_independently(feeds_file);
        for (const auto& z : saved_in_setup["zones"])
            EXPECT_TRUE(z.contains("canvas_rect") && z.contains("canvas_z")) << bl::json::dump(z);

        // ---- Patch: two spots of the built-in 16-bit type.
        ASSERT_TRUE(open_setup_page(rig, "patch"));
        auto* patch = dynamic_cast<bl::PatchPageBridge*>(rig.workspace->shell_host()->patch_bridge());
        ASSERT_TRUE(patch);
        patch->addFixtures(SPOT_TYPE, "Basic", 12, 2, "Spot", 1, 1);
        ASSERT_FALSE(patch->hasConflicts()) << patch->errorText().toStdString();
        ASSERT_TRUE(save_setup_page(rig));
        ASSERT_TRUE(wait_until(
            [&] { return rig.workspace->project().get_section("patch", Value::object())["fixtures"].size() == 2u; }));

        // ---- Network: one Art-Net output on the loopback to a capture node.
        ASSERT_TRUE(open_setup_page(rig, "network"));
        auto* net = dynamic_cast<bl::NetworkPageBridge*>(rig.workspace->shell_host()->network_bridge());
        ASSERT_TRUE(net);
        int lo = -1;
        ASSERT_TRUE(wait_until([&] {
            const QStringList names = net->property("nicNames").toStringList();
            for (int i = 0; i < names.size(); ++i)
                if (names[i].contains("lo") || names[i].contains("127.0.0.1"))
                    lo = i;
            return lo >= 0;
        })) << net->property("nicNames").toStringList().join(", ").toStdString();
        net->selectNic(lo);
        net->addUniverse();
        for (const auto& [field, value] :
             std::vector<std::pair<QString, QVariant>>{{"protocol", "artnet"},
                                                       {"direction", "out"},
                                                       {"mode", "unicast"},
                                                       {"destination_ip", "127.0.0.2"},
                                                       {"local_universe", 1},
                                                       {"protocol_universe", ARTNET_UNIVERSE}})
            net->setUniverseField(0, field, value);
        ASSERT_TRUE(save_setup_page(rig));

        // ---- Remote: the server on, so that a client can move the tracker later; on a port of the
        // test's own, in this workspace and in the program that opens the show.
        ASSERT_TRUE(open_setup_page(rig, "remote"));
        auto* remote = dynamic_cast<bl::RemoteSettingsPageBridge*>(rig.workspace->shell_host()->remote_bridge());
        ASSERT_TRUE(remote);
        ASSERT_TRUE(remote_page_saves_port(rig, control.port()));
        remote->setEnabled(true);
        ASSERT_TRUE(save_setup_page(rig));
        ASSERT_TRUE(wait_until(
            [&] { return rig.workspace->project().get_section("remote", Value::object())["enabled"] == true; }));
        EXPECT_TRUE(rig.workspace->remote_server()->is_running());
        EXPECT_EQ(rig.workspace->remote_server()->diagnostics()["control_port"], control.port());

        rig.workspace->goHome();
        ASSERT_TRUE(wait_until([&] { return shown(w, "trackerNameField") != nullptr; }));
        // Both pictures live on the canvas.
        const Value feed_zones = rig.workspace->project().get_section("zones", Value::array());
        for (const auto& z : feed_zones) {
            const std::string name = "feedVideo_" + z["id"].get<std::string>();
            auto* video = qobject_cast<bl::video::PaintedVideoItem*>(shown(w, name.c_str()));
            ASSERT_TRUE(video) << name;
            EXPECT_TRUE(wait_until([&] { return !video->frame().isNull(); }, 30s)) << name << " shows no picture";
        }

        // ---- A tracker, and spot 1 dragged onto it on the Topology tab.
        ASSERT_TRUE(type_into(w, "trackerNameField", "Lead"));
        ASSERT_TRUE(
            wait_until([&] { return rig.workspace->home()->tracker_names() == std::vector<std::string>{"Lead"}; }));
        ASSERT_TRUE(click(w, "topologyTabButton"));
        QQuickItem* spot = shown(w, "fixtureNode_1");
        QQuickItem* lead = shown(w, "trackerNode_Lead");
        ASSERT_TRUE(spot && lead);
        drag(w, centre_of(spot), centre_of(lead), 8);
        ASSERT_TRUE(wait_until([&] {
            return rig.workspace->home()->tracking()["assignments"] == Value{{"1", "Lead"}};
        })) << rig.workspace->home()->tracking()["assignments"].dump();
        ASSERT_TRUE(click(w, "fixtureTabButton"));
        ASSERT_TRUE(shown(w, "xyPadArea"));
        // The spot's attributes run below the pad: the panel scrolls, as it does on a desk.
        QQuickItem* panel_scroll = shown(w, "selectedFixtureScroll");
        ASSERT_TRUE(panel_scroll);
        auto* panel_flick = panel_scroll->property("contentItem").value<QQuickItem*>();
        ASSERT_TRUE(panel_flick);
        EXPECT_GT(panel_flick->property("contentHeight").toDouble(), panel_flick->height())
            << "panel " << panel_scroll->width() << "x" << panel_scroll->height();

        // ---- A five-point mesh on the first feed, laid on the canvas from the calibration window.
        bl::home::HomePage& page = *rig.workspace->home();
        const std::string zone_id = rig.workspace->project().get_section("zones")->at(0)["id"];
        auto* calib = dynamic_cast<bl::QmlCalibrationHost*>(page.calibration_panel);
        ASSERT_TRUE(calib);
        ASSERT_TRUE(click(w, "menuButton"));
        QQuickItem* entry = shown(w, "calibrationMenuItem");
        ASSERT_TRUE(entry);
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, centre_of(entry));
        ASSERT_TRUE(wait_until([&] { return calib->is_window_visible(); }));
        QQuickWindow* cw = calib->window_host().window();
        // Beside the main window, as a second window stands on a desk.
        cw->setPosition(w->position() + QPoint(w->width() + 10, 0));
        ASSERT_TRUE(bl::test::expose(cw));

        const std::string tile = "feedTile_" + zone_id;
        QQuickItem* tile_item = shown(w, tile.c_str());
        ASSERT_TRUE(tile_item);
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, centre_of(tile_item));
        ASSERT_TRUE(wait_until([&] { return calib->panel_bridge().meshButtonEnabled(); }));
        ASSERT_TRUE(at_rest(cw, "meshButton"));
        ASSERT_TRUE(click(cw, "meshButton"));
        ASSERT_TRUE(wait_until([&] { return calib->panel_bridge().is_mesh_editing(); }));
        const std::vector<std::pair<double, double>> mesh = {
            {0.2, 0.2}, {0.8, 0.2}, {0.5, 0.5}, {0.2, 0.8}, {0.8, 0.8}};
        QQuickItem* canvas = shown(w, "canvasSurface");
        ASSERT_TRUE(canvas);
        for (const auto& [fx, fy] : mesh) {
            const int before = page.canvas().get_feed_item(zone_id)->mesh.point_count();
            const auto [cx, cy] = page.canvas().feed_local_to_canvas(zone_id, fx, fy);
            const QPoint at = canvas->mapToScene(QPointF(cx * canvas->width(), cy * canvas->height())).toPoint();
            QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at);
            ASSERT_TRUE(wait_until([&] {
                return page.canvas().get_feed_item(zone_id)->mesh.point_count() == before + 1;
            })) << "the canvas took no point "
                << before;
        }
        ASSERT_TRUE(click(cw, "meshButton"));
        ASSERT_TRUE(wait_until([&] { return !calib->panel_bridge().is_mesh_editing(); }));

        // ---- Calibration of spot 1: each point picked in the window, the spot aimed with the pad.
        // The spot picked on the plan is the one the window calibrates.
        ASSERT_TRUE(click(w, "topologyTabButton"));
        ASSERT_TRUE(shown(w, "fixtureNode_1"));
        ASSERT_TRUE(click(w, "fixtureNode_1"));
        ASSERT_TRUE(click(w, "fixtureTabButton"));
        ASSERT_TRUE(wait_until([&] { return calib->panel_bridge().current_fixture_id() == "1"; }))
            << "the window has '" << calib->panel_bridge().current_fixture_id() << "'";
        ASSERT_TRUE(click(cw, "startStopButton"));
        ASSERT_TRUE(wait_until([&] { return calib->panel_bridge().is_calibrating(); }));
        const auto stored = [&](const char* attr) {
            return page.export_tracking_section()["fixture_controls"]["1"]["attrs"][attr]["value"].get<int>();
        };
        // Up, down, across and diagonal: every point a tilt of its own.
        const QPoint moves[] = {{0, -40}, {50, 0}, {-30, 60}, {40, -70}, {-60, 30}};
        for (int i = 0; i < static_cast<int>(mesh.size()); ++i) {
            SCOPED_TRACE("point " + std::to_string(i));
            const std::string row = "pointRow_" + std::to_string(i);
            ASSERT_TRUE(at_rest(cw, row.c_str()));
            ASSERT_TRUE(click(cw, row.c_str()));
            ASSERT_TRUE(wait_until([&] { return calib->panel_bridge().currentRow() == i; }))
                << "row " << calib->panel_bridge().currentRow();
            const QPoint from = centre_of(shown(w, "xyPadArea"));
            drag(w, from, from + moves[i]);
            const int pan = stored("pan");
            const int tilt = stored("tilt");
            aims.push_back({0, 0, pan, tilt});
        }
        for (std::size_t i = 1; i < aims.size(); ++i)
            if (moves[i].y() != 0)
                EXPECT_NE(aims[i].tilt, aims[i - 1].tilt) << "the pad lost the vertical part of drag " << i;
        ASSERT_TRUE(click(cw, "startStopButton"));
        ASSERT_TRUE(wait_until([&] { return !calib->panel_bridge().is_calibrating(); }));
        for (int i = 0; i < static_cast<int>(aims.size()); ++i)
            EXPECT_EQ(calib->panel_bridge().get_fixture_point_values("1", i),
                      (std::pair<int, int>{aims[i].pan, aims[i].tilt}))
                << "point " << i;
        ASSERT_TRUE(click(cw, "closeButton"));
        ASSERT_TRUE(wait_until([&] { return !calib->is_window_visible(); }));

        // ---- Save As.
        rig.dialogs->save_answers.push_back(qpath(show_file));
        w->requestActivate();
        ASSERT_TRUE(wait_until([&] { return w->isActive(); }));
        QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_TRUE(wait_until([&] { return fs::exists(show_file); }));
        EXPECT_FALSE(rig.workspace->project().dirty());
        // Where the points lie as the canvas placed them (the clicks fell on whole pixels).
        const Value saved_mesh = bl::test::read_show_independently(show_file)["zones"][0]["calibration"]["mesh_points"];
        ASSERT_EQ(saved_mesh.size(), aims.size());
        for (std::size_t i = 0; i < aims.size(); ++i)
            std::tie(aims[i].cx, aims[i].cy) =
                page.canvas().feed_local_to_canvas(zone_id, saved_mesh[i][0].get<double>(),
                                                   saved_mesh[i][1].get<double>());
    }
    cameras.clear();

    // ---- A new program opens each file and saves it back: every part came through it.
    bl::test::ArtNetCaptureNode node;
    for (const fs::path& file : {feeds_file, show_file}) {
        SCOPED_TRACE(file.filename().string());
        TempDir home;
        ProgramOnDisplay program(home.path());
        ASSERT_TRUE(program.start());
        ASSERT_TRUE(program.through_file_dialog("ctrl+o", "Open Project", file, "Project loaded: " + file.string(),
                                                "Failed to open project"));
        const fs::path back = home / ("back_" + file.filename().string());
        ASSERT_TRUE(program.through_file_dialog("ctrl+shift+s", "Save Project As", back,
                                                "Project saved as: " + back.string(), "Failed to save project as"));
        ASSERT_TRUE(wait_until([&] { return fs::exists(back); }));
        const Value made = bl::test::read_show_independently(file);
        const Value again = bl::test::read_show_independently(back);
        EXPECT_EQ(parts_of(again), parts_of(made));
        EXPECT_EQ(program.logs().find("Unsupported project file"), std::string::npos);

        if (file != show_file)
            continue;
        // A remote client moves the tracker onto each calibrated point: the aim stored there.
        const int port = made["remote"]["control_port"].get<int>();
        ASSERT_EQ(port, control.port());
        std::unique_ptr<bl::test::RemoteTestClient> client;
        ASSERT_TRUE(wait_until(
            [&] {
                client = std::make_unique<bl::test::RemoteTestClient>(port);
                return client->connected();
            },
            20s));
        client->send(bl::remote::make_select_tracker_message("Lead"));
        ASSERT_EQ(client->read_until("ack")["message"], "tracker:Lead");
        for (const Aim& a : aims) {
            SCOPED_TRACE("aim " + std::to_string(a.pan) + "/" + std::to_string(a.tilt));
            client->send(bl::remote::make_tracker_move_message(a.cx, a.cy));
            std::optional<std::pair<int, int>> seen;
            EXPECT_TRUE(wait_until([&] {
                const auto f = node.latest(ARTNET_UNIVERSE);
                if (f)
                    seen = std::pair((*f)[0] * 256 + (*f)[1], (*f)[2] * 256 + (*f)[3]);
                return seen && std::abs(seen->first - a.pan) <= 1 && std::abs(seen->second - a.tilt) <= 1;
            })) << "the wire shows "
                << (seen ? seen->first : -1) << "/" << (seen ? seen->second : -1);
        }
    }
}

}  // namespace
