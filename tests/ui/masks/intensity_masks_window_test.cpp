// The masks window through its real QML, offscreen: a mask added, sized, turned and feathered in
// the window and moved on the real canvas QML shows the same on the canvas, and once accepted it
// dims fixture 7 on the wire exactly where it is drawn on the 16:9 canvas. Every way the window
// goes away takes the canvas out of mask editing.

#include "masks_rig.h"

#include "support/moving_head_engine.h"
#include "support/test_env.h"
#include "ui/home/home_page_engine.h"
#include "ui/panels/tracking_settings_bridge.h"
#include "ui/panels/tracking_settings_host.h"

#include <QSignalSpy>

#include <cmath>
#include <functional>
#include <numbers>

namespace {

using bl::json::Value;
using bl::test::MasksRig;
using bl::test::wait_until;

constexpr int ARTNET_UNIVERSE = 4;
constexpr int INTENSITY_SLOT = bl::test::MOVING_HEAD_FIRST_SLOT + 4;

TEST(IntensityMasksWindow, EveryWayTheWindowGoesLeavesMaskEditingAndReportsOnce)
{
    struct Case {
        const char* how;
        std::function<void(MasksRig&)> close;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"OK", [](MasksRig& r) { ASSERT_TRUE(bl::test::click(r.window, "masksOkButton")); }, true},
        {"Cancel", [](MasksRig& r) { ASSERT_TRUE(bl::test::click(r.window, "masksCancelButton")); }, false},
        {"Esc", [](MasksRig& r) { QTest::keyClick(r.window, Qt::Key_Escape); }, false},
        {"its close control", [](MasksRig& r) { r.window->close(); }, false},
        // Hidden without the close step (code, the window system): the canvas must not stay in
        // mask editing with no window to end it.
        {"hidden from outside", [](MasksRig& r) { r.window->hide(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        MasksRig rig;
        QSignalSpy accepted(&rig.host, &bl::IntensityMasksHostPort::accepted);
        QSignalSpy rejected(&rig.host, &bl::IntensityMasksHostPort::rejected);
        ASSERT_TRUE(rig.open());
        EXPECT_TRUE(rig.canvas->maskEditActive());
        c.close(rig);
        ASSERT_TRUE(wait_until([&] { return !rig.host.window_host()->isVisible(); }));
        EXPECT_FALSE(rig.canvas->maskEditActive());
        EXPECT_EQ(accepted.size(), c.accepted ? 1 : 0);
        EXPECT_EQ(rejected.size(), c.accepted ? 0 : 1);

        // Shown again: editing again, as often as it opens.
        ASSERT_TRUE(rig.open());
        EXPECT_TRUE(rig.canvas->maskEditActive());
    }
}

TEST(IntensityMasksWindow, ReloadingWhileShownReplacesTheRowsAndKeepsEditing)
{
    MasksRig rig;
    bl::intensity_masks::IntensityMask kept;
    kept.name = "Downstage";
    ASSERT_TRUE(rig.open({kept}));
    EXPECT_EQ(rig.bridge->nameForIndex(0), "Downstage");
    QQuickItem* title = bl::test::find_item(rig.window, "maskEditorTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString(), "No mask selected");
    rig.bridge->selectMask(0);
    EXPECT_EQ(title->property("text").toString(), "Downstage");

    rig.host.set_masks({kept, {}});
    EXPECT_EQ(rig.bridge->model()->rowCount(), 2);
    EXPECT_EQ(rig.bridge->selectedIndex(), -1);
    EXPECT_EQ(rig.canvas->mask_records().size(), 2u);
    EXPECT_TRUE(rig.host.window_host()->isVisible());
    EXPECT_TRUE(rig.canvas->maskEditActive());
}

TEST(IntensityMasksWindowOnLoopback, AMaskDrawnInTheWindowDimsItsFixtureWhereTheCanvasShowsIt)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    bl::test::ArtNetCaptureNode node;
    bl::dmx::DmxEngine engine(nullptr, bl::test::moving_head_catalog);
    bl::test::patch_moving_head_on_loopback(engine, ARTNET_UNIVERSE);

    MasksRig rig;
    bl::home::DmxHomePageEngine port(engine);
    rig.page.set_dmx_engine(&port);
    ASSERT_TRUE(rig.page.tracking_settings->get_mask_enabled("7"));
    // Full intensity, as a mapped fader at the top sets it.
    ASSERT_TRUE(rig.page.apply_external_mapping_target(
        Value{{"type", "fixture_attr"}, {"fixture_id", "7"}, {"attr", "intensity"}}, 127, false));
    ASSERT_TRUE(rig.show_canvas());

    // Draw it in the window: add, size, turn and feather.
    ASSERT_TRUE(rig.open());
    ASSERT_TRUE(bl::test::click(rig.window, "masksAddButton"));
    ASSERT_EQ(rig.bridge->selectedIndex(), 0);
    ASSERT_TRUE(rig.type_into("maskWidthField", "30"));
    ASSERT_TRUE(rig.type_into("maskHeightField", "20"));
    ASSERT_TRUE(rig.type_into("maskRotationField", "30"));
    ASSERT_TRUE(rig.type_into("maskFeatherField", "50"));
    ASSERT_TRUE(wait_until([&] { return std::abs(rig.bridge->featherForIndex(0) - 0.5) < 1e-9; }));
    EXPECT_NEAR(rig.bridge->widthForIndex(0), 0.3, 1e-9);
    EXPECT_NEAR(rig.bridge->heightForIndex(0), 0.2, 1e-9);
    EXPECT_NEAR(rig.bridge->rotationForIndex(0), 30.0, 1e-9);

    // Move it on the canvas: grab its body and drop it 0.1 to the left and 0.1 lower.
    const QPoint grab = MasksRig::canvas_pixel(0.52, 0.5);
    const QPoint drop = MasksRig::canvas_pixel(0.42, 0.6);
    QTest::mousePress(rig.view.get(), Qt::LeftButton, Qt::NoModifier, grab);
    for (int i = 1; i <= 8; ++i)
        QTest::mouseMove(rig.view.get(), grab + (drop - grab) * i / 8);
    QTest::mouseRelease(rig.view.get(), Qt::LeftButton, Qt::NoModifier, drop);
    ASSERT_TRUE(wait_until([&] { return std::abs(rig.bridge->result_masks()[0].cx - 0.4) < 0.005; }))
        << "the canvas drag never reached the window's row";
    const bl::intensity_masks::IntensityMask drawn = rig.bridge->result_masks()[0];
    EXPECT_NEAR(drawn.cy, 0.6, 0.005);
    EXPECT_NEAR(drawn.width, 0.3, 1e-9) << "a move keeps the size";

    // The canvas shows what the window holds.
    ASSERT_EQ(rig.canvas->mask_records().size(), 1u);
    const Value& shown = rig.canvas->mask_records()[0];
    for (const char* key : {"cx", "cy", "width", "height", "rotation", "feather"})
        EXPECT_NEAR(shown[key].get<double>(), drawn.to_dict()[key].get<double>(), 1e-9) << key;

    // OK; the owner hands the accepted masks to the page, as the workspace does.
    QSignalSpy accepted(&rig.host, &bl::IntensityMasksHostPort::accepted);
    ASSERT_TRUE(bl::test::click(rig.window, "masksOkButton"));
    ASSERT_TRUE(wait_until([&] { return accepted.size() == 1; }));
    rig.page.set_intensity_masks(rig.host.result_masks());

    // Points of the mask as the canvas draws it: its own axes turned in pixels of the 16:9 canvas.
    const double hw = drawn.width / 2 * MasksRig::WIDTH;
    const double hh = drawn.height / 2 * MasksRig::HEIGHT;
    const double t = drawn.rotation * std::numbers::pi / 180.0;
    const auto at = [&](double lx, double ly) {
        return std::pair{drawn.cx + (lx * std::cos(t) - ly * std::sin(t)) / MasksRig::WIDTH,
                         drawn.cy + (lx * std::sin(t) + ly * std::cos(t)) / MasksRig::HEIGHT};
    };
    struct Sample {
        const char* where;
        std::pair<double, double> point;
        int intensity;
    };
    const std::vector<Sample> samples = {
        {"the solid core", at(0.2 * hw, -0.3 * hh), 0},
        {"the middle of the feathered band, along its width", at(0.75 * hw, 0), 127},
        {"near its edge, across its height", at(0, 0.9 * hh), 204},
        {"beyond its turned corner", at(1.05 * hw, 1.05 * hh), 255},
        {"outside, along its width", at(1.2 * hw, 0), 255},
    };
    const auto intensity = [&] {
        const auto f = node.latest(ARTNET_UNIVERSE);
        return f ? int((*f)[INTENSITY_SLOT]) : -1;
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.where);
        ASSERT_TRUE(rig.page.apply_remote_tracker_move("T", s.point.first, s.point.second));
        node.forget();
        EXPECT_TRUE(wait_until([&] { return std::abs(intensity() - s.intensity) <= 1; }))
            << "intensity on the wire " << intensity() << ", want " << s.intensity;
    }

    // Fixture 7 taken out of the masks in its settings and back, the tracker in the solid core: out,
    // it shines at full; in, it is dark again.
    auto* settings = dynamic_cast<bl::QmlHomeTrackingSettingsHost*>(rig.page.tracking_settings);
    ASSERT_NE(settings, nullptr);
    settings->set_current_fixture("7");
    const std::pair<double, double> core[2] = {at(0.2 * hw, -0.3 * hh), at(-0.2 * hw, 0.3 * hh)};
    int step = 0;
    for (const std::pair<bool, int>& turn : {std::pair{false, 255}, std::pair{true, 0}, std::pair{false, 255}}) {
        const bool taking_part = turn.first;
        const int want = turn.second;
        SCOPED_TRACE(taking_part ? "taking part" : "not taking part");
        settings->settings_bridge().onMaskToggled(taking_part);
        const auto [x, y] = core[step++ % 2];
        ASSERT_TRUE(rig.page.apply_remote_tracker_move("T", x, y));
        node.forget();
        EXPECT_TRUE(wait_until([&] { return std::abs(intensity() - want) <= 1; }))
            << "intensity on the wire " << intensity() << ", want " << want;
    }

    // An offset set in the panel is in the pan of the next move to the same point.
    const auto pan = [&] {
        const Value& controls = std::as_const(rig.page.drive()).state().selected_fixture_controls();
        return controls.value(Value::json_pointer("/7/attrs/pan/value"), Value()).get<std::int64_t>();
    };
    ASSERT_TRUE(rig.page.apply_remote_tracker_move("T", core[0].first, core[0].second));
    const std::int64_t before = pan();
    settings->settings_bridge().onPanOffset(1000);
    ASSERT_TRUE(rig.page.apply_remote_tracker_move("T", core[1].first, core[1].second));
    ASSERT_TRUE(rig.page.apply_remote_tracker_move("T", core[0].first, core[0].second));
    EXPECT_EQ(pan(), before + 1000);
    engine.close();
}

}  // namespace
