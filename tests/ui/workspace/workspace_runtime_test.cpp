// The workspace's running side with the real parts: show mode and release on the wire, the
// tracking section stored off the tracker-move road, the network page's save, the masks window,
// the settings view's close, DMX errors, and the remote runtime on loopback.

#include "workspace_rig.h"

#include "dmx/engine/dmx_engine.h"
#include "dmx/engine_test_support.h"
#include "ui/home/home_page.h"
#include "ui/shell/app_state_bridge.h"
#include "ui/shell/server_workspace_bridge.h"
#include "ui/shell/settings_page_ports.h"
#include "ui/settings/shell_host.h"
#include "ui/masks/intensity_masks_bridge.h"
#include "ui/masks/intensity_masks_host.h"
#include "ui/masks/intensity_masks_model.h"
#include "ui/workspace/workspace_basic_parts.h"
#include "support/artnet_capture.h"
#include "support/test_env.h"

#include "ui/workspace/workspace_remote_parts.h"
#include "ui/settings/remote_rules.h"
#include "support/free_port.h"
#include "remote/remote_test_client.h"

#include <QQuickItem>

#include <filesystem>

namespace {

using namespace workspace_test;

Value dimmer_type()
{
    return bl::json::parse(R"({"fixture_type_id": "dimmer", "manufacturer": "Acme", "model": "Dimmer",
        "modes": [{"name": "Basic", "channels": 1, "attributes": [{"attr": "intensity", "coarse": 1}]}]})");
}

// One dimmer at 1.001 on 200, sent as Art-Net universe 9 to 127.0.0.2 from 127.0.0.1.
Value wire_show()
{
    Value net{{"bind_ip", "127.0.0.1"}, {"nic_name", "lo"}};
    net["universes"] = Value::array({bl::dmx::test::row("Main", "out", "artnet", 1, 9)});
    Value tracking = bl::sections::default_tracking_section();
    tracking["fixture_controls"]["F1"]["attrs"]["intensity"] = {{"value", 200}, {"invert", false}};
    return Value{{"network", net},
                 {"patch", bl::json::parse(R"({"fixtures": [{"fixture_id": "F1", "name": "F1", "fixture_type_id":
                     "dimmer", "mode_name": "Basic", "channels": 1, "patch_universe": 1, "patch_channel": 1}]})")},
                 {"tracking", tracking},
                 {"fixture_library", Value::array({dimmer_type()})}};
}

void open_show(WorkspaceRig& rig, const fs::path& file)
{
    ASSERT_TRUE(rig.open(file));
    ASSERT_EQ(rig.workspace->project().file_path(), file);
}

TEST(WorkspaceShowModeOnLoopback, ShowModeOnAndOffChangesWhatGoesOnTheWire)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    TempDir tmp;
    bl::test::write_show(tmp / "wire.blm", wire_show());
    bl::test::ArtNetCaptureNode node;
    WorkspaceRig rig;
    ASSERT_TRUE(bl::test::expose(rig.window));
    open_show(rig, tmp / "wire.blm");
    EXPECT_TRUE(rig.workspace->runtime_bridge()->dmxOutEnabled());

    const auto slot1 = [&] {
        const auto f = node.latest(9);
        return f ? int((*f)[0]) : -1;
    };
    ASSERT_TRUE(wait_until([&] { return slot1() == 200; })) << "show mode off sends every control in full";

    ASSERT_TRUE(bl::test::click(rig.window, "showModeSwitch"));
    EXPECT_TRUE(rig.workspace->runtime_bridge()->showModeEnabled());
    EXPECT_EQ(rig.workspace->shell_host()->app_state_bridge()->showMode(), "standalone");
    node.forget();
    ASSERT_TRUE(wait_until([&] { return slot1() == 0; })) << "an idle fixture stays dark in show mode";
    EXPECT_TRUE(rig.workspace->project().dirty());
    EXPECT_EQ(rig.workspace->project().get_section("show_mode")->at("enabled"), true);

    ASSERT_TRUE(bl::test::click(rig.window, "releaseSwitch"));
    EXPECT_TRUE(rig.workspace->runtime_bridge()->releaseEnabled());
    ASSERT_TRUE(bl::test::click(rig.window, "showModeSwitch"));
    EXPECT_FALSE(rig.workspace->runtime_bridge()->showModeEnabled());
    EXPECT_FALSE(rig.workspace->runtime_bridge()->releaseEnabled()) << "show mode off ends the release";
    EXPECT_EQ(rig.workspace->shell_host()->app_state_bridge()->showMode(), "");
    node.forget();
    ASSERT_TRUE(wait_until([&] { return slot1() == 200; }));
    EXPECT_TRUE(rig.alerts.empty()) << rig.alerts.front().title;
}

