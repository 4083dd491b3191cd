#pragma once

// Coordinate spaces of the home canvas and the placement geometry of one feed on it.
//
// Canvas-normalised: (0, 0) top-left .. (1, 1) bottom-right of the whole canvas pane, y downwards;
// trackers, masks and feed rects live here. Feed-local normalised: (0, 0) .. (1, 1) over one feed's
// full video frame as its tile shows it (after flips, before any crop), letterboxed inside the feed
// rect; calibration mesh points and the calibration transforms live here.
//
// Rotation: a feed turns by rotation_deg about the centre of its rect, positive clockwise on screen.
// The tile is turned in pane pixels (as Qt Quick and QPainter turn it), so the conversions and the
// hit test turn pixel-scaled offsets too; on a square pane this equals turning normalised offsets.

#include "core/json_text.h"

#include <QRectF>
#include <QSizeF>

#include <optional>
#include <string>
#include <utility>

namespace bl::home {

struct CanvasNormPoint {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const CanvasNormPoint&) const = default;
};

struct FeedNormPoint {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const FeedNormPoint&) const = default;
};

// Pixel size of the canvas pane; used until the pane reports its own.
inline constexpr QSizeF DEFAULT_VIEWPORT_SIZE{800.0, 600.0};

// Fraction of the rect's width (left, right) or height (top, bottom) hidden at each side.
struct FeedCrop {
    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;

    bool operator==(const FeedCrop&) const = default;

    // A missing key (or a null/empty value) reads as 0.0. Throws DataError for a value that is not a
    // map or a side that is not a number.
    static FeedCrop from_json(const json::Value& v);
    // {"left", "top", "right", "bottom"} in that order.
    json::Value to_json() const;
};

// Offset (dx, dy) in canvas-normalised units turned by `degrees` about the origin in pane pixels and
// scaled back: the offset as it ends up on screen. Each pane dimension counts as its integer part,
// at least 1.
std::pair<double, double> rotate_canvas_offset(double dx, double dy, double degrees, QSizeF viewport_size);

// Placement of one feed on the canvas and the conversions between the two spaces. HomeFeedItem (the
// canvas model's per-zone record) derives from this and adds the zone's mesh proxy. Public fields are
// assigned directly by the model and read by the canvas bridges; nothing is validated or clamped.
class FeedGeometry {
public:
    explicit FeedGeometry(std::string zone_id, std::string name = {});

    std::string zone_id;
    std::string name;  // the zone id when constructed with an empty name
    int z_order = 0;
    double rotation_deg = 0.0;
    FeedCrop crop;
    bool flip_h = false;
    bool flip_v = false;
    bool source_ready = false;

    QRectF canvas_rect_frac() const { return canvas_rect_frac_; }
    void set_canvas_rect_frac(const QRectF& rect) { canvas_rect_frac_ = rect; }

    bool selected() const { return selected_; }
    void set_selected(bool value) { selected_ = value; }

    std::optional<double> source_aspect() const { return source_aspect_; }
    // Stores the frame aspect (width / height); absent or <= 0 clears it. True when the stored value
    // changed (a difference above 0.0001 counts; the new value is stored either way).
    bool set_source_aspect(std::optional<double> aspect);

    // The rect left visible by `crop` (the item's own crop when absent); opposite sides adding up to
    // 1 or more keep 1/100 of the rect.
    QRectF visible_rect_with_crop(const std::optional<FeedCrop>& crop = std::nullopt) const;
    QRectF visible_rect_frac() const { return visible_rect_with_crop(); }
    bool has_crop() const;

    // The canvas rect in which the full frame is drawn, aspect kept and centred in the feed rect; the
    // rect itself while no aspect is known. The crop never moves it (crop_override is accepted for
    // callers that preview a crop and changes nothing).
    QRectF rendered_rect_frac(QSizeF viewport_size, const std::optional<FeedCrop>& crop_override = std::nullopt) const;

    // Canvas-normalised -> feed-local, each coordinate clamped to 0..1. Absent viewport: 800 x 600.
    std::pair<double, double> canvas_to_feed_local(double cnx, double cny,
                                                   std::optional<QSizeF> viewport_size = std::nullopt,
                                                   const std::optional<FeedCrop>& crop_override = std::nullopt) const;
    // Feed-local -> canvas-normalised, unclamped; the exact inverse of canvas_to_feed_local inside 0..1.
    std::pair<double, double> feed_local_to_canvas(double flx, double fly,
                                                   std::optional<QSizeF> viewport_size = std::nullopt,
                                                   const std::optional<FeedCrop>& crop_override = std::nullopt) const;

    // Whether the canvas point lies on the feed's whole rect as drawn (rotated, edges included); crop
    // and source state play no part. The hit test that matches the two conversions above.
    bool contains_canvas_point(double cnx, double cny, std::optional<QSizeF> viewport_size = std::nullopt) const;

private:
    QRectF canvas_rect_frac_{0.0, 0.0, 1.0, 1.0};
    std::optional<double> source_aspect_;
    bool selected_ = false;
};

// Zone-level wrappers over any canvas object offering canvas_to_feed_local(zone_id, x, y) and
// feed_local_to_canvas(zone_id, x, y) that return a pair; they only retype the result.
template <typename Canvas, typename ZoneId>
FeedNormPoint canvas_to_feed(const Canvas& canvas_widget, const ZoneId& zone_id, CanvasNormPoint p)
{
    const auto [x, y] = canvas_widget.canvas_to_feed_local(zone_id, p.x, p.y);
    return FeedNormPoint{static_cast<double>(x), static_cast<double>(y)};
}

template <typename Canvas, typename ZoneId>
CanvasNormPoint feed_to_canvas(const Canvas& canvas_widget, const ZoneId& zone_id, FeedNormPoint p)
{
    const auto [x, y] = canvas_widget.feed_local_to_canvas(zone_id, p.x, p.y);
    return CanvasNormPoint{static_cast<double>(x), static_cast<double>(y)};
}

}  // namespace bl::home
