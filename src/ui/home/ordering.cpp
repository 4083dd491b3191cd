/*
 * Sorts tracker names and preset records by the numbers stored for them. Both functions split
 * their input in one pass into numbered entries, remembered with their input position, and plain
 * ones, then sort the first group and append the second. coerce_positive_int makes that choice for
 * both, so a bad number is treated alike in either list. Trackers find their number in a separate
 * map and all come back, while presets carry it themselves and are finally exchanged for the
 * records in by_id, so that result can be shorter than the input.
 */
#include "ui/home/ordering.h"

#include "core/log.h"
#include "core/loose.h"
#include "core/sections.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

namespace bl::home {

namespace {

log::Logger& helpers_logger() { return log::get_logger("ui.home._helpers"); }

// A positive integer read from project data, or none; booleans never count.
std::optional<std::int64_t> coerce_positive_int(const json::Value* v)
{
    // Tested before the conversion so that true cannot pass as 1.
    if (v && v->is_boolean())
        return std::nullopt;
    std::optional<std::int64_t> n = v ? loose::to_int(*v) : std::nullopt;
    if (!n) {
        helpers_logger().debug("Could not parse int from %s", v ? loose::repr(*v) : std::string("None"));
        return std::nullopt;
    }
    // Zero and negatives put the entry in the plain group without a log line; 0 is also what the
    // preset runtime stores for a preset that has no usable number.
    if (*n <= 0)
        return std::nullopt;
    return n;
}

}  // namespace

std::vector<std::string> ordered_trackers(const std::vector<std::string>& trackers, const json::Value& tracker_numbers)
{
    std::vector<std::tuple<std::int64_t, std::size_t, std::string>> numbered;
    std::vector<std::string> plain;
    for (std::size_t p = 0; p < trackers.size(); ++p) {
        const json::Value* found = nullptr;
        if (tracker_numbers.is_object()) {
            auto it = tracker_numbers.find(trackers[p]);
            if (it != tracker_numbers.end())
                found = &*it;
        }
        // With trackers [A, B, C] and numbers {A: 2, C: 1}, numbered holds (2, 0, A) and (1, 2,
        // C), plain holds B, and the result is C, A, B.
        if (auto n = coerce_positive_int(found))
            numbered.emplace_back(*n, p, trackers[p]);
        else
            plain.push_back(trackers[p]);
    }
    // Positions are unique, so (number, position) decides; equal numbers keep the input order.
    std::stable_sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    std::vector<std::string> out;
    out.reserve(trackers.size());
    for (auto& e : numbered)
        out.push_back(std::move(std::get<2>(e)));
    for (auto& n : plain)
        out.push_back(std::move(n));
    return out;
}

json::Value ordered_presets(const json::Value& presets, const json::Value& by_id)
{
    json::Value out = json::Value::array();
    if (!presets.is_array() || presets.empty())
        return out;
    std::vector<std::pair<std::int64_t, std::size_t>> numbered;
    std::vector<std::size_t> plain;
    for (std::size_t p = 0; p < presets.size(); ++p) {
        const json::Value& rec = presets[p];
        const json::Value* num = nullptr;
        if (rec.is_object()) {
            auto it = rec.find(sections::PRESET_NUMBER);
            if (it != rec.end())
                num = &*it;
        }
        if (auto n = coerce_positive_int(num))
            numbered.emplace_back(*n, p);
        else
            plain.push_back(p);
    }
    // Pairs compare by number first and then by position, so equal numbers stay in list order.
    std::stable_sort(numbered.begin(), numbered.end());
    std::vector<std::size_t> order;
    for (const auto& [n, p] : numbered)
        order.push_back(p);
    order.insert(order.end(), plain.begin(), plain.end());
    std::set<std::string> seen;
    for (std::size_t p : order) {
        const json::Value& rec = presets[p];
        if (!rec.is_object())
            continue;
        const std::string id = sections::preset_id(rec);
        // Runs in sorted order, so when two records share an id the one sorted first sets its
        // place and the later one is skipped.
        if (id.empty() || !seen.insert(id).second)
            continue;
        // The output takes by_id's record, not the one from presets, which only supplies the
        // order. The object test is repeated before the comparison because a by_id that is no
        // object has nothing to look up.
        auto it = by_id.is_object() ? by_id.find(id) : by_id.end();
        if (by_id.is_object() && it != by_id.end() && it->is_object())
            out.push_back(*it);
    }
    return out;
}

}  // namespace bl::home