TEST(WorkspaceRuntime, ShowModeAndReleaseAreRefusedWithoutWhatTheyNeed)
{
    WorkspaceRig rig;
    ASSERT_TRUE(bl::test::expose(rig.window));
    ASSERT_TRUE(bl::test::click(rig.window, "releaseSwitch"));
    ASSERT_TRUE(rig.answer("alertDialog", "alertOkButton"));
    ASSERT_NE(rig.alert("Show Mode not active"), nullptr);
    EXPECT_EQ(rig.alert("Show Mode not active")->body, "Enable Show Mode first before using Panic Release.");

    ASSERT_TRUE(bl::test::click(rig.window, "showModeSwitch"));
    ASSERT_NE(rig.alert("DMX not configured"), nullptr);
    EXPECT_EQ(rig.alert("DMX not configured")->body,
              "Configure at least one output universe in DMX Config before enabling Show Mode.");
    EXPECT_FALSE(rig.workspace->runtime_bridge()->showModeEnabled());
    EXPECT_FALSE(rig.workspace->project().dirty());

    // Engine errors: trimmed, each one shown; blank ones are no error.
    rig.alerts.clear();
    emit rig.workspace->dmx_engine()->send_error("  Universe 70000 out of range  ");
    emit rig.workspace->dmx_engine()->send_error("   ");
    emit rig.workspace->dmx_engine()->send_error("  Universe 70000 out of range  ");
    ASSERT_EQ(rig.alerts.size(), 2u);
    EXPECT_EQ(rig.alerts[0].title, "DMX Error");
    EXPECT_EQ(rig.alerts[0].body, "Universe 70000 out of range");
    EXPECT_EQ(rig.alerts[0].severity, "danger");
}

// A tracker move is handled in a few microseconds; storing a big show's tracking section takes
// milliseconds, so it waits for the moves to pause, and is stored in its file form.
TEST(WorkspaceRuntime, TrackingIsStoredInItsFileFormOnceTheMovesPause)
{
    WorkspaceRig rig;
    bl::home::HomePage* home = rig.workspace->home();
    EXPECT_FALSE(rig.workspace->project().dirty());

    Value& live = home->tracking();
    live["trackers"] = Value::array({"T1"});
    live["mask_attenuation"] = Value{{"F1", 0.5}};
    emit home->tracking_changed(live);
    EXPECT_FALSE(rig.workspace->project().dirty()) << "not stored on the move itself";
    ASSERT_TRUE(wait_until([&] { return rig.workspace->project().dirty(); }));
    EXPECT_EQ(rig.window->title(), "Brightloom *");
    const Value stored = *rig.workspace->project().get_section("tracking");
    EXPECT_EQ(stored, home->export_tracking_section());
    EXPECT_EQ(stored["mask_attenuation"], (Value{{"F1", 0.5}}));
    EXPECT_EQ(stored["trackers"], Value::array({"T1"}));

    // A change still waiting is an unsaved change for the question all the same.
    TempDir tmp;
    ASSERT_TRUE(rig.save_as(tmp / "t.blm"));
    live["trackers"].push_back("T2");
    emit home->tracking_changed(live);
    EXPECT_FALSE(rig.workspace->fileNew()) << "the pending move must be asked about";
    ASSERT_TRUE(rig.answer("choiceDialog", "choiceCancelButton"));
}

