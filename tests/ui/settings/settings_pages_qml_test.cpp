// The network and patch pages' real QML on their real bridges, driven by mouse and keys on the
// window, with the models checked by QAbstractItemModelTester throughout: the interface changed
// through the listing, universe rows added into and out of a conflict, fixtures patched and
// re-addressed into a conflict with the texts the page shows.

#include "ui/settings/network_page_bridge.h"
#include "ui/settings/network_universe_model.h"
#include "ui/settings/patch_fixture_model.h"
#include "ui/settings/patch_page_bridge.h"

#include "held_interface_source.h"
#include "page_view.h"
#include "support/fixture_catalogs.h"
#include "support/test_env.h"

#include "core/fixture_catalog/catalog.h"

#include <QAbstractItemModelTester>
#include <QFont>
#include <QFontMetricsF>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using bl::json::Value;
using bl::test::wait_until;

namespace {

const QString DUP_OUT_0 = QString::fromUtf8(
    "Duplicate output on Art-Net protocol universe 0 \u2014 multiple rows write to the same universe.");

// The colour of a delegate's frame: amber marks a conflict.
QColor frame_colour(bl::test::PageView& page, const std::string& name)
{
    QQuickItem* item = page.item(name);
    QObject* pen = item ? qvariant_cast<QObject*>(item->property("border")) : nullptr;
    return pen ? pen->property("color").value<QColor>() : QColor();
}

const QColor AMBER("#f59e0b");

void expect_no_qml_warnings(const bl::test::QtWarnings&)
{
    EXPECT_TRUE(bl::test::QtWarnings::seen().isEmpty()) << bl::test::QtWarnings::seen().join("\n").toStdString();
}

}  // namespace

TEST(NetworkSettingsPageQml, InterfaceAndUniverseRowsThroughThePage)
{
    bl::test::QtWarnings logs;
    auto source = std::make_shared<bl::test::HeldInterfaceSource>();
    source->set_entries({{"eth0", true, "10.0.0.5", "255.255.255.0", ""}});
    bl::dmx::update_nic_cache(bl::dmx::fetch_nics_raw(*source));
    bl::NetworkPageBridge bridge(Value{{"bind_ip", "10.0.0.5"}}, nullptr, source);
    QAbstractItemModelTester tester(bridge.universe_model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    bl::test::PageView page;
    ASSERT_TRUE(page.load("settings/NetworkSettingsPage.qml", &bridge));
    ASSERT_TRUE(wait_until([&] { return !bridge.fetching(); }));
    EXPECT_EQ(page.prop("networkInterface", "displayText").toString(), QString::fromUtf8("eth0 \u2014 10.0.0.5"));

    // Two default rows send on the same universe: both marked, the message under the table.
    ASSERT_TRUE(page.click("universeAdd"));
    ASSERT_TRUE(page.click("universeAdd"));
    ASSERT_TRUE(page.shown("universeRow_1"));
    EXPECT_TRUE(page.shown("networkConflicts"));
    EXPECT_EQ(page.prop("networkConflicts", "text").toString(), DUP_OUT_0);
    EXPECT_EQ(frame_colour(page, "universeRow_0"), AMBER);

    // The second row moves to sACN: the conflict goes, the row shows multicast.
    ASSERT_TRUE(page.choose("universeProtocol_1", "sACN"));
    ASSERT_TRUE(wait_until([&] { return !bridge.hasConflicts(); }));
    const auto rows = bridge.universe_model()->to_list();
    EXPECT_EQ(rows[1].protocol, "sacn");
    EXPECT_EQ(rows[1].mode, "multicast");
    EXPECT_EQ(rows[1].protocol_universe, 1);
    EXPECT_TRUE(wait_until([&] { return !page.item("networkConflicts")->isVisible(); }));

    // A new interface appears in the listing; Refresh brings it to the page, where it is chosen.
    source->set_entries(
        {{"eth0", true, "10.0.0.5", "255.255.255.0", ""}, {"eth1", true, "192.168.7.2", "255.255.255.0", ""}});
    ASSERT_TRUE(page.click("networkRefresh"));
    ASSERT_TRUE(wait_until([&] { return bridge.nics().size() == 2; }));
    ASSERT_TRUE(page.choose("networkInterface", QString::fromUtf8("eth1 \u2014 192.168.7.2")));
    ASSERT_TRUE(wait_until([&] { return bridge.selectedNicIndex() == 1; }));
    QSignalSpy saved(&bridge, &bl::NetworkPageBridge::saved);
    bridge.save();
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved.at(0).at(0).value<Value>()["bind_ip"], "192.168.7.2");
    EXPECT_EQ(saved.at(0).at(0).value<Value>()["nic_name"], "eth1");

    // A removed row takes its mark with it.
    ASSERT_TRUE(page.click("universeRemove_1"));
    EXPECT_EQ(bridge.universe_model()->rowCount(), 1);
    expect_no_qml_warnings(logs);
}

