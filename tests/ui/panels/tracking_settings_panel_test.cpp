// The real tracking settings QML on its bridge, on a real home page driving the real DMX engine:
// an offset typed into the panel moves the fixture's pan and tilt bytes in the Art-Net packets a
// capture node on 127.0.0.2 receives (inside the test's private network namespace), and the saved
// project carries it; the global settings' sliders and resets, the mask switch and the beam mode
// reach the page's calibration record.

#include "tracker_panels_rig.h"

#include "dmx/engine/dmx_engine.h"
#include "support/artnet_capture.h"
#include "support/fixture_catalogs.h"
#include "ui/home/home_page_engine.h"

#include <array>
#include <optional>

namespace bl::test {
namespace {

const Value PATCH = Value::parse(R"({"fixtures": [{"fixture_id": "A", "name": "Spot A", "fixture_type_id": "mh",
                                                   "mode_name": "16bit", "patch_universe": 1, "patch_channel": 1}]})");
constexpr int ARTNET_UNIVERSE = 2;

// Fixture A calibrated over the whole canvas (pan follows x from 10000 to 50000, tilt follows y),
// tracker T on it at (0.25, 0.25): pan and tilt 20000.
Value show_tracking()
{
    const Value cal = Value::parse(R"({"mesh_points": [[0, 0], [1, 0], [0, 1], [1, 1]],
        "calib_data": {"A": {"0": [10000, 10000], "1": [50000, 10000], "2": [10000, 50000], "3": [50000, 50000]}},
        "completed_fixtures": ["A"], "tracker_positions": {"T": [0.25, 0.25]}})");
    return Value{{"trackers", {"T"}}, {"assignments", {{"A", "T"}}}, {"calibration", cal}};
}

Value show_zones()
{
    return Value::array({Value{{"id", "stage"},
                               {"canvas_rect", {{"x", 0.0}, {"y", 0.0}, {"w", 1.0}, {"h", 1.0}}},
                               {"calibration", show_tracking()["calibration"]}}});
}

struct SettingsPanelRig {
    TempDir dir;
    PanelPage home;
    PanelView panel;

    void open() { home.page.set_project_sections(PATCH, show_tracking(), show_zones()); }
    ::testing::AssertionResult show()
    {
        // The fixture selected in the plan view is the one the panel shows.
        home.page.topology_panel->set_selected_fixture("A", true);
        return panel.load("TrackingSettingsPanel.qml", "trackingSettingsBridge", home.page.tracking_settings->bridge(),
                          QSize(320, 900));
    }
    // Types a value into a spin box and commits it with Enter.
    void enter(const std::string& spin, int value)
    {
        ASSERT_TRUE(panel.click(spin));
        panel.key(Qt::Key_A, Qt::ControlModifier);
        panel.type(QString::number(value));
        panel.key(Qt::Key_Return);
    }
    Value saved_record() { return home.page.zones().at(0).at("calibration"); }
};

struct PanTilt {
    int pan, tilt;
    bool operator==(const PanTilt&) const = default;
};
void PrintTo(const PanTilt& p, std::ostream* os) { *os << "(" << p.pan << ", " << p.tilt << ")"; }

class TrackingSettingsPanelOnLoopback : public PanelsOnLoopback {};

TEST_F(TrackingSettingsPanelOnLoopback, AnOffsetTypedInThePanelMovesThePanAndTiltBytesOnTheWire)
{
    ArtNetCaptureNode node;
    start_engine(moving_head_catalog, PATCH, ARTNET_UNIVERSE);
    SettingsPanelRig rig;
    drive_with(rig.home.page);
    rig.open();
    ASSERT_TRUE(rig.show());
    EXPECT_EQ(rig.panel.item("trackingFixtureName")->property("text").toString(), "Spot A");

    const auto on_wire = [&]() -> std::optional<PanTilt> {
        const auto f = node.latest(ARTNET_UNIVERSE);
        if (!f)
            return std::nullopt;
        return PanTilt{(*f)[0] * 256 + (*f)[1], (*f)[2] * 256 + (*f)[3]};
    };
    const PanTilt base{20000, 20000};
    ASSERT_TRUE(wait_until([&] { return on_wire() == base; })) << ::testing::PrintToString(on_wire());

    rig.enter("panOffsetSpin", 300);
    EXPECT_EQ(rig.home.settings().panOffset(), 300);
    ASSERT_TRUE(wait_until([&] { return on_wire() == PanTilt{20300, 20000}; })) << ::testing::PrintToString(on_wire());

    rig.enter("tiltOffsetSpin", -40);
    EXPECT_EQ(rig.home.settings().tiltOffset(), -40);
    ASSERT_TRUE(wait_until([&] { return on_wire() == PanTilt{20300, 19960}; })) << ::testing::PrintToString(on_wire());

    ASSERT_TRUE(rig.panel.click("tiltOffsetReset"));
    ASSERT_TRUE(wait_until([&] { return on_wire() == PanTilt{20300, 20000}; })) << ::testing::PrintToString(on_wire());

    // The page stored it, and the project saved and opened again holds it.
    EXPECT_EQ(rig.saved_record()["fixture_offsets"]["A"], Value::parse(R"({"pan_offset": 300, "tilt_offset": 0})"));
    const Project saved = save_and_reopen(rig.home.page, PATCH, rig.dir / "show.blm");
    PanelPage reopened;
    open_project(reopened.page, saved);
    EXPECT_EQ(reopened.settings().get_fixture_offsets()["A"], Value::parse(R"({"pan_offset": 300, "tilt_offset": 0})"));
    reopened.page.topology_panel->set_selected_fixture("A", true);
    EXPECT_EQ(reopened.settings().panOffset(), 300);
}

