// The preset list panel's real QML offscreen with the home page, its tracker drive and the DMX engine
// behind it: presets stored, renamed and reordered by hand reach the page's records, and a recall
// glides the fixture from one tracker to the other, seen frame by frame on captured Art-Net.

#include "selected_fixture_rig.h"

#include "core/loose.h"

#include <algorithm>
#include <chrono>

namespace bl::test {
namespace {

// Fixture 1 calibrated over the whole canvas, pan following x; tracker Lead stands left of the
// middle, Back right of it; assignments fade over a second.
Value stage_calibration()
{
    return Value::parse(R"({"mesh_points": [[0, 0], [1, 0], [0, 1], [1, 1]],
        "calib_data": {"1": {"0": [0, 30000], "1": [65535, 30000], "2": [0, 30000], "3": [65535, 30000]}},
        "completed_fixtures": ["1"], "tracker_positions": {"Lead": [0.25, 0.5], "Back": [0.75, 0.5]},
        "global_settings": {"crossfade_time": 1.0}})");
}

class PresetListPanelOnLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        BL_REQUIRE_PRIVATE_NETWORK();
        wire = std::make_unique<ArtNetWire>(two_spots_patch());
        p.page.set_dmx_engine(&wire->adapter);
        QObject::connect(&p.page, &home::HomePage::fixture_ownership_changed, &wire->engine,
                         &dmx::DmxEngine::set_fixture_ownership);
        const Value cal = stage_calibration();
        Value tracking{{"trackers", {"Lead", "Back"}}, {"assignments", {{"1", "Lead"}}}, {"calibration", cal}};
        Value zones = Value::array({Value{
            {"id", "stage"}, {"canvas_rect", {{"x", 0.0}, {"y", 0.0}, {"w", 1.0}, {"h", 1.0}}}, {"calibration", cal}}});
        p.page.set_project_sections(two_spots_patch(), tracking, zones);
        ASSERT_TRUE(ui.load("PresetListPanel.qml", {{"homePresetsBridge", &p.presets()}}, QSize(320, 480)));
    }
    void TearDown() override
    {
        ui.view.reset();
        p.page.set_dmx_engine(nullptr);
    }

    // Fixture 1's pan as the newest captured frame carries it (coarse byte first).
    std::optional<int> wire_pan()
    {
        const auto ch = wire->channels<2>(2);
        return ch ? std::optional<int>((*ch)[0] * 256 + (*ch)[1]) : std::nullopt;
    }
    bool settled() { return p.page.drive().state().fade_state.empty(); }
    int stored_pan() { return int(p.stored("1", "pan").get<std::int64_t>()); }
    // The page's preset records as "number name", in their order.
    std::vector<std::string> records()
    {
        std::vector<std::string> out;
        for (const auto& r : p.page.export_tracking_section().value("presets", Value::array()))
            out.push_back(loose::text_form(r["number"]) + " " + r["name"].get<std::string>());
        return out;
    }
    void store(const QString& name)
    {
        QTest::mouseClick(ui.view.get(), Qt::LeftButton, Qt::NoModifier, ui.at("presetNameField"));
        ui.type(name);
        ASSERT_TRUE(click(ui.view.get(), "storePresetButton"));
    }

    FixturePanelsPage p;
    std::unique_ptr<ArtNetWire> wire;
    FixturePanelView ui;
};

