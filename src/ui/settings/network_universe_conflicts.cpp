#include "ui/settings/network_universe_conflicts.h"

#include "core/loose.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <regex>

namespace bl {

namespace {

// A protocol universe: the row protocol's place among the protocols met, and the universe.
struct Key {
    std::size_t proto;
    std::int64_t universe;
    bool operator==(const Key&) const = default;
};

struct KeyHash {
    std::size_t operator()(const Key& k) const { return std::hash<std::int64_t>()(k.universe) * 31u + k.proto; }
};

// The rows of one key in insertion order; the first is held inline, since nearly every key has one.
struct KeyRows {
    Key key;
    int first;
    std::vector<int> more;

    std::size_t size() const { return 1 + more.size(); }
    std::vector<int> all() const
    {
        std::vector<int> out{first};
        out.insert(out.end(), more.begin(), more.end());
        return out;
    }
};

// Keys in order of first insertion, each with its rows in insertion order.
struct KeyMap {
    std::unordered_map<Key, std::size_t, KeyHash> index;
    std::vector<KeyRows> entries;

    void add(const Key& key, int row)
    {
        auto [it, fresh] = index.try_emplace(key, entries.size());
        if (fresh)
            entries.push_back({key, row, {}});
        else
            entries[it->second].more.push_back(row);
    }
    const KeyRows* find(const Key& key) const
    {
        const auto it = index.find(key);
        return it == index.end() ? nullptr : &entries[it->second];
    }

    // The row on every universe first .. last of `proto`, in increasing order, while fewer than
    // MAX_MAPPED_UNIVERSES keys are held; once that many are, the rest of the span only joins the
    // keys already held. A hostile span so costs at most twice the limit plus one pass over the keys.
    void add_span(std::size_t proto, std::int64_t first, std::int64_t last, int row)
    {
        constexpr auto limit = static_cast<std::size_t>(dmx::engine::MAX_MAPPED_UNIVERSES);
        for (std::int64_t universe = first;; ++universe) {
            const Key key{proto, universe};
            if (entries.size() >= limit && !index.contains(key)) {
                for (KeyRows& e : entries)
                    if (e.key.proto == proto && e.key.universe > universe && e.key.universe <= last)
                        e.more.push_back(row);
                return;
            }
            add(key, row);
            if (universe == last)
                return;
        }
    }
};

// Four dot-separated numbers of one to three digits, each at most 255: anything else the senders
// cannot send to.
bool is_ipv4_address(const std::string& text)
{
    static const std::regex re(R"(^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$)");
    std::smatch m;
    if (!std::regex_match(text, m, re))
        return false;
    for (std::size_t i = 1; i <= 4; ++i)
        if (std::stoi(m[i].str()) > 255)
            return false;
    return true;
}

std::string en_dash_range(std::int64_t a, std::int64_t b) { return std::to_string(a) + "\u2013" + std::to_string(b); }

}  // namespace

bool protocol_universe_range(const std::string& protocol, std::int64_t& low, std::int64_t& high)
{
    const auto range = dmx::engine::universe_range(loose::lower(loose::strip(protocol)));
    if (!range)
        return false;
    low = range->min;
    high = range->max;
    return true;
}

UniverseConflicts compute_universe_conflicts(const std::vector<dmx::UniverseRow>& rows)
{
    UniverseConflicts out;
    KeyMap out_map;
    KeyMap in_map;
    std::vector<std::string> protocols;  // the normalised protocols met, each once
    constexpr auto limit = static_cast<std::size_t>(dmx::engine::MAX_MAPPED_UNIVERSES);
    for (KeyMap* map : {&out_map, &in_map}) {
        map->index.reserve(limit);
        map->entries.reserve(limit);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const dmx::UniverseRow& row = rows[i];
        const int index = static_cast<int>(i);
        if (!row.enabled)
            continue;
        if (row.mode == "unicast" && !is_ipv4_address(row.destination_ip)) {
            out.rows.insert(index);
            out.messages.push_back("Local universe " + std::to_string(row.local_universe) +
                                   ": unicast requires a valid destination IP.");
        }
        const std::string proto = loose::lower(loose::strip(row.protocol));
        const std::int64_t base = row.protocol_universe;
        const std::int64_t amount = std::max<std::int64_t>(1, row.amount);
        std::int64_t end_pu = 0;
        if (__builtin_add_overflow(base, amount - 1, &end_pu))
            end_pu = std::numeric_limits<std::int64_t>::max();
        std::int64_t low = 0, high = 0;
        if (protocol_universe_range(proto, low, high) && !(low <= base && end_pu <= high)) {
            const std::string uni_desc = amount == 1 ? std::to_string(base) : en_dash_range(base, end_pu);
            out.rows.insert(index);
            out.messages.push_back("Local universe " + std::to_string(row.local_universe) +
                                   (proto == "artnet" ? ": Art-Net protocol universe " : ": sACN protocol universe ") +
                                   uni_desc + " out of range " + en_dash_range(low, high) + ".");
        }
        const auto known = std::find(protocols.begin(), protocols.end(), proto);
        const std::size_t proto_id = static_cast<std::size_t>(known - protocols.begin());
        if (known == protocols.end())
            protocols.push_back(proto);
        // Every universe of the span, in or out of range and of any protocol text.
        (row.direction == "out" ? out_map : in_map).add_span(proto_id, base, end_pu, index);
    }
    const auto label = [&](std::size_t proto) { return protocols[proto] == "artnet" ? "Art-Net" : "sACN"; };
    for (const KeyRows& e : out_map.entries) {
        if (e.size() < 2)
            continue;
        const std::vector<int> list = e.all();
        out.rows.insert(list.begin(), list.end());
        out.messages.push_back(std::string("Duplicate output on ") + label(e.key.proto) + " protocol universe " +
                               std::to_string(e.key.universe) + " \u2014 multiple rows write to the same universe.");
    }
    for (const KeyRows& e : in_map.entries) {
        if (e.size() < 2)
            continue;
        const std::vector<int> list = e.all();
        out.rows.insert(list.begin(), list.end());
        out.messages.push_back(std::string("Duplicate input on ") + label(e.key.proto) + " protocol universe " +
                               std::to_string(e.key.universe) +
                               " \u2014 multiple rows receive from the same universe.");
    }
    // Loops in order of the output key's first appearance; an sACN universe both ways is a merge.
    for (const KeyRows& e : out_map.entries) {
        if (protocols[e.key.proto] == "sacn")
            continue;
        const KeyRows* ins = in_map.find(e.key);
        if (!ins)
            continue;
        const std::vector<int> outs = e.all();
        const std::vector<int> in_rows = ins->all();
        out.rows.insert(outs.begin(), outs.end());
        out.rows.insert(in_rows.begin(), in_rows.end());
        out.messages.push_back("DMX loop on Art-Net universe " + std::to_string(e.key.universe) +
                               " \u2014 same universe used for output and input.");
    }
    return out;
}

}  // namespace bl
