// The home canvas of the real main window in the automatic layout with two live 16:9 feeds from
// ffmpeg on the loopback and a tracked spot on each: hiding and showing the panels and resizing the
// window to its minimum and back change the canvas's size but hardly its shape, so the pictures stay
// where they are under the trackers, and the aims stay within a pixel of the letterboxed picture,
// also once Setup -> Patch -> Close has loaded the home page again and aimed the spots anew.

#include "workspace_rig.h"

#include "rig/stream_rig.h"
#include "support/free_port.h"
#include "ui/home/home_page.h"
#include "ui/shell/server_workspace_bridge.h"

#include <QQuickItem>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <tuple>

namespace {

using namespace workspace_test;
using namespace std::chrono_literals;
using bl::test::click;
using bl::test::find_item;

// Pan and tilt of each spot run linearly across its feed's picture, so that an aim tells the
// feed-local point the spot follows: 10000 + 40000 x and 10000 + 40000 y.
constexpr double PAN_TILT_BASE = 10000.0;
constexpr double PAN_TILT_SPAN = 40000.0;

Value spot_calibration(const std::string& fixture)
{
    const std::vector<std::pair<double, double>> mesh{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5, 0.5}};
    Value points = Value::array();
    Value data = Value::object();
    for (std::size_t i = 0; i < mesh.size(); ++i) {
        points.push_back(Value::array({mesh[i].first, mesh[i].second}));
        data[std::to_string(i)] = Value::array(
            {int(PAN_TILT_BASE + PAN_TILT_SPAN * mesh[i].first), int(PAN_TILT_BASE + PAN_TILT_SPAN * mesh[i].second)});
    }
    return Value{{"mesh_points", points},
                 {"calib_data", {{fixture, data}}},
                 {"completed_fixtures", Value::array({fixture})}};
}

Value listener_zone(const std::string& id, const std::string& name, int port, const std::string& fixture)
{
    return Value{{"id", id},
                 {"name", name},
                 {"canvas_rect", {{"x", 0.0}, {"y", 0.0}, {"w", 1.0}, {"h", 1.0}}},
                 {"canvas_z", 0},
                 {"crop", bl::sections::zero_crop()},
                 {"rotation_deg", 0.0},
                 {"video_feed",
                  {{"protocol", "srt"}, {"srt", {{"host", "127.0.0.1"}, {"port", port}, {"mode", "listener"}}}}},
                 {"calibration", spot_calibration(fixture)}};
}

// Two 16-bit heads, Spot 1 on the tracker Lead and Spot 2 on Back, each calibrated on its own feed.
Value two_feed_show(int port_a, int port_b)
{
    return Value{{"fixture_library", Value::array({Value::parse(R"({"fixture_type_id": "mh", "manufacturer": "Acme",
            "model": "Head", "modes": [{"name": "16bit", "channels": 5, "attributes": [
            {"attr": "pan", "coarse": 1, "fine": 2}, {"attr": "tilt", "coarse": 3, "fine": 4},
            {"attr": "intensity", "coarse": 5}]}]})")})},
                 {"patch", Value::parse(R"({"fixtures": [
            {"fixture_id": "1", "name": "Spot 1", "fixture_type_id": "mh", "mode_name": "16bit", "channels": 5,
             "patch_universe": 1, "patch_channel": 1},
            {"fixture_id": "2", "name": "Spot 2", "fixture_type_id": "mh", "mode_name": "16bit", "channels": 5,
             "patch_universe": 1, "patch_channel": 6}]})")},
                 {"tracking", {{"trackers", {"Lead", "Back"}}, {"assignments", {{"1", "Lead"}, {"2", "Back"}}}}},
                 {"home_canvas", {{"layout_mode", "auto"}}},
                 {"zones", Value::array({listener_zone("zone_0000000a", "Stage left", port_a, "1"),
                                         listener_zone("zone_0000000b", "Stage right", port_b, "2")})}};
}

std::unique_ptr<bl::test::ChildProgram> srt_camera(int port, const char* colour)
{
    return std::make_unique<bl::test::ChildProgram>(
        std::vector<std::string>{"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "quiet", "-re", "-f", "lavfi", "-i",
                                 std::string("color=c=") + colour + ":s=320x180:r=15", "-c:v", "mpeg2video", "-q:v",
                                 "2", "-g", "5", "-f", "mpegts",
                                 "srt://127.0.0.1:" + std::to_string(port) + "?mode=caller"});
}

struct Aim {
    int pan = 0;
    int tilt = 0;
    bool operator==(const Aim&) const = default;
};

struct Spot {
    const char* fixture;
    const char* tracker;
    std::string zone;
    std::pair<double, double> at;  // feed-local point of the tracker
};

class CanvasResizeOnLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        BL_REQUIRE_PRIVATE_NETWORK();
        if (QStandardPaths::findExecutable("ffmpeg", {"/usr/bin"}).isEmpty())
            GTEST_SKIP() << "needs ffmpeg";
    }
};