TEST(WorkspaceRuntime, NetworkSaveKeepsShowModeOnAndSplitsTheSection)
{
    TempDir tmp;
    bl::test::write_show(tmp / "wire.blm", wire_show());
    WorkspaceRig rig(false);
    open_show(rig, tmp / "wire.blm");
    rig.workspace->runtime_bridge()->toggleShowMode();
    ASSERT_TRUE(rig.workspace->runtime_bridge()->showModeEnabled());

    Value page = *rig.workspace->project().get_section("network");
    page["show_mode"] = Value{{"mode", "merge"}, {"allowed_attrs", Value::array({"pan", "tilt"})}};
    emit rig.workspace->shell_host()->networkSaved(page);
    EXPECT_TRUE(rig.workspace->runtime_bridge()->showModeEnabled());
    EXPECT_EQ(*rig.workspace->project().get_section("show_mode"),
              Value::parse(R"({"enabled": true, "mode": "merge", "allowed_attrs": ["pan", "tilt"]})"));
    EXPECT_FALSE(rig.workspace->project().get_section("network")->contains("show_mode"));
    EXPECT_EQ(rig.workspace->shell_host()->app_state_bridge()->showMode(), "merge");
}

TEST(WorkspaceRuntime, MasksWindowOkStoresAndCancelPutsTheCanvasBack)
{
    WorkspaceRig rig;
    auto* host = static_cast<bl::QmlIntensityMasksHost*>(rig.workspace->masks_host());
    QQuickWindow* window = host->window_host()->window();
    // What the canvas is told to draw, as its overlay receives it.
    std::vector<std::size_t> drawn;
    rig.workspace->home()->canvas_surface()->set_runtime_sink([&](const std::string& kind, const Value& args) {
        if (kind == "set_intensity_masks")
            drawn.push_back(args.at(0).size());
    });

    // Opened from the main window's menu.
    ASSERT_TRUE(bl::test::expose(rig.window));
    ASSERT_TRUE(bl::test::click(rig.window, "menuButton"));
    ASSERT_TRUE(rig.at_rest("menuIntensityMasks"));
    ASSERT_TRUE(bl::test::click(rig.window, "menuIntensityMasks"));
    ASSERT_TRUE(wait_until([&] { return host->window_host()->isVisible(); }));
    ASSERT_TRUE(bl::test::expose(window));
    ASSERT_TRUE(bl::test::click(window, "masksAddButton"));
    host->bridge()->renameMask(0, "kept");
    ASSERT_TRUE(bl::test::click(window, "masksOkButton"));
    ASSERT_TRUE(wait_until([&] { return !host->window_host()->isVisible(); }));
    ASSERT_EQ(rig.workspace->project().get_section("intensity_masks")->at("masks").size(), 1u);
    EXPECT_EQ(rig.workspace->project().get_section("intensity_masks")->at("masks")[0]["name"], "kept");
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back(), 1u);
    EXPECT_TRUE(rig.workspace->project().dirty());

    rig.workspace->openIntensityMasks();
    ASSERT_TRUE(bl::test::expose(window));
    EXPECT_EQ(host->bridge()->model()->rowCount(), 1) << "opened again from the project's masks";
    ASSERT_TRUE(bl::test::click_row(window, "maskList", 0));
    ASSERT_TRUE(wait_until([&] { return host->bridge()->selectedIndex() == 0; }));
    ASSERT_TRUE(bl::test::click(window, "masksRemoveButton"));  // the window shows its edits on the canvas
    EXPECT_EQ(drawn.back(), 0u);
    ASSERT_TRUE(bl::test::click(window, "masksCancelButton"));
    ASSERT_TRUE(wait_until([&] { return !host->window_host()->isVisible(); }));
    EXPECT_EQ(drawn.back(), 1u) << "the canvas shows the project's masks again";
    EXPECT_EQ(rig.workspace->project().get_section("intensity_masks")->at("masks").size(), 1u);
}

