/*
 * Turns a remote section held as JSON, possibly incomplete or of the wrong types, into the values
 * a server and its page work with. The readers share member(), which yields null for whatever is
 * absent, and each then applies its own default. The address functions build on bind_ip() and
 * treat an empty or any-address as no choice made. No state is kept apart from constant tables,
 * and interface lists are asked for through the function passed in.
 */
#include "ui/settings/remote_rules.h"

#include "core/loose.h"
#include "core/product_identity.h"
#include "core/project_io.h"

#include <algorithm>
#include <cmath>

namespace bl::remote_rules {

namespace {

// Returns a reference to one shared null when the key or the map is missing, so callers need no
// separate check. Otherwise the reference points into `map` and lasts no longer than it.
const json::Value& member(const json::Value& map, std::string_view key)
{
    static const json::Value none;
    if (!map.is_object())
        return none;
    auto it = map.find(key);
    return it == map.end() ? none : *it;
}

std::string trimmed_text(const json::Value& map, std::string_view key)
{
    const json::Value& v = member(map, key);
    return v.is_null() ? std::string() : loose::strip_copy(loose::text_form(v));
}

bool is_any_address(std::string_view ip) { return ip.empty() || ip == "0.0.0.0" || ip == "::"; }

}  // namespace

const std::vector<std::pair<std::string, VideoParams>>& video_presets()
{
    // The numbers are quality, maximum width and frames per second, in the order of VideoParams.
    static const std::vector<std::pair<std::string, VideoParams>> table = {
        {"low", {60, 640, 30}}, {"mid", {78, 960, 25}}, {"high", {86, 1280, 20}}, {"extreme", {92, 1600, 15}}};
    return table;
}

std::optional<VideoParams> preset(std::string_view key)
{
    for (const auto& [name, params] : video_presets())
        if (name == key)
            return params;
    return std::nullopt;
}

std::string preset_key(const json::Value& name)
{
    if (name.is_null())
        return {};
    return loose::lower(loose::strip(loose::text_form(name)));
}

VideoParams video_params(const json::Value& remote)
{
    const json::Value& v = member(remote, "video_preset");
    const std::string key = loose::truthy(v) ? preset_key(v) : std::string("mid");
    // value_or evaluates its argument even when the key is found, so "mid" is looked up and
    // dereferenced on each call and has to stay in the table.
    return preset(key).value_or(*preset("mid"));
}

int stream_interval_ms(int fps)
{
    // The lower limit also keeps 0 out of the division. 25 fps gives 40 ms, 60 is cut to 30 and
    // gives 33 ms, and 0 becomes 1 and gives 1000 ms.
    const int clamped = std::clamp(fps, 1, 30);
    return std::max(1, static_cast<int>(std::lround(1000.0 / clamped)));
}

bool enabled(const json::Value& remote) { return loose::truthy(member(remote, "enabled")); }

std::string instance_name(const json::Value& remote)
{
    const json::Value& v = member(remote, "name");
    return loose::truthy(v) ? loose::text_form(v) : std::string(DEFAULT_REMOTE_INSTANCE_NAME);
}

std::string bind_ip(const json::Value& remote) { return trimmed_text(remote, "bind_ip"); }

std::pair<std::string, int> runtime_endpoint(const json::Value& remote)
{
    std::string host = bind_ip(remote);
    if (is_any_address(host)) {
        host = trimmed_text(remote, "bind_host");
        if (host.empty())
            host = "0.0.0.0";
    }
    const auto port = loose::to_int(member(remote, "control_port"));
    return {host, port && *port > 0 ? static_cast<int>(*port) : CONTROL_PORT};
}

std::string advertised_host(const json::Value& remote, const NicList& nics)
{
    const std::string ip = bind_ip(remote);
    if (!is_any_address(ip))
        return ip;
    for (const dmx::NicInfo& nic : nics()) {
        const std::string candidate = loose::strip_copy(nic.ip);
        if (!candidate.empty() && candidate.rfind("127.", 0) != 0)
            return candidate;
    }
    return "127.0.0.1";
}

std::string broadcast_addr(const std::string& bind_ip, const NicList& nics)
{
    const std::string ip = loose::strip_copy(bind_ip);
    // Without this test an empty address could match an interface that has no address itself.
    if (is_any_address(ip))
        return {};
    for (const dmx::NicInfo& nic : nics())
        if (loose::strip_copy(nic.ip) == ip)
            return loose::strip_copy(nic.broadcast);
    return {};
}

json::Value normalized_remote_section(const json::Value& remote)
{
    json::Value out = default_remote_section();
    if (!remote.is_object())
        return out;
    // Walks the default section and not the given one, which fixes the order and drops unknown
    // members. A null or missing member keeps its default.
    for (auto& [key, value] : out.items()) {
        auto it = remote.find(key);
        if (it == remote.end() || it->is_null())
            continue;
        if (key == "enabled") {
            value = loose::truthy(*it);
        } else if (key == "control_port") {
            // The port is not limited here: a stored 0 stays 0, and runtime_endpoint() replaces it
            // with CONTROL_PORT.
            if (auto port = loose::to_int(*it))
                value = *port;
        } else if (key == "max_clients") {
            if (auto limit = loose::to_int(*it))
                value = std::clamp<std::int64_t>(*limit, 1, 64);
        } else {
            value = loose::text_form(*it);
        }
    }
    return out;
}

std::pair<int, int> relay_picture_size(double w, double h, int max_width)
{
    if (w > max_width) {
        // A 1920 x 1080 canvas with a limit of 640 is scaled by a third to 640 x 360. A very flat
        // one, 5000 x 1, would round to height 0 and is held at 1.
        const double scale = max_width / w;
        const int out_h = std::max(1, static_cast<int>(std::nearbyint(h * scale)));
        return {max_width, out_h};
    }
    return {static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace bl::remote_rules
