// The drive's ordered map against a plain list of pairs: sets, erases, lookups with and without a
// remembered place, while the map grows past and shrinks below the size where it stops comparing
// keys in place and starts using its index; and a prune in one pass against a map built afresh
// from its survivors.

#include "ui/home/drive/tracker_drive_ordered_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace bl::home {
namespace {

TEST(TrackerDriveOrderedMap, ARandomRunAcrossEverySizeAnswersAsAListOfPairs)
{
    std::mt19937 rng(20261228);
    std::vector<std::string> universe;
    for (int i = 0; i < 24; ++i)
        universe.push_back("fixture " + std::to_string(i));
    OrderedMap<std::string, int, true> map;
    std::vector<std::pair<std::string, int>> ref;
    std::vector<std::size_t> hints(universe.size(), static_cast<std::size_t>(-1));
    const auto in_ref = [&](const std::string& k) {
        return std::find_if(ref.begin(), ref.end(), [&](const auto& p) { return p.first == k; });
    };
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        const std::size_t which = rng() % universe.size();
        const std::string& key = universe[which];
        // Growth and shrinking in turns, so that the size goes across the threshold many times.
        const bool growing = (step / 150) % 2 == 0;
        const int value = static_cast<int>(rng() % 1000);
        switch (rng() % 4) {
        case 0:
        case 1:
            if (growing) {
                map.set(key, value, hints[which]);
                if (auto it = in_ref(key); it != ref.end())
                    it->second = value;
                else
                    ref.emplace_back(key, value);
            } else {
                const bool had = in_ref(key) != ref.end();
                EXPECT_EQ(map.erase(key), had);
                if (had)
                    ref.erase(in_ref(key));
            }
            break;
        case 2:
            map.set(key, value);
            if (auto it = in_ref(key); it != ref.end())
                it->second = value;
            else
                ref.emplace_back(key, value);
            break;
        default: {
            const int* found = std::as_const(map).find(key);
            const auto it = in_ref(key);
            ASSERT_EQ(found != nullptr, it != ref.end());
            if (found)
                EXPECT_EQ(*found, it->second);
            int* hinted = map.find(key, hints[which]);
            ASSERT_EQ(hinted != nullptr, it != ref.end());
            if (hinted)
                EXPECT_EQ(*hinted, it->second);
        }
        }
        ASSERT_EQ(map.size(), ref.size());
        for (const std::string& k : universe)
            ASSERT_EQ(map.contains(k), in_ref(k) != ref.end()) << k;
        std::vector<std::pair<std::string, int>> held(std::as_const(map).begin(), std::as_const(map).end());
        ASSERT_EQ(held, ref);
    }
}

TEST(TrackerDriveOrderedMap, EraseIfLeavesTheMapAMapBuiltFromItsSurvivorsWouldBe)
{
    const struct {
        const char* what;
        int size;
        std::function<bool(int)> drop;
    } cases[] = {
        {"nothing dropped", 20, [](int) { return false; }},
        {"everything dropped", 20, [](int) { return true; }},
        {"a small map, compared in place throughout", 6, [](int i) { return i % 2 == 0; }},
        {"from indexed to compared in place", 24, [](int i) { return i >= 3; }},
        {"indexed before and after", 40, [](int i) { return i % 3 == 1; }},
        {"the first entries", 30, [](int i) { return i < 10; }},
        {"the last entries", 30, [](int i) { return i >= 20; }},
    };
    const auto key = [](int i) { return "fixture " + std::to_string(i); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OrderedMap<std::string, int> map;
        OrderedMap<std::string, int> fresh;
        std::vector<std::string> all;
        std::size_t dropping = 0;
        for (int i = 0; i < c.size; ++i) {
            map.set(key(i), i);
            all.push_back(key(i));
            if (c.drop(i))
                ++dropping;
            else
                fresh.set(key(i), i);
        }

        std::vector<std::string> asked;
        const std::size_t dropped = map.erase_if([&](const auto& entry) {
            asked.push_back(entry.first);
            return c.drop(entry.second);
        });
        EXPECT_EQ(asked, all) << "each entry asked once, in order";
        EXPECT_EQ(dropped, dropping);
        ASSERT_EQ(map, fresh) << "the survivors, in their order";

        // Every survivor found where it now is, through a place remembered before the prune too;
        // no dropped key found.
        for (int i = 0; i < c.size; ++i) {
            SCOPED_TRACE(key(i));
            std::size_t old_place = static_cast<std::size_t>(i);
            ASSERT_EQ(map.contains(key(i)), !c.drop(i));
            const int* found = std::as_const(map).find(key(i));
            const int* hinted = map.find(key(i), old_place);
            if (c.drop(i)) {
                EXPECT_EQ(found, nullptr);
                EXPECT_EQ(hinted, nullptr);
            } else {
                ASSERT_NE(found, nullptr);
                EXPECT_EQ(*found, i);
                ASSERT_NE(hinted, nullptr);
                EXPECT_EQ(*hinted, i);
            }
        }

        // Later writes as in the fresh map: new and dropped keys go last, kept ones stay put, an
        // erase closes up behind it.
        for (auto* m : {&map, &fresh}) {
            m->set("new", -1);
            m->set(key(0), 100);
            m->set(key(c.size - 1), 200);
            m->erase(key(c.size / 2));
            m->set("newer", -2);
        }
        EXPECT_EQ(map, fresh);
        for (const auto& [k, v] : std::as_const(fresh)) {
            const int* found = std::as_const(map).find(k);
            ASSERT_NE(found, nullptr) << k;
            EXPECT_EQ(*found, v) << k;
        }
    }
}

}  // namespace
}  // namespace bl::home
