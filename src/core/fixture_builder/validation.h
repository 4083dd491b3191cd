#pragma once

// Checks a fixture type before the fixture builder saves or exports it. Validators return the
// first problem as one line for the user, or nothing; they never throw and never change the record.

#include "core/fixture_builder/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bl::fixture_builder {

std::optional<std::string> validate_mode(const ModeDef& mode);
std::optional<std::string> validate_library(const FixtureDef& fixture);

// The highest coarse or fine offset in use, 0 when no attribute has one.
std::int64_t _compute_channels_from_attrs(const std::vector<AttrDef>& attrs);

// The footprint a mode really occupies: its declared channel count, raised to 1 and to the
// highest offset its attributes use, so that a too-small count cannot let the patch place
// another fixture over channels this one drives.
std::int64_t effective_footprint(std::int64_t declared, const std::vector<AttrDef>& attrs);

}  // namespace bl::fixture_builder