TEST(WorkspaceRuntime, ClosingSettingsNamesAFeedThatWouldBeLost)
{
    bl::WorkspaceParts parts;
    parts.make_video_feed_host = [](QObject* parent) {
        auto* feeds = new bl::test::TestFeedHost(parent);
        feeds->refusal = "Enter a stream address.";
        return feeds;
    };
    WorkspaceRig rig(true, std::move(parts));
    ASSERT_TRUE(bl::test::expose(rig.window));

    // Not visited: nothing to lose, nothing asked.
    rig.workspace->openPatch();
    rig.workspace->requestSettingsClose();
    EXPECT_EQ(rig.workspace->workspace_bridge()->currentView(), "home");

    rig.workspace->openVideoFeed();
    ASSERT_TRUE(bl::test::click(rig.window, "setupClose"));
    ASSERT_TRUE(wait_until([&] { return rig.popup_visible("confirmDialog"); }));
    QObject* dialog = rig.popup("confirmDialog");
    EXPECT_EQ(dialog->property("title").toString(), "Unresolved Conflicts");
    EXPECT_EQ(dialog->property("body").toString(),
              "Video feeds has conflicts that were not saved.\n\nDiscard changes and close anyway, or stay to "
              "resolve them.");
    ASSERT_TRUE(rig.answer("confirmDialog", "confirmCancelButton"));
    EXPECT_EQ(rig.workspace->workspace_bridge()->currentView(), "setup");

    ASSERT_TRUE(bl::test::click(rig.window, "setupClose"));
    ASSERT_TRUE(rig.answer("confirmDialog", "confirmAcceptButton"));
    EXPECT_EQ(rig.workspace->workspace_bridge()->currentView(), "home");
}

// A remote server with clients: what the relay hands it is kept, so the workspace's relay tick is seen
// on its own (the encoder and datagrams are tested with the real server in the remote tests).
class ServerWithClients final : public bl::RemoteTrackerServerPort {
public:
    using RemoteTrackerServerPort::RemoteTrackerServerPort;
    void set_security(std::int64_t, const std::string&) override {}
    void set_video_stream_params(int, int max_width) override { width = max_width; }
    bool start(const std::string&, int) override { return running = true; }
    void stop() override { running = false; }
    bool is_running() const override { return running; }
    Value diagnostics() const override { return Value{{"client_count", clients}}; }
    void set_runtime_state(const bl::RemoteRuntimeState& s) override
    {
        state = s;
        ++pushes;
    }
    void broadcast_video_frame(const QImage& image, const std::string&) override { frames.push_back(image); }

    bool running = false;
    int clients = 0;
    int width = 0;
    int pushes = 0;
    bl::RemoteRuntimeState state;
    std::vector<QImage> frames;
};

