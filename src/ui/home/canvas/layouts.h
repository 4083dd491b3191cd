#pragma once

// Where feeds sit on the home canvas when nobody placed them by hand: default grids, the centred rect
// of a new feed, and the automatic row layout that keeps every picture's proportions. Pure functions.

#include "core/json_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bl::home {

// A feed's placement, canvas-normalised: the form of a zone's "canvas_rect".
struct CanvasRect {
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;

    bool operator==(const CanvasRect&) const = default;

    // {"x", "y", "w", "h"} in that order, floats.
    json::Value to_json() const;
};

inline constexpr CanvasRect SINGLE_FEED_DEFAULT_RECT{0.0, 0.0, 1.0, 1.0};
inline constexpr double DEFAULT_FEED_ASPECT = 16.0 / 9.0;

// Default placement of zone `index` among `total`: whole canvas for one, halves for two, then a grid
// of 2 columns (up to 4 feeds) or 3, filled row by row. Negative arguments count as 0; the index is
// not clamped to total - 1.
CanvasRect default_canvas_rect(std::int64_t index, std::int64_t total);

// A new feed in custom layout: centred, its longer side max_size (clamped to 0.1..1.0), w/h equal to
// the aspect in normalised units. A non-positive (or NaN) aspect counts as 16:9.
CanvasRect centered_new_feed_rect(double aspect_ratio = DEFAULT_FEED_ASPECT, double max_size = 0.5);

// The automatic layout: one rect per source aspect, in the same order. canvas_aspect is the pane's
// width / height (absent or 0: 16:9, floored at 0.1).
std::vector<CanvasRect> auto_layout_rects(const std::vector<double>& source_aspects,
                                          std::optional<double> canvas_aspect = std::nullopt);

// "auto" when the stored zones amount to the automatic layout (none, or one untouched full-canvas
// zone), else "custom". Throws DataError for a layout value that cannot be read as a number.
std::string infer_layout_mode(const json::Value& zones);

// Building blocks of auto_layout_rects, exposed for tests.
using RowPartition = std::vector<std::vector<int>>;  // rows top first, feed indices left first
std::vector<RowPartition> row_partitions(int n);
struct RowsLayout {
    std::vector<CanvasRect> rects;  // in feed order
    double score = -1.0;            // share of the canvas covered by pictures
};
RowsLayout rects_for_rows(const std::vector<double>& norm_aspects, const RowPartition& rows);
CanvasRect fitted_centered_rect(double norm_aspect, double x, double y, double w, double h);

}  // namespace bl::home
