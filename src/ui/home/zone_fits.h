#pragma once

// The position fits of calibration records, each kept with the inputs it was made from. A show's
// open checks every zone's calibration, then loads it, then saves it back, and each step needs
// the fit of the same record: the fit grows with the square of the mesh, so it is made once and
// handed out again while what it reads is the same to the bit.

#include "core/calibration/calibration_transform.h"
#include "core/json_text.h"

#include <cstddef>
#include <vector>

namespace bl::home {

class ZoneFits {
public:
    // What calibration::compute_transforms_from_calib_data(cal) gives, and throws what it throws
    // (a record that throws is never kept). Made anew unless a kept fit's mesh points, calibration
    // data and completed fixtures are those of cal, member for member, numbers bit for bit.
    calibration::FixtureTransforms fit(const json::Value& cal);

    // How many fits were made rather than handed out again.
    std::size_t fits_made() const { return made_; }

private:
    struct Kept {
        json::Value inputs;  // the members the fit reads, those that cal holds
        calibration::FixtureTransforms transforms;
    };
    // A show of real size has a few zones; beyond that many the oldest fit is let go.
    static constexpr std::size_t MAX_KEPT = 16;
    std::vector<Kept> kept_;  // the latest last
    std::size_t made_ = 0;
};

// The same value, types and all: integer and float, member order and every bit of a number
// count, so that a fit of one equals the fit of the other whatever the maths does with them.
bool identical_json(const json::Value& a, const json::Value& b);

}  // namespace bl::home
