/*
 * Computes where a crop lands once its whole frame is fitted into an area, and draws frame regions
 * flipped through the painter's transform.
 */
#include "video/feeds/frame_painting.h"

namespace bl::video {

QRectF fitted_crop_target(const QRectF& area, double fw, double fh, const QRectF& crop)
{
    const double aspect = fw / fh;
    double full_w = area.width(), full_h = full_w / aspect;
    // The width fit is too tall, so height decides. A 1920x1080 frame in 800x400 would need height
    // 450; it becomes about 711x400.
    if (full_h > area.height()) {
        full_h = area.height();
        full_w = full_h * aspect;
    }
    const double full_x = area.x() + (area.width() - full_w) * 0.5;
    const double full_y = area.y() + (area.height() - full_h) * 0.5;
    return QRectF(full_x + crop.x() * full_w, full_y + crop.y() * full_h, crop.width() * full_w,
                  crop.height() * full_h);
}

void draw_mirrored(QPainter& painter, const QRectF& target, const QImage& frame, const QRectF& source, bool flip_h,
                   bool flip_v)
{
    if (!flip_h && !flip_v) {
        painter.drawImage(target, frame, source);
        return;
    }
    const double fw = frame.width(), fh = frame.height();
    // Maps the mirrored region back to frame pixels: in a 100 pixel wide frame, x 10 with width 30
    // becomes 60.
    const QRectF own(flip_h ? fw - source.x() - source.width() : source.x(),
                     flip_v ? fh - source.y() - source.height() : source.y(), source.width(), source.height());
    const QPointF centre = target.center();
    painter.save();
    painter.translate(centre);
    painter.scale(flip_h ? -1.0 : 1.0, flip_v ? -1.0 : 1.0);
    painter.translate(-centre);
    painter.drawImage(target, frame, own);
    painter.restore();
}

}  // namespace bl::video
