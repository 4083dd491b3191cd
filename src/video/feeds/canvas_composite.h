#pragma once

// The software picture of the whole home canvas for the remote video relay: each feed's newest frame
// flipped, cropped, fitted into its canvas rectangle and rotated, the way the tiles show it, from the
// cached frames and the layout alone (a covered window renders no scene that could be grabbed).
// Video only: the mesh, the masks and the tracker crosses are not drawn.

#include "core/json_text.h"

#include <QColor>
#include <QImage>

#include <map>
#include <string>

namespace bl::video {

// Zone id -> its newest frame.
using ZoneFrames = std::map<std::string, QImage>;

// The colour behind and instead of video on every surface that shows it.
inline QColor video_backdrop() { return QColor(9, 13, 20); }

// An out_w x out_h RGB32 picture, or a null image when either is 0 or less. `feed_views` are the
// canvas model's feed views (zone_id, z_order, flip_h, flip_v, crop_*, x, y, w, h, rotation_deg);
// feeds without a frame are left out. A value that does not convert throws DataError.
// `reuse`, the caller's last picture: painted over when it has that size and format and nobody else
// holds its pixels, so that a frame allocates no large block (whose allocation first sorts through
// every small block freed since).
QImage composite_feed_views(int out_w, int out_h, const json::Value& feed_views, const ZoneFrames& frames,
                            QImage reuse = {});

}  // namespace bl::video
