// A hundred fixtures patched by the real patch page and saved reach the real DMX engine as the
// workspace hands them on, and the engine sends each at its new address over Art-Net on loopback
// at once; a re-addressed fixture moves on the wire with the next save. A type whose offsets lie
// partly outside 1..512 is patched by its valid ones, and the engine writes nothing but those.

#include "dmx/engine/dmx_engine.h"
#include "dmx/patch/patch_address.h"
#include "ui/settings/patch_fixture_model.h"
#include "ui/settings/patch_page_bridge.h"

#include "page_view.h"
#include "support/artnet_capture.h"
#include "support/fixture_catalogs.h"
#include "support/test_env.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using bl::json::Value;
using bl::test::wait_until;

namespace {

// Pan and tilt of one fixture, as the tracking drive hands them to the engine.
Value pan_tilt(const std::string& id, int pan, int tilt)
{
    Value c;
    c[id]["attrs"]["pan"] = {{"value", pan}, {"invert", false}};
    c[id]["attrs"]["tilt"] = {{"value", tilt}, {"invert", false}};
    return c;
}

}  // namespace

TEST(PatchPageToEngineOnLoopback, AHundredPatchedFixturesAreSentAtTheirAddresses)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    bl::test::ArtNetCaptureNode node;
    bl::dmx::DmxEngine engine(nullptr, bl::test::moving_head_catalog);
    engine.set_network_cfg(bl::test::loopback_artnet_output(4));

    bl::PatchPageBridge bridge(Value::object(), nullptr, bl::test::moving_head_catalog());
    // What the workspace does with a saved patch section.
    QObject::connect(&bridge, &bl::PatchPageBridge::saved, &engine, [&](const Value& s) { engine.set_patch(s); });
    bl::test::PageView page;
    ASSERT_TRUE(page.load("settings/PatchPage.qml", &bridge));
    ASSERT_TRUE(wait_until([&] { return page.prop("patchAddType", "currentText").toString() == "Acme \u2014 Head"; }));
    ASSERT_TRUE(page.type_into("patchAddQuantity", "100"));
    ASSERT_TRUE(page.click("patchAdd"));
    ASSERT_EQ(bridge.model()->rowCount(), 100);
    bridge.save();

    Value controls = Value::object();
    for (int id : {1, 37, 100})
        controls.update(pan_tilt(std::to_string(id), 0x1100 + id, 0x2200 + id));
    engine.set_fixture_controls(controls);
    // Fixture n's pan starts at slot 5(n-1)+1 of local universe 1 (Art-Net universe 4).
    const auto pan_of = [&](int id) {
        const auto f = node.latest(4);
        const std::size_t at = static_cast<std::size_t>(5 * (id - 1));
        return f ? ((*f)[at] << 8 | (*f)[at + 1]) : -1;
    };
    ASSERT_TRUE(wait_until([&] { return pan_of(100) == 0x1100 + 100; })) << pan_of(100);
    EXPECT_EQ(pan_of(1), 0x1100 + 1);
    EXPECT_EQ(pan_of(37), 0x1100 + 37);
    EXPECT_EQ(pan_of(2), 0);

    // Fixture 37 typed onto the free channels after the block, saved: the engine moves it at once.
    page.scroll_to("patchList", 36);
    ASSERT_TRUE(page.type_into("patchAddress_36", "1.501"));
    ASSERT_TRUE(wait_until([&] { return bridge.model()->to_list()[36].patch_channel == 501; }));
    ASSERT_FALSE(bridge.hasConflicts());
    bridge.save();
    ASSERT_TRUE(wait_until([&] {
        const auto f = node.latest(4);
        return f && ((*f)[500] << 8 | (*f)[501]) == 0x1100 + 37;
    }));
    EXPECT_EQ(pan_of(37), 0);
    engine.close();
}

// Three fixtures of a type as a library file may hold it, added by the page at 1.001: its valid
// offsets (1..3) space them, and on the wire each drives its own three channels and none of the
// others', though its zoom sits at 0, its iris at -1 and its focus and frost beyond 512 and the
// signed range.
TEST(PatchPageToEngineOnLoopback, OffsetsOutsideTheChannelsNeitherSpaceNorReachOtherFixtures)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    const auto catalog = [] {
        bl::fixture_catalog::FixtureCatalog c;
        c["odd"] = Value::parse(R"({"manufacturer": "Acme", "model": "Odd", "modes": [{"name": "Std", "channels": 3,
            "attributes": [{"attr": "pan", "coarse": 1}, {"attr": "tilt", "coarse": 2}, {"attr": "intensity", "coarse": 3},
              {"attr": "zoom", "coarse": 0}, {"attr": "iris", "coarse": -1}, {"attr": "focus", "coarse": 513},
              {"attr": "frost", "coarse": 18446744073709551613}]}]})");
        return c;
    };
    bl::test::ArtNetCaptureNode node;
    bl::dmx::DmxEngine engine(nullptr, catalog);
    engine.set_network_cfg(bl::test::loopback_artnet_output(4));

    bl::PatchPageBridge bridge(Value::object(), nullptr, catalog());
    QObject::connect(&bridge, &bl::PatchPageBridge::saved, &engine, [&](const Value& s) { engine.set_patch(s); });
    bl::test::PageView page;
    ASSERT_TRUE(page.load("settings/PatchPage.qml", &bridge));
    ASSERT_TRUE(wait_until([&] { return page.prop("patchAddType", "currentText").toString() == "Acme \u2014 Odd"; }));
    ASSERT_TRUE(page.type_into("patchAddQuantity", "3"));
    ASSERT_TRUE(page.click("patchAdd"));
    ASSERT_EQ(bridge.model()->rowCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const auto row = bridge.model()->to_list()[static_cast<std::size_t>(i)];
        EXPECT_EQ(bl::dmx::fmt_u_ch(row.patch_universe, row.patch_channel), bl::dmx::fmt_u_ch(1, 1 + 3 * i));
        EXPECT_EQ(row.channels, 3);
    }
    EXPECT_FALSE(bridge.hasConflicts()) << bridge.errorText().toStdString();
    EXPECT_EQ(page.prop("patchAddStart", "text").toString(), "1.010");
    bridge.save();

    // Fixture n's attribute k is 16n + k + 1; on the wire only pan, tilt and intensity, each at its own slot.
    const char* const attrs[] = {"pan", "tilt", "intensity", "zoom", "iris", "focus", "frost"};
    Value controls = Value::object();
    bl::dmx::Frame expected{};
    for (int n = 1; n <= 3; ++n)
        for (int k = 0; k < 7; ++k) {
            controls[std::to_string(n)]["attrs"][attrs[k]] = {{"value", 16 * n + k + 1}, {"invert", false}};
            if (k < 3)
                expected[static_cast<std::size_t>(3 * (n - 1) + k)] = static_cast<std::uint8_t>(16 * n + k + 1);
        }
    engine.set_fixture_controls(controls);
    ASSERT_TRUE(wait_until([&] {
        const auto f = node.latest(4);
        return f && (*f)[8] == expected[8];
    }));
    EXPECT_EQ(*node.latest(4), expected);
    engine.close();
}
