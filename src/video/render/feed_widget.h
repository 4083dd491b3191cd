#pragma once

// VideoFeedPreviewWidget: "Video preview widget supporting shared video receivers and local
// rendering." A QWidget that shows one feed outside the QML scene: it polls the newest frame of a
// shared receiver every 33 ms (or is handed frames by its host in remote mode), keeps a display frame
// with the feed's flips and source crop applied, paints it scaled into its content area with the
// display crop as a clip, a thin border, and status lines whenever there is no picture. An overlay
// widget may cover it and be told where the picture lies; an add-on panel sits bottom right.
//
// It never creates, configures or stops a receiver: the feed manager owns them. Frames are pulled,
// never queued, so a fast source cannot flood the GUI thread. GUI thread only.

#include "core/json_text.h"
#include "video/feeds/feed_config.h"

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bl::video {

class VideoFeedPreviewWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int POLL_MS = 33;

    explicit VideoFeedPreviewWidget(QWidget* parent = nullptr);
    ~VideoFeedPreviewWidget() override;

    // --- the receiver and the frames
    // Lets go of any receiver first; null leaves the widget with none.
    void attach_receiver(ReceiverPtr receiver);
    // Lets go without stopping it; the last status text stays.
    void detach_receiver();
    // Read for the flips and the status lines only; nothing reaches the receiver.
    void set_config(const json::Value& cfg);
    void set_remote_mode(bool enabled, const QString& status = {});
    // Only in remote mode; a null frame clears the picture.
    void push_remote_frame(const QImage& frame);
    // While suspended nothing is painted and nothing polled; the frames held stay.
    void set_paint_suspended(bool active);
    // The flipped and source-cropped frame at its own size; null when there is none.
    QImage display_frame_copy() const;
    // Detaches; the receiver runs on until its owner stops it.
    void shutdown(bool wait_for_stop = true);

    // --- geometry
    // Fractions of the source frame cut from each side; applied to the display frame.
    void set_source_crop(double left = 0.0, double top = 0.0, double right = 0.0, double bottom = 0.0);
    // Fractions of the content area hidden when painting.
    void set_display_crop(double left = 0.0, double top = 0.0, double right = 0.0, double bottom = 0.0);
    // Stored in [0, 360); nothing is drawn rotated.
    void set_rotation(double degrees);
    // Where the picture lies, in widget pixels.
    QRect content_rect() const;

    // --- attached widgets (they become children of the preview)
    // Covers the whole preview; told the content rectangle when it has a set_content_rect(QRect) slot.
    void set_overlay(QWidget* overlay);
    // A floating panel kept 12 px from the bottom-right corner, at least 120 x 90.
    void set_addon_widget(QWidget* addon);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend struct FeedWidgetTestAccess;
    using Sides = std::array<double, 4>;  // left, top, right, bottom

    std::pair<bool, bool> _flip_flags() const;
    std::string _active_proto() const;
    void _poll_frame();
    void _rebuild_display_frame();
    void _ensure_scaled_frame(const QRect& rect);
    void _on_status(const QString& msg);
    std::vector<QString> _status_lines() const;
    void _push_content_rect();
    void _layout_attached_widgets();
    void paint_content();

    json::Value _cfg = json::Value::object();
    bool _remote_mode = false;
    QString _remote_status;
    QImage _last_frame;
    QImage _display_frame;
    QImage _scaled_frame;
    QSize _scaled_for_size;
    bool _scale_dirty = true;
    std::optional<QRect> _remote_content_rect;
    QString _status = QStringLiteral("No video feed configured.");
    bool _paint_suspended = false;
    ReceiverPtr _receiver;
    QMetaObject::Connection status_connection_;
    qint64 _last_seq = 0;
    Sides _crop{};
    Sides _display_crop{};
    double _rotation_deg = 0.0;
    QTimer _frame_poll_timer;
    QPointer<QWidget> _overlay;
    QPointer<QWidget> _addon_widget;
    std::optional<std::string> _last_logged_proto;
};

}  // namespace bl::video