TEST(WorkspaceRemote, TheServerIsStartedOnTheChosenInterface)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    WorkspaceRig rig(false);
    const int port = bl::test::free_tcp_port();
    Value cfg = bl::test::loopback_remote_section(port);
    cfg["video_preset"] = "low";
    emit rig.workspace->shell_host()->remoteSaved(cfg);

    auto* server = rig.workspace->remote_server();
    ASSERT_TRUE(server->is_running());
    EXPECT_EQ(server->diagnostics()["bind_host"], "127.0.0.1") << "not on every interface";
    EXPECT_EQ(server->diagnostics()["control_port"], port);
    EXPECT_EQ(server->diagnostics()["video_max_width"], 640);
    EXPECT_TRUE(rig.workspace->remote_stream_timer().isActive());
    EXPECT_EQ(rig.workspace->remote_stream_timer().interval(), 33);
    auto* discovery = dynamic_cast<bl::LanDiscoveryPart*>(rig.workspace->remote_discovery());
    ASSERT_NE(discovery, nullptr);
    EXPECT_TRUE(discovery->broadcaster().running());
    EXPECT_EQ(discovery->broadcaster().broadcast_addr(), "127.255.255.255");
    EXPECT_EQ(discovery->broadcaster().advert().host, "127.0.0.1");
    EXPECT_EQ(discovery->broadcaster().advert().control_port, port);
    EXPECT_TRUE(rig.workspace->project().dirty());

    // A preview changes the picture and the pace, not the server or the advert.
    emit rig.workspace->shell_host()->remoteVideoPresetPreview(" Extreme ");
    EXPECT_EQ(rig.workspace->remote_stream_timer().interval(), 67);
    EXPECT_EQ(server->diagnostics()["video_quality"], 92);
    EXPECT_EQ(rig.workspace->remote_discovery(), discovery);
    EXPECT_EQ(rig.workspace->project().get_section("remote")->at("video_preset"), "low");

    // Off again: nothing runs.
    cfg["enabled"] = false;
    emit rig.workspace->shell_host()->remoteSaved(cfg);
    EXPECT_FALSE(server->is_running());
    EXPECT_EQ(rig.workspace->remote_discovery(), nullptr);
    EXPECT_FALSE(rig.workspace->remote_stream_timer().isActive());
}

TEST(WorkspaceRemote, ConnectedClientsGetTheCanvasPictureAtThePresetWidth)
{
    ServerWithClients* server = nullptr;
    bl::WorkspaceParts parts;
    parts.make_remote_server = [&](auto, QObject* parent) {
        auto s = std::make_unique<ServerWithClients>(parent);
        server = s.get();
        return s;
    };
    WorkspaceRig rig(true, std::move(parts));
    ASSERT_TRUE(bl::test::expose(rig.window));
    Value cfg = bl::default_remote_section();
    cfg["enabled"] = true;
    cfg["video_preset"] = "low";
    emit rig.workspace->shell_host()->remoteSaved(cfg);
    ASSERT_TRUE(server->running);

    bl::test::spin(std::chrono::milliseconds(150));
    EXPECT_TRUE(server->frames.empty()) << "no client, no picture";
    server->clients = 1;
    ASSERT_TRUE(wait_until([&] { return server->frames.size() >= 2; }));
    QQuickItem* canvas = bl::test::find_item(rig.window, "canvasSurface");
    ASSERT_NE(canvas, nullptr);
    const auto expected = bl::remote_rules::relay_picture_size(canvas->width(), canvas->height(), 640);
    EXPECT_EQ(server->frames.back().size(), QSize(expected.first, expected.second));
    EXPECT_EQ(server->frames.back().pixel(1, 1), qRgb(9, 13, 20)) << "a canvas without video is the backdrop";
}

// A remote client on loopback moves a tracker of the open show: the move reaches the home canvas.
TEST(WorkspaceRemote, AClientsMoveReachesTheCanvas)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    TempDir tmp;
    const int port = bl::test::free_tcp_port();
    Value remote{{"enabled", true}, {"control_port", port}, {"bind_ip", "127.0.0.1"}};
    bl::test::write_show(tmp / "remote.blm",
                         Value{{"remote", remote}, {"tracking", Value{{"trackers", Value::array({"Lead"})}}}});
    WorkspaceRig rig(false);
    open_show(rig, tmp / "remote.blm");
    ASSERT_TRUE(rig.workspace->remote_server()->is_running());

    bl::test::RemoteTestClient client(port);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.read_until("tracker_list")["trackers"], Value::array({"Lead"}));
    client.send(bl::remote::make_select_tracker_message("Lead"));
    EXPECT_EQ(client.read_until("ack")["message"], "tracker:Lead");
    client.send(bl::remote::make_tracker_move_message(0.25, 0.75));
    EXPECT_TRUE(bl::test::wait_until([&] {
        const auto positions = rig.workspace->home()->canvas_surface()->get_tracker_positions();
        const auto* at = positions.find("Lead");
        return at && *at == std::pair(0.25, 0.75);
    }));
}

