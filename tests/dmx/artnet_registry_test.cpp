// The output-universe and subscriber registries. Each test case runs in its own process, so the
// process-wide maps start empty.

#include "dmx/artnet/registries.h"

#include <gtest/gtest.h>

namespace bl::dmx::artnet {
namespace {

using Subs = std::set<std::string>;

TEST(ArtnetRegistry, UnknownAddressesGiveEmptySets)
{
    EXPECT_TRUE(_get_active_output_universes("10.0.0.1").empty());
    EXPECT_TRUE(_get_subscribers("10.0.0.1", 0).empty());
}

TEST(ArtnetRegistry, SetSubscribersCleansAndReplacesTheWholeEntry)
{
    // The empty address is dropped from universe 5, since a sender could not use it as a target.
    // Universe 6 has no address at all and reads back as empty.
    _set_subscribers("b", {{5, {"10.0.0.2", ""}}, {6, {}}, {7, {"10.0.0.7"}}});
    EXPECT_EQ(_get_subscribers("b", 5), (Subs{"10.0.0.2"}));
    EXPECT_TRUE(_get_subscribers("b", 6).empty());

    _set_subscribers("b", {{5, {"10.0.0.3"}}});
    EXPECT_EQ(_get_subscribers("b", 5), (Subs{"10.0.0.3"}));
    EXPECT_TRUE(_get_subscribers("b", 7).empty()) << "universe of the first call only must be gone";

    // An empty map clears the subscribers but leaves the entry in place, unlike
    // _drop_bind_ip_registries.
    _set_subscribers("b", {});
    EXPECT_TRUE(_has_subscriber_entry("b"));
    EXPECT_TRUE(_get_subscribers("b", 5).empty());
}

TEST(ArtnetRegistry, UniversesAreNormalisedAndKeysTakenLiterally)
{
    // 32768 masks to 0, so both calls mark the same universe and the set holds one element.
    _mark_active_output_universe("a", 32768);
    _mark_active_output_universe("a", 0);
    EXPECT_EQ(_get_active_output_universes("a"), (std::set<int>{0}));

    _set_subscribers("a", {{1, {"10.0.0.1"}}, {32769, {"10.0.0.9"}}});  // later key for universe 1 wins
    // Lookups mask the universe as well: 32769 and 1 reach the same set.
    EXPECT_EQ(_get_subscribers("a", 32769), (Subs{"10.0.0.9"}));
    EXPECT_EQ(_get_subscribers("a", 1), (Subs{"10.0.0.9"}));

    EXPECT_TRUE(_get_subscribers("a ", 1).empty()) << "no trimming of bind addresses";
}

TEST(ArtnetRegistry, ReturnedSetsAreCopies)
{
    _mark_active_output_universe("c", 3);
    _set_subscribers("c", {{3, {"10.0.0.3"}}});
    auto active = _get_active_output_universes("c");
    auto subs = _get_subscribers("c", 3);
    // Callers may change what they get back; the second reads below must still show the stored
    // values.
    active.insert(99);
    subs.insert("x");
    EXPECT_EQ(_get_active_output_universes("c"), (std::set<int>{3}));
    EXPECT_EQ(_get_subscribers("c", 3), (Subs{"10.0.0.3"}));
}

TEST(ArtnetRegistry, DroppingAnAddressLeavesOthers)
{
    _mark_active_output_universe("x", 1);
    _mark_active_output_universe("y", 2);
    _set_subscribers("x", {{1, {"10.0.0.1"}}});
    _set_subscribers("y", {{2, {"10.0.0.2"}}});
    // Removes both the active universes and the subscriber entry of this address. The checks on
    // "y" show that other addresses sharing the same maps are untouched.
    _drop_bind_ip_registries("x");
    EXPECT_TRUE(_get_active_output_universes("x").empty());
    EXPECT_FALSE(_has_subscriber_entry("x"));
    EXPECT_EQ(_get_active_output_universes("y"), (std::set<int>{2}));
    EXPECT_EQ(_get_subscribers("y", 2), (Subs{"10.0.0.2"}));
    _mark_active_output_universe("x", 4);  // created anew
    EXPECT_EQ(_get_active_output_universes("x"), (std::set<int>{4}));
}

}  // namespace
}  // namespace bl::dmx::artnet
