/*
 * Answers a request for a calibration record's fit from a short list of earlier results, and
 * computes a new one only when no kept inputs match. Just the three members in FIT_INPUTS are
 * compared, through identical_json, so a change elsewhere in the record costs no new fit. A hit
 * moves to the back of the list, so the entry dropped from the front is the one unused for
 * longest.
 */
#include "ui/home/zone_fits.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace bl::home {

namespace {

// The members compute_transforms_from_calib_data reads.
constexpr std::array<std::string_view, 3> FIT_INPUTS = {"mesh_points", "calib_data", "completed_fixtures"};

bool same_inputs(const json::Value& inputs, const json::Value& cal)
{
    for (const std::string_view key : FIT_INPUTS) {
        const auto kept = inputs.find(key);
        const auto now = cal.find(key);
        // A member missing on both sides counts as equal; one missing on a single side does not.
        if ((kept == inputs.end()) != (now == cal.end()))
            return false;
        if (kept != inputs.end() && !identical_json(*kept, *now))
            return false;
    }
    return true;
}

}  // namespace

bool identical_json(const json::Value& a, const json::Value& b)
{
    if (a.type() != b.type())
        return false;
    if (a.is_object()) {
        if (a.size() != b.size())
            return false;
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
            if (x.key() != y.key() || !identical_json(x.value(), y.value()))
                return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!identical_json(a[i], b[i]))
                return false;
        return true;
    }
    // Compared by bits, so 0.0 and -0.0 differ although == calls them equal, and a NaN matches its
    // own bit pattern.
    if (a.is_number_float())
        return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    return a == b;
}

calibration::FixtureTransforms ZoneFits::fit(const json::Value& cal)
{
    if (cal.is_object())
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (same_inputs(it->inputs, cal)) {
                // The latest last: a fit handed out again is the last to be let go.
                std::rotate(it, it + 1, kept_.end());
                // With A, B, C kept, a hit on A leaves B, C, A.
                return kept_.back().transforms;
            }
    // Computed before anything is stored, so a throw leaves the list and the count as they were.
    calibration::FixtureTransforms made = calibration::compute_transforms_from_calib_data(cal);
    ++made_;
    Kept k;
    k.inputs = json::Value::object();
    for (const std::string_view key : FIT_INPUTS)
        if (const auto it = cal.find(key); it != cal.end())
            k.inputs[std::string(key)] = *it;
    k.transforms = made;
    if (kept_.size() == MAX_KEPT)
        kept_.erase(kept_.begin());
    kept_.push_back(std::move(k));
    return made;
}

}  // namespace bl::home