// A moving head on a calibrated stage, followed by the tracker "Lead": every move of it changes the
// drive's output, and with it the state the remote clients are sent.
Value tracked_show(int port)
{
    const Value cal = Value::parse(R"({"mesh_points": [[0, 0], [1, 0], [0, 1], [1, 1]],
        "calib_data": {"A": {"0": [10000, 10000], "1": [50000, 10000], "2": [10000, 50000], "3": [50000, 50000]}},
        "completed_fixtures": ["A"]})");
    return Value{{"remote", {{"enabled", true}, {"control_port", port}, {"bind_ip", "127.0.0.1"}}},
                 {"fixture_library", Value::array({Value::parse(R"({"fixture_type_id": "mh", "manufacturer": "Acme",
            "model": "Head", "modes": [{"name": "16bit", "channels": 5, "attributes": [
            {"attr": "pan", "coarse": 1, "fine": 2}, {"attr": "tilt", "coarse": 3, "fine": 4},
            {"attr": "intensity", "coarse": 5}]}]})")})},
                 {"patch", Value::parse(R"({"fixtures": [{"fixture_id": "A", "name": "A", "fixture_type_id": "mh",
            "mode_name": "16bit", "channels": 5, "patch_universe": 1, "patch_channel": 1}]})")},
                 {"tracking", {{"trackers", {"Lead"}}, {"assignments", {{"A", "Lead"}}}, {"calibration", cal}}},
                 {"zones", Value::array({Value{{"id", "stage"},
                                               {"name", "Stage"},
                                               {"canvas_rect", {{"x", 0.0}, {"y", 0.0}, {"w", 1.0}, {"h", 1.0}}},
                                               {"canvas_z", 0},
                                               {"calibration", cal}}})}};
}

// The 50 moves of a drag, left to right across the stage.
std::pair<double, double> drag_step(int i) { return {0.2 + 0.6 * i / 49.0, 0.5}; }

// Moves at pointer rate arrive many to one turn of the event loop: the state for the clients is
// built and sent once for the turn, after its last move, never once per move.
TEST(WorkspaceRemote, ABurstOfMovesIsOneStatePushWithTheLastPosition)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    ServerWithClients* server = nullptr;
    bl::WorkspaceParts parts;
    parts.make_remote_server = [&](auto, QObject* parent) {
        auto s = std::make_unique<ServerWithClients>(parent);
        server = s.get();
        return s;
    };
    TempDir tmp;
    bl::test::write_show(tmp / "tracked.blm", tracked_show(bl::test::free_tcp_port()));
    WorkspaceRig rig(false, std::move(parts));
    open_show(rig, tmp / "tracked.blm");
    ASSERT_TRUE(server->running);
    bl::test::spin(std::chrono::milliseconds(50));
    server->pushes = 0;

    for (int i = 0; i < 50; ++i) {
        const auto [x, y] = drag_step(i);
        ASSERT_TRUE(rig.workspace->home()->apply_remote_tracker_move("Lead", x, y));
    }
    EXPECT_EQ(server->pushes, 0) << "pushed on the move itself";
    ASSERT_TRUE(wait_until([&] { return server->pushes > 0; }));
    bl::test::spin(std::chrono::milliseconds(50));
    EXPECT_LE(server->pushes, 2) << "a state per move, not one per turn";
    const auto* lead = server->state.tracker_positions.find("Lead");
    ASSERT_NE(lead, nullptr);
    EXPECT_EQ(*lead, drag_step(49));
}

