#include "dmx/engine/network_config.h"

#include "core/loose.h"

#include <algorithm>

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

std::string row_text(const json::Value& row, const char* key, const std::string& fallback)
{
    const auto it = row.find(key);
    return it == row.end() ? fallback : loose::text_form(*it);
}

bool row_number(MappingRow& r, const json::Value& row, const char* key, std::int64_t fallback, std::int64_t& out)
{
    const auto it = row.find(key);
    if (it == row.end()) {
        out = fallback;
        return true;
    }
    if (const auto v = loose::to_int(*it)) {
        out = *v;
        return true;
    }
    out = fallback;
    r.valid = false;
    r.invalid_reason = std::string(key) + " " + loose::repr(*it) + " is not an integer";
    return false;
}

bool enabled_with_direction(const json::Value& row, const std::string& direction)
{
    if (!row.is_object())
        return false;
    const auto en = row.find("enabled");
    if (en == row.end() || !loose::truthy(*en))
        return false;
    const auto dir = row.find("direction");
    return dir != row.end() && dir->is_string() && dir->get_ref<const std::string&>() == direction;
}

}  // namespace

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
    const json::Value& rows = section_value(cfg, "universes");
    if (!rows.is_array())
        return out;
    for (const json::Value& row : rows) {
        const bool is_out = enabled_with_direction(row, "out");
        const bool is_in = !is_out && enabled_with_direction(row, "in");
        if (!is_out && !is_in)
            continue;
        MappingRow r;
        r.raw = row;
        r.name = row_text(row, "name", "?");
        r.protocol = row_text(row, "protocol", "");
        r.mode = row_text(row, "mode", "");
        r.destination_ip = row_text(row, "destination_ip", "");
        if (const auto it = row.find("priority"); it != row.end())
            r.priority = *it;
        row_number(r, row, "local_universe", 1, r.local_universe);
        row_number(r, row, "amount", 1, r.amount);
        row_number(r, row, "protocol_universe", 0, r.protocol_universe);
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
    k.control_universe = loose::to_int(section_value(cfg, "control_universe")).value_or(0);
    return k;
}

SenderGroupKey sender_group_key(const MappingRow& row)
{
    return {row.protocol, row.mode, row.destination_ip};
}

}  // namespace bl::dmx::engine
