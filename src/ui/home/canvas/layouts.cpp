/*
 * Computes feed rects in canvas fractions and judges whether stored zones still match the
 * automatic layout. auto_layout_rects divides each source aspect by the canvas aspect, so that a
 * picture's width is simply its normalised aspect times its height. It then takes the candidate
 * rows from row_partitions, has rects_for_rows size and score each, and keeps the one covering
 * most of the canvas. A single feed skips the search and is fitted directly. The functions keep no
 * state between calls.
 */
#include "ui/home/canvas/layouts.h"

#include "core/errors.h"
#include "core/loose.h"
#include "core/sections.h"

#include <algorithm>
#include <cmath>

namespace bl::home {

namespace {

// Lower bound for aspects before they are used as divisors, so zero or negative input cannot give
// infinite or negative sizes.
constexpr double ASPECT_FLOOR = 0.1;
constexpr double ROW_SUM_FLOOR = 1e-6;
// Scores closer than this count as equal, so rounding noise does not choose the layout and the row
// count can break the tie.
constexpr double SCORE_TOLERANCE = 1e-9;
constexpr double INFER_TOLERANCE = 0.0001;

double read_number(const json::Value& map, std::string_view key, double fallback)
{
    return loose::member_float(map, key, fallback, "Zone layout value '{key}' is not a number: {value}");
}

// The zone's map under `key`, an empty map when missing or empty (anything that counts as false).
const json::Value& sub_map(const json::Value& zone, std::string_view key)
{
    // Static because the function returns a reference, which must outlive the call.
    static const json::Value empty = json::Value::object();
    const auto it = zone.find(key);
    if (it == zone.end() || !loose::truthy(*it))
        return empty;
    if (!it->is_object())
        throw DataError("Zone layout entry '" + std::string(key) + "' is not a map: " + loose::repr(*it));
    return *it;
}

}  // namespace

json::Value CanvasRect::to_json() const
{
    json::Value out = json::Value::object();
    out["x"] = x;
    out["y"] = y;
    out["w"] = w;
    out["h"] = h;
    return out;
}

CanvasRect default_canvas_rect(std::int64_t index, std::int64_t total)
{
    const std::int64_t i = std::max<std::int64_t>(0, index);
    const std::int64_t n = std::max<std::int64_t>(0, total);
    if (n <= 1)
        return SINGLE_FEED_DEFAULT_RECT;
    if (n == 2)
        return {0.5 * static_cast<double>(i), 0.0, 0.5, 1.0};
    const std::int64_t cols = n <= 4 ? 2 : 3;
    // Rounds up so that a partly filled last row counts. Five feeds give 3 columns and (5 + 2) / 3
    // = 2 rows; index 4 lands in row 1, column 1, at x 1/3, y 1/2.
    const std::int64_t rows = (n + cols - 1) / cols;
    const std::int64_t row = i / cols;
    const std::int64_t col = i % cols;
    const double dc = static_cast<double>(cols);
    const double dr = static_cast<double>(rows);
    return {static_cast<double>(col) / dc, static_cast<double>(row) / dr, 1.0 / dc, 1.0 / dr};
}

CanvasRect centered_new_feed_rect(double aspect_ratio, double max_size)
{
    const double ar = aspect_ratio > 0 ? aspect_ratio : DEFAULT_FEED_ASPECT;
    const double box = std::max(0.1, std::min(1.0, max_size));
    double w = box;
    double h = box / ar;
    // The width is tried first, and a portrait picture then overflows the box and is sized by
    // height. Aspect 0.5 with box 0.5 gives h = 1.0, so h becomes 0.5 and w 0.25, placed at x
    // 0.375, y 0.25.
    if (h > box) {
        h = box;
        w = box * ar;
    }
    return {(1.0 - w) * 0.5, (1.0 - h) * 0.5, w, h};
}

// Largest rect of the given normalised aspect inside the area, centred on the axis with room left.
// In the unit square, aspect 2 gives 1 by 0.5 at y 0.25, and aspect 0.5 gives 0.5 by 1 at x 0.25.
CanvasRect fitted_centered_rect(double norm_aspect, double x, double y, double w, double h)
{
    const double a = std::max(ASPECT_FLOOR, norm_aspect);
    double target_w = w;
    double target_h = w / a;
    if (target_h > h) {
        target_h = h;
        target_w = h * a;
    }
    return {x + (w - target_w) * 0.5, y + (h - target_h) * 0.5, target_w, target_h};
}

// Feeds keep their order: rows hold consecutive indices. Two to four feeds get several candidates;
// other counts get a single one with rows of three, so seven feeds become 3, 3 and 1.
std::vector<RowPartition> row_partitions(int n)
{
    switch (n) {
    case 2:
        return {{{0, 1}}, {{0}, {1}}};
    case 3:
        return {{{0, 1, 2}}, {{0, 1}, {2}}, {{0}, {1, 2}}, {{0}, {1}, {2}}};
    case 4:
        return {{{0, 1, 2, 3}}, {{0, 1}, {2, 3}}, {{0, 1, 2}, {3}}, {{0}, {1, 2, 3}}, {{0}, {1}, {2}, {3}}};
    default:
        break;
    }
    RowPartition rows;
    for (int start = 0; start < n; start += 3) {
        std::vector<int> row;
        for (int k = start; k < std::min(start + 3, n); ++k)
            row.push_back(k);
        rows.push_back(std::move(row));
    }
    return {rows};
}

// A row's pictures share one height, so a row spanning the full width has height 1 / (sum of its
// aspects). The sum of those heights decides whether the rows fit or have to shrink.
RowsLayout rects_for_rows(const std::vector<double>& norm_aspects, const RowPartition& rows)
{
    std::vector<double> sums;
    sums.reserve(rows.size());
    for (const auto& row : rows) {
        // at() throws for an index outside norm_aspects, which is why the unchecked accesses
        // further down can rely on the indices.
        double s = 0.0;
        for (int k : row)
            s += norm_aspects.at(static_cast<std::size_t>(k));
        sums.push_back(s);
    }
    double cap_sum = 0.0;
    for (double s : sums)
        cap_sum += 1.0 / std::max(ROW_SUM_FLOOR, s);
    // Reached with no rows at all; the result has no rects and the score -1.
    if (cap_sum <= 0)
        return {{}, -1.0};

    std::vector<double> heights;
    heights.reserve(rows.size());
    double y0 = 0.0;
    // Too tall at full width: all rows shrink by the same factor until they fill the height, and
    // are then narrower than the canvas. Otherwise the rows keep the full width and the block is
    // centred vertically.
    if (cap_sum >= 1.0) {
        const double scale = 1.0 / cap_sum;
        for (double s : sums)
            heights.push_back(scale / s);
    } else {
        double total_h = 0.0;
        for (double s : sums) {
            heights.push_back(1.0 / s);
            total_h += heights.back();
        }
        y0 = (1.0 - total_h) * 0.5;
    }

    RowsLayout out;
    out.rects.assign(norm_aspects.size(), CanvasRect{});
    double y = y0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const double h = heights[r];
        double row_width = 0.0;
        for (int k : rows[r])
            row_width += norm_aspects[static_cast<std::size_t>(k)] * h;
        double x = (1.0 - row_width) * 0.5;
        for (int k : rows[r]) {
            const double w = norm_aspects[static_cast<std::size_t>(k)] * h;
            // Stored under the feed's index, not appended, so the output follows the input order
            // whatever the partition.
            out.rects[static_cast<std::size_t>(k)] = {x, y, w, h};
            x += w;
        }
        y += h;
    }
    double score = 0.0;
    for (const auto& rect : out.rects)
        score += rect.w * rect.h;
    out.score = score;
    return out;
}

