// Every control of every view, page, panel and secondary window can be reached with the main window
// at its minimum size: inside the window, or scrolled into it, never clipped away.

#include "workspace_rig.h"

#include "ui/fixture_builder/fixture_builder_bridge.h"
#include "ui/fixture_builder/fixture_builder_host.h"
#include "support/reachable_controls.h"
#include "support/test_env.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>

namespace {

using namespace workspace_test;

// SetUp resizes the main window to this and waits for the content item to match. The picture
// network_rows_960.png carries the width in its name.
const QSize minimum_size(960, 600);

// The four points are the corners of the unit square, and calib_data is keyed by their index.
// Going from point 0 to point 1 moves x from 0 to 1 and the first number from 10000 to 50000;
// point 2 does the same for y and the second number. Only head A is calibrated.
const char* const mesh = R"({"mesh_points": [[0, 0], [1, 0], [0, 1], [1, 1]],
    "calib_data": {"A": {"0": [10000, 10000], "1": [50000, 10000], "2": [10000, 50000], "3": [50000, 50000]}},
    "completed_fixtures": ["A"]})";

// A show with something in every list: two patched heads, a tracker following one, a calibrated zone
// with its feed, a preset and two universes.
Value full_show()
{
    const Value cal = Value::parse(mesh);
    Value tracking{{"trackers", {"Lead"}}, {"assignments", {{"A", "Lead"}}}, {"calibration", cal}};
    tracking["presets"] = Value::array({Value{{"name", "Opening"}, {"positions", Value::object()}}});
    // Both heads have 7 channels in universe 1: Spot 1 takes 1 to 7, so Spot 2 starts at 8 and
    // they do not overlap.
    return Value{{"fixture_library", Value::array({Value::parse(R"({"fixture_type_id": "mh", "manufacturer": "Acme",
            "model": "Head", "modes": [{"name": "16bit", "channels": 7, "attributes": [
            {"attr": "pan", "coarse": 1, "fine": 2}, {"attr": "tilt", "coarse": 3, "fine": 4},
            {"attr": "intensity", "coarse": 5}, {"attr": "zoom", "coarse": 6}, {"attr": "focus", "coarse": 7}]}]})")})},
                 {"patch", Value::parse(R"({"fixtures": [
            {"fixture_id": "A", "name": "Spot 1", "fixture_type_id": "mh", "mode_name": "16bit", "channels": 7,
             "patch_universe": 1, "patch_channel": 1},
            {"fixture_id": "B", "name": "Spot 2", "fixture_type_id": "mh", "mode_name": "16bit", "channels": 7,
             "patch_universe": 1, "patch_channel": 8}]})")},
                 {"tracking", tracking},
                 {"zones", Value::array({Value{{"id", "stage"},
                                               {"name", "Stage"},
                                               {"canvas_rect", {{"x", 0.0}, {"y", 0.0}, {"w", 1.0}, {"h", 1.0}}},
                                               {"canvas_z", 0},
                                               {"video_feed",
                                                {{"protocol", "srt"},
                                                 {"srt", {{"host", "127.0.0.1"}, {"port", 9}, {"mode", "caller"}}}}},
                                               {"calibration", cal}}})}};
}

// Looks in the root context of the engine that made the window, so the window must come from QML.
// A name that is not set there, or is not a QObject, gives null.
QObject* context_object(QQuickWindow* window, const char* name)
{
    return qmlEngine(window)->rootContext()->contextProperty(QString::fromLatin1(name)).value<QObject*>();
}

// Waits until the setup view shows the page on its bridge (the context object of that name), laid out.
bool page_shown(QQuickWindow* window, const char* bridge)
{
    // The page's bridge is compared because the loader may still hold the page shown before; an
    // item being there proves nothing about which one it is. A missing loader or page counts as
    // not yet, and the wait goes on until it times out with false.
    return wait_until([&] {
        window->grabWindow();  // lays out what is pending
        QObject* wanted = context_object(window, bridge);
        QQuickItem* loader = bl::test::find_item(window, "setupPageLoader");
        QQuickItem* page = loader ? loader->property("item").value<QQuickItem*>() : nullptr;
        return wanted && page && page->property("bridge").value<QObject*>() == wanted && page->isVisible() &&
               page->width() > 0 && page->height() > 0;
    });
}

// Names every control that cannot be reached once the layouts have settled (a view just shown
// places its rows over a few frames).
::testing::AssertionResult all_reachable(QQuickWindow* window, const char* view, int at_least)
{
    // Kept outside the lambda so that the result of the last poll is still there for the messages
    // below.
    bl::test::Reach reach;
    wait_until(
        [&] {
            window->grabWindow();  // lays out what is pending
            reach = bl::test::reachable_controls(window);
            // The floor on the count keeps an empty or half-built view from passing: with no
            // controls, both lists would be empty too. With a floor of 15, a view showing 12 fails
            // even if all 12 are reachable.
            return reach.checked >= at_least && reach.unreachable.isEmpty() && reach.small.isEmpty();
        },
        std::chrono::seconds(3));
    // The wait's own result is dropped, so the verdict is worked out again from the last poll. The
    // picture is saved on failure only, under the view's name: "menu" gives unreachable_menu.png.
    if (reach.checked < at_least || !reach.unreachable.isEmpty() || !reach.small.isEmpty())
        window->grabWindow().save(QString::fromStdString(
            (fs::path(BL_TEST_ARTIFACT_DIR) / ("unreachable_" + std::string(view) + ".png")).string()));
    // Reported first, since the other two lists say little about a view that has not shown its
    // controls. Only the first kind of failure found is returned.
    if (reach.checked < at_least)
        return ::testing::AssertionFailure() << view << ": only " << reach.checked << " controls shown";
    if (!reach.unreachable.isEmpty())
        return ::testing::AssertionFailure() << view << " at " << window->width() << "x" << window->height() << ":\n  "
                                             << reach.unreachable.join("\n  ").toStdString();
    if (!reach.small.isEmpty())
        return ::testing::AssertionFailure()
               << view << ", smaller than a hit target:\n  " << reach.small.join("\n  ").toStdString();
    return ::testing::AssertionSuccess();
}

// Gives each test a fresh workspace with the full show open and the main window already at its
// minimum size.
class ReachableControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        bl::test::write_show(tmp / "full.blm", full_show());
        ASSERT_TRUE(bl::test::expose(rig.window));
        // Resized before the show is opened, so the show's lists fill a window that is already
        // asked to be small.
        rig.window->resize(minimum_size);
        ASSERT_TRUE(rig.open(tmp / "full.blm"));
        // A resize is a request that the window system answers later; measuring before the content
        // item has followed would test the old size.
        ASSERT_TRUE(wait_until([&] { return rig.window->contentItem()->size() == QSizeF(minimum_size); }));
        bl::test::spin(std::chrono::milliseconds(100));
    }
    // Returns the first visible Quick window that is not the main one, or null. With two open,
    // which one comes back depends on Qt's list, so callers must close one before opening the
    // next.
    QQuickWindow* secondary_window() const
    {
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w != rig.window && w->isVisible() && qobject_cast<QQuickWindow*>(w))
                return static_cast<QQuickWindow*>(w);
        return nullptr;
    }

    // Declared before the rig and so destroyed after it: the folder holding the open show outlives
    // the workspace.
    TempDir tmp;
    WorkspaceRig rig;
};

