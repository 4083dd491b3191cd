/*
 * Turns the crop fractions into source pixels and a matching target rectangle on each paint, then
 * draws mirrored; a changed crop schedules that paint.
 */
#include "video/render/home_video_tile.h"

#include "video/feeds/frame_painting.h"

#include <QPainter>

namespace bl::video {

void HomeVideoTile::setSourceCrop(const QRectF& crop)
{
    if (crop == source_crop_)
        return;
    source_crop_ = crop;
    emit _sourceCropChanged();
    update();
}

void HomeVideoTile::paint(QPainter* painter)
{
    if (!paint_backdrop(painter))
        return;
    const QRectF bounds(0.0, 0.0, width(), height());
    const double fw = frame_.width(), fh = frame_.height();
    const QRectF& crop = source_crop_;
    // A crop of (0.25, 0, 0.5, 1) on a 1920 x 1080 frame reads 960 x 1080 pixels starting at x =
    // 480.
    const QRectF source(crop.x() * fw, crop.y() * fh, crop.width() * fw, crop.height() * fh);
    if (source.width() <= 0 || source.height() <= 0)
        return;
    const QRectF target = fitted_crop_target(bounds, fw, fh, crop);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    draw_mirrored(*painter, target, frame_, source, flip_h_, flip_v_);
}

}  // namespace bl::video
