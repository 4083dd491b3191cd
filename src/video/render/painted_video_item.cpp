/*
 * Holds the frame and flips that derived items draw from; changing them schedules a repaint, and
 * paint_backdrop tells the derived paint whether there is anything to draw.
 */
#include "video/render/painted_video_item.h"

#include "video/feeds/canvas_composite.h"

#include <QPainter>

namespace bl::video {

PaintedVideoItem::PaintedVideoItem(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setRenderTarget(QQuickPaintedItem::Image);
    // Every paint fills the whole item with the backdrop first.
    setOpaquePainting(true);
}

void PaintedVideoItem::set_flip(bool& flag, bool on)
{
    if (on == flag)
        return;
    flag = on;
    emit _flipChanged();
    update();
}

bool PaintedVideoItem::paint_backdrop(QPainter* painter) const
{
    // Filled before the check: an item declared opaque must cover its whole area even without a
    // frame.
    painter->fillRect(QRectF(0.0, 0.0, width(), height()), video_backdrop());
    return !frame_.isNull() && width() > 0 && height() > 0 && frame_.width() > 0 && frame_.height() > 0;
}

void PaintedVideoItem::pushFrame(const QImage& image)
{
    frame_ = image.isNull() ? QImage() : image;
    update();
}

void PaintedVideoItem::clearFrame()
{
    frame_ = QImage();
    update();
}

}  // namespace bl::video
