// The position fits handed out again: only for the very inputs they were made from, and always
// equal to a fit made afresh.

#include "home_page_test_access.h"
#include "home_page_test_rig.h"

#include "core/calibration/calibration_transform.h"
#include "core/errors.h"
#include "ui/home/zone_fits.h"

#include <cmath>
#include <functional>

namespace bl::home {
namespace {

using namespace test_rig;
using calibration::compute_transforms_from_calib_data;

// The keys under calib_data are indexes into mesh_points, as text. A has an aim at all five
// points, B only at the first three, so the two fixtures are fitted over different meshes. A's
// centre aim of 30000 is the mean of its corners, so changing it bends a fit that was flat.
Value calibrated_record()
{
    return Value::parse(R"({"mesh_points": [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0], [0.5, 0.5]],
        "calib_data": {"A": {"0": [10000, 10000], "1": [50000, 10000], "2": [10000, 50000], "3": [50000, 50000],
                             "4": [30000, 30000]},
                       "B": {"0": [1000, 2000], "1": [3000, 2000], "2": [1000, 4000]}},
        "completed_fixtures": ["A", "B"], "fixture_offsets": {"A": {"pan_offset": 3}}})");
}

// Each result is compared with a direct computation, which shows it is right, and fits_made shows
// whether it was computed or reused.
TEST(ZoneFits, AFitIsMadeAgainForAnyChangeOfWhatItReads)
{
    struct Edit {
        const char* what;
        std::function<void(Value&)> apply;
        bool refit;
    };
    // Some edits leave numbers that compare equal, such as 1 for 1.0 and -0.0 for 0.0, and must
    // still count as another input. The last one shows the opposite: a change outside what the fit
    // reads must not cost a new fit.
    const Edit edits[] = {
        {"an aim", [](Value& c) { c["calib_data"]["A"]["4"][0] = 30001; }, true},
        {"a point by the least step", [](Value& c) { c["mesh_points"][4][0] = std::nextafter(0.5, 1.0); }, true},
        {"a point's number as an integer", [](Value& c) { c["mesh_points"][1][0] = 1; }, true},
        {"a point at minus zero", [](Value& c) { c["mesh_points"][0][0] = -0.0; }, true},
        {"a fixture no longer completed", [](Value& c) { c["completed_fixtures"] = Value::array({"A"}); }, true},
        {"the fixtures' data in another order",
         [](Value& c) { c["calib_data"] = Value{{"B", c["calib_data"]["B"]}, {"A", c["calib_data"]["A"]}}; }, true},
        {"no mesh", [](Value& c) { c.erase("mesh_points"); }, true},
        {"a member the fit does not read", [](Value& c) { c["fixture_offsets"]["A"]["pan_offset"] = 9; }, false},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.what);
        // A new store for each edit, so the count starts at 0 and no fit from an earlier edit can
        // answer.
        ZoneFits fits;
        const Value before = calibrated_record();
        EXPECT_EQ(fits.fit(before), compute_transforms_from_calib_data(before));
        EXPECT_EQ(fits.fit(before), compute_transforms_from_calib_data(before));
        ASSERT_EQ(fits.fits_made(), 1u) << "the same record is fitted once";

        // Edited as a copy, because the unchanged record is asked for again below.
        Value after = before;
        e.apply(after);
        EXPECT_EQ(fits.fit(after), compute_transforms_from_calib_data(after));
        EXPECT_EQ(fits.fits_made(), e.refit ? 2u : 1u);
        // If the new fit had pushed out the old one, this call would raise the count to 3.
        EXPECT_EQ(fits.fit(before), compute_transforms_from_calib_data(before)) << "the earlier fit is still kept";
        EXPECT_EQ(fits.fits_made(), e.refit ? 2u : 1u);
    }
}

TEST(ZoneFits, ARecordTheMathsRefusesIsNeverKept)
{
    ZoneFits fits;
    Value bad = calibrated_record();
    // Turns the y of the third point into text, which cannot be fitted.
    bad["mesh_points"][2][1] = "high";
    EXPECT_THROW(fits.fit(bad), DataError);
    EXPECT_THROW(fits.fit(bad), DataError) << "refused again, not handed out";
    EXPECT_THROW(fits.fit(Value::array()), DataError);
    // Only fits that succeed are counted, so three refusals leave it at 0.
    EXPECT_EQ(fits.fits_made(), 0u);
}

// What the drive aims with after an open and after each change of the zone's calibration is what
// a fit made afresh from the zone's record gives; the open fits the record once.
TEST(ZoneFits, TheDriveAimsWithAFreshFitOfTheZoneAfterEachChange)
{
    PageRig rig;
    const auto zone = [](const Value& cal) {
        return Value::array({Value{{"id", "z1"},
                                   {"canvas_rect", {{"x", 0.0}, {"y", 0.0}, {"w", 1.0}, {"h", 1.0}}},
                                   {"calibration", cal}}});
    };
    // Compares with the record the page itself holds, not with cal, so whatever the page did to
    // the record on the way in is part of the comparison.
    const auto expect_fresh = [&](const char* when) {
        SCOPED_TRACE(when);
        const auto* held = rig.page.drive().state().zone_transforms.find("z1");
        // A failed ASSERT leaves only this lambda; it guards the dereference below, and the test
        // goes on with its next step.
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(*held, compute_transforms_from_calib_data(rig.page.zones()[0]["calibration"]));
    };
    Value cal = calibrated_record();
    rig.load(patch_of({"A", "B"}), Value::object(), zone(cal));
    expect_fresh("opened");
    // Must be read before the later steps, which may add fits of their own.
    EXPECT_EQ(inside(rig.page).zone_fits().fits_made(), 1u) << "checked, loaded and saved from one fit";

    // Saving changes no calibration, so the drive must still hold the same aims afterwards.
    rig.page.flush_zones_to_project();
    expect_fresh("saved");

    cal["calib_data"]["A"]["4"] = Value::array({20000, 40000});
    rig.page.set_zones(zone(cal));
    expect_fresh("an aim changed");
    // Shows that the edit arrived in the page's record; without this, an old record and an old fit
    // would agree and pass expect_fresh.
    EXPECT_EQ(rig.page.zones()[0]["calibration"]["calib_data"]["A"]["4"], Value::array({20000, 40000}));

    cal["completed_fixtures"] = Value::array({"B"});
    rig.page.set_zones(zone(cal));
    expect_fresh("a fixture dropped");
    // The dropped fixture must leave the drive's transforms too, although its aims are still in
    // calib_data.
    EXPECT_EQ(rig.page.drive().state().zone_transforms.find("z1")->count("A"), 0u);

    // The earlier edits to cal carry over, so this second open in the same page has B alone
    // completed.
    cal["mesh_points"][4] = Value::array({0.25, 0.75});
    rig.load(patch_of({"A", "B"}), Value::object(), zone(cal));
    expect_fresh("opened again with a point moved");
}

}  // namespace
}  // namespace bl::home
