// The remote clients' entries: which tracker names they see, moves with clamping and the values
// refused (unreadable or not finite), rises cut to whole numbers, and the rise map handed out as
// a copy.

#include "home_page_test_rig.h"

#include <cmath>
#include <limits>

namespace bl::home {
namespace {

using namespace test_rig;

// Solo has no assignment but is still a tracker that clients see; the two blank entries are not.
struct RemoteRig : PageRig {
    RemoteRig()
    {
        load(patch_of({"1"}), Value::parse(R"({"trackers": ["  ", "Lead", "", "Solo"], "assignments": {"1": "Lead"}})"));
    }
};

TEST(HomePageRemote, TrackerNamesLeaveOutBlankEntries)
{
    RemoteRig rig;
    EXPECT_EQ(rig.page.tracker_names(), (std::vector<std::string>{"Lead", "Solo"}));
}

// A name is trimmed but otherwise matched exactly, so "  Lead " moves and "lead" does not. Numbers
// may come as text, yet the text "nan" is refused like a real NaN. A finite value outside 0..1 is
// clamped, while infinity is refused and not clamped to 1.
TEST(HomePageRemote, MovesAreClampedAndUnreadableOnesRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Value x, y;
        bool moved;
        double ex, ey;
    };
    const std::vector<Case> cases = {
        {"Lead", 1.5, -0.2, true, 1.0, 0.0},
        {"Lead", "0.25", "0.75", true, 0.25, 0.75},
        {"  Lead ", -0.0, 0.5, true, 0.0, 0.5},
        {"lead", 0.5, 0.5, false, 0, 0},
        {"Nobody", 0.5, 0.5, false, 0, 0},
        {"", 0.5, 0.5, false, 0, 0},
        {"Lead", "left", 0.5, false, 0, 0},
        {"Lead", 0.5, Value(), false, 0, 0},
        {"Lead", nan, 0.5, false, 0, 0},
        {"Lead", "nan", 0.5, false, 0, 0},
        {"Lead", 0.5, inf, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.x.dump() + " " + c.y.dump());
        RemoteRig rig;
        // A start of 0.1, 0.1 differs from each accepted result, so a refused move cannot pass for
        // an accepted one.
        rig.page.canvas().set_tracker_position("Lead", 0.1, 0.1);
        const bool moved = rig.page.apply_remote_tracker_move(c.name, c.x, c.y);
        EXPECT_EQ(moved, c.moved);
        // The positions are kept in a local because find returns a pointer, which must not outlive
        // the map it was taken from.
        const auto canvas = rig.page.canvas().get_tracker_positions();
        const CanvasPos* on_canvas = canvas.find("Lead");
        ASSERT_TRUE(on_canvas);
        if (c.moved) {
            EXPECT_EQ(*on_canvas, std::make_pair(c.ex, c.ey));
            // -0.0 compares equal to 0.0, so the comparison above would let a negative zero
            // through; only the sign bit shows it.
            EXPECT_FALSE(std::signbit(on_canvas->first));
        } else {
            EXPECT_EQ(*on_canvas, std::make_pair(0.1, 0.1)) << "nothing moved, not even x alone";
        }
    }
}

TEST(HomePageRemote, RiseIsCutToWholeDmxUnitsAndTheMapIsACopy)
{
    struct Case {
        Value delta;
        std::int64_t expected;
    };
    // Each delta is added to a rise of 10 after being cut towards zero: 2.9 adds 2, and -2.9 takes
    // away 2 and gives 8, where rounding down would give 7. Text must be a whole number, so "4"
    // counts and "2.5" is ignored.
    const std::vector<Case> cases = {{3, 13}, {2.9, 12}, {-2.9, 8}, {"4", 14}, {"up", 10}, {"2.5", 10}, {Value(), 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delta.dump());
        RemoteRig rig;
        rig.page.apply_remote_tracker_rise("Lead", 10);
        int rises = 0;
        // Connected after the first rise so that only the second is counted; a delta that changes
        // nothing must not raise the signal.
        QObject::connect(&rig.page, &HomePage::rise_offsets_changed, [&] { ++rises; });
        rig.page.apply_remote_tracker_rise(" Lead ", c.delta);
        EXPECT_EQ(*rig.page.tracker_rise_offsets().find("Lead"), c.expected);
        EXPECT_EQ(rises, c.expected != 10 ? 1 : 0);
    }
    RemoteRig rig;
    // An unknown name neither creates an entry of its own nor reaches the tracker that differs
    // only in case.
    rig.page.apply_remote_tracker_rise("LEAD", 5);
    EXPECT_FALSE(rig.page.tracker_rise_offsets().find("LEAD"));
    EXPECT_FALSE(rig.page.tracker_rise_offsets().find("Lead"));
    rig.page.apply_remote_tracker_rise("Lead", 5);
    auto copy = rig.page.tracker_rise_offsets();
    copy.set("Lead", 999);
    EXPECT_EQ(*rig.page.tracker_rise_offsets().find("Lead"), 5);
}

}  // namespace
}  // namespace bl::home