TEST_F(CanvasResizeOnLoopback, PanelsAndWindowSizeLeaveThePicturesAndAimsUnderTheTrackers)
{
    TempDir tmp;
    const int port_a = bl::test::free_udp_port();
    const int port_b = bl::test::free_udp_port();
    bl::test::write_show(tmp / "two.blm", two_feed_show(port_a, port_b));
    WorkspaceRig rig;
    QQuickWindow* w = rig.window;
    ASSERT_EQ(w->size(), QSize(1280, 800));
    ASSERT_TRUE(bl::test::expose(w));
    ASSERT_TRUE(rig.open(tmp / "two.blm"));
    bl::home::HomePage& page = *rig.workspace->home();
    bl::home::HomeCanvasModel& canvas = page.canvas();
    ASSERT_EQ(canvas.layout_mode(), "auto");

    // Both pictures live: each feed knows its 16:9 aspect.
    std::vector<std::unique_ptr<bl::test::ChildProgram>> cameras;
    const auto aspect_known = [&](const std::string& zone) {
        const auto* item = canvas.get_feed_item(zone);
        return item && item->source_aspect() && std::abs(*item->source_aspect() - 16.0 / 9.0) < 1e-6;
    };
    for (const auto& [zone_name, port, colour] :
         {std::tuple{"zone_0000000a", port_a, "0x2040c0"}, std::tuple{"zone_0000000b", port_b, "0xc04020"}}) {
        // A lambda cannot capture a structured binding in every compiler the project builds with.
        const std::string zone = zone_name;
        for (int attempt = 0; attempt < 5 && !aspect_known(zone); ++attempt) {
            bl::test::spin(1s);
            cameras.push_back(srt_camera(port, colour));
            wait_until([&] { return aspect_known(zone); }, 8s);
        }
    }
    ASSERT_TRUE(aspect_known("zone_0000000a") && aspect_known("zone_0000000b")) << "no pictures";

    QQuickItem* surface = find_item(w, "canvasSurface");
    ASSERT_NE(surface, nullptr);
    // The canvas has reported the surface's size, and the layout is done with it.
    const auto settled = [&] {
        const QSize drawn(int(std::lround(surface->width())), int(std::lround(surface->height())));
        const bool ok = wait_until([&] { return canvas.viewport_size() == drawn; });
        bl::test::spin(300ms);
        return ok;
    };
    ASSERT_TRUE(settled());

    const std::vector<std::string> zones{"zone_0000000a", "zone_0000000b"};
    std::map<std::string, QRectF> laid;
    for (const auto& z : zones)
        laid[z] = canvas.get_feed_item(z)->canvas_rect_frac();
    const bool side_by_side = std::abs(laid["zone_0000000a"].y() - laid["zone_0000000b"].y()) < 1e-9;
    std::cout << "laid out " << (side_by_side ? "side by side" : "one above the other") << " on "
              << canvas.viewport_size().width() << "x" << canvas.viewport_size().height() << "\n";

    // Each tracker on a point of its spot's picture near the canvas's middle, which the other
    // arrangement of the two pictures would place over another point of a picture; the spots follow.
    std::vector<Spot> spots{{"1", "Lead", "zone_0000000a", {0.6, 0.4}}, {"2", "Back", "zone_0000000b", {0.4, 0.6}}};
    std::map<std::string, std::pair<double, double>> tracker_at;
    for (const Spot& s : spots) {
        tracker_at[s.tracker] = canvas.feed_local_to_canvas(s.zone, s.at.first, s.at.second);
        ASSERT_TRUE(
            page.apply_remote_tracker_move(s.tracker, tracker_at[s.tracker].first, tracker_at[s.tracker].second));
    }
    const auto aim_of = [&](const Spot& s) {
        Value tracking = page.export_tracking_section();
        Value& attrs = tracking["fixture_controls"][s.fixture]["attrs"];
        const auto value = [&](const char* attr) {
            return attrs[attr].is_object() ? attrs[attr].value("value", -1) : -1;
        };
        return Aim{value("pan"), value("tilt")};
    };
    // The aims once they hold still (the drive may glide towards them).
    const auto still_aims = [&] {
        std::vector<Aim> last;
        for (int i = 0; i < 50; ++i) {
            std::vector<Aim> now;
            for (const Spot& s : spots)
                now.push_back(aim_of(s));
            if (now == last)
                return now;
            last = now;
            bl::test::spin(200ms);
        }
        return last;
    };
    const std::vector<Aim> aimed = still_aims();
    for (std::size_t i = 0; i < spots.size(); ++i) {
        SCOPED_TRACE(spots[i].fixture);
        // The calibration is linear over the picture: the aim is that of the tracker's point.
        EXPECT_NEAR(aimed[i].pan, PAN_TILT_BASE + PAN_TILT_SPAN * spots[i].at.first, 2.0);
        EXPECT_NEAR(aimed[i].tilt, PAN_TILT_BASE + PAN_TILT_SPAN * spots[i].at.second, 2.0);
    }

    int largest_pan = 0;
    int largest_tilt = 0;
    // Every feed where it was laid out; every spot aimed at its tracker's point of the picture as it
    // is letterboxed now, which moves by less than a pixel of the picture from where it was.
    const auto unchanged = [&](const std::string& when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(settled());
        for (const auto& z : zones)
            EXPECT_EQ(canvas.get_feed_item(z)->canvas_rect_frac(), laid[z]) << z;
        const std::vector<Aim> now = still_aims();
        const QSize vp = canvas.viewport_size();
        for (std::size_t i = 0; i < spots.size(); ++i) {
            const Spot& s = spots[i];
            SCOPED_TRACE(s.fixture);
            const auto [tx, ty] = tracker_at[s.tracker];
            const auto positions = canvas.get_tracker_positions();
            const auto* pos = positions.find(s.tracker);
            ASSERT_NE(pos, nullptr);
            EXPECT_EQ(*pos, tracker_at[s.tracker]) << "the tracker stays where it was put";
            EXPECT_EQ(canvas.feed_at_point(tx, ty), s.zone) << "the tracker is still over its picture";
            // A pixel of the letterboxed picture, in pan and tilt.
            const QRectF r = canvas.get_feed_item(s.zone)->canvas_rect_frac();
            const double pan_pixel =
                PAN_TILT_SPAN / std::min(r.width() * vp.width(), r.height() * vp.height() * 16 / 9);
            const double tilt_pixel =
                PAN_TILT_SPAN / std::min(r.height() * vp.height(), r.width() * vp.width() * 9 / 16);
            const int dpan = std::abs(now[i].pan - aimed[i].pan);
            const int dtilt = std::abs(now[i].tilt - aimed[i].tilt);
            EXPECT_LE(dpan, pan_pixel + 1) << "pan " << now[i].pan << ", was " << aimed[i].pan;
            EXPECT_LE(dtilt, tilt_pixel + 1) << "tilt " << now[i].tilt << ", was " << aimed[i].tilt;
            std::cout << when << ": canvas " << vp.width() << "x" << vp.height() << ", spot " << s.fixture << " off by "
                      << dpan << "/" << dtilt << " (a pixel: " << pan_pixel << "/" << tilt_pixel << ")\n";
            largest_pan = std::max(largest_pan, dpan);
            largest_tilt = std::max(largest_tilt, dtilt);
        }
    };
    // Setup -> Patch -> Close: the patch page saved as it is, the home page loaded again.
    const auto patch_close = [&](const std::string& when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(click(w, "view_setup"));
        ASSERT_TRUE(rig.settled("setupPage_network", "setupPage_patch"));
        ASSERT_TRUE(rig.at_rest("setupPage_patch"));
        ASSERT_TRUE(click(w, "setupPage_patch"));
        ASSERT_TRUE(wait_until([&] { return rig.workspace->workspace_bridge()->currentSetupPage() == "patch"; }));
        ASSERT_TRUE(rig.at_rest("setupClose"));
        ASSERT_TRUE(click(w, "setupClose"));
        ASSERT_TRUE(wait_until([&] { return rig.workspace->workspace_bridge()->currentView() == "home"; }));
        unchanged(when + ", after Setup -> Patch -> Close");
    };
    const auto toggle_panels = [&](const char* label) {
        QQuickItem* toggle = find_item(w, "panelsToggle");
        ASSERT_NE(toggle, nullptr);
        ASSERT_EQ(toggle->property("text").toString(), label);
        ASSERT_TRUE(rig.at_rest("panelsToggle"));
        const QSize before = canvas.viewport_size();
        ASSERT_TRUE(click(w, "panelsToggle"));
        ASSERT_TRUE(wait_until([&] { return canvas.viewport_size() != before; })) << "the canvas kept its size";
    };
    const auto resize = [&](QSize size) {
        const QSize before = canvas.viewport_size();
        w->resize(size);
        ASSERT_TRUE(wait_until([&] { return w->size() == size && canvas.viewport_size() != before; }));
    };

    patch_close("at the start");
    toggle_panels("Hide panels");
    unchanged("panels hidden");
    patch_close("panels hidden");
    toggle_panels("Show panels");
    unchanged("panels shown again");
    resize({960, 600});
    unchanged("at 960x600");
    patch_close("at 960x600");
    resize({1280, 800});
    unchanged("back at 1280x800");
    patch_close("back at 1280x800");

    std::cout << "largest aim difference: pan " << largest_pan << ", tilt " << largest_tilt << " (of 65535)\n";
}

}  // namespace
