// The tracker list and tracking settings panels in the running program's main window: a show opened
// through the workspace, a tracker added in the left column, the selected fixture's pan offset typed
// on the Tracking tab, and the saved show holding both.

#include "ui/workspace/workspace_rig.h"

#include "support/fixture_catalogs.h"
#include "ui/home/home_page.h"
#include "ui/panels/tracking_settings_bridge.h"

namespace bl::test {
namespace {

using json::Value;

TEST(TrackerPanelsInTheMainWindow, AddATrackerAndAnOffsetFromTheHomeViewAndSaveThem)
{
    TempDir dir;
    const auto file = dir / "show.blm";
    {
        Project show = Project::new_empty();
        show.set_section("patch", Value::parse(R"({"fixtures": [{"fixture_id": "A", "name": "Spot A",
            "fixture_type_id": "mh", "mode_name": "16bit", "patch_universe": 1, "patch_channel": 1}]})"));
        show.set_section("tracking", Value::parse(R"({"trackers": ["Lead"], "assignments": {"A": "Lead"}})"));
        show.set_section("fixture_library", Value::array({moving_head_catalog().at("mh")}));
        show.save(file);
    }
    WorkspaceRig rig;
    ASSERT_TRUE(rig.window);
    rig.window->resize(1280, 800);
    ASSERT_TRUE(expose(rig.window));
    ASSERT_TRUE(rig.open(file));
    home::HomePage& page = *rig.workspace->home();

    // Left column: a tracker added by name.
    ASSERT_TRUE(rig.settled("trackerNameField", "trackerAddButton"));
    ASSERT_TRUE(click(rig.window, "trackerNameField"));
    for (const char c : std::string("Follow"))
        QTest::keyClick(rig.window, c);
    ASSERT_TRUE(click(rig.window, "trackerAddButton"));
    ASSERT_TRUE(wait_until([&] { return page.tracking()["trackers"] == Value::parse(R"(["Lead", "Follow"])"); }))
        << page.tracking()["trackers"].dump();

    // Tracking tab: the fixture selected on the plan, its pan offset typed in.
    ASSERT_TRUE(click(rig.window, "trackingTabButton"));
    page.topology_panel->set_selected_fixture("A", true);
    ASSERT_TRUE(rig.settled("panOffsetSpin", "tiltOffsetSpin"));
    EXPECT_EQ(find_item(rig.window, "trackingFixtureName")->property("text").toString(), "Spot A");
    ASSERT_TRUE(click(rig.window, "panOffsetSpin"));
    QTest::keyClick(rig.window, Qt::Key_A, Qt::ControlModifier);
    for (const char c : std::string("250"))
        QTest::keyClick(rig.window, c);
    QTest::keyClick(rig.window, Qt::Key_Return);
    auto& settings = static_cast<TrackingSettingsBridge&>(*page.tracking_settings->bridge());
    ASSERT_TRUE(wait_until([&] { return settings.panOffset() == 250; })) << settings.panOffset();

    ASSERT_TRUE(rig.workspace->fileSave());
    const Value saved = Project::load(file).get_section("tracking", Value::object());
    EXPECT_EQ(saved["trackers"], Value::parse(R"(["Lead", "Follow"])"));
    EXPECT_EQ(saved["tracker_colors"]["Follow"], Value::parse("[244, 63, 94]"));
    EXPECT_EQ(saved["calibration"]["fixture_offsets"]["A"], Value::parse(R"({"pan_offset": 250})"));
}

}  // namespace
}  // namespace bl::test
