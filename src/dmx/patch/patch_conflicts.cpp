/*
 * Finds address conflicts and name conflicts by grouping the rows first and reporting group by
 * group. Addresses are grouped by universe and swept in channel order; names are grouped by a key
 * that ignores case and outer white space. The hash maps have no dependable order, so a separate
 * list records when each group first appeared, and the messages follow that list. Row numbers in
 * the result are positions in the input vector, not fixture ids.
 */
#include "dmx/patch/patch_conflicts.h"

#include "core/keyed_hash.h"
#include "core/loose.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <map>
#include <unordered_map>

namespace bl::dmx {

namespace {

// The closed channel range of one fixture, with its position in the input so that a hit can be
// traced back to the row.
struct Span {
    std::size_t row;
    std::int64_t start;
    std::int64_t end;
};

}  // namespace

// Goes from UTF-8 to UTF-16, folds there, and comes back, because ICU folds UTF-16 strings. If an
// ICU step fails, the key comes from loose::casefold on the trimmed name instead. An empty key
// means the name was blank.
std::string patch_name_key(std::string_view name)
{
    const std::string_view trimmed = loose::strip(name);
    if (trimmed.empty())
        return {};
    UErrorCode status = U_ZERO_ERROR;
    // UTF-16 needs no more units than UTF-8 needs bytes (a four-byte character becomes two units),
    // so the byte count is enough, plus one for the terminator.
    std::vector<UChar> utf16(trimmed.size() + 1);
    int32_t utf16_len = 0;
    u_strFromUTF8Lenient(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16_len, trimmed.data(),
                         static_cast<int32_t>(trimmed.size()), &status);
    if (U_FAILURE(status))
        return loose::casefold(trimmed);
    // Full folding may grow the text (a sharp s becomes two letters): ask for the size first.
    std::vector<UChar> folded(static_cast<std::size_t>(utf16_len) * 3 + 1);
    status = U_ZERO_ERROR;
    int32_t folded_len = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), utf16.data(), utf16_len,
                                       U_FOLD_CASE_DEFAULT, &status);
    // On overflow ICU returns the full length needed, so one retry at that size is enough. The
    // status has to be cleared first, since ICU functions return at once when handed a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        folded.resize(static_cast<std::size_t>(folded_len) + 1);
        status = U_ZERO_ERROR;
        folded_len = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), utf16.data(), utf16_len,
                                   U_FOLD_CASE_DEFAULT, &status);
    }
    if (U_FAILURE(status))
        return loose::casefold(trimmed);
    // One UTF-16 unit takes at most three bytes in UTF-8; a surrogate pair takes four for its two
    // units.
    std::string out(static_cast<std::size_t>(folded_len) * 3 + 1, '\0');
    int32_t out_len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, folded.data(), folded_len, &status);
    if (U_FAILURE(status))
        return loose::casefold(trimmed);
    out.resize(static_cast<std::size_t>(out_len));
    return out;
}

PatchConflicts compute_patch_address_conflicts(const std::vector<PatchedFixture>& rows)
{
    PatchConflicts out;
    std::vector<std::int64_t> universe_order;
    std::unordered_map<std::int64_t, std::vector<Span>> spans;
    for (std::size_t p = 0; p < rows.size(); ++p) {
        const PatchedFixture& r = rows[p];
        if (!fixture_fits_in_universe(r.patch_channel, r.channels)) {
            out.rows.insert(p);
            out.messages.push_back("Fixture " + r.id_text() + ": patch " + fmt_u_ch(r.patch_universe, r.patch_channel) +
                                   " does not fit " + std::to_string(r.channels) + " channels within one universe.");
        }
        auto [it, fresh] = spans.try_emplace(r.patch_universe);
        if (fresh)
            universe_order.push_back(r.patch_universe);
        // A row that does not fit still joins the sweep, so it can be reported for both reasons.
        // Its end is not cut at 512, and a footprint of 0 or less counts as one channel: 0
        // channels at 5 is swept as 5..5.
        it->second.push_back({p, r.patch_channel, span_end(r.patch_channel, std::max<std::int64_t>(1, r.channels))});
    }
    for (const std::int64_t universe : universe_order) {
        std::vector<Span>& list = spans[universe];
        std::sort(list.begin(), list.end(),
                  [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.row < b.row; });
        // Sweep: every span that starts at or before this one's start and has not ended overlaps it.
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        std::vector<Span> active;
        for (const Span& s : list) {
            // Starts only grow, so a span that ended before this start cannot meet a later one
            // either. With 1..10, 5..6 and 10..12, the third drops 5..6 but pairs with 1..10, as
            // both hold channel 10.
            std::erase_if(active, [&](const Span& a) { return a.end < s.start; });
            for (const Span& a : active)
                pairs.emplace_back(std::min(a.row, s.row), std::max(a.row, s.row));
            active.push_back(s);
        }
        // The sweep finds pairs in channel order; sorting puts them in row order for the messages.
        // Each pair occurs once, found when the later span of the two is reached.
        std::sort(pairs.begin(), pairs.end());
        for (const auto& [a, b] : pairs) {
            out.rows.insert(a);
            out.rows.insert(b);
            out.messages.push_back("Fixtures " + rows[a].id_text() + " and " + rows[b].id_text() +
                                   ": patch overlap on universe " + std::to_string(universe) + ".");
        }
    }
    return out;
}

PatchConflicts compute_patch_name_conflicts(const std::vector<PatchedFixture>& rows)
{
    PatchConflicts out;
    std::vector<std::string> order;
    std::unordered_map<std::string, std::vector<std::size_t>, KeyedHash> groups;
    for (std::size_t p = 0; p < rows.size(); ++p) {
        std::string key = patch_name_key(rows[p].name);
        // Blank names are not duplicates of each other.
        if (key.empty())
            continue;
        auto [it, fresh] = groups.try_emplace(key);
        if (fresh)
            order.push_back(std::move(key));
        // The map holds its own copy of the key, so moving the local one into the order list
        // leaves the entry intact.
        it->second.push_back(p);
    }
    for (const std::string& key : order) {
        const std::vector<std::size_t>& members = groups[key];
        if (members.size() < 2)
            continue;
        out.rows.insert(members.begin(), members.end());
        // One message covers the whole group and quotes the first row's spelling: "Par 1" and "PAR
        // 1" give a single message naming "Par 1", with both rows marked.
        out.messages.push_back("Duplicate fixture name \"" + std::string(loose::strip(rows[members.front()].name)) +
                               "\".");
    }
    return out;
}

}  // namespace bl::dmx
