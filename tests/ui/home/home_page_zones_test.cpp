// Canvas feed edits reaching the zone list: geometry of every feed, flips of one, a reset to the
// default placement that leaves the calibration alone; each publishes and hands out a copy.

#include "home_page_test_rig.h"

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

}  // namespace
}  // namespace bl::home