TEST_F(ReachableControls, HomeViewWithEachSidePanel)
{
    // Head A is the one with a tracker and a calibration, so the panels have something to show for
    // the selection.
    QMetaObject::invokeMethod(context_object(rig.window, "homeTopologyBridge"), "selectFixtureId",
                              Q_ARG(QString, QStringLiteral("A")));
    for (const char* tab : {"fixtureTabButton", "trackingTabButton", "topologyTabButton"}) {
        SCOPED_TRACE(tab);
        ASSERT_TRUE(bl::test::click(rig.window, tab));
        EXPECT_TRUE(all_reachable(rig.window, tab, 15));
    }
    // The workspace menu, opened from the right end of the top bar.
    ASSERT_TRUE(bl::test::click(rig.window, "menuButton"));
    ASSERT_TRUE(wait_until([&] {
        QQuickItem* item = bl::test::find_item(rig.window, "menuCheckForUpdates");
        return item && item->isVisible();
    }));
    // The floor rises from 15 to 25 with the menu open: a count of 20 would do for a side panel
    // but fails here.
    EXPECT_TRUE(all_reachable(rig.window, "menu", 25));
    QTest::keyClick(rig.window, Qt::Key_Escape);
}

TEST_F(ReachableControls, EverySetupPage)
{
    rig.workspace->openNetwork();
    QObject* network = context_object(rig.window, "networkBridge");
    // The calls below are all made on this object, so the test stops here if the lookup gave null.
    ASSERT_NE(network, nullptr);
    // The widest rows: an Art-Net row and an sACN unicast row with its destination and priority.
    QMetaObject::invokeMethod(network, "addUniverse");
    // Two rows are added so that index 1, edited below, exists even if the list starts empty.
    QMetaObject::invokeMethod(network, "addUniverse");
    QMetaObject::invokeMethod(network, "setUniverseField", Q_ARG(int, 1), Q_ARG(QString, "protocol"),
                              Q_ARG(QVariant, QStringLiteral("sacn")));
    QMetaObject::invokeMethod(network, "setUniverseField", Q_ARG(int, 1), Q_ARG(QString, "mode"),
                              Q_ARG(QVariant, QStringLiteral("unicast")));
    for (const char* page : {"network", "patch", "video", "remote", "midi", "dmx"}) {
        SCOPED_TRACE(page);
        const std::string button = std::string("setupPage_") + page;
        // Names the first and last page buttons, because the click that follows is aimed at one of
        // this row.
        ASSERT_TRUE(rig.settled("setupPage_network", "setupPage_dmx"));
        ASSERT_TRUE(bl::test::click(rig.window, button.c_str()));
        // Without this wait the controls of the previous page could be counted under the new
        // page's name.
        ASSERT_TRUE(wait_until([&] { return rig.workspace->workspace_bridge()->currentSetupPage() == page; }));
        EXPECT_TRUE(all_reachable(rig.window, page, 10));
        // Turned into a std::string because comparing two char pointers would compare addresses,
        // not text. The checks below concern the network rows only.
        if (std::string(page) != "network")
            continue;
        // A row turned to sACN says so in its protocol box, not only in its number's label.
        EXPECT_EQ(
            bl::test::find_item(rig.window, "universeProtocol_1")->property("displayText").toString().toStdString(),
            "sACN");
        // The last field and the Remove button of the widest row are drawn inside the window.
        const QImage img = rig.window->grabWindow().convertToFormat(QImage::Format_RGB32);
        img.save(QString::fromStdString((fs::path(BL_TEST_ARTIFACT_DIR) / "network_rows_960.png").string()));
        for (const char* name : {"universePriority_1", "universeRemove_1"}) {
            QQuickItem* item = bl::test::find_item(rig.window, name);
            ASSERT_NE(item, nullptr) << name;
            // The item's place in the grabbed picture, so that the geometry and the pixels are
            // checked against the same image.
            const QRect r = bl::test::image_rect(rig.window, item);
            EXPECT_TRUE(img.rect().contains(r)) << name;
            // Lying inside the window is not enough: more than 20 pixels must be lighter than grey
            // 120. White text counts at 255, while a dark fill of 64 does not, so a blank box
            // fails.
            EXPECT_GT(bl::test::count_pixels(img, r, [](QRgb px) { return qGray(px) > 120; }), 20)
                << name << " shows no text";
        }
    }
}

