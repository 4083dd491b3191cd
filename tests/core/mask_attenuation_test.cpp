/*
 * Checks how strongly rectangular, feathered masks act at a point of the canvas, and how mask
 * records are read from and written to JSON. The attenuation tests build masks through small
 * helpers and compare single points with values worked out by hand, first for one mask, then for a
 * list in which the strongest counts, then for canvases that are not square. The record tests
 * cover defaults, tolerant reading, refusals and the round trip through the map form. Coordinates
 * and sizes are fractions of the canvas, and rotation is in degrees.
 */
#include "core/errors.h"
#include "core/intensity_masks/intensity_masks.h"
#include "core/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

namespace im = bl::intensity_masks;
namespace json = bl::json;
using im::IntensityMask;

namespace {

// Fields by name, the rest at their defaults.
struct Fields {
    // Designated initialisers must name the members in this order. The values repeat the mask's
    // own defaults, so a test that leaves one out gets the same geometry as a default mask.
    double cx = 0.5, cy = 0.5, width = 0.15, height = 0.1, rotation = 0.0, feather = 0.3;
};

// Copies only the geometry. The id is the one the new mask made for itself and the name stays
// empty, so two masks built from equal fields still compare unequal.
IntensityMask mask(Fields f)
{
    IntensityMask m;
    m.cx = f.cx;
    m.cy = f.cy;
    m.width = f.width;
    m.height = f.height;
    m.rotation = f.rotation;
    m.feather = f.feather;
    return m;
}

// Centred on the canvas with its edges 0.25 from the centre. The feather is the share of that
// distance over which the effect fades: with 0.5 the fade runs from 0.125 to 0.25, or from x =
// 0.625 to x = 0.75.
IntensityMask square_mask(double feather) { return mask({.width = 0.5, .height = 0.5, .feather = feather}); }

// regex_match needs the whole id to fit, so a longer id that merely contains eight hex digits is
// rejected.
bool is_mask_id(const std::string& id) { return std::regex_match(id, std::regex("[0-9a-f]{8}")); }

}  // namespace

