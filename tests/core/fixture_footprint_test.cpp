// The footprint a patched fixture takes from the catalog: the mode driven for its row's mode name,
// never fewer channels than that mode's attributes use, and none where nothing is driven.

#include "core/fixture_catalog/footprint.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace fc = bl::fixture_catalog;
using bl::json::Value;

// Runs patch_footprint on one-type catalogs. The result is the larger of the mode's channel count
// and the highest offset its attributes use: a count of 2 with a fine offset of 9 gives 9, while
// 16 with a coarse offset of 5 stays 16.
TEST(FixtureFootprint, TheDrivenModesCountRaisedToTheChannelsItUses)
{
    struct Case {
        const char* what;
        const char* type;  // the fixture map, JSON
        const char* mode;
        // Empty means that nothing is driven, which is kept apart from a footprint of zero.
        std::optional<std::int64_t> footprint;
    };
    // Only whole numbers from 1 to 512 count as offsets: the text "12", the float 11.0 and null
    // are ignored, as are 0 and 513. The very large values sit at the limits of 64-bit integers,
    // where a careless conversion or addition would wrap around. An offset that is out of range
    // does not spoil a valid one beside it, so 512 next to 513 gives 512.
    const Case cases[] = {
        {"the first mode of the name", R"({"modes": [{"name": "A", "channels": 4}, {"name": "A", "channels": 9}]})",
         "A", 4},
        {"no mode of the name: the first", R"({"modes": [{"name": "A", "channels": 4}, {"name": "B", "channels": 6}]})",
         "C", 4},
        {"a mode without a name is Default", R"({"modes": [{"name": "X"}, {"channels": 2}]})", "Default", 2},
        {"a named mode after an entry that is no map", R"({"modes": ["x", {"name": "A", "channels": 3}]})", "A", 3},
        {"no match and a first entry that is no map", R"({"modes": ["x", {"name": "A", "channels": 3}]})", "B",
         std::nullopt},
        {"an empty mode map drives nothing", R"({"modes": [{}]})", "Default", std::nullopt},
        {"no modes", R"({"model": "Bare"})", "A", std::nullopt},
        {"an empty type", R"({})", "A", std::nullopt},
        {"a fine channel above the count",
         R"({"modes": [{"name": "A", "channels": 2, "attributes": [{"attr": "pan", "coarse": 1, "fine": 9}]}]})", "A",
         9},
        {"a count above the channels used stays",
         R"({"modes": [{"name": "A", "channels": 16, "attributes": [{"attr": "pan", "coarse": 5}]}]})", "A", 16},
        {"no count: the channels used",
         R"({"modes": [{"name": "A", "attributes": ["x", {"attr": "zoom", "coarse": 6}, {"attr": "dim", "coarse": null}]}]})",
         "A", 6},
        {"offsets the engine does not drive count nothing",
         R"({"modes": [{"name": "A", "channels": "3", "attributes": [{"attr": "pan", "coarse": "12", "fine": 11.0}]}]})",
         "A", 3},
        {"offsets outside 1..512 count nothing",
         R"({"modes": [{"name": "A", "channels": 3, "attributes": [{"attr": "zoom", "coarse": 0, "fine": 513},
             {"attr": "iris", "coarse": -1, "fine": 18446744073709551615}, {"attr": "dim", "coarse": 9223372036854775807}]}]})",
         "A", 3},
        {"the highest valid offset beside them",
         R"({"modes": [{"name": "A", "channels": 2, "attributes": [{"attr": "zoom", "coarse": 512, "fine": 513}]}]})",
         "A", 512},
    };
    // Each case gets a new catalog, so no type carries over from the row before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fc::FixtureCatalog catalog;
        catalog["t"] = Value::parse(c.type);
        EXPECT_EQ(fc::patch_footprint(catalog, "t", c.mode), c.footprint);
    }
    // A type id that is not in the catalog gives no footprint, the same as a type without modes.
    EXPECT_EQ(fc::patch_footprint({}, "t", "A"), std::nullopt);
}
