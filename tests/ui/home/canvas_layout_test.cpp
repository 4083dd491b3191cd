/*
 * Checks the geometry behind the home canvas, where a rect is held as fractions of a canvas of
 * side 1. Tables of inputs and expected rects go through two compare helpers that allow for
 * rounding, while partitions and inferred modes are compared directly. Automatic layout is tested
 * whole and through its parts: the ways to split feeds into rows, and the rects and covered area
 * that a split gives. The tests share no mutable state, so their order does not matter.
 */
#include "core/errors.h"
#include "core/json_text.h"
#include "ui/home/canvas/layouts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace json = bl::json;
using bl::home::CanvasRect;

namespace {

void expect_rect(const CanvasRect& r, const CanvasRect& e, double eps = 1e-12)
{
    EXPECT_NEAR(r.x, e.x, eps);
    EXPECT_NEAR(r.y, e.y, eps);
    EXPECT_NEAR(r.w, e.w, eps);
    EXPECT_NEAR(r.h, e.h, eps);
}

void expect_rects(const std::vector<CanvasRect>& got, const std::vector<CanvasRect>& expected, double eps = 1e-12)
{
    // ASSERT leaves this helper only, not the calling test. It has to precede the loop, which
    // indexes both vectors by the size of got.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("feed " + std::to_string(i));
        expect_rect(got[i], expected[i], eps);
    }
}

const double R169 = 16.0 / 9.0;

}  // namespace

