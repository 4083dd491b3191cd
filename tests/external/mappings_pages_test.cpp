// The DMX Remotes page in the running workspace with its real QML: a console on loopback sends the
// control universe, Learn binds the channel it moves, Save puts the bindings in force, and moving
// the channel drives the dimmer on the captured Art-Net output and recalls the preset bound to the
// same channel. One bridge serves both pages for a whole settings visit; the universe shown follows
// the network section, universe 0 included; the section survives a saved and reopened show.

#include "ui/settings/external_mappings_bridge.h"

#include "core/sections.h"
#include "dmx/engine/dmx_engine.h"
#include "engine_test_support.h"
#include "external/mappings_section.h"
#include "ui/home/home_page.h"
#include "ui/settings/shell_host.h"

#include "console.h"
#include "support/artnet_capture.h"
#include "workspace_rig.h"

#include <QAbstractItemModelTester>
#include <QQuickItem>

namespace {

using namespace workspace_test;
using bl::ExternalMappingsPageBridge;

Value dimmer_type()
{
    return bl::json::parse(R"({"fixture_type_id": "dimmer", "manufacturer": "Acme", "model": "Dimmer",
        "modes": [{"name": "Basic", "channels": 1, "attributes": [{"attr": "intensity", "coarse": 1}]}]})");
}

// A dimmer (fixture 1) at 1.001 sent as Art-Net universe 9 to 127.0.0.2; the control universe is Art-Net 0;
// a preset Verse puts it on tracker Lead.
Value console_show()
{
    Value net = bl::test::control_network("artnet", 0);
    net["universes"] = Value::array({bl::dmx::test::row("Main", "out", "artnet", 1, 9)});
    Value tracking = bl::sections::default_tracking_section();
    tracking["trackers"] = Value::array({"Lead"});
    tracking["presets"] =
        Value::array({Value{{"preset_id", "p1"}, {"name", "Verse"}, {"number", 1}, {"mapping", {{"1", "Lead"}}}}});
    return Value{{"network", net},
                 {"patch", bl::json::parse(R"({"fixtures": [{"fixture_id": "1", "name": "Dim", "fixture_type_id":
                     "dimmer", "mode_name": "Basic", "channels": 1, "patch_universe": 1, "patch_channel": 1}]})")},
                 {"tracking", tracking},
                 {"fixture_library", Value::array({dimmer_type()})}};
}

class DmxRemotesPageOnLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        BL_REQUIRE_PRIVATE_NETWORK();
        bl::test::write_show(tmp / "console.blm", console_show());
        node = std::make_unique<bl::test::ArtNetCaptureNode>();
        console = std::make_unique<bl::test::Console>("artnet", 0);
        rig = std::make_unique<WorkspaceRig>();
        ASSERT_TRUE(bl::test::expose(rig->window));
        ASSERT_TRUE(rig->open(tmp / "console.blm"));
    }
    void TearDown() override { rig.reset(); }

    ExternalMappingsPageBridge* bridge() const
    {
        return qobject_cast<ExternalMappingsPageBridge*>(rig->workspace->shell_host()->ext_bridge());
    }
    bool visible(const char* name) const
    {
        QQuickItem* item = bl::test::find_item(rig->window, name);
        return item && item->isVisible() && item->width() > 0;
    }
    // The row of the target in the list both pages show.
    int row_of(const std::string& tid) const
    {
        const auto& rows = bridge()->mappings_model()->rows();
        for (std::size_t k = 0; k < rows.size(); ++k)
            if (rows[k]["id"] == tid)
                return static_cast<int>(k);
        return -1;
    }
    ::testing::AssertionResult click_row(const char* what, const std::string& tid)
    {
        const std::string name = std::string(what) + "_" + std::to_string(row_of(tid));
        if (!wait_until([&] { return visible(name.c_str()); }))
            return ::testing::AssertionFailure() << name << " is not shown";
        return bl::test::click(rig->window, name.c_str());
    }
    // Learns the channel for the target through the page: Learn, then the console's fader moved
    // (sent until the learn has its first frame).
    ::testing::AssertionResult learn(const std::string& tid, int channel, int level)
    {
        if (auto r = click_row("dmxLearn", tid); !r)
            return r;
        if (bridge()->dmxLearningTargetId().toStdString() != tid)
            return ::testing::AssertionFailure() << "no learn: " << bridge()->dmxStatus().toStdString();
        if (!wait_until([&] {
                console->send();
                return bridge()->dmxStatus() == "Learning… move a DMX fader now.";
            }))
            return ::testing::AssertionFailure() << "no first frame: " << bridge()->dmxStatus().toStdString();
        console->set(channel, level);
        if (!wait_until([&] { return bridge()->dmxLearningTargetId().isEmpty(); }))
            return ::testing::AssertionFailure() << "nothing captured";
        return ::testing::AssertionSuccess();
    }
    int dimmer_out()
    {
        const auto f = node->latest(9);
        return f ? int((*f)[0]) : -1;
    }

    TempDir tmp;
    std::unique_ptr<bl::test::ArtNetCaptureNode> node;
    std::unique_ptr<bl::test::Console> console;
    std::unique_ptr<WorkspaceRig> rig;
};

