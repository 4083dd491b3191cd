/*
 * Fits the whole frame into the item at paint time, and repaints when the scene graph of a window
 * it has joined is initialized.
 */
#include "video/render/video_preview_item.h"

#include "video/feeds/frame_painting.h"

#include <QPainter>
#include <QQuickWindow>

#include <algorithm>

namespace bl::video {

VideoPreviewItem::VideoPreviewItem(QQuickItem* parent) : PaintedVideoItem(parent)
{
    connect(this, &QQuickItem::windowChanged, this, &VideoPreviewItem::_on_window_changed);
}

void VideoPreviewItem::_on_window_changed(QQuickWindow* window)
{
    // Queued to this item's thread: the scene graph announces itself on the render thread.
    if (window)
        connect(window, &QQuickWindow::sceneGraphInitialized, this, [this] { update(); });
}

void VideoPreviewItem::paint(QPainter* painter)
{
    if (!paint_backdrop(painter))
        return;
    const QRectF bounds(0.0, 0.0, width(), height());
    const double fw = frame_.width(), fh = frame_.height();
    // The smaller ratio fits both sides: a 1920 x 1080 frame in a 400 x 400 item is limited by its
    // width and becomes 400 x 225, with 87.5 of backdrop above and below.
    const double scale = std::min(bounds.width() / fw, bounds.height() / fh);
    const double tw = fw * scale, th = fh * scale;
    const QRectF target(bounds.x() + (bounds.width() - tw) / 2.0, bounds.y() + (bounds.height() - th) / 2.0, tw, th);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    draw_mirrored(*painter, target, frame_, QRectF(0.0, 0.0, fw, fh), flip_h_, flip_v_);
}

}  // namespace bl::video
