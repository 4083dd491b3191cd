#pragma once

// The conflict check of the mode editor: rows without a name, names used by more than one row and
// DMX channels used more than once across the rows' coarse and fine channels. Advisory only: it
// marks rows and words a banner, it never refuses an edit. Plain data, no Qt.

#include "core/fixture_builder/records.h"

#include <set>
#include <string>
#include <vector>

namespace bl {

struct AttrConflicts {
    std::set<int> name_rows;     // unnamed rows and rows sharing a name
    std::set<int> channel_rows;  // rows that share a channel (also with themselves: fine == coarse)
    // In this order, each kind at most once: missing names, duplicate names, duplicate channels.
    std::vector<std::string> messages;

    bool any() const { return !name_rows.empty() || !channel_rows.empty(); }
    bool operator==(const AttrConflicts&) const = default;
};

// Names are compared trimmed and with their letter case; channels whatever their range.
AttrConflicts _compute_attr_conflicts(const std::vector<fixture_builder::AttrDef>& attrs);

// Which marks of one row changed between two checks.
struct ConflictMarkChange {
    int row = 0;
    bool any = false;  // in either set before, or after, but not both
    bool name = false;
    bool channel = false;
};

// The rows below `row_count` whose marks differ between `before` and `after`, in row order, each
// with the marks that changed. `before` must already be in the positions of `after` (see
// remap_after_removal and remap_after_move), so that a row is compared with its own old marks.
std::vector<ConflictMarkChange> changed_conflict_marks(const AttrConflicts& before, const AttrConflicts& after,
                                                       int row_count);

// The rows of a result as they stand after row `removed` left the list (it is dropped, later rows
// move up one).
std::set<int> remap_after_removal(const std::set<int>& rows, int removed);
// The rows as they stand after row `src` moved to end at `dst`.
std::set<int> remap_after_move(const std::set<int>& rows, int src, int dst);

}  // namespace bl