TEST_F(ReachableControls, FixtureBuilderView)
{
    // The bridge is reached through the concrete host; the cast gives null if the workspace holds
    // another kind of builder.
    auto* builder = dynamic_cast<bl::QmlFixtureBuilderHost*>(rig.workspace->fixture_builder());
    ASSERT_NE(builder, nullptr);
    ASSERT_TRUE(bl::test::click(rig.window, "view_fixture_builder"));
    ASSERT_TRUE(wait_until([&] { return bl::test::find_item(rig.window, "fixtureNew")->isVisible(); }));
    ASSERT_TRUE(bl::test::click(rig.window, "fixtureNew"));
    ASSERT_TRUE(wait_until([&] { return builder->bridge()->hasFixture(); }));
    ASSERT_TRUE(rig.settled("fixtureNewModeName", "fixtureAddMode"));
    // Key presses go to whatever has the focus in the window, so the field is clicked before the
    // name is typed, and the name is typed before the mode is added.
    ASSERT_TRUE(bl::test::click(rig.window, "fixtureNewModeName"));
    for (const char c : std::string("Basic"))
        QTest::keyClick(rig.window, c);
    ASSERT_TRUE(bl::test::click(rig.window, "fixtureAddMode"));
    ASSERT_TRUE(wait_until([&] { return builder->bridge()->property("modeEditorOpen").toBool(); }));
    // Checked with a fixture made and its mode editor open, not on the empty builder.
    EXPECT_TRUE(all_reachable(rig.window, "fixture builder", 8));
}

