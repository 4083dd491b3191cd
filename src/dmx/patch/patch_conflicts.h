#pragma once

// The conflicts of a patch: footprints that leave their universe, channel spans that share a
// channel within one universe, and names that are equal once trimmed and fully case-folded.

#include "dmx/patch/patch_address.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace bl::dmx {

struct PatchConflicts {
    std::set<std::size_t> rows;
    std::vector<std::string> messages;
};

// "does not fit" messages in row order, then one overlap message per overlapping pair, grouped by
// universe in order of first appearance and ordered by the pair's rows. Output-sensitive: a sweep
// over the spans sorted by start, so a patch without overlaps costs n log n.
PatchConflicts compute_patch_address_conflicts(const std::vector<PatchedFixture>& rows);
// One "Duplicate fixture name" message per group of equal names, in order of each group's first row.
PatchConflicts compute_patch_name_conflicts(const std::vector<PatchedFixture>& rows);

// The name trimmed and fully case-folded (a sharp s folds to "ss"); the key two names compare by.
std::string patch_name_key(std::string_view name);

}  // namespace bl::dmx
