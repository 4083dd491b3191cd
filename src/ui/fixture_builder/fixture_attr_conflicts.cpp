/*
 * Groups attribute rows by trimmed name and by channel, and turns groups of two or more into
 * marked row numbers and a message. The other functions work on such results after an edit. The
 * remap functions shift the row numbers of an old result to where the rows now stand, and
 * changed_conflict_marks then compares it with a fresh one. Nothing is kept between calls, so the
 * caller holds the old result and must remap it before comparing.
 */
#include "ui/fixture_builder/fixture_attr_conflicts.h"

#include "core/fixture_builder/names.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

namespace bl {

namespace {

// The separator depends on the text so far, not on the position, so parts must not be empty. Both
// callers keep to that: unnamed rows never reach the name groups, and channel words start with "ch
// ".
std::string join(const std::vector<std::string>& parts, const char* sep)
{
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty())
            out += sep;
        out += p;
    }
    return out;
}

// Entries in the order their key is first met.
template <class Key>
class FirstMetMap {
public:
    void add(const Key& key, int row)
    {
        // entries_.size() is the slot the push_back below will fill, so a new key stores its own
        // position. A known key keeps its stored position.
        auto [it, fresh] = index_.try_emplace(key, entries_.size());
        if (fresh)
            entries_.push_back({key, {}});
        entries_[it->second].second.push_back(row);
    }
    const std::vector<std::pair<Key, std::vector<int>>>& entries() const { return entries_; }

private:
    std::map<Key, std::size_t> index_;
    std::vector<std::pair<Key, std::vector<int>>> entries_;
};

}  // namespace

AttrConflicts _compute_attr_conflicts(const std::vector<fixture_builder::AttrDef>& attrs)
{
    AttrConflicts out;
    std::vector<int> unnamed;
    FirstMetMap<std::string> by_name;
    for (int i = 0; i < static_cast<int>(attrs.size()); ++i) {
        const std::string name = fixture_builder::trim_text(attrs[static_cast<std::size_t>(i)].attr);
        if (name.empty()) {
            unnamed.push_back(i);
            out.name_rows.insert(i);
        } else {
            by_name.add(name, i);
        }
    }
    if (unnamed.size() == 1)
        out.messages.emplace_back("Missing attribute name");
    else if (unnamed.size() > 1)
        out.messages.push_back("Missing attribute names: " + std::to_string(unnamed.size()) + " rows");

    std::vector<std::string> duplicated;
    for (const auto& [name, rows] : by_name.entries()) {
        if (rows.size() < 2)
            continue;
        duplicated.push_back(name);
        out.name_rows.insert(rows.begin(), rows.end());
    }
    if (!duplicated.empty()) {
        std::sort(duplicated.begin(), duplicated.end());  // byte order: capitals first
        out.messages.push_back("Duplicate name: " + join(duplicated, ", "));
    }

    FirstMetMap<std::int64_t> by_channel;
    for (int i = 0; i < static_cast<int>(attrs.size()); ++i) {
        const auto& a = attrs[static_cast<std::size_t>(i)];
        // Coarse and fine share one map, so a row with both on channel 5 adds itself twice, counts
        // as two uses and marks itself.
        if (a.coarse)
            by_channel.add(*a.coarse, i);
        if (a.fine)
            by_channel.add(*a.fine, i);
    }
    std::vector<std::int64_t> shared;
    for (const auto& [channel, rows] : by_channel.entries()) {
        if (rows.size() < 2)
            continue;
        shared.push_back(channel);
        out.channel_rows.insert(rows.begin(), rows.end());
    }
    if (!shared.empty()) {
        // Sorted as numbers before becoming text, so channel 2 comes ahead of channel 10.
        std::sort(shared.begin(), shared.end());
        std::vector<std::string> words;
        for (auto ch : shared)
            words.push_back("ch " + std::to_string(ch));
        out.messages.push_back("Duplicate channel(s): " + join(words, ", "));
    }
    return out;
}

std::vector<ConflictMarkChange> changed_conflict_marks(const AttrConflicts& before, const AttrConflicts& after,
                                                       int row_count)
{
    std::set<int> rows;
    for (const auto* s : {&before.name_rows, &before.channel_rows, &after.name_rows, &after.channel_rows})
        rows.insert(s->begin(), s->end());
    std::vector<ConflictMarkChange> out;
    for (int row : rows) {
        if (row < 0 || row >= row_count)
            continue;  // left over after a removal
        const bool name_was = before.name_rows.count(row) > 0;
        const bool name_is = after.name_rows.count(row) > 0;
        const bool channel_was = before.channel_rows.count(row) > 0;
        const bool channel_is = after.channel_rows.count(row) > 0;
        ConflictMarkChange c;
        c.row = row;
        c.name = name_was != name_is;
        c.channel = channel_was != channel_is;
        // A row that swaps a name conflict for a channel conflict changes both of those marks but
        // not this one.
        c.any = (name_was || channel_was) != (name_is || channel_is);
        if (c.name || c.channel || c.any)
            out.push_back(c);
    }
    return out;
}

std::set<int> remap_after_removal(const std::set<int>& rows, int removed)
{
    std::set<int> out;
    // With row 3 removed, {1, 3, 4} becomes {1, 3}: the old 3 is dropped and 4 takes its place.
    for (int r : rows) {
        if (r < removed)
            out.insert(r);
        else if (r > removed)
            out.insert(r - 1);
    }
    return out;
}

std::set<int> remap_after_move(const std::set<int>& rows, int src, int dst)
{
    std::set<int> out;
    // Only rows between the two ends shift. Moving 1 to 3 sends 1 to 3, 2 to 1 and 3 to 2; moving
    // 3 to 1 sends 3 to 1, 1 to 2 and 2 to 3.
    for (int r : rows) {
        if (r == src)
            out.insert(dst);
        else if (src < dst && r > src && r <= dst)
            out.insert(r - 1);
        else if (dst < src && r >= dst && r < src)
            out.insert(r + 1);
        else
            out.insert(r);
    }
    return out;
}

}  // namespace bl
