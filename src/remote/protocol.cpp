/*
 * Builds the messages of the remote control protocol from loosely typed input and reads received
 * text back into JSON objects. Outgoing data goes from a builder through encode_json to
 * encode_line, which adds the line ending; incoming data goes from decode_line, which trims, to
 * decode_json, which accepts objects only. The server state passes each tracker map through its
 * own cleaner and each zone through zone_record, which empties feed credentials by way of
 * without_credentials. Unreadable entries are mostly dropped or given defaults, while a tracker
 * map of the wrong type and unreadable move or rise values throw DataError.
 */
#include "remote/protocol.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/loose.h"
#include "core/version_order.h"
#include "video/stream/stream_address.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>

namespace bl::remote {

namespace {

bl::log::Logger& logger() { return bl::log::get_logger("remote.protocol"); }

std::string trimmed_text(const Value& v) { return loose::strip_copy(loose::text_form(v)); }

// Gives a shared null both for a missing key and for a map that is not an object, so callers can
// chain lookups without checks. A found value is a reference into the map and lives no longer than
// it does.
const Value& member(const Value& map, std::string_view key)
{
    static const Value none;
    if (!map.is_object())
        return none;
    const auto it = map.find(key);
    return it == map.end() ? none : *it;
}

bool is_sequence(const Value& v) { return v.is_array(); }

// Throws DataError for a container that should be a map and is not; null and empty read as empty.
const Value& map_or_empty(const Value& v, const char* what)
{
    static const Value empty = Value::object();
    // Tested before the type, so a falsy value that is not a map reads as an empty one instead of
    // throwing.
    if (!loose::truthy(v))
        return empty;
    if (!v.is_object())
        throw DataError(std::string(what) + " is not a map");
    return v;
}

// The argument order matters: NaN fails both comparisons in a way that leaves 1.0, and -0.0 comes
// out as 0.0, so the result is a number within 0..1 for every input.
double clamp01(double v) { return std::max(0.0, std::min(1.0, v)); }

// Whether cleaning would hand back the map as it is: every name trimmed and not blank, every value
// already in its cleaned form and type.
template <typename CleanValue>
bool clean_already(const Value& map, CleanValue clean_value)
{
    // Null and wrong types count as unclean, which leaves it to the copying overload to give an
    // empty map or throw.
    if (!map.is_object())
        return false;
    // A name of blanks strips to size 0 and so differs in size; only the empty name needs its own
    // test.
    for (const auto& [name, value] : map.items())
        if (name.empty() || loose::strip(name).size() != name.size() || !clean_value(value))
            return false;
    return true;
}

// Matches the signed integer type alone. A number held as unsigned or as a float does not match,
// so its map is rebuilt.
bool whole_number(const Value& v) { return v.type() == Value::value_t::number_integer; }

// Needs exactly two floats, since cleaning cuts a longer list to two and turns integers into
// floats: [0, 1] is therefore not clean yet.
bool clean_position(const Value& v)
{
    const auto clamped = [](const Value& c) {
        if (c.type() != Value::value_t::number_float)
            return false;
        const double d = c.get<double>();
        const double kept = clamp01(d);
        // Comparing bits also rejects NaN, which clamping turns into 1.0.
        return std::memcmp(&d, &kept, sizeof d) == 0;  // -0.0 is cleaned to 0.0
    };
    return v.is_array() && v.size() == 2 && clamped(v[0]) && clamped(v[1]);
}

// Exactly three channels in range: [255, 0, 300] is not clean, as cleaning would make it [255, 0,
// 255].
bool clean_color(const Value& v)
{
    const auto channel = [](const Value& c) {
        return whole_number(c) && c.get<std::int64_t>() >= 0 && c.get<std::int64_t>() <= 255;
    };
    return v.is_array() && v.size() == 3 && channel(v[0]) && channel(v[1]) && channel(v[2]);
}

Value zone_record(const Value& z, const std::string& id)
{
    // The fallback is a temporary, so the whole conditional yields a temporary too, a copy of the
    // member when there is one. Binding it to the reference keeps it alive until the function
    // returns.
    const Value& rect = loose::truthy(member(z, "canvas_rect")) && member(z, "canvas_rect").is_object()
                            ? member(z, "canvas_rect")
                            : Value::object();
    const Value& crop =
        loose::truthy(member(z, "crop")) && member(z, "crop").is_object() ? member(z, "crop") : Value::object();
    Value out = Value::object();
    out["id"] = id;
    // The key is tested first because operator[] on a const JSON object must not be used with a
    // key that is absent.
    out["name"] = z.contains("name") ? loose::text_form(z["name"]) : std::string();
    // Without readable values the zone covers the unit square: origin 0, 0 and size 1 by 1.
    out["canvas_rect"] = Value{{"x", loose::member_float(rect, "x", 0.0)},
                               {"y", loose::member_float(rect, "y", 0.0)},
                               {"w", loose::member_float(rect, "w", 1.0)},
                               {"h", loose::member_float(rect, "h", 1.0)}};
    out["canvas_z"] = loose::member_int(z, "canvas_z", 0);
    out["crop"] = Value{{"left", loose::member_float(crop, "left", 0.0)},
                        {"top", loose::member_float(crop, "top", 0.0)},
                        {"right", loose::member_float(crop, "right", 0.0)},
                        {"bottom", loose::member_float(crop, "bottom", 0.0)}};
    out["rotation_deg"] = loose::member_float(z, "rotation_deg", 0.0);
    const Value& feed = member(z, "video_feed");
    // A falsy feed is sent as an empty object, so the key is present in every record.
    out["video_feed"] = loose::truthy(feed) ? without_credentials(feed) : Value::object();
    return out;
}

}  // namespace

std::string encode_json(const Value& message) { return json::dump(message, json::ascii_compact_form()); }

// JSON escapes a line feed inside a string, so the one added here is the only raw one and can mark
// the end of the message.
std::string encode_line(const Value& message) { return encode_json(message) + "\n"; }

std::optional<Value> decode_json(std::string_view data)
{
    Value v;
    // Whatever the parser throws ends here, so malformed input comes back as none instead of
    // unwinding into the caller.
    try {
        v = json::parse_lenient_utf8(data);
    } catch (...) {
        logger().log_error(bl::log::Level::Debug, std::current_exception(), "Failed to decode JSON payload");
        return std::nullopt;
    }
    if (!v.is_object())
        return std::nullopt;
    return v;
}

std::optional<Value> decode_line(std::string_view data)
{
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = data.find_first_not_of(blanks);
    // Text of nothing but blanks has no first character to cut from, and substr at npos would
    // throw; empty text goes through decode_json instead.
    if (first == std::string_view::npos)
        return decode_json(std::string_view());
    const auto last = data.find_last_not_of(blanks);
    // For two spaces, "{}" and a line feed, first is 2 and last is 3, so two characters are kept.
    return decode_json(data.substr(first, last - first + 1));
}

std::pair<std::string, std::string> app_major_minor(std::string_view version)
{
    // Digit strings, never parsed: a peer's version may hold any number of digits.
    const std::vector<std::string> pieces = version_pieces(version);
    // The first piece is read unchecked, so version_pieces has to return at least one. A version
    // of "2" gives "2" and "0".
    return {pieces[0], pieces.size() > 1 ? pieces[1] : std::string("0")};
}

// Later pieces play no part: 2.5.1 matches 2.5.9, and "2" matches "2.0". Comparing text is enough
// because leading zeros are already gone.
bool app_versions_compatible(std::string_view a, std::string_view b)
{
    return app_major_minor(a) == app_major_minor(b);
}

std::string version_mismatch_message(std::string_view local_version, std::string_view peer_version)
{
    const auto [local_major, local_minor] = app_major_minor(local_version);
    const auto [peer_major, peer_minor] = app_major_minor(peer_version);
    // Only major and minor are compared, so 2.5.1 against 2.5.9 is a tie, and a tie names the
    // local version. The message still quotes the full version texts.
    const bool local_newer = compare_versions({local_major, local_minor}, {peer_major, peer_minor}) >= 0;
    const std::string_view newer = local_newer ? local_version : peer_version;
    return "Version mismatch: the two ends run " + std::string(local_version) + " and " + std::string(peer_version) +
           ". Remote sessions require the same major.minor version \u2014 update the older app to " +
           std::string(newer) + ".";
}

Value make_hello_message(std::string_view role, std::string_view password, std::string_view operator_name)
{
    Value m = Value::object();
    m["type"] = MessageType::HELLO;
    m["role"] = loose::lower(loose::strip(role));
    m["protocol_version"] = PROTOCOL_VERSION;
    m["app_version"] = APP_VERSION;
    // The password goes in exactly as given, surrounding spaces included, while the role and the
    // operator name are trimmed. An empty password or a blank operator name leaves its key out
    // altogether.
    if (!password.empty())
        m["password"] = std::string(password);
    if (const auto op = loose::strip_copy(operator_name); !op.empty())
        m["operator_name"] = op;
    return m;
}

Value make_list_trackers_message() { return Value{{"type", MessageType::LIST_TRACKERS}}; }

// A blank name is still sent, as an empty "tracker" text.
Value make_select_tracker_message(std::string_view tracker_name)
{
    return Value{{"type", MessageType::SELECT_TRACKER}, {"tracker", loose::strip_copy(tracker_name)}};
}

// The coordinates are not clamped here: 1.5 goes out as 1.5.
Value make_tracker_move_message(const Value& nx, const Value& ny)
{
    const auto x = loose::to_float(nx);
    const auto y = loose::to_float(ny);
    if (!x || !y)
        throw DataError("Tracker move coordinates must be numbers");
    return Value{{"type", MessageType::TRACKER_MOVE}, {"nx", *x}, {"ny", *y}};
}

Value make_tracker_rise_message(const Value& delta)
{
    const auto d = loose::to_int(delta);
    if (!d)
        throw DataError("Tracker rise delta must be a whole number");
    return Value{{"type", MessageType::TRACKER_RISE}, {"delta", *d}};
}

Value make_video_subscribe_message(const Value& udp_port, bool enabled, std::string_view zone_id)
{
    // An unreadable port is logged and becomes 0 rather than throwing as the tracker builders do;
    // a negative one such as -5 is raised to 0 below.
    auto port = loose::to_int(udp_port);
    if (!port) {
        logger().debug("Could not parse udp_port %s, using 0", loose::repr(udp_port));
        port = 0;
    }
    Value m{{"type", MessageType::VIDEO_SUBSCRIBE},
            {"enabled", enabled},
            {"udp_port", std::max<std::int64_t>(0, *port)}};
    if (const auto zone = loose::strip_copy(zone_id); !zone.empty())
        m["zone_id"] = zone;
    return m;
}

// Rebuilds the feed recursively: arrays and objects are walked item by item, and any other value
// is returned as it is.
Value without_credentials(const Value& feed)
{
    if (feed.is_array()) {
        Value out = Value::array();
        for (const auto& item : feed)
            out.push_back(without_credentials(item));
        return out;
    }
    if (!feed.is_object())
        return feed;
    Value out = Value::object();
    for (const auto& [key, value] : feed.items()) {
        // Tested before the value's type is looked at, so even an object or a number under these
        // keys becomes an empty text. The key itself stays, which keeps the shape of the
        // configuration.
        if (key == "username" || key == "password" || key == "passphrase")
            out[key] = "";
        else if (key == "url" && value.is_string())
            out[key] = video::without_userinfo(value.get<std::string>());
        else
            out[key] = without_credentials(value);
    }
    return out;
}

// Extra elements are ignored and the rest clamped: [1.7, 0.25, 9] becomes [1.0, 0.25]. If two
// names are equal once trimmed, the one met later replaces the earlier.
Value clean_tracker_positions(const Value& tracker_positions)
{
    Value positions = Value::object();
    for (const auto& [raw, value] : map_or_empty(tracker_positions, "tracker_positions").items()) {
        const std::string name = loose::strip_copy(raw);
        if (name.empty() || !is_sequence(value) || value.size() < 2)
            continue;
        const auto x = loose::to_float(value[0]);
        const auto y = loose::to_float(value[1]);
        if (!x || !y) {
            logger().debug("Could not parse tracker position for %r, skipping", name);
            continue;
        }
        positions[name] = Value::array({clamp01(*x), clamp01(*y)});
    }
    return positions;
}

Value clean_tracker_colors(const Value& tracker_colors)
{
    Value colors = Value::object();
    for (const auto& [raw, value] : map_or_empty(tracker_colors, "tracker_colors").items()) {
        const std::string name = loose::strip_copy(raw);
        if (name.empty() || !is_sequence(value) || value.size() < 3)
            continue;
        Value rgb = Value::array();
        // An unreadable channel ends the loop early, and the short list then marks the whole
        // colour as unusable. With readable values, [300, -4, 12, 9] gives [255, 0, 12].
        for (int i = 0; i < 3; ++i) {
            const auto c = loose::to_int(value[i]);
            if (!c)
                break;
            rgb.push_back(std::max<std::int64_t>(0, std::min<std::int64_t>(255, *c)));
        }
        if (rgb.size() != 3) {
            logger().debug("Could not parse tracker color for %r, skipping", name);
            continue;
        }
        colors[name] = std::move(rgb);
    }
    return colors;
}

// Rises are converted to whole numbers but not limited to a range.
Value clean_tracker_rises(const Value& tracker_rises)
{
    Value rises = Value::object();
    for (const auto& [raw, value] : map_or_empty(tracker_rises, "tracker_rises").items()) {
        const std::string name = loose::strip_copy(raw);
        if (name.empty())
            continue;
        const auto r = loose::to_int(value);
        if (!r) {
            logger().debug("Could not parse tracker rise for %r, skipping", name);
            continue;
        }
        rises[name] = *r;
    }
    return rises;
}

// Moves the map through only if every entry is clean; a single [1.5, 0.2] sends the whole map to
// the copying overload, which leaves the caller's map unchanged.
Value clean_tracker_positions(Value&& tracker_positions)
{
    if (clean_already(tracker_positions, clean_position))
        return std::move(tracker_positions);
    return clean_tracker_positions(std::as_const(tracker_positions));
}

Value clean_tracker_colors(Value&& tracker_colors)
{
    if (clean_already(tracker_colors, clean_color))
        return std::move(tracker_colors);
    return clean_tracker_colors(std::as_const(tracker_colors));
}

Value clean_tracker_rises(Value&& tracker_rises)
{
    if (clean_already(tracker_rises, whole_number))
        return std::move(tracker_rises);
    return clean_tracker_rises(std::as_const(tracker_rises));
}

Value make_server_state_message(const Value& trackers, const Value& tracker_positions, const Value& tracker_colors,
                                const Value& tracker_rises, const Value& tracker_locks, const Value& zones,
                                bool remote_enabled)
{
    // A tracker list that is not an array gives no names, unlike the tracker maps below, which
    // throw. Order and duplicates are kept.
    Value names = Value::array();
    if (trackers.is_array())
        for (const auto& t : trackers)
            if (auto n = trimmed_text(t); !n.empty())
                names.push_back(std::move(n));

    Value positions = clean_tracker_positions(tracker_positions);
    Value colors = clean_tracker_colors(tracker_colors);
    Value rises = clean_tracker_rises(tracker_rises);

    Value zone_records = Value::array();
    if (zones.is_array())
        for (const auto& z : zones) {
            if (!z.is_object())
                continue;
            // A null id is swapped for an empty text first, so the blank test drops the zone
            // whatever text_form makes of null.
            const std::string id = trimmed_text(member(z, "id").is_null() ? Value("") : member(z, "id"));
            if (id.empty())
                continue;
            zone_records.push_back(zone_record(z, id));
        }

    // Lock names are kept as given, not trimmed. A falsy holder leaves the entry out, so an
    // unlocked tracker is simply absent.
    Value locks = Value::object();
    if (tracker_locks.is_object())
        for (const auto& [key, holder] : tracker_locks.items())
            if (!key.empty() && loose::truthy(holder))
                locks[key] = loose::text_form(holder);

    Value m = Value::object();
    m["type"] = MessageType::SERVER_STATE;
    m["trackers"] = std::move(names);
    m["tracker_positions"] = std::move(positions);
    m["tracker_colors"] = std::move(colors);
    m["tracker_rises"] = std::move(rises);
    m["tracker_locks"] = std::move(locks);
    m["zones"] = std::move(zone_records);
    m["remote_enabled"] = remote_enabled;
    return m;
}

// from_dict looks up these same keys, so renaming one here means renaming it there.
Value ServerAdvert::to_dict() const
{
    return Value{{"magic", DISCOVERY_MAGIC},
                 {"host", host},
                 {"name", name},
                 {"control_port", control_port},
                 {"protocol_version", protocol_version},
                 {"remote_enabled", remote_enabled},
                 {"app_version", app_version}};
}

std::optional<ServerAdvert> ServerAdvert::from_dict(const Value& data)
{
    // Data that is not an object yields null here and is turned away, which makes the direct key
    // lookups below valid.
    const Value& magic = member(data, "magic");
    if (!magic.is_string() || loose::strip_copy(magic.get<std::string>()) != DISCOVERY_MAGIC)
        return std::nullopt;
    ServerAdvert a;
    a.host = data.contains("host") ? trimmed_text(data["host"]) : std::string();
    if (a.host.empty())
        return std::nullopt;
    // A float text ("43992.0") is no whole number, as the sender always writes integers.
    auto whole = [&](const char* key, int fallback, const char* message) {
        if (!data.contains(key))
            return fallback;
        const auto v = loose::to_int(data[key]);
        // Checked before the narrowing cast, which would otherwise wrap: 4294967297 would turn
        // into 1.
        if (!v || *v < INT32_MIN || *v > INT32_MAX) {
            logger().debug("%s", message);
            return fallback;
        }
        return static_cast<int>(*v);
    };
    a.control_port = whole("control_port", CONTROL_PORT, "Could not parse control_port, using default");
    a.protocol_version = whole("protocol_version", PROTOCOL_VERSION, "Could not parse protocol_version, using default");
    a.remote_enabled = data.contains("remote_enabled") ? loose::truthy(data["remote_enabled"]) : true;
    a.name = data.contains("name") ? trimmed_text(data["name"]) : std::string();
    if (a.name.empty())
        a.name = DEFAULT_REMOTE_INSTANCE_NAME;
    // A missing version is stored as empty, overwriting the member's default, so the advert does
    // not appear to run this application's own version.
    a.app_version = data.contains("app_version") ? trimmed_text(data["app_version"]) : std::string();
    return a;
}

}  // namespace bl::remote