std::vector<CanvasRect> auto_layout_rects(const std::vector<double>& source_aspects, std::optional<double> canvas_aspect)
{
    if (source_aspects.empty())
        return {};
    double ca = canvas_aspect.value_or(0.0);
    if (ca == 0.0)
        ca = DEFAULT_FEED_ASPECT;
    ca = std::max(ASPECT_FLOOR, ca);

    std::vector<double> norm;
    norm.reserve(source_aspects.size());
    for (double a : source_aspects)
        norm.push_back(std::max(ASPECT_FLOOR, a / ca));

    if (norm.size() == 1)
        return {fitted_centered_rect(norm[0], 0.0, 0.0, 1.0, 1.0)};

    double best_score = -1.0;
    std::size_t best_rows = 99;
    std::vector<CanvasRect> best_rects;
    for (const auto& rows : row_partitions(static_cast<int>(norm.size()))) {
        RowsLayout candidate = rects_for_rows(norm, rows);
        // Two feeds of normalised aspect 1 show the tie: one row gives two 0.5 by 0.5 rects, and
        // two rows give the same sizes, so both score 0.5. The candidate with fewer rows wins,
        // here side by side.
        if (candidate.score > best_score + SCORE_TOLERANCE ||
            (std::abs(candidate.score - best_score) <= SCORE_TOLERANCE && rows.size() < best_rows)) {
            best_score = candidate.score;
            best_rects = std::move(candidate.rects);
            best_rows = rows.size();
        }
    }
    if (!best_rects.empty())
        return best_rects;
    std::vector<CanvasRect> out;
    for (double a : norm)
        out.push_back(fitted_centered_rect(a, 0.0, 0.0, 1.0, 1.0));
    return out;
}

// Entries that are not maps are not counted, and anything but a list counts as no zones. More than
// one zone is custom without its values being read. For a single zone, missing values take the
// full-canvas defaults.
std::string infer_layout_mode(const json::Value& zones)
{
    std::vector<const json::Value*> maps;
    if (zones.is_array())
        for (const auto& z : zones)
            if (z.is_object())
                maps.push_back(&z);
    if (maps.empty())
        return std::string(sections::LAYOUT_AUTO);
    if (maps.size() > 1)
        return std::string(sections::LAYOUT_CUSTOM);

    const json::Value& zone = *maps.front();
    const json::Value& crop = sub_map(zone, sections::CROP);
    const json::Value& rect = sub_map(zone, sections::CANVAS_RECT);
    // Each test reads its values only when the ones before it passed.
    const bool untouched = std::abs(read_number(rect, "x", 0.0) - 0.0) <= INFER_TOLERANCE &&
                           std::abs(read_number(rect, "y", 0.0) - 0.0) <= INFER_TOLERANCE &&
                           std::abs(read_number(rect, "w", 1.0) - 1.0) <= INFER_TOLERANCE &&
                           std::abs(read_number(rect, "h", 1.0) - 1.0) <= INFER_TOLERANCE &&
                           std::abs(read_number(zone, sections::ROTATION_DEG, 0.0)) <= INFER_TOLERANCE &&
                           !(read_number(crop, "left", 0.0) > 0.0) && !(read_number(crop, "top", 0.0) > 0.0) &&
                           !(read_number(crop, "right", 0.0) > 0.0) && !(read_number(crop, "bottom", 0.0) > 0.0);
    return std::string(untouched ? sections::LAYOUT_AUTO : sections::LAYOUT_CUSTOM);
}

}  // namespace bl::home