TEST(PatchPageQml, PatchAHundredFixturesAndReAddressIntoAConflict)
{
    bl::test::QtWarnings logs;
    bl::PatchPageBridge bridge(Value::object(), nullptr, bl::test::moving_head_catalog());
    QAbstractItemModelTester tester(bridge.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    bl::test::PageView page;
    ASSERT_TRUE(page.load("settings/PatchPage.qml", &bridge));
    ASSERT_TRUE(wait_until([&] { return page.prop("patchAddType", "currentText").toString() == "Acme \u2014 Head"; }));
    EXPECT_EQ(page.prop("patchAddStart", "text").toString(), "1.001");

    ASSERT_TRUE(page.type_into("patchAddQuantity", "100"));
    ASSERT_TRUE(page.type_into("patchAddPrefix", "Head"));
    ASSERT_TRUE(page.click("patchAdd"));
    ASSERT_EQ(bridge.model()->rowCount(), 100);
    const auto rows = bridge.model()->to_list();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(rows[i].patch_universe, 1) << i;
        ASSERT_EQ(rows[i].patch_channel, 1 + 5 * i) << i;
        ASSERT_EQ(rows[i].name, "Head " + std::to_string(i + 1));
        ASSERT_EQ(rows[i].mode_name, "16bit");
        ASSERT_EQ(rows[i].channels, 5);
    }
    EXPECT_FALSE(bridge.hasConflicts());
    // The next free start is proposed for the next block.
    EXPECT_EQ(page.prop("patchAddStart", "text").toString(), "1.501");

    // Fixture 2 typed onto channel 3: both rows marked, the overlap spelled out.
    ASSERT_TRUE(page.type_into("patchAddress_1", "1.003"));
    ASSERT_TRUE(wait_until([&] { return bridge.hasConflicts(); }));
    EXPECT_EQ(page.prop("patchError", "text").toString(), "Fixtures 1 and 2: patch overlap on universe 1.");
    EXPECT_EQ(frame_colour(page, "patchRow_0"), AMBER);
    EXPECT_NE(frame_colour(page, "patchRow_2"), AMBER);
    EXPECT_EQ(page.prop("patchAddress_1", "text").toString(), "1.003");

    // An address that does not read: the parser's text, the row left where it was.
    ASSERT_TRUE(page.type_into("patchAddress_1", "2.513"));
    ASSERT_TRUE(wait_until([&] { return page.prop("patchError", "text").toString() == "Channel must be 1..512"; }));
    EXPECT_EQ(rows[1].patch_channel, 6);
    EXPECT_EQ(bridge.model()->to_list()[1].patch_channel, 3);
    EXPECT_EQ(page.prop("patchAddress_1", "text").toString(), "1.003");

    // Back in its own place: nothing conflicts and the text goes.
    ASSERT_TRUE(page.type_into("patchAddress_1", "1.006"));
    ASSERT_TRUE(wait_until([&] { return !bridge.hasConflicts(); }));
    EXPECT_EQ(page.prop("patchError", "text").toString(), "");

    // Two rows removed through the confirmation.
    ASSERT_TRUE(page.click("patchSelect_0"));
    ASSERT_TRUE(page.click("patchSelect_2"));
    ASSERT_TRUE(page.click("patchRemoveSelected"));
    EXPECT_EQ(bridge.model()->rowCount(), 100) << "the first click only asks";
    ASSERT_TRUE(page.click("patchRemoveSelected"));
    ASSERT_EQ(bridge.model()->rowCount(), 98);
    EXPECT_EQ(bridge.model()->to_list()[0].fixture_id, 2);
    EXPECT_EQ(bridge.model()->to_list()[1].fixture_id, 4);
    expect_no_qml_warnings(logs);
}

// The shipped 16-bit spot patched by a show that stored no channel count: its row names the type
// and counts the mode's channels as the type has them, and the type list is wide enough for the
// longest type name.
TEST(PatchPageQml, APatchedRowShowsTheTypesNameAndItsModesChannels)
{
    bl::test::QtWarnings logs;
    bl::test::TempDir user;
    const auto catalog =
        bl::fixture_catalog::build_fixture_catalog(std::filesystem::path(BL_SOURCE_DIR) / "assets" / "fixtures_builtin",
                                                   user.path());
    const Value section = Value::parse(R"({"fixtures": [{"fixture_id": 1, "name": "Spot 1",
        "fixture_type_id": "brightloom_generic_moving_spot_16_bit", "mode_name": "Extended",
        "patch_universe": 1, "patch_channel": 1}]})");
    bl::PatchPageBridge bridge(section, nullptr, catalog);
    bl::test::PageView page;
    ASSERT_TRUE(page.load("settings/PatchPage.qml", &bridge));
    ASSERT_TRUE(wait_until([&] { return page.item("patchType_0") != nullptr; }));
    EXPECT_EQ(page.prop("patchType_0", "displayText").toString(), "Brightloom Generic \u2014 Moving Spot 16-bit");
    EXPECT_EQ(page.prop("patchMode_0", "displayText").toString(), "Extended (18 ch)");

    // Each type list opens at least as wide as its longest name.
    QObject* add = page.item("patchAddType");
    ASSERT_TRUE(add);
    const QFont font = add->property("font").value<QFont>();
    double widest = 0;
    for (const auto& [id, type] : catalog)
        widest = std::max(widest, QFontMetricsF(font).horizontalAdvance(
                                      QString::fromStdString(bl::fixture_catalog::fixture_label(catalog, id))));
    for (const char* combo : {"patchAddType", "patchType_0"}) {
        auto* popup = page.item(combo)->property("popup").value<QObject*>();
        ASSERT_TRUE(popup) << combo;
        EXPECT_GT(popup->property("width").toDouble(), widest + 20) << combo;
    }
    expect_no_qml_warnings(logs);
}
