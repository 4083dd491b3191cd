#include "dmx/engine/network_config.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/loose.h"

#include <algorithm>
#include <limits>

namespace bl::dmx::engine {

namespace {

const json::Value& null_value()
{
    static const json::Value v;
    return v;
}

std::string canonical(const json::Value& v)
{
    json::WriteOptions o = json::signature_form();
    return json::dump(v, o);
}

// A number of the row; one that does not read as an integer marks the row invalid and gives the fallback.
void row_number(MappingRow& r, const json::Value& row, const char* key, std::int64_t fallback, std::int64_t& out)
{
    try {
        out = loose::member_int(row, key, fallback, "{key} {value} is not an integer");
    } catch (const DataError& e) {
        out = fallback;
        r.valid = false;
        r.invalid_reason = e.what();
    }
}

// a + b and a - b, held at the int64 bounds: the stored numbers may be anything.
std::int64_t saturating_add(std::int64_t a, std::int64_t b)
{
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b)
{
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// Cuts the row to the universes its protocol allows, to the local universes that exist and to the
// `budget` left for its direction, and writes the one message that tells what was cut. Rows that map
// nothing anyway are left alone.
void clamp_row(MappingRow& r, bool input, std::int64_t& budget)
{
    const auto range = universe_range(r.protocol);
    if (!r.valid || !range || r.amount < 1)
        return;
    const std::int64_t first = r.protocol_universe;
    // The engine counts local universes up from the row's first one: the stored numbers may be
    // anything, so the row ends where they end, before any of those sums is made.
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    std::int64_t amount = r.amount;
    std::optional<std::int64_t> past_top;  // the first protocol universe whose local one does not exist
    if (r.local_universe > 0 && amount - 1 > top - r.local_universe) {
        amount = top - r.local_universe + 1;
        if (std::int64_t p = 0; !__builtin_add_overflow(first, amount, &p))
            past_top = p;
    }
    const std::int64_t last = saturating_add(first, amount - 1);
    const std::int64_t lo = std::max(first, range->min);
    const std::int64_t in_range_hi = std::min(last, range->max);
    const MappedSpan mapped = mapped_span(*range, first, amount, budget);
    // The last universe mapped; below `lo` when the budget left none of the in-range part.
    const std::int64_t hi = mapped.amount > 0   ? mapped.first + mapped.amount - 1
                            : lo <= in_range_hi ? lo - 1
                                                : in_range_hi;

    struct Cut {
        std::int64_t first;
        std::int64_t last;
        std::string why;
    };
    std::vector<Cut> cuts;
    const std::string out_of_range =
        std::string(range->label) + " valid range is " + std::to_string(range->min) + "-" + std::to_string(range->max);
    if (first < range->min)
        cuts.push_back({first, std::min(last, range->min - 1), out_of_range});
    if (lo <= in_range_hi && hi < in_range_hi)
        cuts.push_back({hi + 1, in_range_hi,
                        "at most " + std::to_string(MAX_MAPPED_UNIVERSES) + (input ? " input" : " output") +
                            " universes are mapped"});
    if (last > range->max)
        cuts.push_back({std::max(first, range->max + 1), last, out_of_range});
    if (past_top)
        cuts.push_back({*past_top, saturating_add(first, r.amount - 1),
                        "local universes end at " + std::to_string(top)});

    if (mapped.amount > 0) {
        r.local_universe = saturating_add(r.local_universe, saturating_sub(lo, first));
        r.protocol_universe = lo;
        r.amount = mapped.amount;
        budget -= r.amount;
    } else {
        r.amount = 0;
    }
    if (cuts.empty())
        return;
    const bool one = cuts.size() == 1 && cuts[0].first == cuts[0].last;
    std::string text =
        std::string("DmxEngine: skipping ") + (input ? "input " : "") + (one ? "universe " : "universes ");
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        const Cut& c = cuts[i];
        text += (i ? ", " : "") + std::to_string(c.first) + (c.first == c.last ? "" : "-" + std::to_string(c.last));
        text += " (" + c.why + ")";
    }
    r.refusal = text + ".";
    r.refused_from = cuts.front().first;
}

bool enabled_with_direction(const json::Value& row, const std::string& direction)
{
    if (!row.is_object() || !loose::member_truthy(row, "enabled", false))
        return false;
    const auto dir = row.find("direction");
    return dir != row.end() && dir->is_string() && dir->get_ref<const std::string&>() == direction;
}

}  // namespace

MappedSpan mapped_span(const UniverseRange& range, std::int64_t first, std::int64_t amount, std::int64_t budget)
{
    if (amount < 1 || budget < 1)
        return {};
    const std::int64_t lo = std::max(first, range.min);
    const std::int64_t hi = std::min(saturating_add(first, amount - 1), range.max);
    if (lo > hi)
        return {};
    return {lo, std::min(hi - lo + 1, budget)};
}

std::optional<UniverseRange> universe_range(const std::string& protocol)
{
    if (protocol == "artnet")
        return ARTNET_UNIVERSES;
    if (protocol == "sacn")
        return SACN_UNIVERSES;
    return std::nullopt;
}

const json::Value& section_value(const json::Value& section, const char* key)
{
    if (!section.is_object())
        return null_value();
    const auto it = section.find(key);
    return it == section.end() ? null_value() : *it;
}

NetworkConfig parse_network_config(const json::Value& cfg)
{
    NetworkConfig out;
    const json::Value& bind = section_value(cfg, "bind_ip");
    out.bind_ip = bind.is_null() ? "" : loose::text_form(bind);
    const json::Value& proto = section_value(cfg, "control_protocol");
    out.control_protocol = proto.is_null() ? "" : loose::text_form(proto);
    const json::Value& cu = section_value(cfg, "control_universe");
    if (!cu.is_null()) {
        if (const auto v = loose::to_int(cu))
            out.control_universe = *v;
        else
            out.control_universe_valid = false;
    }
    // A universe its protocol does not have would join another universe's group, or wait for
    // packets no console sends: no control receiver then, and a word why. An sACN universe
    // below 1 is listened to on 1.
    if (const auto range = universe_range(out.control_protocol)) {
        const std::int64_t u = out.control_universe;
        if (u > range->max || (u < range->min && out.control_protocol != "sacn")) {
            log::get_logger("dmx.engine")
                .warning("DmxEngine: control universe %d is outside the %s valid range %d-%d — control receiver "
                         "not started",
                         u, range->label, range->min, range->max);
            out.control_protocol.clear();
        }
    }
    const json::Value& rows = section_value(cfg, "universes");
    if (!rows.is_array())
        return out;
    std::int64_t out_budget = MAX_MAPPED_UNIVERSES;
    std::int64_t in_budget = MAX_MAPPED_UNIVERSES;
    for (const json::Value& row : rows) {
        const bool is_out = enabled_with_direction(row, "out");
        const bool is_in = !is_out && enabled_with_direction(row, "in");
        if (!is_out && !is_in)
            continue;
        MappingRow r;
        r.raw = row;
        r.name = loose::member_text(row, "name", "?");
        r.protocol = loose::member_text(row, "protocol", "");
        r.mode = loose::member_text(row, "mode", "");
        r.destination_ip = loose::member_text(row, "destination_ip", "");
        row_number(r, row, "local_universe", 1, r.local_universe);
        row_number(r, row, "amount", 1, r.amount);
        row_number(r, row, "protocol_universe", 0, r.protocol_universe);
        clamp_row(r, is_in, is_out ? out_budget : in_budget);
        (is_out ? out.out_rows : out.in_rows).push_back(std::move(r));
    }
    return out;
}

std::string rows_key(const json::Value& cfg, const std::string& direction)
{
    std::vector<std::pair<std::string, const json::Value*>> rows;
    const json::Value& list = section_value(cfg, "universes");
    if (list.is_array())
        for (const json::Value& row : list)
            if (enabled_with_direction(row, direction))
                rows.emplace_back(canonical(row), &row);
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    json::Value key = json::Value::array();
    const json::Value& bind = section_value(cfg, "bind_ip");
    key.push_back(bind.is_null() && !(cfg.is_object() && cfg.contains("bind_ip")) ? json::Value("") : bind);
    json::Value sorted = json::Value::array();
    for (const auto& [text, row] : rows)
        sorted.push_back(*row);
    key.push_back(std::move(sorted));
    return canonical(key);
}

ControlKey control_key(const json::Value& cfg)
{
    ControlKey k;
    const auto stored = [&](const char* name) {
        if (!cfg.is_object() || !cfg.contains(name))
            return canonical(json::Value(""));
        return canonical(cfg.at(name));
    };
    k.bind_ip = stored("bind_ip");
    k.control_protocol = stored("control_protocol");
    k.control_universe = loose::member_int(cfg, "control_universe", 0);
    return k;
}

SenderGroupKey sender_group_key(const MappingRow& row)
{
    return {row.protocol, row.mode, row.destination_ip};
}

}  // namespace bl::dmx::engine
