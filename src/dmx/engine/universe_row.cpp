#include "dmx/engine/universe_row.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/loose.h"

#include <vector>

namespace bl::dmx {

namespace {

log::Logger& logger() { return log::get_logger("ui.shared.network_config"); }

// Integers, booleans, floats cut toward zero and integer text; anything else fails with this text.
constexpr std::string_view NOT_AN_INT = "invalid literal for int() for '{key}': {value}";

std::optional<std::int64_t> plain_int(std::string_view text)
{
    return loose::to_int(loose::strip(text));
}

}  // namespace

json::Value UniverseRow::to_dict() const
{
    json::Value v = json::Value::object();
    v["name"] = name;
    v["enabled"] = enabled;
    v["user_enabled"] = user_enabled;
    v["direction"] = direction;
    v["protocol"] = protocol;
    v["mode"] = mode;
    v["destination_ip"] = destination_ip;
    v["local_universe"] = local_universe;
    v["amount"] = amount;
    v["protocol_universe"] = protocol_universe;
    v["priority"] = priority;
    return v;
}

UniverseRow UniverseRow::from_dict(const json::Value& data)
{
    if (!data.is_object())
        throw DataError("a universe row must be a map");
    const UniverseRow d;
    UniverseRow r;
    r.name = loose::member_text(data, "name", d.name);
    r.enabled = loose::member_truthy(data, "enabled", d.enabled);
    r.user_enabled = loose::member_truthy(data, "user_enabled", d.user_enabled);
    r.direction = loose::member_text(data, "direction", d.direction);
    r.protocol = loose::member_text(data, "protocol", d.protocol);
    r.mode = loose::member_text(data, "mode", d.mode);
    r.destination_ip = loose::member_text(data, "destination_ip", d.destination_ip);
    r.local_universe = loose::member_int(data, "local_universe", d.local_universe, NOT_AN_INT);
    r.amount = loose::member_int(data, "amount", d.amount, NOT_AN_INT);
    r.protocol_universe = loose::member_int(data, "protocol_universe", d.protocol_universe, NOT_AN_INT);
    r.priority = loose::member_int(data, "priority", d.priority, NOT_AN_INT);
    return r;
}

std::set<int> parse_universe_filter(std::string_view text)
{
    std::set<int> out;
    const std::string_view all = loose::strip(text);
    if (all.empty())
        return out;
    std::size_t pos = 0;
    while (pos <= all.size()) {
        std::size_t comma = all.find(',', pos);
        if (comma == std::string_view::npos)
            comma = all.size();
        const std::string_view part = loose::strip(all.substr(pos, comma - pos));
        pos = comma + 1;
        if (part.empty())
            continue;
        const std::size_t dash = part.find('-');
        if (dash != std::string_view::npos) {
            const auto lo = plain_int(part.substr(0, dash));
            const auto hi = plain_int(part.substr(dash + 1));
            if (!lo || !hi) {
                logger().debug("Cannot parse universe range %r", std::string(part));
                continue;
            }
            for (std::int64_t v = std::max<std::int64_t>(*lo, 0); v <= std::min<std::int64_t>(*hi, 32767); ++v)
                out.insert(static_cast<int>(v));
            continue;
        }
        const auto v = plain_int(part);
        if (!v) {
            logger().debug("Cannot parse universe value %r", std::string(part));
            continue;
        }
        if (*v >= 0 && *v <= 32767)
            out.insert(static_cast<int>(*v));
    }
    return out;
}

}  // namespace bl::dmx
