/*
 * Paints the frames of several zones into one RGB32 picture over the video backdrop. Each feed
 * view names its zone and gives the place, crop, flips and rotation; views are drawn from the
 * lowest z-order to the highest, so later ones cover earlier ones. Places are fractions of the
 * output, crops fractions of the frame. A view without a frame or an area is skipped, but a value
 * that is not a number throws.
 */
#include "video/feeds/canvas_composite.h"

#include "core/loose.h"
#include "video/feeds/frame_painting.h"

#include <algorithm>
#include <vector>

namespace bl::video {

namespace {

constexpr double MIN_CROP_EXTENT = 0.01;
constexpr const char* NOT_A_NUMBER = "Feed view value '{key}' is not a number: {value}";

double number(const json::Value& view, const char* key, double fallback)
{
    return loose::member_float(view, key, fallback, NOT_A_NUMBER);
}

}  // namespace

QImage composite_feed_views(int out_w, int out_h, const json::Value& feed_views, const ZoneFrames& frames,
                            QImage reuse)
{
    if (out_w <= 0 || out_h <= 0)
        return {};
    // A buffer whose pixels another QImage still shares is not reused, since writing to it would
    // make Qt copy them first.
    const bool reusable = reuse.width() == out_w && reuse.height() == out_h &&
                          reuse.format() == QImage::Format_RGB32 && reuse.isDetached();
    QImage out = reusable ? std::move(reuse) : QImage(out_w, out_h, QImage::Format_RGB32);
    out.fill(video_backdrop());

    struct Stacked {
        const json::Value* view;
        std::int64_t z;
    };
    std::vector<Stacked> order;
    if (feed_views.is_array())
        for (const json::Value& view : feed_views)
            order.push_back({&view, loose::member_int(view, "z_order", 0, NOT_A_NUMBER)});
    // Views of equal z-order keep their order in the list, so the later one ends up on top.
    std::stable_sort(order.begin(), order.end(), [](const Stacked& a, const Stacked& b) { return a.z < b.z; });

    QPainter painter(&out);  // ended by its destructor, also when a value does not convert
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (const Stacked& feed : order) {
        const json::Value& view = *feed.view;
        const auto found = frames.find(loose::member_text(view, "zone_id", ""));
        if (found == frames.end() || found->second.isNull())
            continue;
        const QImage& frame = found->second;
        const bool flip_h = loose::member_truthy(view, "flip_h", false);
        const bool flip_v = loose::member_truthy(view, "flip_v", false);
        const double fw = frame.width(), fh = frame.height();
        const double l = number(view, "crop_left", 0.0), t = number(view, "crop_top", 0.0);
        const double r = number(view, "crop_right", 0.0), b = number(view, "crop_bottom", 0.0);
        // Crops of 0.25 on both sides leave 0.5 of the width. Crops of 0.6 on both would leave
        // -0.2 and are held at 0.01, so the source area keeps a positive size.
        const double cw = std::max(MIN_CROP_EXTENT, 1.0 - l - r);
        const double ch = std::max(MIN_CROP_EXTENT, 1.0 - t - b);
        // On an output 1920 wide, x = 0.25 and w = 0.5 give a tile that starts at 480 and is 960
        // wide.
        const double tile_x = number(view, "x", 0.0) * out_w, tile_y = number(view, "y", 0.0) * out_h;
        const double tile_w = number(view, "w", 1.0) * out_w, tile_h = number(view, "h", 1.0) * out_h;
        const double rotation = number(view, "rotation_deg", 0.0);
        if (tile_w <= 0 || tile_h <= 0)
            continue;

        const QRectF target = fitted_crop_target(QRectF(tile_x, tile_y, tile_w, tile_h), fw, fh, QRectF(l, t, cw, ch));

        painter.save();
        if (rotation != 0.0) {
            const QPointF centre(tile_x + tile_w * 0.5, tile_y + tile_h * 0.5);
            // Moving the origin to the tile's centre and back makes the tile turn about its own
            // middle, not the picture's corner.
            painter.translate(centre);
            painter.rotate(rotation);
            painter.translate(-centre);
        }
        // The crop is taken from the mirrored picture; the painter does the mirroring.
        draw_mirrored(painter, target, frame, QRectF(l * fw, t * fh, cw * fw, ch * fh), flip_h, flip_v);
        painter.restore();
    }
    painter.end();
    return out;
}

}  // namespace bl::video