TEST(CanvasLayout, DefaultRectTable)
{
    // Two feeds share one row, three or four use a 2 x 2 grid, and the larger totals here use
    // three columns. Feed 11 of 12 lands in column 2 and row 3 of four, so x is 2/3 and y is 0.75.
    // A total of one or less gives the whole canvas whatever the index, and a negative index
    // counts as 0.
    struct Case {
        std::int64_t index, total;
        CanvasRect expected;
    };
    const std::vector<Case> cases = {
        {0, 0, {0, 0, 1, 1}},
        {0, 1, {0, 0, 1, 1}},
        {5, 1, {0, 0, 1, 1}},
        {0, 2, {0, 0, 0.5, 1}},
        {1, 2, {0.5, 0, 0.5, 1}},
        {2, 2, {1.0, 0, 0.5, 1}},  // not clamped to the last feed
        {2, 3, {0, 0.5, 0.5, 0.5}},
        {3, 4, {0.5, 0.5, 0.5, 0.5}},
        {4, 5, {1.0 / 3, 0.5, 1.0 / 3, 0.5}},
        {5, 6, {2.0 / 3, 0.5, 1.0 / 3, 0.5}},
        {6, 7, {0, 2.0 / 3, 1.0 / 3, 1.0 / 3}},
        {11, 12, {2.0 / 3, 0.75, 1.0 / 3, 0.25}},
        {-3, 4, {0, 0, 0.5, 0.5}},
        {0, -2, {0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " of " + std::to_string(c.total));
        expect_rect(bl::home::default_canvas_rect(c.index, c.total), c.expected);
    }
    EXPECT_EQ(json::dump(bl::home::default_canvas_rect(1, 2).to_json(), json::compact_form()),
              R"({"x":0.5,"y":0.0,"w":0.5,"h":1.0})");
}

TEST(CanvasLayout, CentredNewFeedRect)
{
    // The rect is the largest of the given aspect that fits a centred square box of side max_size.
    // At 16:9 and 0.5 the height is 0.5 / (16/9) = 0.28125 and y is (1 - 0.28125) / 2 = 0.359375.
    // Zero, negative and NaN aspects fall back to 16:9.
    struct Case {
        const char* name;
        double aspect, max_size;
        CanvasRect expected;
    };
    const std::vector<Case> cases = {
        {"defaults", R169, 0.5, {0.25, 0.359375, 0.5, 0.28125}},
        {"portrait", 0.5, 0.5, {0.375, 0.25, 0.25, 0.5}},
        {"zero aspect", 0.0, 0.5, {0.25, 0.359375, 0.5, 0.28125}},
        {"negative aspect", -2.0, 0.5, {0.25, 0.359375, 0.5, 0.28125}},
        {"NaN aspect", std::nan(""), 0.5, {0.25, 0.359375, 0.5, 0.28125}},
        {"box capped at 1", R169, 2.0, {0.0, 0.21875, 1.0, 0.5625}},
        {"box floored at 0.1", R169, 0.01, {0.45, 0.471875, 0.1, 0.05625}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_rect(bl::home::centered_new_feed_rect(c.aspect, c.max_size), c.expected);
    }
    expect_rect(bl::home::centered_new_feed_rect(), {0.25, 0.359375, 0.5, 0.28125});
}

TEST(CanvasLayout, AutoLayoutTable)
{
    // A feed's aspect is first divided by the canvas aspect. A row at full width is then 1 / (sum
    // of its normalised aspects) high, and rows that are too tall together are scaled down and
    // centred. Five equal feeds give rows 1/3 and 1/2 high, which leaves 1/12 above and below.
    struct Case {
        const char* name;
        std::vector<double> aspects;
        std::optional<double> canvas;
        std::vector<CanvasRect> expected;
    };
    const double third = 1.0 / 3;
    // The floor of 0.1 applies to a feed after normalising, hence the width of 0.1 for a zero
    // source aspect. A canvas aspect of -1 is raised to 0.1 as well, and 0.05 / 0.1 gives the
    // width of 0.5.
    const std::vector<Case> cases = {
        {"no feeds", {}, R169, {}},
        {"one portrait feed", {9.0 / 16}, R169, {{0.341796875, 0, 0.31640625, 1}}},
        {"one feed on its own aspect", {R169}, R169, {{0, 0, 1, 1}}},
        {"two: the single row stays on a tie", {R169, R169}, R169, {{0, 0.25, 0.5, 0.5}, {0.5, 0.25, 0.5, 0.5}}},
        {"three: two on top, one large below",
         {R169, R169, R169},
         R169,
         {{1.0 / 6, 0, third, third}, {0.5, 0, third, third}, {1.0 / 6, third, 2 * third, 2 * third}}},
        {"four: a full 2 x 2 grid",
         {R169, R169, R169, R169},
         R169,
         {{0, 0, 0.5, 0.5}, {0.5, 0, 0.5, 0.5}, {0, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}}},
        {"five: rows of three and two",
         {R169, R169, R169, R169, R169},
         R169,
         {{0, 1.0 / 12, third, third},
          {third, 1.0 / 12, third, third},
          {2 * third, 1.0 / 12, third, third},
          {0, 5.0 / 12, 0.5, 0.5},
          {0.5, 5.0 / 12, 0.5, 0.5}}},
        {"zero source aspect counts as 0.1", {0.0}, R169, {{0.45, 0, 0.1, 1}}},
        {"zero canvas aspect counts as 16:9", {R169}, 0.0, {{0, 0, 1, 1}}},
        {"absent canvas aspect counts as 16:9", {R169}, std::nullopt, {{0, 0, 1, 1}}},
        {"negative canvas aspect counts as 0.1", {0.05}, -1.0, {{0.25, 0, 0.5, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_rects(bl::home::auto_layout_rects(c.aspects, c.canvas), c.expected);
    }
}

TEST(CanvasLayout, MixedAspectsPickTheBestCoveringPartition)
{
    // 4:3, 16:9 and 9:16 on 16:9: normalised 0.75, 1.0 and 0.31640625; the single row covers 256/529.
    const std::vector<double> norm = {0.75, 1.0, 0.31640625};
    // The single row is 1 / 2.06640625 = 256/529 high at full width, so its area is the same
    // number. The split's rows would be 1.3333 and 0.7596 high, 2.0930 together; scaling them to
    // fit leaves 0.4778 of the width, which is also the area.
    const auto single = bl::home::rects_for_rows(norm, {{0, 1, 2}});
    const auto split = bl::home::rects_for_rows(norm, {{0}, {1, 2}});
    EXPECT_NEAR(single.score, 256.0 / 529.0, 1e-12);
    EXPECT_NEAR(split.score, 0.4778, 1e-4);

    const auto rects = bl::home::auto_layout_rects({4.0 / 3, R169, 9.0 / 16}, R169);
    const double h = 1.0 / 2.06640625;
    expect_rects(rects, {{0, (1 - h) / 2, 0.75 * h, h}, {0.75 * h, (1 - h) / 2, h, h},
                         {1.75 * h, (1 - h) / 2, 0.31640625 * h, h}});
    EXPECT_NEAR(rects[0].y, 0.2580, 1e-4);
    EXPECT_NEAR(rects[1].x, 0.3629, 1e-4);
    EXPECT_NEAR(rects[2].x, 0.8469, 1e-4);
}

TEST(CanvasLayout, RowPartitionsAndScores)
{
    using bl::home::RowPartition;
    // Rows are runs of consecutive feeds, and the sequence of candidates matters: {0,1},{2} and
    // {0},{1,2} tie at 2/3 for equal feeds, and the earlier one must win to give two on top.
    EXPECT_EQ(bl::home::row_partitions(3), (std::vector<RowPartition>{{{0, 1, 2}}, {{0, 1}, {2}}, {{0}, {1, 2}}, {{0}, {1}, {2}}}));
    EXPECT_EQ(bl::home::row_partitions(4).size(), 5u);
    // Seven feeds get a single candidate: rows of three with the remainder last.
    EXPECT_EQ(bl::home::row_partitions(7), (std::vector<RowPartition>{{{0, 1, 2}, {3, 4, 5}, {6}}}));
    EXPECT_EQ(bl::home::row_partitions(1), (std::vector<RowPartition>{{{0}}}));
    EXPECT_EQ(bl::home::row_partitions(0), (std::vector<RowPartition>{{}}));

    // The worked example's candidates for three 16:9 feeds on a 16:9 canvas.
    const std::vector<double> ones = {1, 1, 1};
    const std::vector<std::pair<RowPartition, double>> scores = {
        {{{0, 1, 2}}, 1.0 / 3}, {{{0, 1}, {2}}, 2.0 / 3}, {{{0}, {1, 2}}, 2.0 / 3}, {{{0}, {1}, {2}}, 1.0 / 3}};
    for (const auto& [rows, score] : scores)
        EXPECT_NEAR(bl::home::rects_for_rows(ones, rows).score, score, 1e-12);
    // Having no rows scores -1, below any covered area, so it cannot beat a real split.
    const auto none = bl::home::rects_for_rows(ones, {});
    EXPECT_TRUE(none.rects.empty());
    EXPECT_EQ(none.score, -1.0);

    // A width of 0.4 at aspect 2 gives a height of 0.2, and centring in the 0.8 high box adds 0.3
    // to y. The aspect of 0.01 below is raised to 0.1.
    expect_rect(bl::home::fitted_centered_rect(2.0, 0.1, 0.1, 0.4, 0.8), {0.1, 0.4, 0.4, 0.2});
    expect_rect(bl::home::fitted_centered_rect(0.01, 0, 0, 1, 1), {0.45, 0, 0.1, 1});
}

TEST(CanvasLayout, InferLayoutModeTable)
{
    // Auto needs at most one zone object, and that one must fill the canvas uncropped and
    // unturned, within small tolerances. Entries that are not objects do not count, absent or null
    // members take defaults, and a negative crop is no crop.
    const std::vector<std::pair<const char*, const char*>> auto_cases = {
        {"no zones", "null"},
        {"empty list", "[]"},
        {"bare zone", R"([{"id": "a"}])"},
        {"a hair off the corner", R"([{"canvas_rect": {"x": 0.00005, "y": 0, "w": 1, "h": 1}}])"},
        {"a number and one zone", R"([5, {"id": "a", "crop": {"left": 0, "top": -0.1}}])"},
        {"empty crop and rect", R"([{"crop": {}, "canvas_rect": null, "rotation_deg": 0.00001}])"},
    };
    for (const auto& [name, text] : auto_cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(bl::home::infer_layout_mode(json::parse(text)), "auto");
    }
    const std::vector<std::pair<const char*, const char*>> custom_cases = {
        {"two zones", R"([{"id": "a"}, {"id": "b"}])"},
        {"cropped", R"([{"crop": {"left": 0.0001}}])"},
        {"rotated", R"([{"rotation_deg": 0.5}])"},
        {"turned the other way", R"([{"rotation_deg": -0.5}])"},
        {"half width", R"([{"canvas_rect": {"w": 0.5}}])"},
        // The tests stop at the first that fails: nothing after it is read.
        {"moved, unreadable rotation", R"([{"canvas_rect": {"x": 0.2}, "rotation_deg": "bad"}])"},
    };
    for (const auto& [name, text] : custom_cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(bl::home::infer_layout_mode(json::parse(text)), "custom");
    }
    // Here the earlier checks pass, so the bad value is reached and must throw instead of counting
    // as a default.
    EXPECT_THROW(bl::home::infer_layout_mode(json::parse(R"([{"rotation_deg": "bad"}])")), bl::DataError);
    EXPECT_THROW(bl::home::infer_layout_mode(json::parse(R"([{"canvas_rect": {"x": [0]}}])")), bl::DataError);
}
