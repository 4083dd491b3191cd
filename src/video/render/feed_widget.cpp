/*
 * Shows one video feed in a widget, or text lines while there is no picture. Frames come from an
 * attached receiver through a polling timer or, in remote mode, are pushed in by the caller; both
 * paths store the raw frame and derive a mirrored and cropped display frame from it. Painting
 * scales that frame to the widget, caching the scaled copy for local video, and then tells the
 * overlay where the picture lies. Changes to flips or source crop rebuild from the kept raw frame,
 * so they show without waiting for a new one.
 */
#include "video/render/feed_widget.h"

#include "core/log.h"
#include "core/loose.h"
#include "video/feeds/canvas_composite.h"
#include "video/srt/srt_settings.h"
#include "video/stream/stream_address.h"

#include <QCloseEvent>
#include <QHideEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QShowEvent>

#include <algorithm>
#include <cmath>

namespace bl::video {

namespace {

log::Logger& logger() { return log::get_logger("video.feed_widget"); }

constexpr int ADDON_MIN_W = 120;
constexpr int ADDON_MIN_H = 90;
constexpr int ADDON_MARGIN = 12;
const QColor STATUS_TEXT(219, 226, 234);
const QColor BORDER(36, 50, 70);

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The fallback stands in for a missing or null entry only; text that is present but blank comes
// back empty, which callers test for themselves.
std::string trimmed(const json::Value& map, const char* key, const char* fallback = "")
{
    const auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return fallback;
    return loose::strip_copy(loose::text_form(*it));
}

// A value that is missing, null, false, zero or empty counts as not given.
std::string given(const json::Value& map, const char* key)
{
    const auto it = map.find(key);
    return it == map.end() || !loose::truthy(*it) ? std::string() : loose::strip_copy(loose::text_form(*it));
}

// Whether `next` differs from `sides`, which then takes it.
bool replace_sides(std::array<double, 4>& sides, const std::array<double, 4>& next)
{
    if (next == sides)
        return false;
    sides = next;
    return true;
}

// A map without the key counts as enabled; it takes a present value that is not truthy to switch
// the feed off.
bool enabled(const json::Value& map)
{
    const auto it = map.find("enabled");
    return it == map.end() || loose::truthy(*it);
}

}  // namespace

// The timer is only set up here; attach_receiver starts it. The guard keeps a failing poll from
// throwing into Qt's event loop, so the next tick can try again.
VideoFeedPreviewWidget::VideoFeedPreviewWidget(QWidget* parent) : QWidget(parent), _frame_poll_timer(this)
{
    setMinimumHeight(220);
    _frame_poll_timer.setInterval(POLL_MS);
    connect(&_frame_poll_timer, &QTimer::timeout, this,
            [this] { log::guarded(logger(), "preview frame poll", [&] { _poll_frame(); }); });
}

VideoFeedPreviewWidget::~VideoFeedPreviewWidget() { detach_receiver(); }

// ------------------------------------------------------------------------------ receiver, frames

void VideoFeedPreviewWidget::attach_receiver(ReceiverPtr receiver)
{
    // Detaching first drops the old connection and picture and sets the sequence back to 0, so the
    // new receiver's frames are not compared with the old one's numbers.
    detach_receiver();
    _receiver = std::move(receiver);
    if (!_receiver) {
        _status = QStringLiteral("No video feed configured.");
        _frame_poll_timer.stop();
    } else {
        // The queued connection makes _on_status run from this widget's event loop, whichever
        // thread the receiver emits from.
        status_connection_ = connect(_receiver.get(), &VideoReceiver::status_changed, this,
                                     &VideoFeedPreviewWidget::_on_status, Qt::QueuedConnection);
        _status = QStringLiteral("Connecting...");
        if (!_frame_poll_timer.isActive())
            _frame_poll_timer.start();
    }
    update();
}

// Can be called with nothing attached. The scaled copy is not cleared here: the next paint finds
// the display frame null and drops it in _ensure_scaled_frame.
void VideoFeedPreviewWidget::detach_receiver()
{
    if (status_connection_)
        disconnect(status_connection_);
    status_connection_ = {};
    _receiver.reset();
    _last_seq = 0;
    _last_frame = QImage();
    _display_frame = QImage();
    _frame_poll_timer.stop();
    update();
}

// Only this widget's hold on the receiver is given up; the argument changes nothing.
void VideoFeedPreviewWidget::shutdown(bool /*wait_for_stop*/) { detach_receiver(); }

void VideoFeedPreviewWidget::_poll_frame()
{
    // The timer may keep running in remote mode, so local frames are turned away here; otherwise
    // they would overwrite the pushed ones.
    if (_remote_mode || !_receiver)
        return;
    PeekedFrame peeked = _receiver->peek_frame(_last_seq);
    if (!peeked.image)
        return;
    // The sequence moves on only when a picture was taken, so a poll that finds none asks again
    // from the same point.
    _last_seq = peeked.seq;
    _last_frame = std::move(*peeked.image);
    _rebuild_display_frame();
    update();
}

void VideoFeedPreviewWidget::set_remote_mode(bool enabled, const QString& status)
{
    // The picture on show is kept across the switch until another frame replaces it; the status
    // text appears only while there is no picture.
    _remote_mode = enabled;
    _remote_status = status;
    update();
}

void VideoFeedPreviewWidget::push_remote_frame(const QImage& frame)
{
    if (!_remote_mode)
        return;
    // A null frame clears the picture, which brings the remote status text back at the next paint.
    if (frame.isNull()) {
        _last_frame = QImage();
        _display_frame = QImage();
        _scaled_frame = QImage();
        _scale_dirty = true;
    } else {
        _last_frame = frame;
        _rebuild_display_frame();
    }
    update();
}

void VideoFeedPreviewWidget::set_paint_suspended(bool active)
{
    // Suspending stops polling and frees the scaled copy but keeps the raw and display frames, so
    // the last picture can be scaled and painted again on resuming.
    if (active) {
        _frame_poll_timer.stop();
        _scaled_frame = QImage();
    } else if (_receiver && !_frame_poll_timer.isActive()) {
        _frame_poll_timer.start();
    }
    _paint_suspended = active;
    update();
}

// QImage shares its pixels until one side writes, so the copy is cheap and later frames do not
// change it.
QImage VideoFeedPreviewWidget::display_frame_copy() const { return _display_frame; }

std::pair<bool, bool> VideoFeedPreviewWidget::_flip_flags() const
{
    return {loose::member_truthy(_cfg, "flip_horizontal", false), loose::member_truthy(_cfg, "flip_vertical", false)};
}

std::string VideoFeedPreviewWidget::_active_proto() const
{
    return loose::lower(loose::member_text(_cfg, "protocol", ""));
}

void VideoFeedPreviewWidget::set_config(const json::Value& cfg)
{
    // The flips must be read before _cfg is replaced; comparing them afterwards shows whether the
    // kept frame needs rebuilding. Other settings do not alter the display frame.
    const auto old_flips = _flip_flags();
    // Anything that is not a map becomes an empty one, which the status lines report as no feed
    // configured.
    _cfg = cfg.is_object() ? cfg : json::Value::object();
    const auto new_flips = _flip_flags();
    const std::string proto = _active_proto();
    if (proto != _last_logged_proto) {
        logger().info("Video feed protocol changed: %s", proto.empty() ? std::string("none") : proto);
        _last_logged_proto = proto;
    }
    if (!_last_frame.isNull() && old_flips != new_flips)
        _rebuild_display_frame();
    update();
}

void VideoFeedPreviewWidget::_rebuild_display_frame()
{
    if (_last_frame.isNull()) {
        _display_frame = QImage();
        _scaled_frame = QImage();
        _scale_dirty = true;
        return;
    }
    // Mirroring and cropping happen once per frame here, not per paint.
    const auto [flip_h, flip_v] = _flip_flags();
    QImage frame = flip_h || flip_v ? _last_frame.mirrored(flip_h, flip_v) : _last_frame;
    // The crop is taken after mirroring, so its left side is the left of the picture as shown.
    // Sides are fractions: a frame 1920 wide with left and right at 0.25 keeps columns 480 up to
    // 1440, 960 in all.
    const auto [left, top, right, bottom] = _crop;
    if (left > 0 || top > 0 || right > 0 || bottom > 0) {
        const int w = frame.width(), h = frame.height();
        const int x0 = static_cast<int>(left * w), y0 = static_cast<int>(top * h);
        const int x1 = w - static_cast<int>(right * w), y1 = h - static_cast<int>(bottom * h);
        // A crop that would leave fewer than two pixels in either direction is ignored and the
        // whole frame is shown.
        if (x1 > x0 + 1 && y1 > y0 + 1)
            frame = frame.copy(x0, y0, x1 - x0, y1 - y0);
    }
    _display_frame = std::move(frame);
    _scale_dirty = true;
}

void VideoFeedPreviewWidget::_ensure_scaled_frame(const QRect& rect)
{
    if (_display_frame.isNull()) {
        _scaled_frame = QImage();
        return;
    }
    // The size compared is that of the target area, not of the scaled picture, which is often
    // smaller in one direction: 1920x1080 in an area of 960x960 gives 960x540. Comparing with the
    // picture would rescale on each paint.
    if (!_scale_dirty && !_scaled_frame.isNull() && _scaled_for_size == rect.size())
        return;
    _scaled_frame = _display_frame.scaled(rect.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    _scaled_for_size = rect.size();
    _scale_dirty = false;
}

void VideoFeedPreviewWidget::_on_status(const QString& msg)
{
    _status = msg;
    update();
}

// ------------------------------------------------------------------------------ geometry

void VideoFeedPreviewWidget::set_source_crop(double left, double top, double right, double bottom)
{
    // Unlike the display crop below, which is only a clip applied while painting, this one cuts
    // the frame itself and so needs a rebuild.
    if (replace_sides(_crop, {left, top, right, bottom}) && !_last_frame.isNull()) {
        _rebuild_display_frame();
        update();
    }
}

void VideoFeedPreviewWidget::set_display_crop(double left, double top, double right, double bottom)
{
    if (replace_sides(_display_crop, {left, top, right, bottom}))
        update();
}

void VideoFeedPreviewWidget::set_rotation(double degrees)
{
    // fmod keeps the sign, so -90 needs the added turn to become 270, while 450 gives 90 directly.
    // The last line turns the negative zero that -360 leaves into plain zero.
    double r = std::fmod(degrees, 360.0);
    if (r < 0)
        r += 360.0;
    _rotation_deg = r == 0.0 ? 0.0 : r;
}

QRect VideoFeedPreviewWidget::content_rect() const
{
    // Two pixels on each side match the two one-pixel insets paint_content applies, so this is the
    // area it draws the picture in.
    const QRect inset = rect().adjusted(2, 2, -2, -2);
    if (inset.width() <= 0 || inset.height() <= 0)
        return rect();
    // The remote picture is drawn without the scaled copy, so its place is the one recorded by the
    // last remote paint.
    if (_remote_mode && _remote_content_rect)
        return *_remote_content_rect;
    if (_scaled_frame.isNull())
        return inset;
    const QPoint c = inset.center();
    return QRect(c.x() - _scaled_frame.width() / 2, c.y() - _scaled_frame.height() / 2, _scaled_frame.width(),
                 _scaled_frame.height());
}

void VideoFeedPreviewWidget::_push_content_rect()
{
    if (!_overlay)
        return;
    // The overlay may be any widget, so its slot is looked up by signature first; one without it
    // is passed over instead of making invokeMethod fail at each paint.
    if (_overlay->metaObject()->indexOfMethod("set_content_rect(QRect)") < 0)
        return;
    QMetaObject::invokeMethod(_overlay.data(), "set_content_rect", Q_ARG(QRect, content_rect()));
}

// ------------------------------------------------------------------------------ painting

std::vector<QString> VideoFeedPreviewWidget::_status_lines() const
{
    const auto [flip_h, flip_v] = _flip_flags();
    const QString flips = QStringLiteral("Flip H: %1 | Flip V: %2")
                              .arg(flip_h ? QStringLiteral("on") : QStringLiteral("off"),
                                   flip_v ? QStringLiteral("on") : QStringLiteral("off"));
    // The order sets what wins: remote text first, then an empty configuration, then the protocol.
    // Within a protocol a missing setting comes before the receiver's status, and the summary
    // lines show only while that status is empty.
    if (_remote_mode)
        return {_remote_status.isEmpty() ? QStringLiteral("Waiting for remote video stream...") : _remote_status};
    if (_cfg.empty())
        return {QStringLiteral("No video feed configured.")};
    const std::string proto = _active_proto();
    // The protocol's own entry; an absent, empty or malformed one reads as an empty map.
    const json::Value section = loose::member_map(_cfg, proto);
    if (proto == "ndi") {
        const std::string source = trimmed(section, "source_name"), stream = trimmed(section, "stream_name");
        if (source.empty() || stream.empty())
            return {QStringLiteral("Select NDI source and stream.")};
        if (!_status.isEmpty())
            return {_status};
        // The fallback covers a missing entry, the check after it one that is present but blank.
        std::string bandwidth = loose::lower(trimmed(section, "bandwidth", "high"));
        if (bandwidth.empty())
            bandwidth = "high";
        return {qs("NDI Source: " + source), qs("Stream: " + stream + " | Bandwidth: " + bandwidth), flips};
    }
    if (proto == "rtsp") {
        const std::string url = trimmed(section, "url");
        if (url.empty())
            return {QStringLiteral("Enter RTSP URL.")};
        if (!enabled(section))
            return {QStringLiteral("RTSP configured."), QStringLiteral("Click Connect to start preview.")};
        if (!_status.isEmpty())
            return {_status};
        // The address may carry a password: it is shown masked, never in clear.
        return {qs("RTSP: " + shown_address(url)), flips};
    }
    if (proto == "srt") {
        if (!enabled(section))
            return {QStringLiteral("SRT configured."), QStringLiteral("Click Connect to start preview.")};
        if (!_status.isEmpty())
            return {_status};
        std::string port = given(section, "port");
        if (port.empty())
            port = "9000";
        // The mode as the stream worker reads it, so that the line says what the worker does.
        const std::string read = srt::read_settings(json::Value{{"srt", section}}).mode;
        // Any mode but these two is shown as caller. A listener's line ignores the configured
        // host; a caller with host "cam" and port 0 is shown as "cam:9000", since zero counts as
        // not given.
        const std::string mode = read == "listener" || read == "rendezvous" ? read : "caller";
        const std::string address = mode == "listener" ? "0.0.0.0:" + port : trimmed(section, "host") + ":" + port;
        return {qs("SRT (" + mode + "): " + address), flips};
    }
    if (proto == "camera") {
        const std::string name = given(section, "name");
        // Either the id or the name is enough; with the id alone the summary uses a general label.
        if (given(section, "device_id").empty() && name.empty())
            return {QStringLiteral("Select local video device.")};
        if (!_status.isEmpty())
            return {_status};
        return {qs("Device: " + (name.empty() ? std::string("Local video input") : name)), flips};
    }
    return {qs("Protocol: " + (proto.empty() ? std::string("none") : proto)), QStringLiteral("Not implemented yet.")};
}

void VideoFeedPreviewWidget::paintEvent(QPaintEvent*)
{
    if (_paint_suspended)
        return;
    // The flag stays false when painting throws, and the overlay is then told nothing. The push
    // has to follow the paint, which updates the scaled copy and remote rectangle that
    // content_rect reads.
    bool painted = false;
    log::guarded(logger(), "preview paint", [&] {
        paint_content();
        painted = true;
    });
    if (painted)
        _push_content_rect();
}

void VideoFeedPreviewWidget::paint_content()
{
    QPainter painter(this);  // ended by its destructor, whatever fails below
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRect frame_rect = rect().adjusted(1, 1, -1, -1);
    QRect content = frame_rect.adjusted(1, 1, -1, -1);
    if (content.width() <= 0 || content.height() <= 0)
        content = frame_rect;
    painter.fillRect(frame_rect, video_backdrop());

    // The display crop is measured on the content area, not on the picture. In an area 800 wide,
    // left 0.25 and right 0.5 clip to 200 pixels starting 200 in; sides that add up to the whole
    // or more still leave one pixel.
    const auto clip = [&] {
        const auto [cl, ct, cr, cb] = _display_crop;
        if (cl > 0 || ct > 0 || cr > 0 || cb > 0) {
            const double cwp = content.width(), chp = content.height();
            return QRect(content.x() + static_cast<int>(cl * cwp), content.y() + static_cast<int>(ct * chp),
                         std::max(1, static_cast<int>((1.0 - cl - cr) * cwp)),
                         std::max(1, static_cast<int>((1.0 - ct - cb) * chp)));
        }
        return content;
    };

    if (_remote_mode && !_display_frame.isNull()) {
        const int sw = _display_frame.width(), sh = _display_frame.height();
        const int cw = content.width(), ch = content.height();
        // The smaller ratio makes the whole picture fit: 1280x720 in 800x600 gives 0.625 against
        // 0.833, so it is drawn 800x450, 75 pixels down.
        const double scale = std::min(double(cw) / std::max(1, sw), double(ch) / std::max(1, sh));
        const int dw = static_cast<int>(sw * scale), dh = static_cast<int>(sh * scale);
        const QRect picture(content.left() + std::max(0, (cw - dw) / 2), content.top() + std::max(0, (ch - dh) / 2), dw,
                            dh);
        _remote_content_rect = picture;
        painter.save();
        painter.setClipRect(clip());
        painter.drawImage(picture, _display_frame);
        painter.restore();
    } else {
        // Remote mode without a picture also comes here; the null display frame then clears the
        // scaled copy and the status lines are drawn.
        _ensure_scaled_frame(content);
        if (!_scaled_frame.isNull()) {
            const int w = _scaled_frame.width(), h = _scaled_frame.height();
            const QRect picture(content.left() + std::max(0, (content.width() - w) / 2),
                                content.top() + std::max(0, (content.height() - h) / 2), w, h);
            painter.save();
            painter.setClipRect(clip());
            painter.drawImage(picture, _scaled_frame);
            painter.restore();
        } else {
            painter.setPen(QPen(STATUS_TEXT, 1));
            int baseline = frame_rect.top() + 24;
            for (const QString& line : _status_lines()) {
                painter.drawText(frame_rect.left() + 14, baseline, line);
                baseline += 22;
            }
        }
    }
    // Drawn last and with the clip restored, so the picture cannot cover the border and the
    // display crop cannot cut it.
    painter.setPen(QPen(BORDER, 1));
    painter.drawRect(frame_rect);
}

// ------------------------------------------------------------------------------ events, attachments

void VideoFeedPreviewWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    update();
    // Takes up the polling that hideEvent stopped. The receiver stays attached while hidden, so
    // the sequence carries on from the last frame taken.
    if (_receiver && !_frame_poll_timer.isActive())
        _frame_poll_timer.start();
}

void VideoFeedPreviewWidget::hideEvent(QHideEvent* event)
{
    _frame_poll_timer.stop();
    QWidget::hideEvent(event);
}

void VideoFeedPreviewWidget::closeEvent(QCloseEvent* event)
{
    // Closing lets go of the receiver, unlike hiding: a widget shown again needs attach_receiver
    // before it has video.
    detach_receiver();
    QWidget::closeEvent(event);
}

void VideoFeedPreviewWidget::resizeEvent(QResizeEvent* event)
{
    _layout_attached_widgets();
    _scale_dirty = true;
    QWidget::resizeEvent(event);
    // This rectangle still rests on the picture scaled for the old size; the paint that follows
    // rescales and sends the final one.
    _push_content_rect();
}

void VideoFeedPreviewWidget::set_overlay(QWidget* overlay)
{
    _overlay = overlay;
    // Qt hides a widget when it moves to a new parent. The overlay is not shown again here, so
    // that is left to the caller, while set_addon_widget shows its widget itself.
    if (overlay)
        overlay->setParent(this);
    _layout_attached_widgets();
}

void VideoFeedPreviewWidget::set_addon_widget(QWidget* addon)
{
    _addon_widget = addon;
    if (addon) {
        addon->setParent(this);
        addon->show();
    }
    _layout_attached_widgets();
}

void VideoFeedPreviewWidget::_layout_attached_widgets()
{
    // The overlay covers the whole widget and is raised first, so the add-on, raised last, lies
    // above it.
    if (_overlay) {
        _overlay->setGeometry(rect());
        _overlay->raise();
    }
    if (!_addon_widget)
        return;
    const QSize hint = _addon_widget->sizeHint();
    const int w = std::max(ADDON_MIN_W, hint.width() > 0 ? hint.width() : _addon_widget->width());
    const int h = std::max(ADDON_MIN_H, hint.height() > 0 ? hint.height() : _addon_widget->height());
    // Bottom right corner, but never closer than the margin to the left or top. With a hint of
    // 200x50 in a 640x360 widget the height grows to 90 and the add-on sits at 428, 258.
    _addon_widget->setGeometry(std::max(ADDON_MARGIN, width() - w - ADDON_MARGIN),
                               std::max(ADDON_MARGIN, height() - h - ADDON_MARGIN), w, h);
    _addon_widget->raise();
}

}  // namespace bl::video
