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
#include "support/shown_tool_tip.h"
#include "support/test_env.h"

#include "core/fixture_catalog/catalog.h"

#include <QAbstractItemModelTester>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

using bl::json::Value;
using bl::test::wait_until;

namespace {

using bl::test::shown_tool_tip;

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

// The fixture types the program ships, beside an empty user library.
bl::fixture_catalog::FixtureCatalog shipped_catalog(const bl::test::TempDir& user)
{
    return bl::fixture_catalog::build_fixture_catalog(
        std::filesystem::path(BL_SOURCE_DIR) / "assets" / "fixtures_builtin", user.path());
}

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
    const auto catalog = shipped_catalog(user);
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

namespace {

// The part of a type box's text that is drawn: the columns of its content area where the picture
// differs from the box's own background.
struct Ink {
    QImage image;
    int left = -1;
    int right = -1;
};

Ink ink_of(const QImage& window, QQuickWindow* view, QQuickItem* content)
{
    Ink ink;
    const QImage area = window.copy(bl::test::image_rect(view, content));
    // The band the letters stand in, clear of the box's frame above and below.
    ink.image = area.copy(0, area.height() / 4, area.width(), area.height() / 2);
    std::map<QRgb, int> counts;
    for (int y = 0; y < ink.image.height(); ++y)
        for (int x = 0; x < ink.image.width(); ++x)
            ++counts[ink.image.pixel(x, y)];
    const QRgb ground =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    auto differs = [&](QRgb px) {
        return std::abs(qRed(px) - qRed(ground)) + std::abs(qGreen(px) - qGreen(ground)) +
                   std::abs(qBlue(px) - qBlue(ground)) >
               90;
    };
    for (int x = 0; x < ink.image.width(); ++x)
        if (bl::test::count_pixels(ink.image, QRect(x, 0, 1, ink.image.height()), differs) > 0) {
            ink.left = ink.left < 0 ? x : ink.left;
            ink.right = x;
        }
    return ink;
}

QImage ink_slice(const Ink& ink, int from, int width) { return ink.image.copy(from, 0, width, ink.image.height()); }

// By how much `text` is wider than the room in the box's content area (0 when it fits).
double overflow(QQuickItem* box, const QString& text)
{
    auto* content = qvariant_cast<QQuickItem*>(box->property("contentItem"));
    const QFont font = content->property("font").value<QFont>();
    const double room =
        content->width() - content->property("leftPadding").toDouble() - content->property("rightPadding").toDouble();
    return std::max(0.0, QFontMetricsF(font).horizontalAdvance(text) - room);
}


}  // namespace

// Two shipped types whose names differ only at their end, patched side by side: with the main window
// at 1280x800 each row's type box names its type whole; at the window's minimum the rows' boxes cut
// the middle out of the name, so the two still differ where they differ, and a hover shows the
// whole name; the add line's box still has room for the longest name there.
TEST(PatchPageQml, TypeBoxesTellTwoTypesOfOneMakerApart)
{
    bl::test::QtWarnings logs;
    bl::test::TempDir user;
    const auto catalog = shipped_catalog(user);
    const QString spot = QString::fromUtf8("Brightloom Generic \u2014 Moving Spot 16-bit");
    const QString wash = QString::fromUtf8("Brightloom Generic \u2014 Moving Wash 16-bit RGBW");
    const Value section = Value::parse(R"({"fixtures": [
        {"fixture_id": 1, "name": "Spot 1", "fixture_type_id": "brightloom_generic_moving_spot_16_bit",
         "mode_name": "Extended", "patch_universe": 1, "patch_channel": 1},
        {"fixture_id": 2, "name": "Wash 1", "fixture_type_id": "brightloom_generic_moving_wash_16_bit_rgbw",
         "mode_name": "Standard", "patch_universe": 1, "patch_channel": 101}]})");
    bl::PatchPageBridge bridge(section, nullptr, catalog);
    // The main window's face (the offscreen platform finds no system face by itself): its "W"
    // reaches past its advance.
    const int inter = QFontDatabase::addApplicationFont("/usr/share/fonts/opentype/inter/Inter-Regular.otf");
    ASSERT_NE(inter, -1) << "fonts-inter is not installed";
    const QFont app_font = QGuiApplication::font();
    const auto restore_font = qScopeGuard([&] {
        QGuiApplication::setFont(app_font);
        QFontDatabase::removeApplicationFont(inter);
    });
    QFont ui_font = app_font;
    ui_font.setFamily(QFontDatabase::applicationFontFamilies(inter).value(0));
    QGuiApplication::setFont(ui_font);
    bl::test::PageView page;
    // The page's width in the setup view: the window less the page list (200) and the margins (2 x 16).
    const int wide = 1280 - 200 - 32;
    const int narrow = 960 - 200 - 32;
    ASSERT_TRUE(page.load("settings/PatchPage.qml", &bridge, QSize(wide, 640)));
    ASSERT_TRUE(page.shown("patchType_1"));
    QQuickItem* rows[] = {page.item("patchType_0"), page.item("patchType_1")};
    ASSERT_EQ(rows[0]->property("displayText").toString(), spot);
    ASSERT_EQ(rows[1]->property("displayText").toString(), wash);
    auto content = [](QQuickItem* box) { return qvariant_cast<QQuickItem*>(box->property("contentItem")); };

    QImage shot = page.view->grabWindow();  // lays out what is pending
    EXPECT_EQ(overflow(rows[0], spot), 0.0) << "at " << wide;
    EXPECT_EQ(overflow(rows[1], wash), 0.0) << "at " << wide;
    EXPECT_EQ(overflow(page.item("patchAddType"), wash), 0.0) << "the add line at " << wide;
    for (QQuickItem* box : rows)
        EXPECT_FALSE(content(box)->property("truncated").toBool()) << "cut at " << wide;
    const Ink spot_ink = ink_of(shot, page.view.get(), content(rows[0]));
    const Ink wash_ink = ink_of(shot, page.view.get(), content(rows[1]));
    EXPECT_GT(wash_ink.right - wash_ink.left, spot_ink.right - spot_ink.left) << "the longer name drawn longer";
    const qreal full = rows[1]->width();

    page.view->resize(narrow, 640);
    ASSERT_TRUE(wait_until([&] { return rows[1]->width() < full; }));
    EXPECT_EQ(overflow(page.item("patchAddType"), wash), 0.0) << "the add line at " << narrow;
    shot = page.view->grabWindow();
    for (QQuickItem* box : rows)
        EXPECT_TRUE(content(box)->property("truncated").toBool()) << "nothing cut at " << narrow;
    const Ink spot_cut = ink_of(shot, page.view.get(), content(rows[0]));
    const Ink wash_cut = ink_of(shot, page.view.get(), content(rows[1]));
    ASSERT_GT(spot_cut.right, spot_cut.left + 60);
    ASSERT_GT(wash_cut.right, wash_cut.left + 60);
    // Both begin with the maker; each ends with its own type's end, where a cut at the end would
    // draw the same ellipsis in both.
    EXPECT_EQ(ink_slice(spot_cut, spot_cut.left, 40), ink_slice(wash_cut, wash_cut.left, 40));
    EXPECT_NE(ink_slice(spot_cut, spot_cut.right - 14, 15), ink_slice(wash_cut, wash_cut.right - 14, 15));

    EXPECT_EQ(shown_tool_tip(page.view.get()).toStdString(), "");
    const QPointF over = rows[1]->mapToScene(QPointF(rows[1]->width() / 2, rows[1]->height() / 2));
    QTest::mouseMove(page.view.get(), over.toPoint());
    EXPECT_TRUE(wait_until([&] { return shown_tool_tip(page.view.get()) == wash; }))
        << "tool tip: " << shown_tool_tip(page.view.get()).toStdString();

    // Room again: the whole name on the box, and no tip repeating it.
    QTest::mouseMove(page.view.get(), QPoint(narrow - 5, 600));
    ASSERT_TRUE(wait_until([&] { return shown_tool_tip(page.view.get()).isEmpty(); }));
    page.view->resize(wide, 640);
    ASSERT_TRUE(wait_until([&] { return rows[1]->width() == full; }));
    page.view->grabWindow();
    for (QQuickItem* box : rows)
        EXPECT_FALSE(content(box)->property("truncated").toBool()) << "still cut at " << wide;
    QTest::mouseMove(page.view.get(), rows[1]->mapToScene(QPointF(rows[1]->width() / 2, 10)).toPoint());
    bl::test::spin(std::chrono::milliseconds(300));
    EXPECT_EQ(shown_tool_tip(page.view.get()).toStdString(), "");
    expect_no_qml_warnings(logs);
}
