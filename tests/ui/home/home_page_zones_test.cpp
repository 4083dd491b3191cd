// Canvas feed edits reaching the zone list: geometry of every feed, flips of one, a reset to the
// default placement that leaves the calibration alone; each publishes and hands out a copy. A list
// the canvas cannot read changes nothing.

#include "home_page_test_rig.h"

#include "core/errors.h"
#include "ui/home/canvas/layouts.h"

namespace bl::home {
namespace {

using namespace test_rig;

struct ZonesRig : PageRig {
    std::vector<Value> zones_seen;
    ZonesRig()
    {
        load(patch_of({}), Value::object(), Value::parse(R"([
            {"id": "z1", "name": "A", "canvas_rect": {"x": 0.1, "y": 0.1, "w": 0.3, "h": 0.3, "extra": 1}, "canvas_z": 0,
             "calibration": {"mesh_points": [[0.1, 0.1], [0.9, 0.1], [0.5, 0.9]]}},
            {"id": "z2", "name": "B", "canvas_rect": {"x": 0.5, "y": 0.5, "w": 0.4, "h": 0.4}, "canvas_z": 1,
             "video_feed": {"source": "cam"}, "rotation_deg": 90.0}])"));
        QObject::connect(&page, &HomePage::zones_changed, [this](const Value& z) { zones_seen.push_back(z); });
    }
};

TEST(HomePageZones, FlipAndResetWriteTheZone)
{
    ZonesRig rig;
    emit rig.page.canvas().feed_flip_changed("z2", true, false);
    EXPECT_EQ(rig.page.zones()[1]["video_feed"], Value::parse(R"({"source": "cam", "flip_horizontal": true, "flip_vertical": false})"));
    ASSERT_EQ(rig.zones_seen.size(), 1u);
    EXPECT_EQ(rig.events, (std::vector<std::string>{"tracking"}));

    emit rig.page.canvas().feed_flip_changed("nope", true, true);
    EXPECT_EQ(rig.zones_seen.size(), 2u) << "published also when no zone matched";

    emit rig.page.canvas().feed_reset_transform("z2");
    const Value z2 = rig.page.zones()[1];
    EXPECT_EQ(z2["canvas_rect"], default_canvas_rect(1, 2).to_json());
    EXPECT_EQ(z2["video_feed"]["flip_horizontal"], false);
    EXPECT_EQ(z2["rotation_deg"], 0.0);
    EXPECT_EQ(z2["canvas_z"], 1);
    EXPECT_EQ(rig.page.zones()[0]["calibration"]["mesh_points"].size(), 3u);
    EXPECT_EQ(rig.zones_seen.size(), 3u);
}

TEST(HomePageZones, LayoutChangeCopiesEveryFeedsGeometry)
{
    ZonesRig rig;
    inside(rig.page).on_feed_layout_changed();
    const Value transforms = rig.page.canvas().get_canvas_transforms();
    const Value z1 = rig.page.zones()[0];
    EXPECT_FALSE(z1["canvas_rect"].contains("extra")) << "the rectangle is rebuilt";
    EXPECT_EQ(z1["canvas_rect"]["w"], transforms["z1"]["w"]);
    EXPECT_TRUE(z1.contains("crop"));
    EXPECT_EQ(rig.zones_seen.size(), 1u);
    EXPECT_EQ(rig.zones_seen[0], rig.page.zones());
}

// A list the canvas cannot read is refused whole: the page keeps its zones, their transforms and
// the canvas its feeds, and the error reaches the caller.
TEST(HomePageZones, ARefusedListLeavesTheZonesAsTheyWere)
{
    PageRig rig;
    const Value calibrated = Value::parse(R"({"mesh_points": [[0, 0], [1, 0], [0, 1], [1, 1]],
        "calib_data": {"A": {"0": [10000, 10000], "1": [50000, 10000], "2": [10000, 50000], "3": [50000, 50000]}},
        "completed_fixtures": ["A"]})");
    rig.load(patch_of({"A"}), Value::object(),
             Value::array({Value{{"id", "z1"},
                                 {"canvas_rect", {{"x", 0.0}, {"y", 0.0}, {"w", 0.5}, {"h", 1.0}}},
                                 {"calibration", calibrated}},
                           Value{{"id", "z2"}, {"canvas_rect", {{"x", 0.5}, {"y", 0.0}, {"w", 0.5}, {"h", 1.0}}}}}));
    const Value zones_before = rig.page.zones();
    // Every zone list first stores the calibration state into the zone calibrated last, refused or
    // not: the records are compared without it.
    const auto records = [](const Value& zones) {
        Value out = Value::array();
        for (Value z : zones) {
            if (z.is_object() && z.contains("calibration"))
                z["calibration"] = z["calibration"]["calib_data"];
            out.push_back(std::move(z));
        }
        return out;
    };
    ASSERT_NE(rig.page.drive().state().zone_transforms.find("z1"), nullptr);
    const Value z3{{"id", "z3"}, {"calibration", calibrated}};

    const Value refused[] = {
        Value::array({z3, 7}),
        Value::array({z3, Value{{"id", "z4"}, {"canvas_z", "top"}}}),
        Value::array({z3, Value{{"id", "z4"}, {"crop", {{"left", "wide"}}}}}),
    };
    for (const Value& zones : refused) {
        EXPECT_THROW(rig.page.set_zones(zones), DataError) << zones.dump();
        EXPECT_EQ(records(rig.page.zones()), records(zones_before)) << zones.dump();
        const auto& transforms = rig.page.drive().state().zone_transforms;
        EXPECT_NE(transforms.find("z1"), nullptr) << zones.dump();
        EXPECT_EQ(transforms.find("z3"), nullptr) << zones.dump();
        EXPECT_NE(rig.page.canvas().get_feed_item("z2"), nullptr) << zones.dump();
        EXPECT_EQ(rig.page.canvas().get_feed_item("z3"), nullptr) << zones.dump();
    }

    // A list it can read still replaces the old one.
    rig.page.set_zones(Value::array({z3}));
    ASSERT_EQ(rig.page.zones().size(), 1u);
    EXPECT_NE(rig.page.drive().state().zone_transforms.find("z3"), nullptr);
    EXPECT_EQ(rig.page.drive().state().zone_transforms.find("z1"), nullptr);
    EXPECT_EQ(rig.page.canvas().get_feed_item("z2"), nullptr);
}

}  // namespace
}  // namespace bl::home