TEST(MaskAttenuation, SingleMaskTable)
{
    const double deg30 = std::numbers::pi / 6;
    struct Case {
        const char* name;
        IntensityMask mask;
        double x, y;
        double expected;
    };
    // The half sizes are 0.2 and 0.05. Turned by 90 degrees, the bar reaches 0.2 along y and only
    // 0.05 along x, so a point 0.15 below the centre is inside and one 0.1 to the side is not.
    const IntensityMask bar = mask({.width = 0.4, .height = 0.1, .rotation = 90, .feather = 0});
    IntensityMask flat_bar = bar;
    flat_bar.rotation = 0;
    // With a half height of only 0.01, the bar shows the direction of the turn: the point 0.1 away
    // at 30 degrees lies on its axis, while the mirrored point is about 0.087 off it.
    const IntensityMask slanted = mask({.width = 0.4, .height = 0.02, .rotation = 30, .feather = 0});
    // For the middle of the band, x = 0.6875 is 0.1875 from the centre, or 0.75 of the half width;
    // the remaining 0.25 divided by the feather of 0.5 gives 0.5. The edge itself belongs to a
    // hard mask (1.0) but is already zero for a feathered one. A feather of 3 acts as 1, so
    // halfway out gives 0.5. Sizes that are zero, negative or NaN switch the mask off, even at its
    // centre.
    const std::vector<Case> cases = {
        {"centre, default feather", IntensityMask{}, 0.5, 0.5, 1.0},
        {"solid core", square_mask(0.5), 0.5625, 0.5, 1.0},
        {"inner edge of the band", square_mask(0.5), 0.625, 0.5, 1.0},
        {"middle of the band", square_mask(0.5), 0.6875, 0.5, 0.5},
        {"band along y", square_mask(0.5), 0.5, 0.3125, 0.5},
        {"on the edge", square_mask(0.5), 0.75, 0.5, 0.0},
        {"outside", square_mask(0.5), 0.8125, 0.5, 0.0},
        {"hard edge, inside", square_mask(0), 0.6875, 0.5, 1.0},
        {"hard edge, on the edge", square_mask(0), 0.75, 0.5, 1.0},
        {"hard edge, outside", square_mask(0), 0.8125, 0.5, 0.0},
        {"feather above 1 clamps at use", mask({.cx = 0.5, .cy = 0.5, .width = 0.5, .height = 0.5, .feather = 3}),
         0.625, 0.5, 0.5},
        {"turned 90: along canvas y", bar, 0.5, 0.65, 1.0},
        {"turned 90: not along canvas x", bar, 0.6, 0.5, 0.0},
        {"unturned: along canvas x", flat_bar, 0.6, 0.5, 1.0},
        {"unturned: not along canvas y", flat_bar, 0.5, 0.65, 0.0},
        {"turned 30: towards +y", slanted, 0.5 + 0.1 * std::cos(deg30), 0.5 + 0.1 * std::sin(deg30), 1.0},
        {"turned 30: not towards -y", slanted, 0.5 + 0.1 * std::cos(deg30), 0.5 - 0.1 * std::sin(deg30), 0.0},
        {"zero width", mask({.width = 0.0}), 0.5, 0.5, 0.0},
        {"zero height", mask({.height = 0.0}), 0.5, 0.5, 0.0},
        {"negative width", mask({.width = -0.3}), 0.5, 0.5, 0.0},
        {"NaN width", mask({.width = std::nan("")}), 0.5, 0.5, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(im::single_mask_attenuation(c.mask, c.x, c.y), c.expected, 1e-12);
    }
}

TEST(MaskAttenuation, StrongestMaskWins)
{
    // Without masks there is no attenuation at all, rather than full effect.
    EXPECT_EQ(im::compute_mask_attenuation({}, 0.5, 0.5), 0.0);

    // With feather 1 the attenuation is 1 - d, so centres 0.6 and 0.3 half-widths away give 0.4 and 0.7.
    const IntensityMask weak = mask({.cx = 0.5 - 0.6 * 0.25, .width = 0.5, .height = 0.5, .feather = 1.0});
    const IntensityMask strong = mask({.cx = 0.5 + 0.3 * 0.25, .width = 0.5, .height = 0.5, .feather = 1.0});
    // The single values are asserted first, so that a failure below points to the way masks are
    // combined and not to the masks themselves.
    ASSERT_NEAR(im::single_mask_attenuation(weak, 0.5, 0.5), 0.4, 1e-12);
    ASSERT_NEAR(im::single_mask_attenuation(strong, 0.5, 0.5), 0.7, 1e-12);
    // The result is the maximum, neither a sum (1.1) nor the last mask in the list, so both orders
    // must agree.
    EXPECT_NEAR(im::compute_mask_attenuation({weak, strong}, 0.5, 0.5), 0.7, 1e-12);
    EXPECT_NEAR(im::compute_mask_attenuation({strong, weak}, 0.5, 0.5), 0.7, 1e-12);
    EXPECT_EQ(im::compute_mask_attenuation({weak, square_mask(0.3), strong}, 0.5, 0.5), 1.0);
    // The point is beyond the right and lower edges of both masks, which end at x = 0.6 and 0.825
    // and at y = 0.75.
    EXPECT_EQ(im::compute_mask_attenuation({weak, strong}, 0.95, 0.95), 0.0);
}

TEST(MaskAttenuation, TurnsInThePixelsOfAWideCanvas)
{
    // On a 2:1 canvas a mask 0.2 wide and 0.2 high is 2:1 in pixels; turned 90 degrees its long
    // side stands upright on screen: 0.2 x 2 = 0.4 of the canvas height.
    const IntensityMask upright = mask({.width = 0.2, .height = 0.2, .rotation = 90, .feather = 0});
    struct Case {
        double x, y, aspect, expected;
    };
    // Upright at 2:1, the mask reaches 0.2 of the height from its centre, so 0.19 is inside and
    // 0.21 is outside. Across, its height of 0.2 becomes 0.1 of the canvas width, or 0.05 to each
    // side, which separates 0.04 from 0.06. With aspect 1 the reach along y is 0.1. The offset of
    // 0.11 would be inside at 2:1, so the zeros for aspects 0 and NaN show that these fall back to
    // the square case.
    for (const Case c : {Case{0.5, 0.5 + 0.19, 2.0, 1.0}, Case{0.5, 0.5 + 0.21, 2.0, 0.0},
                         Case{0.5 + 0.04, 0.5, 2.0, 1.0}, Case{0.5 + 0.06, 0.5, 2.0, 0.0},
                         // A square canvas, and an aspect that cannot be used, turn canvas fractions.
                         Case{0.5, 0.5 + 0.09, 1.0, 1.0}, Case{0.5, 0.5 + 0.11, 1.0, 0.0},
                         Case{0.5, 0.5 + 0.11, 0.0, 0.0}, Case{0.5, 0.5 + 0.11, std::nan(""), 0.0}}) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << " at " << c.aspect);
        EXPECT_EQ(im::compute_mask_attenuation({upright}, c.x, c.y, c.aspect), c.expected);
    }
    // Unturned, the aspect changes nothing.
    const IntensityMask flat = square_mask(0.5);
    // The four points take in the solid core, the band, the edge and the outside.
    for (const double x : {0.5625, 0.6875, 0.75, 0.8125})
        EXPECT_NEAR(im::single_mask_attenuation(flat, x, 0.5, 16.0 / 9.0), im::single_mask_attenuation(flat, x, 0.5),
                    1e-12);
}

