#pragma once

// The remote control protocol both ends share: one compact, pure-ASCII JSON object per line over
// TCP, version 2; its constants, message types and error codes, the line codec, the application
// version rule, the builders of client messages, the server_state message and the discovery advert.
// Plain functions of their arguments: safe from any thread.

#include "core/json_text.h"
#include "core/product_identity.h"
#include "core/project_io.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace bl::remote {

using json::Value;

inline constexpr int PROTOCOL_VERSION = 2;
inline constexpr int CONTROL_PORT = bl::CONTROL_PORT;
inline constexpr int DISCOVERY_PORT = 43991;
inline constexpr const char* DISCOVERY_MAGIC = "brightloom-discovery-v1";

namespace MessageType {
inline constexpr const char* HELLO = "hello";
inline constexpr const char* TRACKER_LIST = "tracker_list";
inline constexpr const char* LIST_TRACKERS = "list_trackers";
inline constexpr const char* SELECT_TRACKER = "select_tracker";
inline constexpr const char* TRACKER_MOVE = "tracker_move";
inline constexpr const char* TRACKER_RISE = "tracker_rise";
inline constexpr const char* VIDEO_SUBSCRIBE = "video_subscribe";
inline constexpr const char* SERVER_STATE = "server_state";
inline constexpr const char* ACK = "ack";
inline constexpr const char* ERROR = "error";
}  // namespace MessageType

namespace ErrorCode {
inline constexpr const char* AUTH_FAILED = "auth_failed";
inline constexpr const char* AUTH_REQUIRED = "auth_required";
inline constexpr const char* TRACKER_LOCKED = "tracker_locked";
inline constexpr const char* UNKNOWN_TRACKER = "unknown_tracker";
inline constexpr const char* PROTOCOL_MISMATCH = "protocol_mismatch";
inline constexpr const char* VERSION_MISMATCH = "version_mismatch";
inline constexpr const char* INTERNAL_ERROR = "internal_error";
}  // namespace ErrorCode

// Compact, keys in insertion order, pure ASCII; no line feed. Throws DataError for a value without
// a JSON form.
std::string encode_json(const Value& message);
std::string encode_line(const Value& message);
// The JSON object in `data` (bytes that are not valid UTF-8 dropped first); none for anything else,
// with a debug line when the text is not JSON.
std::optional<Value> decode_json(std::string_view data);
// decode_json of the line with ASCII white space trimmed at both ends.
std::optional<Value> decode_line(std::string_view data);

// The major and minor numbers of a version text as digit strings: each of the first two
// dot-separated pieces keeps only its digits, without leading zeros (none gives "0").
std::pair<std::string, std::string> app_major_minor(std::string_view version);
bool app_versions_compatible(std::string_view a, std::string_view b);
// Reads right on either end: names both versions and the newer one to update to.
std::string version_mismatch_message(std::string_view local_version, std::string_view peer_version);

Value make_hello_message(std::string_view role, std::string_view password = {}, std::string_view operator_name = {});
Value make_list_trackers_message();
Value make_select_tracker_message(std::string_view tracker_name);
// Throws DataError when a coordinate does not read as a number.
Value make_tracker_move_message(const Value& nx, const Value& ny);
// Throws DataError when the delta does not read as a whole number.
Value make_tracker_rise_message(const Value& delta);
Value make_video_subscribe_message(const Value& udp_port, bool enabled = true, std::string_view zone_id = {});

// The server state's cleaning of each tracker map: names trimmed and blanks dropped, positions
// clamped to 0..1, colours to 0..255, rises whole numbers. Throws DataError for a value given that
// is not a map.
Value clean_tracker_positions(const Value& tracker_positions);
Value clean_tracker_colors(const Value& tracker_colors);
Value clean_tracker_rises(const Value& tracker_rises);
// The same, handing back the map given, not a copy, when it is clean already (as the GUI's are).
Value clean_tracker_positions(Value&& tracker_positions);
Value clean_tracker_colors(Value&& tracker_colors);
Value clean_tracker_rises(Value&& tracker_rises);

// The whole tracking picture a client is given, cleaned: names trimmed and blanks dropped,
// positions clamped to 0..1, colours to 0..255, rises whole numbers, locks with both sides set,
// zones with a non-blank id and their feed credentials emptied. A zone value that does not read
// takes its default, so one bad zone never keeps the state from every client.
Value make_server_state_message(const Value& trackers, const Value& tracker_positions, const Value& tracker_colors,
                                const Value& tracker_rises = Value(), const Value& tracker_locks = Value(),
                                const Value& zones = Value(), bool remote_enabled = true);

// A feed configuration copy with every "username", "password" and "passphrase" emptied and the user
// information taken out of every "url", at any depth.
Value without_credentials(const Value& feed);

// How a running server announces itself on the local network.
struct ServerAdvert {
    std::string host;
    std::string name = DEFAULT_REMOTE_INSTANCE_NAME;
    int control_port = CONTROL_PORT;
    int protocol_version = PROTOCOL_VERSION;
    bool remote_enabled = true;
    std::string app_version = APP_VERSION;

    bool operator==(const ServerAdvert&) const = default;
    // {"magic", "host", "name", "control_port", "protocol_version", "remote_enabled", "app_version"}.
    Value to_dict() const;
    // None unless the magic matches and the host is not blank.
    static std::optional<ServerAdvert> from_dict(const Value& data);
};

}  // namespace bl::remote
