// The painted video items in a real Qt Quick window on the offscreen platform, read back from the
// window's own rendering; and one real SRT feed from ffmpeg through the feed manager into a tile.

#include "feed_rig.h"
#include "support/event_loop.h"
#include "support/test_env.h"

#include "video/feeds/feed_manager.h"
#include "video/render/home_video_tile.h"
#include "video/render/video_items.h"
#include "video/render/video_preview_item.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace bl;
using namespace bl::video;
using namespace std::chrono_literals;

const QColor BACKDROP(9, 13, 20);
const QColor TL(Qt::red), TR(Qt::green), BL(Qt::blue), BR(Qt::white);

// Four quadrants of four colours, so that every flip and crop shows.
QImage quadrants(int w = 1920, int h = 1080)
{
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, y < h / 2 ? (x < w / 2 ? TL : TR) : (x < w / 2 ? BL : BR));
    return img;
}

bool close_to(QColor a, QColor b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string name(QColor c) { return c.name().toStdString(); }

// A window holding one item of the given size.
template <typename Item>
class ItemWindow {
public:
    ItemWindow(int w, int h)
    {
        window.resize(w, h);
        item = new Item(window.contentItem());
        item->setSize(QSizeF(w, h));
        window.show();
        EXPECT_TRUE(test::wait_until([&] { return window.isExposed(); }));
    }
    QImage grab() { return window.grabWindow().convertToFormat(QImage::Format_RGB32); }

    QQuickWindow window;
    Item* item = nullptr;
};

struct Probe {
    int x, y;
    QColor expected;
};

void expect_pixels(const QImage& img, std::initializer_list<Probe> probes, const char* what)
{
    for (const Probe& p : probes)
        EXPECT_TRUE(close_to(img.pixelColor(p.x, p.y), p.expected))
            << what << " at " << p.x << "," << p.y << ": " << name(img.pixelColor(p.x, p.y)) << " not "
            << name(p.expected);
}

TEST(HomeVideoTile, FitsTheWholeFrameAndCropsWithoutZoom)
{
    ItemWindow<HomeVideoTile> w(960, 960);
    expect_pixels(w.grab(), {{5, 5, BACKDROP}, {955, 955, BACKDROP}}, "never given a frame");

    // 16:9 into a square: 960 x 540 at top 210, backdrop above and below.
    w.item->pushFrame(quadrants());
    expect_pixels(
        w.grab(),
        {{100, 205, BACKDROP}, {100, 215, TL}, {900, 215, TR}, {100, 745, BL}, {900, 745, BR}, {500, 755, BACKDROP}},
        "fitted");

    struct Case {
        const char* what;
        QRectF crop;
        bool flip_h, flip_v;
        std::initializer_list<Probe> probes;
    };
    // Probes in the fitted 960 x 540 frame at top 210.
    const Case cases[] = {
        {"central quarter at its own place",
         QRectF(0.25, 0.25, 0.5, 0.5),
         false,
         false,
         {{200, 300, BACKDROP}, {300, 400, TL}, {700, 400, TR}, {300, 600, BL}, {700, 600, BR}, {800, 700, BACKDROP}}},
        {"left half of the mirrored picture",
         QRectF(0, 0, 0.5, 1),
         true,
         false,
         {{100, 300, TR}, {100, 700, BR}, {700, 300, BACKDROP}}},
        {"turned by both flips", QRectF(0, 0, 1, 1), true, true, {{100, 300, BR}, {900, 300, BL}, {100, 700, TR}}},
        {"a crop reaching outside the frame",
         QRectF(-0.5, 0, 1, 1),
         false,
         false,
         {{100, 300, TL}, {400, 700, BL}, {700, 300, BACKDROP}}},
        {"a crop of no width", QRectF(0.2, 0, 0, 1), false, false, {{100, 300, BACKDROP}, {500, 500, BACKDROP}}},
    };
    for (const Case& c : cases) {
        w.item->setSourceCrop(c.crop);
        w.item->setFlipH(c.flip_h);
        w.item->setFlipV(c.flip_v);
        expect_pixels(w.grab(), c.probes, c.what);
    }
    EXPECT_EQ(w.item->frame().pixelColor(10, 10), TL) << "the frame held is never mirrored itself";

    w.item->pushFrame(QImage());
    expect_pixels(w.grab(), {{100, 300, BACKDROP}}, "a null frame drops the picture");
}

TEST(HomeVideoTile, PropertiesSignalOnlyChanges)
{
    HomeVideoTile tile;
    QSignalSpy flips(&tile, &HomeVideoTile::_flipChanged);
    QSignalSpy crops(&tile, &HomeVideoTile::_sourceCropChanged);
    tile.setFlipH(false);
    tile.setFlipH(true);
    tile.setFlipH(true);
    tile.setFlipV(true);
    EXPECT_EQ(flips.count(), 2);
    tile.setSourceCrop(QRectF(0, 0, 1, 1));
    EXPECT_EQ(crops.count(), 0);
    tile.setSourceCrop(QRectF(-0.5, 0.2, -1, 3));
    EXPECT_EQ(crops.count(), 1);
    EXPECT_EQ(tile.sourceCrop(), QRectF(-0.5, 0.2, -1, 3)) << "stored as given";
}

TEST(VideoPreviewItem, ShowsTheWholeFrameFittedAndMirrored)
{
    ItemWindow<VideoPreviewItem> w(400, 400);
    w.item->pushFrame(quadrants());
    // 400 x 225 at top 87.5.
    expect_pixels(w.grab(), {{200, 80, BACKDROP}, {10, 95, TL}, {390, 95, TR}, {10, 305, BL}, {200, 320, BACKDROP}},
                  "fitted");
    QSignalSpy flips(w.item, &VideoPreviewItem::_flipChanged);
    w.item->setProperty("flipH", true);
    w.item->setProperty("flipH", true);
    EXPECT_EQ(flips.count(), 1);
    expect_pixels(w.grab(), {{10, 95, TR}, {390, 305, BL}}, "mirrored left to right");
    w.item->clearFrame();
    expect_pixels(w.grab(), {{10, 95, BACKDROP}}, "cleared");
    EXPECT_TRUE(w.item->flipH()) << "the flips survive a clear";

    // A smaller frame is enlarged: 640 x 480 into 1280 x 720 is 960 x 720 at left 160.
    ItemWindow<VideoPreviewItem> wide(1280, 720);
    wide.item->pushFrame(quadrants(640, 480));
    expect_pixels(wide.grab(), {{150, 360, BACKDROP}, {170, 10, TL}, {1110, 710, BR}, {1130, 360, BACKDROP}},
                  "enlarged");
}

TEST(VideoItems, QmlCreatesBothUnderTheBrightloomModule)
{
    register_video_item_types();
    register_video_item_types();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import Brightloom 1.0
Item {
    width: 320; height: 180
    HomeVideoTile { objectName: "tile"; anchors.fill: parent; flipH: true }
    VideoPreviewItem { objectName: "preview"; width: 10; height: 10 }
})",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* tile = root->findChild<HomeVideoTile*>("tile");
    ASSERT_NE(tile, nullptr);
    EXPECT_NE(root->findChild<VideoPreviewItem*>("preview"), nullptr);
    EXPECT_TRUE(tile->flipH());

    QQuickWindow window;
    window.resize(320, 180);
    qobject_cast<QQuickItem*>(root.get())->setParentItem(window.contentItem());
    window.show();
    ASSERT_TRUE(test::wait_until([&] { return window.isExposed(); }));
    ASSERT_TRUE(QMetaObject::invokeMethod(tile, "pushFrame", Q_ARG(QImage, quadrants(320, 180))));
    const QImage img = window.grabWindow().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(close_to(img.pixelColor(10, 10), TR)) << name(img.pixelColor(10, 10));
    root.reset();
}

TEST(HomeVideoTileFeed, ShowsARealSrtStreamThroughTheFeedManager)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    const int port = test::free_udp_port();
    const auto sender = test::srt_listener(port);
    VideoFeedManager manager;
    const ReceiverPtr receiver = manager.attach("z1", test::srt_feed(port), "home_canvas");
    ASSERT_TRUE(receiver);

    ItemWindow<HomeVideoTile> w(320, 180);
    // As the canvas consumes: the newest frame only, taken on the GUI thread.
    qint64 seen = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        PeekedFrame f = receiver->peek_frame(seen);
        seen = f.seq;
        if (f.image)
            w.item->pushFrame(*f.image);
    });
    poll.start(30);
    const QColor stream(0x20, 0x40, 0xc0);
    EXPECT_TRUE(test::wait_until([&] { return close_to(w.grab().pixelColor(160, 90), stream, 14); }, 30s))
        << name(w.grab().pixelColor(160, 90));
    poll.stop();
    manager.shutdown_all();
    EXPECT_TRUE(receiver->isFinished());
}

}  // namespace
