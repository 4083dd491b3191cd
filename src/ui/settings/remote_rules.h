#pragma once

// How the workspace reads its remote section: the relay video presets, the endpoint the control
// server listens on, the host the advert names, the broadcast address of the chosen interface, the
// size of the relay picture, and the section as it is held once loaded. Plain functions of plain
// data, so the rules are tested on their own.

#include "core/json_text.h"
#include "dmx/nic/nic_info.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bl::remote_rules {

struct VideoParams {
    int quality = 0;
    int max_width = 0;
    int fps = 0;
    bool operator==(const VideoParams&) const = default;
};

// "low", "mid", "high", "extreme", in this order.
const std::vector<std::pair<std::string, VideoParams>>& video_presets();
// The preset named exactly `key`; none for another name.
std::optional<VideoParams> preset(std::string_view key);
// The form a preset name is matched in: trimmed, lower case.
std::string preset_key(const json::Value& name);

// The section's preset, "mid" for a missing, empty or unknown one.
VideoParams video_params(const json::Value& remote);
// 1000 / fps rounded, fps limited to 1..30.
int stream_interval_ms(int fps);

// The section's members as the runtime reads them.
bool enabled(const json::Value& remote);
std::string instance_name(const json::Value& remote);
std::string bind_ip(const json::Value& remote);
// The chosen interface's address when one is chosen ("" and the any-addresses are none), else
// the section's bind_host ("0.0.0.0" when blank); the port as an integer, CONTROL_PORT when it is
// missing, does not convert or is 0 or below.
std::pair<std::string, int> runtime_endpoint(const json::Value& remote);

using NicList = std::function<std::vector<dmx::NicInfo>()>;
// The chosen interface's address, else the first interface address outside 127/8, else 127.0.0.1.
// `nics` is asked only when no interface is chosen.
std::string advertised_host(const json::Value& remote, const NicList& nics);
// The broadcast address of the interface holding `bind_ip`; "" without a chosen interface or when
// no interface has that address.
std::string broadcast_addr(const std::string& bind_ip, const NicList& nics);

// The section with its nine members, in the order of the default, each of the type the runtime
// reads: "max_clients" a whole number 1..64 (4 when it does not read as one), "control_port" an
// integer (CONTROL_PORT when it does not read as one), texts as texts, "enabled" a flag. Other
// members are dropped.
json::Value normalized_remote_section(const json::Value& remote);

// The relay picture for a canvas of w x h: scaled down to max_width (height rounded half to even,
// at least 1), never enlarged (whole parts of w and h).
std::pair<int, int> relay_picture_size(double w, double h, int max_width);

}  // namespace bl::remote_rules