TEST_F(DmxRemotesPageOnLoopback, LearnSaveAndDriveTheDimmerAndThePresetFromTheConsole)
{
    ASSERT_TRUE(bl::test::click(rig->window, "view_setup"));
    ASSERT_TRUE(rig->settled("setupPage_network", "setupPage_dmx"));
    ASSERT_TRUE(bl::test::click(rig->window, "setupPage_dmx"));
    ASSERT_TRUE(wait_until([&] { return visible("dmxRemotesPage"); }));
    ExternalMappingsPageBridge* const first = bridge();
    ASSERT_NE(first, nullptr);
    QAbstractItemModelTester tester(first->mappings_model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(first->dmxMappingUniverse(), 0);
    EXPECT_EQ(first->dmxMappingProtocol(), "artnet") << "Art-Net universe 0 is a universe like any other";
    EXPECT_EQ(bl::test::find_item(rig->window, "dmxUniverseText")->property("text").toString(),
              "Control universe 0 on ARTNET");

    // Channel 5 for the dimmer, then the same channel for the preset: one fader, two targets.
    ASSERT_TRUE(learn("fixture_attr:1:intensity", 5, 200));
    EXPECT_EQ(first->dmxStatus(), "Learned DMX channel 5.");
    ASSERT_TRUE(learn("preset:p1", 5, 0));
    EXPECT_EQ(first->dmx_bindings().size(), 2u);
    ASSERT_TRUE(wait_until([&] {
        QQuickItem* label =
            bl::test::find_item(rig->window, ("dmxInput_" + std::to_string(row_of("preset:p1"))).c_str());
        return label && label->property("text").toString() == "DMX ch 5";
    }));

    // The MIDI page of the same visit goes on with this bridge, edits and all.
    ASSERT_TRUE(bl::test::click(rig->window, "setupPage_midi"));
    ASSERT_TRUE(wait_until([&] { return visible("midiRemotesPage"); }));
    EXPECT_EQ(bridge(), first);
    ASSERT_TRUE(bl::test::click(rig->window, "setupPage_dmx"));
    ASSERT_TRUE(wait_until([&] { return visible("dmxEnabledSwitch"); }));
    EXPECT_EQ(bridge(), first);
    EXPECT_EQ(first->dmx_bindings().size(), 2u);

    ASSERT_TRUE(bl::test::click(rig->window, "dmxEnabledSwitch"));
    EXPECT_TRUE(first->dmxEnabled());
    EXPECT_FALSE(rig->workspace->mappings_controller()->dmx_polling()) << "nothing runs before the save";
    ASSERT_TRUE(bl::test::click(rig->window, "setupPageSave"));
    const Value stored = *rig->workspace->project().get_section("external_mappings");
    EXPECT_EQ(stored["dmx_in"]["enabled"], true);
    ASSERT_EQ(stored["dmx_in"]["bindings"].size(), 2u);
    EXPECT_EQ(bl::external::target_id(stored["dmx_in"]["bindings"][0]["target"]), "fixture_attr:1:intensity")
        << "saved in target-id order: the preset comes after the attribute on its channel";
    EXPECT_TRUE(rig->workspace->mappings_controller()->dmx_polling());

    // The fader up: the dimmer follows on the wire, and the preset listed second is recalled too.
    EXPECT_EQ(rig->workspace->home()->export_tracking_section()["assignments"], Value::object());
    console->set(5, 255);
    ASSERT_TRUE(wait_until([&] { return dimmer_out() == 255; }));
    ASSERT_TRUE(wait_until([&] {
        return rig->workspace->home()->export_tracking_section()["assignments"] == Value{{"1", "Lead"}};
    })) << "the preset on the shared channel was not recalled";
    console->set(5, 128);
    ASSERT_TRUE(wait_until([&] { return dimmer_out() == 129; })) << "128 is 64 of 127, 129 of 255";

    // Saved and opened again, the section is as it was and in force at once.
    ASSERT_TRUE(rig->save_as(tmp / "again.blm"));
    EXPECT_EQ(bl::test::read_show_independently(tmp / "again.blm")["external_mappings"], stored);
    ASSERT_TRUE(rig->open(tmp / "console.blm"));
    EXPECT_FALSE(rig->workspace->mappings_controller()->dmx_polling()) << "the first show has no mappings";
    ASSERT_TRUE(rig->open(tmp / "again.blm"));
    EXPECT_EQ(*rig->workspace->project().get_section("external_mappings"), stored);
    EXPECT_EQ(rig->workspace->mappings_controller()->runtime_section(), stored);
    console->set(5, 0);
    ASSERT_TRUE(wait_until([&] { return dimmer_out() == 0; }));
}

TEST_F(DmxRemotesPageOnLoopback, TheUniverseShownFollowsTheNetworkSectionInOneVisit)
{
    ASSERT_TRUE(bl::test::click(rig->window, "view_setup"));
    ASSERT_TRUE(rig->settled("setupPage_network", "setupPage_dmx"));
    ASSERT_TRUE(bl::test::click(rig->window, "setupPage_midi"));
    ASSERT_TRUE(wait_until([&] { return visible("midiRemotesPage"); }));
    ExternalMappingsPageBridge* const first = bridge();
    first->setDmxEnabled(true);

    Value net = bl::test::control_network("sacn", 3);
    emit rig->workspace->shell_host()->networkSaved(net);
    EXPECT_EQ(first->dmxMappingUniverse(), 3);
    EXPECT_EQ(first->dmxMappingProtocol(), "sacn");

    ASSERT_TRUE(bl::test::click(rig->window, "setupPage_dmx"));
    ASSERT_TRUE(wait_until([&] { return visible("dmxRemotesPage"); }));
    EXPECT_EQ(bridge(), first);
    EXPECT_TRUE(first->dmxEnabled()) << "the edit made while the MIDI page was shown is still there";
    EXPECT_EQ(bl::test::find_item(rig->window, "dmxUniverseText")->property("text").toString(),
              "Control universe 3 on SACN");

    // A new visit starts from the project again.
    ASSERT_TRUE(bl::test::click(rig->window, "setupClose"));
    ASSERT_TRUE(wait_until([&] { return rig->workspace->workspace_bridge()->currentView() == "home"; }));
    EXPECT_EQ(rig->workspace->project().get_section("external_mappings")->at("dmx_in")["enabled"], true)
        << "closing the settings view saved the mappings pages";
    ASSERT_TRUE(bl::test::click(rig->window, "view_setup"));
    ASSERT_TRUE(wait_until([&] { return visible("dmxRemotesPage"); }));
    EXPECT_NE(bridge(), first);
}

// Saving the pages unedited hands back what the project holds, in its canonical form: no change.
// The show is saved first, so that it holds the home page's sections as entering the settings
// stores them.
TEST_F(DmxRemotesPageOnLoopback, AnUneditedSaveLeavesTheProjectUnchanged)
{
    TempDir tmp;
    ASSERT_TRUE(rig->save_as(tmp / "show.blm"));
    ASSERT_FALSE(rig->workspace->project().dirty());
    ASSERT_TRUE(bl::test::click(rig->window, "view_setup"));
    ASSERT_TRUE(rig->settled("setupPage_network", "setupPage_dmx"));
    ASSERT_TRUE(bl::test::click(rig->window, "setupPage_midi"));
    ASSERT_TRUE(wait_until([&] { return visible("midiRemotesPage"); }));
    ASSERT_TRUE(bl::test::click(rig->window, "setupPageSave"));
    EXPECT_FALSE(rig->workspace->project().dirty())
        << bl::json::dump(*rig->workspace->project().get_section("external_mappings"));
    bridge()->setMidiEnabled(true);
    ASSERT_TRUE(bl::test::click(rig->window, "setupPageSave"));
    EXPECT_TRUE(rig->workspace->project().dirty());
}

}  // namespace