// A client's burst of 50 moves through the real server: what the clients see last is where the
// drag ended.
TEST(WorkspaceRemote, ABurstOfClientMovesEndsWithTheLastPositionDelivered)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    TempDir tmp;
    const int port = bl::test::free_tcp_port();
    bl::test::write_show(tmp / "tracked.blm", tracked_show(port));
    WorkspaceRig rig(false);
    open_show(rig, tmp / "tracked.blm");
    ASSERT_TRUE(rig.workspace->remote_server()->is_running());

    bl::test::RemoteTestClient operator_client(port), watcher(port);
    ASSERT_TRUE(operator_client.connected() && watcher.connected());
    operator_client.send(bl::remote::make_select_tracker_message("Lead"));
    ASSERT_EQ(operator_client.read_until("ack")["message"], "tracker:Lead");
    std::string burst;
    for (int i = 0; i < 50; ++i) {
        const auto [x, y] = drag_step(i);
        burst += bl::remote::encode_line(bl::remote::make_tracker_move_message(x, y));
    }
    ASSERT_TRUE(operator_client.send_raw(burst));

    Value last_state;
    const auto read_states = [&] {
        // A short wait per line: the main thread must get back to its event loop.
        const auto soon = std::chrono::milliseconds(5);
        for (Value m = watcher.read(soon); !m.is_null(); m = watcher.read(soon))
            if (m.value("type", "") == "server_state")
                last_state = m;
    };
    const auto shows_the_end = [&] {
        const Value& p = last_state.is_object() ? last_state["tracker_positions"] : Value();
        return p.is_object() && p.contains("Lead") && std::abs(p["Lead"][0].get<double>() - drag_step(49).first) < 1e-9;
    };
    EXPECT_TRUE(wait_until([&] {
        read_states();
        return shows_the_end();
    })) << last_state.dump();
    bl::test::spin(std::chrono::milliseconds(100));
    read_states();
    EXPECT_TRUE(shows_the_end()) << "a later state went back: " << last_state.dump();
}

// The settings view's remote page is the real page on the real bridge, live on the running server.
TEST(WorkspaceRemote, TheRemotePageShowsTheRunningServer)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    WorkspaceRig rig;
    ASSERT_TRUE(bl::test::expose(rig.window));
    const int port = bl::test::free_tcp_port();
    Value cfg = bl::test::loopback_remote_section(port);
    emit rig.workspace->shell_host()->remoteSaved(cfg);
    rig.workspace->openRemoteSettings();
    QQuickItem* status = nullptr;
    ASSERT_TRUE(
        bl::test::wait_until([&] { return (status = bl::test::find_item(rig.window, "remoteStatus")) != nullptr; }));
    EXPECT_TRUE(bl::test::wait_until([&] {
        return status->property("text").toString() ==
               QStringLiteral("Status: listening as 'Brightloom Server' on 127.0.0.1:%1").arg(port);
    })) << status->property("text").toString().toStdString();
    QQuickItem* password = bl::test::find_item(rig.window, "remotePassword");
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->property("echoMode").toInt(), 2) << "masked";
}

// A hand-edited show whose client limit is no number still brings the server up.
TEST(WorkspaceRemote, OpenedShowWithALooseClientLimitStillServes)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    TempDir tmp;
    const int port = bl::test::free_tcp_port();
    Value remote{
        {"enabled", true}, {"max_clients", "lots"}, {"control_port", std::to_string(port)}, {"bind_ip", "127.0.0.1"}};
    bl::test::write_show(tmp / "remote.blm", Value{{"remote", remote}});
    WorkspaceRig rig(false);
    open_show(rig, tmp / "remote.blm");
    auto* server = rig.workspace->remote_server();
    ASSERT_TRUE(server->is_running());
    EXPECT_EQ(server->diagnostics()["control_port"], port);
    EXPECT_EQ(server->diagnostics()["max_clients"], 4);
    EXPECT_NE(rig.workspace->remote_discovery(), nullptr);

    // New turns it all off again.
    ASSERT_TRUE(rig.workspace->fileNew());
    EXPECT_FALSE(server->is_running());
    EXPECT_EQ(rig.workspace->remote_discovery(), nullptr);
    EXPECT_FALSE(rig.workspace->remote_stream_timer().isActive());
}

}  // namespace
