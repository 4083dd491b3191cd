// The widget preview of a feed: its status lines, its picture and content rectangle as painted,
// polling a real NDI receiver (over the test kit's worker child), and its attached widgets.

#include "support/event_loop.h"
#include "support/log_capture.h"

#include "video/feeds/feed_config.h"
#include "video/ndi/ndi_receiver.h"
#include "video/render/feed_widget.h"

#include <QApplication>
#include <QPainter>

#include <gtest/gtest.h>

namespace bl::video {

struct FeedWidgetTestAccess {
    static std::vector<QString> lines(const VideoFeedPreviewWidget& w) { return w._status_lines(); }
    static QString status(const VideoFeedPreviewWidget& w) { return w._status; }
    static void receiver_says(VideoFeedPreviewWidget& w, const QString& text) { w._on_status(text); }
    static bool polling(const VideoFeedPreviewWidget& w) { return w._frame_poll_timer.isActive(); }
    static double rotation(const VideoFeedPreviewWidget& w) { return w._rotation_deg; }
};

}  // namespace bl::video

namespace {

using namespace bl;
using namespace bl::video;
using json::Value;
using Access = FeedWidgetTestAccess;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

const QColor BACKDROP(9, 13, 20);

Lines lines(const VideoFeedPreviewWidget& w)
{
    Lines out;
    for (const QString& l : Access::lines(w))
        out.push_back(l.toStdString());
    return out;
}

TEST(FeedWidgetStatus, LinesFollowTheConfigurationThenTheReceiver)
{
    const std::string flips_off = "Flip H: off | Flip V: off";
    struct Case {
        const char* what;
        Value cfg;
        QString status;
        Lines expected;
    };
    const Case cases[] = {
        {"nothing configured", Value::object(), "", {"No video feed configured."}},
        {"SRT listener in capitals",
         Value{{"protocol", "SRT"}, {"srt", {{"mode", "listener"}}}},
         "",
         {"SRT (listener): 0.0.0.0:9000", flips_off}},
        {"a listener in other letters listens, as the worker does",
         Value{{"protocol", "srt"}, {"srt", {{"mode", " Listener "}, {"host", "h"}, {"port", 9001}}}},
         "",
         {"SRT (listener): 0.0.0.0:9001", flips_off}},
        {"SRT caller",
         Value{{"protocol", "srt"}, {"srt", {{"host", " h "}, {"port", "9001"}}}, {"flip_horizontal", true}},
         "",
         {"SRT (caller): h:9001", "Flip H: on | Flip V: off"}},
        {"SRT not enabled",
         Value{{"protocol", "srt"}, {"srt", {{"enabled", false}}}},
         "Connecting...",
         {"SRT configured.", "Click Connect to start preview."}},
        {"RTSP with a password",
         Value{{"protocol", "rtsp"}, {"rtsp", {{"url", "rtsp://op:s3cret@10.0.0.9/live"}}}},
         "",
         {"RTSP: rtsp://op:***@10.0.0.9/live", flips_off}},
        {"RTSP not enabled",
         Value{{"protocol", "rtsp"}, {"rtsp", {{"url", "rtsp://h/x"}, {"enabled", false}}}},
         "Error",
         {"RTSP configured.", "Click Connect to start preview."}},
        {"RTSP without url", Value{{"protocol", "rtsp"}, {"rtsp", {{"host", "h"}}}}, "", {"Enter RTSP URL."}},
        {"NDI without stream",
         Value{{"protocol", "ndi"}, {"ndi", {{"source_name", "A"}}}},
         "Connecting...",
         {"Select NDI source and stream."}},
        {"NDI summary",
         Value{{"protocol", "ndi"}, {"ndi", {{"source_name", "A"}, {"stream_name", "s"}, {"bandwidth", " LOW "}}}},
         "",
         {"NDI Source: A", "Stream: s | Bandwidth: low", flips_off}},
        {"NDI empty bandwidth",
         Value{{"protocol", "ndi"}, {"ndi", {{"source_name", "A"}, {"stream_name", "s"}, {"bandwidth", ""}}}},
         "",
         {"NDI Source: A", "Stream: s | Bandwidth: high", flips_off}},
        {"NDI with a status",
         Value{{"protocol", "ndi"}, {"ndi", {{"source_name", "A"}, {"stream_name", "s"}}}},
         "Connected: A",
         {"Connected: A"}},
        {"camera by id",
         Value{{"protocol", "camera"}, {"camera", {{"device_id", "0a"}, {"name", ""}}}},
         "",
         {"Device: Local video input", flips_off}},
        {"camera with nothing",
         Value{{"protocol", "camera"}, {"camera", {{"device_id", 0}}}},
         "Connecting...",
         {"Select local video device."}},
        {"no protocol", Value{{"x", 1}}, "", {"Protocol: none", "Not implemented yet."}},
        {"complete, before any receiver",
         Value{{"protocol", "camera"}, {"camera", {{"name", "Cam"}}}},
         "No video feed configured.",
         {"No video feed configured."}},
    };
    VideoFeedPreviewWidget w;
    for (const Case& c : cases) {
        w.set_config(c.cfg);
        Access::receiver_says(w, c.status);
        EXPECT_EQ(lines(w), c.expected) << c.what;
    }
    w.set_remote_mode(true);
    EXPECT_EQ(lines(w), (Lines{"Waiting for remote video stream..."}));
    w.set_remote_mode(true, "Remote: 3 fps");
    EXPECT_EQ(lines(w), (Lines{"Remote: 3 fps"}));
}

TEST(FeedWidgetStatus, TheProtocolIsLoggedWhenItChanges)
{
    test::LogCapture logs{"video.feed_widget"};
    VideoFeedPreviewWidget w;
    w.set_config(Value{{"protocol", "ndi"}});
    w.set_config(Value{{"protocol", "NDI"}});
    w.set_config(Value::object());
    EXPECT_EQ(logs.messages(log::Level::Info, "video.feed_widget"),
              (Lines{"Video feed protocol changed: ndi", "Video feed protocol changed: none"}));
}

TEST(FeedWidgetPainting, RemotePictureDisplayCropAndContentRect)
{
    VideoFeedPreviewWidget w;
    w.resize(404, 304);
    QImage frame(1920, 1080, QImage::Format_ARGB32);
    frame.fill(QColor(200, 40, 40));
    w.push_remote_frame(frame);
    EXPECT_TRUE(w.display_frame_copy().isNull()) << "pushed frames count only in remote mode";
    w.set_remote_mode(true);
    w.push_remote_frame(frame);
    QImage img = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(w.content_rect(), QRect(2, 39, 400, 225));
    EXPECT_EQ(img.pixelColor(200, 30), BACKDROP);
    EXPECT_EQ(img.pixelColor(200, 150), QColor(200, 40, 40));

    // The display crop clips on the content area: 10 % of 400 px from each side.
    w.set_display_crop(0.1, 0, 0.1, 0);
    img = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(img.pixelColor(30, 150), BACKDROP);
    EXPECT_EQ(img.pixelColor(50, 150), QColor(200, 40, 40));
    EXPECT_EQ(img.pixelColor(370, 150), BACKDROP);
    EXPECT_EQ(w.content_rect(), QRect(2, 39, 400, 225)) << "the clip does not shrink the content rectangle";

    // A null pushed frame clears the picture; the status line shows instead.
    w.push_remote_frame(QImage());
    img = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(img.pixelColor(200, 150), BACKDROP);
    bool text = false;
    for (int y = 10; y < 30 && !text; ++y)
        for (int x = 15; x < 200 && !text; ++x)
            text = img.pixelColor(x, y).red() > 120;
    EXPECT_TRUE(text) << "the remote status line is drawn";

    VideoFeedPreviewWidget tiny;
    tiny.resize(4, 300);
    EXPECT_EQ(tiny.content_rect(), tiny.rect());
}

Value ndi_cfg() { return Value{{"protocol", "ndi"}, {"ndi", {{"source_name", "CAM1 (Main)"}}}}; }

TEST(FeedWidgetReceiver, PollsTheNewestFrameAndAppliesFlipsAndCrop)
{
    // Attached before its thread starts, so that no status text goes by unseen.
    const ReceiverPtr receiver = adopt_receiver(new NDIReceiverThread());
    receiver->set_config(ndi_cfg());
    VideoFeedPreviewWidget w;
    w.resize(404, 304);
    w.show();
    EXPECT_EQ(Access::status(w), "No video feed configured.");
    EXPECT_FALSE(Access::polling(w));
    w.attach_receiver(receiver);
    receiver->start();
    EXPECT_EQ(Access::status(w), "Connecting...");
    EXPECT_TRUE(Access::polling(w));
    ASSERT_TRUE(test::wait_until([&] { return !w.display_frame_copy().isNull(); }, 30s));
    EXPECT_EQ(w.display_frame_copy().size(), QSize(64, 36));
    EXPECT_TRUE(test::wait_until([&] { return Access::status(w) == "Connected: CAM1 (Main)"; }, 30s))
        << "the receiver's status arrives on the GUI thread";

    // Painted locally: scaled once to 400 x 225; the content rectangle by the centre rule.
    const QImage img = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(w.content_rect(), QRect(1, 39, 400, 225));
    EXPECT_EQ(img.pixelColor(200, 30), BACKDROP);
    EXPECT_EQ(img.pixelColor(200, 150).red(), 30);

    // The source crop is applied after the flips; one that leaves a pixel or less is not applied.
    w.set_config(Value{{"protocol", "ndi"}, {"flip_horizontal", true}});
    w.set_source_crop(0.25, 0.0, 0.25, 0.0);
    EXPECT_EQ(w.display_frame_copy().size(), QSize(32, 36));
    w.set_source_crop(0.5, 0.0, 0.5, 0.0);
    EXPECT_EQ(w.display_frame_copy().size(), QSize(64, 36));

    // Suspending stops the poll and keeps the frames; hiding stops it, showing starts it again.
    w.set_paint_suspended(true);
    EXPECT_FALSE(Access::polling(w));
    EXPECT_FALSE(w.display_frame_copy().isNull());
    w.set_paint_suspended(false);
    EXPECT_TRUE(Access::polling(w));
    w.hide();
    EXPECT_FALSE(Access::polling(w));
    w.show();
    EXPECT_TRUE(Access::polling(w));

    // Letting go never stops the receiver; the status text stays.
    w.detach_receiver();
    EXPECT_TRUE(w.display_frame_copy().isNull());
    EXPECT_FALSE(Access::polling(w));
    EXPECT_EQ(Access::status(w), "Connected: CAM1 (Main)");
    EXPECT_TRUE(receiver->isRunning());
    w.attach_receiver(receiver);
    EXPECT_TRUE(test::wait_until([&] { return !w.display_frame_copy().isNull(); }, 30s))
        << "attached again, the newest frame is taken again";
    w.close();
    EXPECT_FALSE(Access::polling(w));
    receiver->stop(true);
}

TEST(FeedWidgetGeometry, RotationAndCropSetters)
{
    VideoFeedPreviewWidget w;
    for (const auto& [in, stored] :
         std::vector<std::pair<double, double>>{{-90, 270}, {360, 0}, {720, 0}, {45.5, 45.5}}) {
        w.set_rotation(in);
        EXPECT_EQ(Access::rotation(w), stored) << in;
    }
    // A crop set before any frame is kept for the next one.
    w.set_source_crop(0.1, 0.1, 0.1, 0.1);
    w.set_remote_mode(true);
    QImage frame(1920, 1080, QImage::Format_ARGB32);
    frame.fill(Qt::gray);
    w.push_remote_frame(frame);
    EXPECT_EQ(w.display_frame_copy().size(), QSize(1536, 864));
}

// An overlay as the mesh overlay is: told where the picture lies.
class RectOverlay : public QWidget {
    Q_OBJECT
public slots:
    void set_content_rect(const QRect& rect) { rects.push_back(rect); }

public:
    std::vector<QRect> rects;
};

class Addon : public QWidget {
public:
    explicit Addon(QSize hint) : hint_(hint) {}
    QSize sizeHint() const override { return hint_; }

private:
    QSize hint_;
};

TEST(FeedWidgetAttachments, OverlayCoversAndTheAddonSitsBottomRight)
{
    VideoFeedPreviewWidget w;
    w.resize(640, 360);
    auto* overlay = new RectOverlay;
    auto* addon = new Addon(QSize(200, 100));
    w.set_addon_widget(addon);
    w.set_overlay(overlay);
    EXPECT_EQ(overlay->parent(), &w);
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, 640, 360));
    EXPECT_EQ(addon->geometry(), QRect(428, 248, 200, 100));
    EXPECT_EQ(w.children().indexOf(addon), w.children().size() - 1) << "the add-on lies above the overlay";

    w.show();
    overlay->rects.clear();
    w.resize(800, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, 800, 600));
    EXPECT_EQ(addon->geometry(), QRect(588, 488, 200, 100));
    ASSERT_FALSE(overlay->rects.empty());
    EXPECT_EQ(overlay->rects.back(), w.content_rect());

    // Forgotten, the overlay keeps its place; a plain widget as overlay is only kept in place.
    w.set_overlay(nullptr);
    w.resize(500, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, 800, 600));
    auto* plain = new QWidget;
    w.set_overlay(plain);
    w.update();
    QCoreApplication::processEvents();
    EXPECT_EQ(plain->geometry(), QRect(0, 0, 500, 300));

    struct Case {
        QSize preview, hint, current;
        QRect placed;
    };
    // The preview is never lower than 220 px, so the too-small case is a narrow one.
    for (const Case& c : {Case{{640, 360}, {-1, -1}, {100, 30}, {508, 258, 120, 90}},
                          Case{{640, 360}, {0, 100}, {150, 30}, {478, 248, 150, 100}},
                          Case{{100, 220}, {200, 100}, {0, 0}, {12, 108, 200, 100}}}) {
        VideoFeedPreviewWidget p;
        p.resize(c.preview);
        auto* a = new Addon(c.hint);
        a->resize(c.current);
        p.set_addon_widget(a);
        EXPECT_EQ(a->geometry(), c.placed);
    }
}

}  // namespace

#include "feed_widget_test.moc"