// Each secondary window at its own minimum size.
TEST_F(ReachableControls, SecondaryWindows)
{
    // The name labels the trace, the messages and the failure picture; calling open must end with
    // one secondary window showing.
    const struct {
        const char* name;
        std::function<void()> open;
    } windows[] = {
        {"About", [&] { rig.workspace->showAbout(); }},
        {"Check for updates", [&] { rig.workspace->showUpdateCenter(); }},
        {"Calibration", [&] { rig.workspace->openCalibration(); }},
        {"Intensity masks", [&] { rig.workspace->openIntensityMasks(); }},
        {"Beam calibration",
         [&] {
             QMetaObject::invokeMethod(context_object(rig.window, "homeTopologyBridge"), "selectFixtureId",
                                       Q_ARG(QString, QStringLiteral("A")));
             ASSERT_TRUE(bl::test::click(rig.window, "trackingTabButton"));
             QObject* tracking = context_object(rig.window, "trackingSettingsBridge");
             // The tracking panel must have taken up the selection before its beam mode is set.
             ASSERT_TRUE(wait_until([&] { return tracking->property("hasFixture").toBool(); }));
             QMetaObject::invokeMethod(tracking, "onBeamModeActivated", Q_ARG(int, 1));
             // The button is awaited as enabled too, since a click on a disabled one opens
             // nothing. An ASSERT in here leaves only this lambda; the loop then stops at its own
             // wait for the window.
             ASSERT_TRUE(wait_until([&] {
                 QQuickItem* open = bl::test::find_item(rig.window, "beamOpenButton");
                 return open && open->isVisible() && open->isEnabled();
             }));
             ASSERT_TRUE(bl::test::click(rig.window, "beamOpenButton"));
         }},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        w.open();
        QQuickWindow* window = nullptr;
        // The assignment inside the condition keeps the window found by the last poll for the
        // steps below.
        ASSERT_TRUE(wait_until([&] { return (window = secondary_window()) != nullptr; }));
        ASSERT_TRUE(bl::test::expose(window));
        // A window that sets no minimum reports 0, which is raised to 1: a minimum of 0 by 300
        // becomes 1 by 300.
        const QSize least(std::max(window->minimumWidth(), 1), std::max(window->minimumHeight(), 1));
        window->resize(least);
        // Not asserted: if the size is never reached, the check runs at the size the window has,
        // which the message for unreachable controls prints.
        wait_until([&] { return window->contentItem()->size() == QSizeF(least); });
        EXPECT_TRUE(all_reachable(window, w.name, 1));
        window->close();
        // The old window must be gone before the next turn, or secondary_window() would hand it
        // back as the new one.
        ASSERT_TRUE(wait_until([&] { return secondary_window() == nullptr; }));
    }
}

}  // namespace

