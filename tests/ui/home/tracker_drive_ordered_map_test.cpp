// The drive's ordered map against a plain list of pairs: sets, erases, lookups with and without a
// remembered place, while the map grows past and shrinks below the size where it stops comparing
// keys in place and starts using its index.

#include "ui/home/drive/tracker_drive_ordered_map.h"

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace bl::home
