// The position calibration window reached from the running program's main window: the menu's
// "Calibration…" opens it, its close button closes it.

#include "ui/workspace/workspace_rig.h"

#include "ui/home/home_page.h"
#include "ui/calibration/calibration_host.h"
#include "ui/calibration/calibration_panel_bridge.h"

namespace bl::test {
namespace {

// Polls the lookup until the item is visible and has a width, because callers click at half its
// size and need real geometry for that.
QQuickItem* shown_item(QQuickWindow* window, const char* name)
{
    QQuickItem* found = nullptr;
    wait_until([&] {
        found = find_item(window, name);
        return found && found->isVisible() && found->width() > 0;
    });
    return found;
}

TEST(CalibrationInTheMainWindow, TheMenuOpensTheWindowAndCloseClosesIt)
{
    WorkspaceRig rig;
    ASSERT_TRUE(rig.window);
    rig.window->resize(1280, 800);
    ASSERT_TRUE(expose(rig.window));
    // The cast gives null for any other kind of panel host, so the next check also proves which
    // host the program was wired with.
    auto* host = dynamic_cast<QmlCalibrationHost*>(rig.workspace->home()->calibration_panel);
    ASSERT_NE(host, nullptr) << "the program runs on the calibration window";
    // Without this starting state, the wait after the menu click could pass on a window that was
    // already open.
    ASSERT_FALSE(host->is_window_visible());

    ASSERT_TRUE(click(rig.window, "menuButton"));
    QQuickItem* entry = shown_item(rig.window, "calibrationMenuItem");
    ASSERT_NE(entry, nullptr);
    // The click needs window coordinates, so the item's centre is mapped to the scene: a 200 by 40
    // entry is hit at its own (100, 20).
    QTest::mouseClick(rig.window, Qt::LeftButton, Qt::NoModifier,
                      entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint());
    ASSERT_TRUE(wait_until([&] { return host->is_window_visible(); }));

    // From here on, lookups and clicks go to the calibration window, not the main one.
    QQuickWindow* window = host->window_host().window();
    ASSERT_TRUE(expose(window));
    QQuickItem* zone = shown_item(window, "zoneLabel");
    ASSERT_NE(zone, nullptr);
    // The test selects no feed, so the label holds its prompt.
    EXPECT_EQ(zone->property("text").toString(), "Select a feed on the canvas to calibrate it.");
    EXPECT_EQ(host->panel_bridge().meshButtonLabel(), "Start Mesh");

    QQuickItem* close = shown_item(window, "closeButton");
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      close->mapToScene(QPointF(close->width() / 2, close->height() / 2)).toPoint());
    EXPECT_TRUE(wait_until([&] { return !host->is_window_visible(); }));
}

}  // namespace
}  // namespace bl::test