namespace {

// The contrast of two colours as the web's accessibility guidelines reckon it (1 to 21).
double contrast(const QColor& a, const QColor& b)
{
    // Undoes the sRGB curve of each channel, then weights the three. The weights add up to 1, so
    // white gives 1 and black 0. Alpha plays no part.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. White on
    // black gives 1.05 / 0.05 = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Every text field shown: its placeholder readable on its own background, a password masked with
// the one mask. Names the fields that are not.
QStringList illegible_fields(QQuickWindow* window, int& fields)
{
    // Walks the item tree breadth first from the content item. The count is added to, never reset,
    // so a caller can sum it over several pages.
    QStringList faults;
    QList<QQuickItem*> queue{window->contentItem()};
    while (!queue.isEmpty()) {
        QQuickItem* item = queue.takeFirst();
        // Children are queued before the item itself is judged, so fields nested in items of other
        // kinds are found.
        queue += item->childItems();
        if (!item->inherits("QQuickTextField") || !item->isVisible())
            continue;
        ++fields;
        // The placeholder is part of the name so that a field without an object name can still be
        // told apart.
        const QString name = item->objectName() + " \"" + item->property("placeholderText").toString() + "\"";
        // Echo mode 2 is Qt's TextInput.Password; the one mask accepted is the round bullet.
        if (item->property("echoMode").toInt() == 2 && item->property("passwordCharacter").toString() != "\u2022")
            faults << name + " masks with " + item->property("passwordCharacter").toString();
        // A field without a placeholder or background has no contrast to measure, but it has
        // already been counted and its mask checked.
        auto* background = item->property("background").value<QQuickItem*>();
        if (item->property("placeholderText").toString().isEmpty() || !background)
            continue;
        const QColor field = background->property("color").value<QColor>();
        const QColor placeholder = item->property("placeholderTextColor").value<QColor>();
        // A fully transparent background shows what lies behind it, so a fixed dark colour is used
        // in its place. Any other alpha is treated as opaque.
        const double c = contrast(placeholder, field.alpha() == 0 ? QColor("#0f1115") : field);
        // Grey #777777 on white comes to about 4.48 and is a fault, while #767676 at about 4.54
        // passes. The message rounds to one decimal, so a fault just under the limit reads 4.5.
        if (c < 4.5)
            faults << name + QStringLiteral(" placeholder contrast %1").arg(c, 0, 'f', 1);
    }
    return faults;
}

TEST_F(ReachableControls, PlaceholdersReadableAndPasswordsMaskedAlike)
{
    int fields = 0;
    // The home view is read first, before the click below leaves it.
    QStringList faults = illegible_fields(rig.window, fields);
    ASSERT_TRUE(bl::test::click(rig.window, "view_setup"));
    const std::pair<const char*, const char*> pages[] = {{"network", "networkBridge"},
                                                         {"patch", "patchBridge"},
                                                         {"video", "videoFeedBridge"},
                                                         {"remote", "remoteSettingsBridge"}};
    for (const auto& [page, bridge] : pages) {
        rig.workspace->workspace_bridge()->openSetup(page);
        // Reading the fields before the new page is in place would judge the previous page again.
        ASSERT_TRUE(page_shown(rig.window, bridge)) << page;
        faults += illegible_fields(rig.window, fields);
    }
    ASSERT_TRUE(bl::test::click(rig.window, "view_fixture_builder"));
    ASSERT_TRUE(wait_until([&] {
        rig.window->grabWindow();
        QQuickItem* maker = bl::test::find_item(rig.window, "fixtureNewManufacturer");
        return maker && maker->isVisible() && maker->width() > 0;
    })) << "the fixture builder never showed";
    faults += illegible_fields(rig.window, fields);
    // Guards against a pass with nothing looked at: no fields found would also mean no faults.
    EXPECT_GT(fields, 10);
    EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();

    // The builder's empty "Manufacturer" field, as drawn: its placeholder stands out from the field.
    const QImage img = rig.window->grabWindow().convertToFormat(QImage::Format_RGB32);
    QQuickItem* maker = bl::test::find_item(rig.window, "fixtureNewManufacturer");
    ASSERT_NE(maker, nullptr);
    const QRect r = bl::test::image_rect(rig.window, maker);
    // The contrast above comes from colour properties; this counts what was really drawn, and more
    // than 30 pixels must be lighter than grey 110.
    EXPECT_GT(bl::test::count_pixels(img, r, [](QRgb px) { return qGray(px) > 110; }), 30)
        << "the placeholder does not show";
}

// A button that is off shows no colour of its tone: neither the blue of "Go" nor the red of
// "Delete" while no preset is picked.
TEST_F(ReachableControls, DisabledButtonsLoseTheirTone)
{
    for (const char* name : {"recallPresetButton", "deletePresetButton"}) {
        SCOPED_TRACE(name);
        QQuickItem* button = bl::test::find_item(rig.window, name);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        // The show holds a preset but none is picked, so both buttons must be off; an enabled one
        // would rightly show its tone.
        ASSERT_FALSE(button->isEnabled());
        const QImage img = rig.window->grabWindow().convertToFormat(QImage::Format_RGB32);
        const QRect r = bl::test::image_rect(rig.window, button);
        // A pixel is coloured when its strongest and weakest channels differ by more than 40: grey
        // (90, 90, 90) gives 0, a blue of (40, 90, 200) gives 160.
        const int coloured = bl::test::count_pixels(img, r, [](QRgb px) {
            return std::max({qRed(px), qGreen(px), qBlue(px)}) - std::min({qRed(px), qGreen(px), qBlue(px)}) > 40;
        });
        // Less than a twentieth of the area may be coloured: on a button of 80 by 30 pixels, fewer
        // than 120 of the 2400.
        EXPECT_LT(coloured, r.width() * r.height() / 20) << "looks like a button to press";
    }
}

}  // namespace