TEST(MaskRecord, DefaultsAndFreshIds)
{
    const IntensityMask a;
    const IntensityMask b;
    EXPECT_TRUE(is_mask_id(a.id)) << a.id;
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.name, "");
    EXPECT_EQ(a.cx, 0.5);
    EXPECT_EQ(a.cy, 0.5);
    EXPECT_EQ(a.width, 0.15);
    EXPECT_EQ(a.height, 0.1);
    EXPECT_EQ(a.rotation, 0.0);
    EXPECT_EQ(a.feather, 0.3);

    // An empty map is a valid record: it takes the defaults and gets a new id on each read.
    const IntensityMask c = IntensityMask::from_dict(json::Value::object());
    const IntensityMask d = IntensityMask::from_dict(json::Value::object());
    EXPECT_TRUE(is_mask_id(c.id)) << c.id;
    EXPECT_NE(c.id, d.id);
    // Equality includes the id, so the id is copied over before the remaining fields can be
    // compared in one step.
    IntensityMask c_defaults = a;
    c_defaults.id = c.id;
    EXPECT_EQ(c, c_defaults);
}

TEST(MaskRecord, MapFormRoundTripAndLooseReading)
{
    // The rotation lies outside one half turn on purpose: it must be stored and written as given
    // and not wrapped to 160.
    IntensityMask m = mask({.cx = 0.25, .cy = 0.75, .width = 0.3, .height = 0.2, .rotation = -200.0, .feather = 0.6});
    m.id = "ab12cd34";
    m.name = "Downstage";
    const json::Value d = m.to_dict();
    // Comparing the text pins the order of the keys and the form of the numbers, such as -200.0
    // with its decimal part.
    EXPECT_EQ(
        json::dump(d, json::compact_form()),
        R"({"id":"ab12cd34","name":"Downstage","cx":0.25,"cy":0.75,"width":0.3,"height":0.2,"rotation":-200.0,"feather":0.6})");
    EXPECT_EQ(IntensityMask::from_dict(d), m);

    // Values are converted where possible: 42 becomes text, true becomes 1.0 and "0.125" a number.
    // The missing height takes its default and the unknown key is ignored. Feather is limited to
    // the range 0 to 1 on reading, whereas the negative width is kept and only makes the mask
    // ineffective when it is used.
    const IntensityMask loose = IntensityMask::from_dict(json::parse(
        R"({"id": 42, "name": null, "cx": true, "cy": "0.125", "width": -0.3, "feather": 1.7, "other": [1]})"));
    EXPECT_EQ(loose.id, "42");
    EXPECT_EQ(loose.name, "None");
    EXPECT_EQ(loose.cx, 1.0);
    EXPECT_EQ(loose.cy, 0.125);
    EXPECT_EQ(loose.width, -0.3);
    EXPECT_EQ(loose.height, 0.1);
    EXPECT_EQ(loose.feather, 1.0);
    EXPECT_EQ(IntensityMask::from_dict(json::parse(R"({"feather": -2})")).feather, 0.0);
}

TEST(MaskRecord, UnreadableValuesFail)
{
    // A null width is refused although a missing width takes the default, so a key that is present
    // must hold something readable.
    for (const char* text : {R"({"cx": "left"})", R"({"width": null})", R"({"rotation": [1]})", R"({"feather": {}})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(IntensityMask::from_dict(json::parse(text)), bl::DataError);
    }
    // The refusal names the member and shows the value as Python's repr does.
    try {
        IntensityMask::from_dict(json::parse(R"({"width": null})"));
        // Reached only when the read above does not throw; without it, a missing error would pass
        // unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const bl::DataError& e) {
        EXPECT_STREQ(e.what(), "Intensity mask value 'width' is not a number: None");
    }
    // One bad element fails the whole list.
    EXPECT_THROW(im::masks_from_json(json::parse(R"([{"cx": 0.2}, {"cy": "x"}])")), bl::DataError);
}

TEST(MaskRecord, ListConversions)
{
    EXPECT_TRUE(im::masks_from_json(json::Value()).empty());
    EXPECT_TRUE(im::masks_from_json(json::Value::array()).empty());
    // An empty list must be written as an empty array and not as null, although null is accepted
    // on reading.
    EXPECT_TRUE(im::masks_to_json({}).is_array());
    EXPECT_TRUE(im::masks_to_json({}).empty());

    // Elements that are not maps are skipped without an error, and the masks around them keep
    // their order. This differs from a map with an unreadable member, which fails the whole list.
    const auto masks =
        im::masks_from_json(json::parse(R"([{"id": "00000001", "cx": 0.1}, 5, "text", {"id": "00000002"}])"));
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks[0].id, "00000001");
    EXPECT_EQ(masks[0].cx, 0.1);
    EXPECT_EQ(masks[1].id, "00000002");

    // The ids travel with the records, so the masks read back compare equal; with new ids this
    // check would fail.
    const json::Value back = im::masks_to_json(masks);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(im::masks_from_json(back), masks);
}