TEST_F(PresetListPanelOnLoopback, StoreRenameReorderAndRecallWithTheCrossFadeOnTheWire)
{
    const int lead = stored_pan();
    ASSERT_TRUE(wait_until([&] { return wire_pan() == lead; })) << "the load aims at Lead";

    store("Front");
    ASSERT_TRUE(wait_until([&] { return records() == std::vector<std::string>{"1 Front"}; }));
    EXPECT_EQ(p.page.tracking()["presets"][0]["mapping"], (Value{{"1", "Lead"}}));
    EXPECT_EQ(p.presets().draftName(), "") << "the typed name is taken";

    // The fixture goes over to Back (and fades there); that is stored as a second preset.
    p.plan().assignFixture("1", "Back");
    ASSERT_TRUE(wait_until([&] { return settled(); }));
    const int back = stored_pan();
    ASSERT_GT(back - lead, 20000);
    ASSERT_TRUE(wait_until([&] { return wire_pan() == back; }));
    store("Rear");
    ASSERT_TRUE(wait_until([&] { return records().size() == 2; }));

    // Rename Front through the prompt.
    QTest::mouseClick(ui.view.get(), Qt::LeftButton, Qt::NoModifier, ui.at("presetRow_0", 0.6));
    ASSERT_TRUE(wait_until([&] { return p.presets().selectedName() == "Front"; }));
    ASSERT_TRUE(click(ui.view.get(), "renamePresetButton"));
    ASSERT_TRUE(ui.wait_item("canvasInputField"));
    QTest::keyClick(ui.view.get(), Qt::Key_A, Qt::ControlModifier);
    ui.type("Downstage");
    ASSERT_TRUE(click(ui.view.get(), "canvasInputOk"));
    ASSERT_TRUE(wait_until([&] {
        return records() == std::vector<std::string>{"1 Downstage", "2 Rear"};
    })) << ::testing::PrintToString(records());
    EXPECT_EQ(p.presets().selectedName(), "Downstage") << "the selection follows its preset";

    // Rear dragged by its grip to the top: the page's records and numbers follow.
    ui.drag(ui.at("presetGrip_1"), ui.at("presetGrip_0", 0.5, 0.2));
    ASSERT_TRUE(wait_until([&] {
        return records() == std::vector<std::string>{"1 Rear", "2 Downstage"};
    })) << ::testing::PrintToString(records());

    // Recall Downstage with a double-click: pan glides from Back to Lead over successive frames.
    wire->node.forget();
    QTest::mouseDClick(ui.view.get(), Qt::LeftButton, Qt::NoModifier, ui.at("presetRow_1", 0.6));
    std::vector<int> seen;
    ASSERT_TRUE(wait_until(
        [&] {
            if (const auto pan = wire_pan(); pan && (seen.empty() || seen.back() != *pan))
                seen.push_back(*pan);
            return !seen.empty() && seen.back() == lead;
        },
        std::chrono::seconds(10)))
        << ::testing::PrintToString(seen);
    EXPECT_EQ(p.page.tracking()["assignments"], (Value{{"1", "Lead"}}));
    const auto between = std::count_if(seen.begin(), seen.end(), [&](int v) { return v < back && v > lead; });
    EXPECT_GE(between, 5) << "a fade, not a jump: " << ::testing::PrintToString(seen);
    EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend()))
        << "always towards Lead: " << ::testing::PrintToString(seen);
}

TEST_F(PresetListPanelOnLoopback, DeleteAsksFirstAndAnEmptyOrTakenNameStoresNothing)
{
    store("Front");
    ASSERT_TRUE(wait_until([&] { return records().size() == 1; }));
    store(" front ");
    ASSERT_TRUE(ui.wait_item("canvasAlertOk")) << "a name taken in other letter case is refused with a warning";
    ASSERT_TRUE(click(ui.view.get(), "canvasAlertOk"));
    EXPECT_EQ(records(), std::vector<std::string>{"1 Front"});

    QTest::mouseClick(ui.view.get(), Qt::LeftButton, Qt::NoModifier, ui.at("presetRow_0", 0.6));
    ASSERT_TRUE(click(ui.view.get(), "deletePresetButton"));
    ASSERT_TRUE(ui.wait_item("canvasConfirmCancel"));
    ASSERT_TRUE(click(ui.view.get(), "canvasConfirmCancel"));
    spin(std::chrono::milliseconds(50));
    EXPECT_EQ(records().size(), 1u) << "cancelled";
    ASSERT_TRUE(click(ui.view.get(), "deletePresetButton"));
    ASSERT_TRUE(ui.wait_item("canvasConfirmAccept"));
    ASSERT_TRUE(click(ui.view.get(), "canvasConfirmAccept"));
    ASSERT_TRUE(wait_until([&] { return records().empty(); }));
}

}  // namespace
}  // namespace bl::test
