#pragma once

// How every video surface places a frame: the whole frame fitted into the area, centred, aspect
// kept, with a crop keeping its place inside it (the crop does not zoom); and drawing it mirrored
// without a mirrored copy: the painter mirrors the target about its centre while the source region
// is read in the frame's own coordinates.

#include <QImage>
#include <QPainter>
#include <QRectF>

namespace bl::video {

// Draws `source` of the picture as `frame` mirrored by the flips shows it (the region is given in
// the mirrored picture's pixels) into `target`. The painter's state is restored afterwards.
// Where `crop` (fractions of the frame: x, y, width, height) lands when the whole fw x fh frame is
// fitted into `area`. A width fit that lands exactly on the area's height stands.
QRectF fitted_crop_target(const QRectF& area, double fw, double fh, const QRectF& crop);

void draw_mirrored(QPainter& painter, const QRectF& target, const QImage& frame, const QRectF& source, bool flip_h,
                   bool flip_v);

}  // namespace bl::video