TEST(TrackingSettingsPanel, SlidersResetsMaskAndBeamModeReachThePagesRecord)
{
    SettingsPanelRig rig;
    rig.open();
    ASSERT_TRUE(rig.show());
    TrackingSettingsBridge& b = rig.home.settings();

    // Smoothing dragged to the right end, then back to its default with Reset.
    QQuickItem* slider = rig.panel.item("smoothingSlider");
    ASSERT_TRUE(slider);
    const QPoint left = slider->mapToScene(QPointF(2, slider->height() / 2)).toPoint();
    const QPoint right = slider->mapToScene(QPointF(slider->width() - 1, slider->height() / 2)).toPoint();
    QTest::mousePress(rig.panel.view.get(), Qt::LeftButton, Qt::NoModifier, left);
    for (int step = 1; step <= 8; ++step)
        QTest::mouseMove(rig.panel.view.get(), left + (right - left) * step / 8);
    QTest::mouseRelease(rig.panel.view.get(), Qt::LeftButton, Qt::NoModifier, right);
    ASSERT_TRUE(wait_until([&] { return b.smoothing() == 100; })) << b.smoothing();
    EXPECT_EQ(rig.saved_record()["global_settings"]["smoothing"], 100);
    EXPECT_EQ(rig.panel.item("smoothingValue")->property("text").toString(), "100");
    ASSERT_TRUE(rig.panel.click("smoothingReset"));
    EXPECT_EQ(b.smoothing(), 0);
    EXPECT_EQ(rig.saved_record()["global_settings"]["smoothing"], 0);

    // A time shown in seconds, kept in tenths.
    b.onCrossfade(15);
    EXPECT_EQ(rig.panel.item("crossfadeValue")->property("text").toString(), "1.5 s");
    EXPECT_EQ(rig.saved_record()["global_settings"]["crossfade_time"], 1.5);

    ASSERT_TRUE(rig.panel.click("maskCheck"));
    EXPECT_TRUE(b.maskEnabled());
    EXPECT_TRUE(rig.home.page.tracking_settings->get_mask_enabled("A"));
    EXPECT_EQ(rig.saved_record()["fixture_offsets"]["A"]["mask_enabled"], true);

    // A fixture with an iris is offered Iris; the choice reaches the saved beam data.
    b.set_current_fixture("A", "Spot A", Value{{"iris", 255}});
    EXPECT_EQ(rig.panel.item("beamStatusText")->property("text").toString(), "Disabled");
    EXPECT_FALSE(rig.panel.item("beamOpenButton")->isEnabled());
    ASSERT_TRUE(rig.panel.click("beamModeCombo"));
    rig.panel.key(Qt::Key_Escape);  // the popup closes; the combo box keeps the focus
    rig.panel.key(Qt::Key_Down);
    ASSERT_TRUE(wait_until([&] { return b.beamModeIndex() == 1; }));
    EXPECT_EQ(rig.panel.item("beamStatusText")->property("text").toString(), "Iris \u00b7 0/4 points");
    EXPECT_TRUE(rig.panel.item("beamOpenButton")->isEnabled());
    EXPECT_EQ(rig.saved_record()["beam_compensation"]["A"]["mode"], "iris");

    // No fixture: the offsets cannot be edited.
    rig.home.page.topology_panel->set_selected_fixture("", true);
    EXPECT_FALSE(rig.panel.item("panOffsetSpin")->isEnabled());
    EXPECT_EQ(rig.panel.item("trackingFixtureName")->property("text").toString(), "No fixture selected");
}

}  // namespace
}  // namespace bl::test
