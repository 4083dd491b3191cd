// A tracker cross dragged with the mouse on the real canvas QML moves its fixture on the wire: the
// bridge's moves reach the page's tracker drive through the canvas model, the drive hands the real
// DMX engine the pan and tilt, and an Art-Net output unicasts them to a capture node on 127.0.0.2
// inside the test's private network namespace.

#include "canvas_rig.h"

#include "core/calibration/delaunay.h"
#include "dmx/engine/dmx_engine.h"
#include "support/moving_head_engine.h"
#include "support/test_env.h"
#include "ui/home/home_page_engine.h"
#include "ui/home/drive/tracker_drive_state.h"

#include <array>
#include <optional>

namespace {

using bl::json::Value;
using bl::test::CanvasRig;
using bl::test::wait_until;

constexpr int ARTNET_UNIVERSE = 3;
constexpr int FIRST_SLOT = 36;  // patch channel 37

std::optional<std::array<int, 4>> pan_tilt_bytes(bl::test::ArtNetCaptureNode& node)
{
    const auto f = node.latest(ARTNET_UNIVERSE);
    if (!f)
        return std::nullopt;
    return std::array<int, 4>{(*f)[FIRST_SLOT], (*f)[FIRST_SLOT + 1], (*f)[FIRST_SLOT + 2], (*f)[FIRST_SLOT + 3]};
}

std::array<int, 4> bytes_of(int pan, int tilt) { return {pan >> 8, pan & 0xff, tilt >> 8, tilt & 0xff}; }

TEST(CanvasTrackerWire, ADraggedCrossOverACalibratedZoneMovesItsFixtureOnTheWire)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    bl::test::ArtNetCaptureNode node;
    bl::dmx::DmxEngine engine(nullptr, bl::test::moving_head_catalog);
    bl::test::patch_moving_head_on_loopback(engine, ARTNET_UNIVERSE);

    CanvasRig rig;
    bl::home::DmxHomePageEngine port(engine);
    rig.page.set_dmx_engine(&port);
    // Zone A's feed-local (x, y) aims at pan x and tilt y, normalised.
    const bl::calibration::Rows corners{{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}};
    auto& st = rig.page.drive().state();
    st.zone_transforms["A"]["7"] = bl::calibration::delaunay_fit(corners, corners);
    st.tracking["assignments"]["7"] = "T";
    st.fixture_ownership.set("7", bl::home::OWNERSHIP_TRACKED);
    rig.page.canvas().set_trackers({"T"});
    rig.page.canvas().set_trackers_live(true);
    rig.page.canvas().set_tracker_position("T", 0.25, 0.5);
    ASSERT_TRUE(rig.show());

    // Press on the cross and drag it across zone A in small steps, as a hand would.
    const QPoint start = CanvasRig::pixel(0.25, 0.5);
    const QPoint end = CanvasRig::pixel(0.35, 0.3);
    rig.press(start);
    ASSERT_EQ(rig.bridge->drag_tracker(), "T");
    for (int i = 1; i <= 10; ++i)
        rig.move(start + (end - start) * i / 10);
    rig.release(end);

    // Where the drive put the fixture is where the drop point lies in the feed.
    const auto [flx, fly] = rig.page.canvas().canvas_to_feed_local("A", 0.35, 0.3);
    const Value* pan = bl::home::find_control_attr(st.selected_fixture_controls(), "7", "pan");
    const Value* tilt = bl::home::find_control_attr(st.selected_fixture_controls(), "7", "tilt");
    ASSERT_TRUE(pan && tilt) << "the drag never reached the drive";
    const int p = (*pan)["value"].get<int>();
    const int t = (*tilt)["value"].get<int>();
    EXPECT_NEAR(p, flx * 65535, 2.0);
    EXPECT_NEAR(t, fly * 65535, 2.0);
    ASSERT_TRUE(wait_until([&] { return pan_tilt_bytes(node) == bytes_of(p, t); }))
        << "the dropped position never reached the wire";
    engine.close();
}

}  // namespace
