// The PTZ section's real QML offscreen on the feed dialog's real bridge, driven by keys and the
// mouse: the camera typed in and connected, the password masked, a preset recalled, a held
// direction moving the camera (sent again while held) and stopping on release, and an error shown.

#include "ui/feeds/video_feed_bridge.h"
#include "ui/feeds/video_feed_ptz.h"

#include "support/event_loop.h"
#include "support/test_env.h"
#include "ui/settings/page_view.h"
#include "video/ptz/fake_onvif_device.h"

#include <gtest/gtest.h>

using bl::json::Value;
using bl::test::FakeOnvifDevice;
using bl::test::wait_until;

namespace {

bl::VideoSourceServices quiet_services()
{
    bl::VideoSourceServices s;
    s.ndi_available = [] { return false; };
    s.discover_ndi = [](int, const std::function<bool()>&) { return std::vector<bl::video::NDISourceInfo>{}; };
    s.local_video_available = [] { return false; };
    s.list_cameras = [] { return std::vector<bl::video::LocalVideoDeviceInfo>{}; };
    s.camera_permission_status = [] { return QStringLiteral("granted"); };
    s.request_camera_permission = [](std::function<void()> done) { done(); };
    return s;
}

}  // namespace

TEST(PtzSectionQml, TypedCameraConnectsRecallsAndMovesWhileHeld)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    bl::test::QtWarnings warnings;
    FakeOnvifDevice device;
    ASSERT_TRUE(device.listen());

    bl::VideoFeedPageBridge bridge(nullptr, quiet_services());
    bridge.load_zones(Value::array({Value{{"id", "z1"}, {"name", "Stage"}, {"video_feed", Value::object()}}}));
    bl::test::PageView page;
    ASSERT_TRUE(page.load("feeds/PtzSection.qml", &bridge, QSize(700, 600)));
    ASSERT_TRUE(page.shown("ptzHost"));
    EXPECT_FALSE(page.item("ptzConnect") == nullptr);
    EXPECT_FALSE(page.item("ptzRight")->isEnabled());

    ASSERT_TRUE(page.type_into("ptzHost", "127.0.0.1"));
    ASSERT_TRUE(page.type_into("ptzPort", QString::number(device.port())));
    ASSERT_TRUE(page.type_into("ptzUser", "admin"));
    ASSERT_TRUE(page.type_into("ptzPassword", "s3cret pass"));
    bl::VideoFeedPtzSection& ptz = *bridge.ptz();
    EXPECT_EQ(ptz.host(), "127.0.0.1");
    EXPECT_EQ(ptz.port(), device.port());
    EXPECT_EQ(ptz.user(), "admin");
    EXPECT_EQ(ptz.password(), "s3cret pass");
    // Shown masked, never as typed.
    const QString shown = page.prop("ptzPassword", "displayText").toString();
    EXPECT_EQ(shown.size(), 11);
    EXPECT_FALSE(shown.contains("s3cret"));

    ASSERT_TRUE(page.click("ptzConnect"));
    ASSERT_TRUE(wait_until([&] { return ptz.connected() && ptz.preset_names().size() == 2; }));
    ASSERT_TRUE(wait_until([&] { return page.prop("ptzConnectionState", "text").toString() == "Connected"; }));
    EXPECT_EQ(page.prop("ptzPresets", "count").toInt(), 2);
    EXPECT_EQ(page.prop("ptzPresets", "currentIndex").toInt(), 0);

    ASSERT_TRUE(page.click("ptzRecall"));
    ASSERT_TRUE(wait_until([&] { return device.count("GotoPreset") == 1; }));
    EXPECT_EQ(device.of("GotoPreset").back().text("PresetToken"), "1");

    // Overwrite asks first; Cancel sends nothing, Overwrite stores under the preset's own name.
    ASSERT_TRUE(page.click("ptzOverwrite"));
    ASSERT_TRUE(page.shown("ptzOverwriteCancel"));
    ASSERT_TRUE(page.click("ptzOverwriteCancel"));
    ASSERT_TRUE(wait_until([&] {
        QQuickItem* cancel = page.item("ptzOverwriteCancel");
        return !cancel || !cancel->isVisible();
    }));
    EXPECT_EQ(device.count("SetPreset"), 0);
    ASSERT_TRUE(page.click("ptzOverwrite"));
    ASSERT_TRUE(page.shown("ptzOverwriteAccept"));
    ASSERT_TRUE(page.click("ptzOverwriteAccept"));
    ASSERT_TRUE(wait_until([&] { return device.count("SetPreset") == 1; }));
    EXPECT_EQ(device.of("SetPreset").back().text("PresetToken"), "1");
    EXPECT_EQ(device.of("SetPreset").back().text("PresetName"), "Stage left");

    // Held: the move goes out and is sent again while held; released: the camera stops.
    QQuickItem* right = page.item("ptzRight");
    ASSERT_TRUE(right && right->isEnabled());
    const QPoint centre = right->mapToScene(QPointF(right->width() / 2, right->height() / 2)).toPoint();
    QTest::mousePress(page.view.get(), Qt::LeftButton, Qt::NoModifier, centre);
    ASSERT_TRUE(wait_until([&] { return device.count("ContinuousMove") >= 2; }));
    EXPECT_EQ(device.count("Stop"), 0);
    QTest::mouseRelease(page.view.get(), Qt::LeftButton, Qt::NoModifier, centre);
    ASSERT_TRUE(wait_until([&] { return device.count("Stop") == 1; }));
    const auto first = device.of("ContinuousMove").front();
    EXPECT_DOUBLE_EQ(first.element("PanTilt")->attributes.value("x").toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(first.element("PanTilt")->attributes.value("y").toDouble(), 0.0);
    EXPECT_EQ(first.element("Zoom"), nullptr);

    // A failing recall shows its error under the buttons.
    device.fault_on = {"GotoPreset"};
    ASSERT_TRUE(page.click("ptzRecall"));
    ASSERT_TRUE(wait_until([&] { return page.item("ptzError")->isVisible(); }));
    EXPECT_EQ(page.prop("ptzError", "text").toString(),
              "PTZ error.\n\nDetails: ONVIF goto preset failed: SOAP fault: Device busy (ter:InvalidArgVal)");

    ASSERT_TRUE(page.click("ptzDisconnect"));
    ASSERT_TRUE(wait_until([&] { return page.prop("ptzConnectionState", "text").toString() == "Not connected"; }));
    EXPECT_EQ(page.prop("ptzPresets", "count").toInt(), 0);
    bridge.release_all();
    EXPECT_TRUE(bl::test::QtWarnings::seen().isEmpty()) << bl::test::QtWarnings::seen().join("\n").toStdString();
}
