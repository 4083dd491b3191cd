// The wire form of the remote protocol: pure-ASCII compact lines, the lenient decoder, the version
// rule, the client builders, the server_state cleaning and the discovery advert.

#include "core/errors.h"
#include "remote/protocol.h"
#include "support/credential_urls.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using bl::json::Value;
using namespace bl::remote;

TEST(RemoteCodec, LinesAreCompactPureAsciiWithLowerCaseEscapes)
{
    EXPECT_EQ(encode_line(make_list_trackers_message()), "{\"type\":\"list_trackers\"}\n");
    // 24 characters of JSON and the newline that ends a line.
    EXPECT_EQ(encode_line(make_list_trackers_message()).size(), 25u);

    // `text` holds raw UTF-8 bytes and `wire` the quoted JSON string expected for them. U+1F600
    // lies past 16 bits and so becomes a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper
    // ten bits 0x3D give d83d and whose lower ten bits 0x200 give de00. DEL is escaped although it
    // is ASCII, and the slash is left alone.
    const struct {
        std::string text;
        std::string wire;
    } cases[] = {
        {"\xc3\xa9", "\"\\u00e9\""}, {"\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\""},
        {"a\nb", "\"a\\nb\""},       {"\x7f", "\"\\u007f\""},
        {"a/b", "\"a/b\""},          {"\x01", "\"\\u0001\""},
    };
    for (const auto& c : cases) {
        const std::string line = encode_json(Value{{"v", c.text}});
        EXPECT_EQ(line, "{\"v\":" + c.wire + "}") << c.wire;
        // Read as unsigned, or on a platform with signed char a byte from 0x80 up would count as
        // negative and pass the check.
        for (unsigned char b : line)
            EXPECT_LT(b, 0x80) << c.wire;
    }
    // Whole doubles keep their ".0" and zero keeps its sign. NaN goes out as a bare word, which
    // standard JSON does not have but decode_line reads back.
    EXPECT_EQ(encode_json(Value{{"x", 1.0}, {"y", -0.0}, {"n", std::nan("")}}), "{\"x\":1.0,\"y\":-0.0,\"n\":NaN}");
}

TEST(RemoteCodec, DecodeLineTakesObjectsOnlyAndDropsInvalidUtf8)
{
    bl::test::LogCapture log({"remote.protocol"});
    EXPECT_EQ(decode_line("  {\"a\":1} \r\n"), Value({{"a", 1}}));
    // The literal is split because a hex escape takes in every hex digit that follows, and B is
    // one. The byte 0xff occurs nowhere in valid UTF-8; it is dropped and the text around it joins
    // up.
    EXPECT_EQ(decode_line("{\"name\":\"A\xff"
                          "B\"}\n"),
              Value({{"name", "AB"}}));
    // Well-formed JSON of another kind is refused without a log line; only text that does not
    // parse is logged.
    for (const char* not_object : {"[1,2]", "3", "\"text\""})
        EXPECT_FALSE(decode_line(not_object)) << not_object;
    EXPECT_EQ(log.count("Failed to decode JSON payload"), 0);
    // Nothing, blanks, two objects on one line and a cut-off object: each gives no value and adds
    // one log line, four in all.
    for (const char* broken : {"", "   ", "{\"a\":1}{\"b\":2}", "{not json"})
        EXPECT_FALSE(decode_line(broken)) << broken;
    EXPECT_EQ(log.count("Failed to decode JSON payload"), 4);
    const auto nan = decode_line("{\"x\":NaN}");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan((*nan)["x"].get<double>()));
}

TEST(RemoteCodec, VersionRule)
{
    // `mm` is the expected major and minor as digit text. Each part between dots keeps just its
    // digits, so "2rc1.3" gives 21 and 3, and "1.10rc2" gives 1 and 102. An empty or digitless
    // part counts as 0, and leading zeros go. Staying text is what lets a number of twenty digits
    // come through whole.
    const struct {
        const char* version;
        std::pair<std::string, std::string> mm;
    } cases[] = {{"1.0.0", {"1", "0"}},
                 {" 2.3 ", {"2", "3"}},
                 {"V2.10-beta", {"2", "10"}},
                 {"7", {"7", "0"}},
                 {"1..5", {"1", "0"}},
                 {"", {"0", "0"}},
                 {"abc", {"0", "0"}},
                 {"2rc1.3", {"21", "3"}},
                 {"1.10rc2", {"1", "102"}},
                 {"01.002", {"1", "2"}},
                 {"99999999999999999999.1", {"99999999999999999999", "1"}}};
    for (const auto& c : cases)
        EXPECT_EQ(app_major_minor(c.version), c.mm) << c.version;
    // The patch number plays no part; a different minor is enough to refuse.
    EXPECT_TRUE(app_versions_compatible("1.0.0", "1.0.9"));
    EXPECT_FALSE(app_versions_compatible("1.0", "1.1"));
    EXPECT_TRUE(app_versions_compatible("1.2.3", "V1.2"));
    EXPECT_TRUE(app_versions_compatible("01.00", "1.0"));
    // Numbers past 64 bits neither overflow nor wrap round to a small one (2^64 + 1 is not 1).
    EXPECT_FALSE(app_versions_compatible("18446744073709551617.0", "1.0"));
    // The same for the minor: 2^64 held in 64 bits would wrap round to 0 and match.
    EXPECT_FALSE(app_versions_compatible("1.18446744073709551616", "1.0"));
    EXPECT_EQ(version_mismatch_message("1.2.0", "1.3.1"),
              "Version mismatch: the two ends run 1.2.0 and 1.3.1. Remote sessions require the same major.minor "
              "version \u2014 update the older app to 1.3.1.");
    // `newer` is the version the message must tell the older side to move to. Parts compare as
    // numbers, so 1.10 is above 1.9, which text order would turn round. With equal major and
    // minor, as in 1.2.0 and 1.2.7, the local version is named. "0099.0" is printed as it was
    // given, zeros included.
    const struct {
        const char* local;
        const char* peer;
        const char* newer;
    } order[] = {{"2.0", "1.9", "2.0"},
                 {"1.2.0", "1.2.7", "1.2.0"},
                 {"1.9", "1.10", "1.10"},
                 {"10.0", "9.0", "10.0"},
                 {"1.0", "99999999999999999999.0", "99999999999999999999.0"},
                 {"1.0", "0099.0", "0099.0"}};
    // The search text ends with the sentence's full stop, so a longer version that merely starts
    // with the right one does not pass.
    for (const auto& o : order)
        EXPECT_NE(
            version_mismatch_message(o.local, o.peer).find("update the older app to " + std::string(o.newer) + "."),
            std::string::npos)
            << o.local << " " << o.peer;
}

TEST(RemoteCodec, ClientBuilders)
{
    // The role is trimmed and put in lower case. An empty password and a blank operator name leave
    // their keys out altogether.
    EXPECT_EQ(make_hello_message("  Client ", "", "   "),
              Value({{"type", "hello"}, {"role", "client"}, {"protocol_version", 2}, {"app_version", "1.0.0"}}));
    // Blanks may belong to a password, so it is sent untouched, while the operator name is
    // trimmed.
    EXPECT_EQ(make_hello_message("client", " pw ", " FOH ")["password"], " pw ");
    EXPECT_EQ(make_hello_message("client", " pw ", " FOH ")["operator_name"], "FOH");
    EXPECT_EQ(make_select_tracker_message(""), Value({{"type", "select_tracker"}, {"tracker", ""}}));
    // Whole numbers go out as doubles, so the wire shows 1.0 and 0.0.
    EXPECT_EQ(encode_json(make_tracker_move_message(1, 0)), "{\"type\":\"tracker_move\",\"nx\":1.0,\"ny\":0.0}");
    // The builder does not clamp to 0..1; a position out of range is sent as given.
    EXPECT_EQ(make_tracker_move_message(1.5, -0.2)["nx"], 1.5);
    // A coordinate that is no number throws, unlike the UDP port below, which falls back to 0.
    EXPECT_THROW(make_tracker_move_message("left", 0), bl::DataError);
    // Fractions are cut off, not rounded.
    EXPECT_EQ(make_tracker_rise_message(2.9)["delta"], 2);

    bl::test::LogCapture log({"remote.protocol"});
    EXPECT_EQ(make_video_subscribe_message("abc"),
              Value({{"type", "video_subscribe"}, {"enabled", true}, {"udp_port", 0}}));
    EXPECT_EQ(log.count("Could not parse udp_port 'abc', using 0"), 1);
    // A negative port becomes 0 and the zone id is trimmed. The zone_id key appears here and not
    // in the message above, where no zone was given.
    EXPECT_EQ(make_video_subscribe_message(-5, false, " zone_1 "),
              Value({{"type", "video_subscribe"}, {"enabled", false}, {"udp_port", 0}, {"zone_id", "zone_1"}}));
    // There is no upper limit here: 70000 passes although a UDP port ends at 65535.
    EXPECT_EQ(make_video_subscribe_message(70000)["udp_port"], 70000);
    EXPECT_EQ(make_video_subscribe_message("5000")["udp_port"], 5000);
}

TEST(RemoteServerState, CleansTrackersPositionsColoursRisesAndLocks)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One case per name: a padded key, values out of range, numbers as text, too few numbers, no
    // list at all, a word for a number, NaN, and a blank name.
    const Value positions = {{" A ", {0.5, 0.25}}, {"B", {1.7, -0.2}},   {"C", {"0.5", "0.5"}}, {"D", {0.1}},
                             {"E", "x"},           {"F", {"left", 0.1}}, {"G", {nan, 0.5}},     {"  ", {0.1, 0.1}}};
    const Value colors = {{"A", {300, -5, 12.9}}, {"B", {1, 2}}, {"C", {"12", "34", "56"}}, {"D", {"red", 1, 2}}};
    const Value rises = {{"A", 2.9}, {"B", "7"}, {"C", -40}, {"D", "high"}, {"E", nullptr}};
    const Value locks = {{"A", "op"}, {"B", ""}, {"", "op"}, {" C ", "x"}};
    bl::test::LogCapture log({"remote.protocol"});
    const Value m = make_server_state_message(Value{"A", " ", "A", "B "}, positions, colors, rises, locks);

    // Names are trimmed and blank ones dropped, but a duplicate stays.
    EXPECT_EQ(m["trackers"], Value({"A", "A", "B"}));
    // B is clamped from (1.7, -0.2) to (1.0, 0.0), and the NaN of G comes out as 1.0. D, E, F and
    // the blank name are left out.
    EXPECT_EQ(m["tracker_positions"],
              Value({{"A", {0.5, 0.25}}, {"B", {1.0, 0.0}}, {"C", {0.5, 0.5}}, {"G", {1.0, 0.5}}}));
    EXPECT_EQ(log.count("Could not parse tracker position for 'F', skipping"), 1);
    // Channels are cut to whole numbers and held to 0..255: 300, -5, 12.9 become 255, 0, 12. B has
    // too few channels and D holds a word, so both are left out.
    EXPECT_EQ(m["tracker_colors"], Value({{"A", {255, 0, 12}}, {"C", {12, 34, 56}}}));
    EXPECT_EQ(log.count("Could not parse tracker color for 'D', skipping"), 1);
    // Rises are cut to whole numbers but not clamped, so -40 stays. The word and the null are
    // skipped with one log line each.
    EXPECT_EQ(m["tracker_rises"], Value({{"A", 2}, {"B", 7}, {"C", -40}}));
    EXPECT_EQ(log.matching("Could not parse tracker rise for").size(), 2u);
    // An empty name or an empty holder drops the lock. Lock names are not trimmed, unlike those of
    // positions: " C " keeps its blanks.
    EXPECT_EQ(m["tracker_locks"], Value({{"A", "op"}, {" C ", "x"}}));
    EXPECT_EQ(m["remote_enabled"], true);
    EXPECT_THROW(make_server_state_message(Value::array(), Value::array({1}), Value()), bl::DataError)
        << "a list where a map belongs";
}

namespace {

// Each leaf with its type: 0 and 0.0, 255 and 255u, -0.0 and 0.0 read apart.
std::string typed(const Value& v)
{
    std::string out;
    if (v.is_object()) {
        for (const auto& [k, e] : v.items())
            out += "'" + k + "':" + typed(e) + ",";
        return "{" + out + "}";
    }
    if (v.is_array()) {
        for (const auto& e : v)
            out += typed(e) + ",";
        return "[" + out + "]";
    }
    // The number of the type goes first because 255 and 255u dump as the same text.
    return std::to_string(static_cast<int>(v.type())) + ":" + v.dump();
}

}  // namespace

TEST(RemoteServerState, AMapHandedOverCleanIsTakenAsItIsAndAnyOtherIsCleanedAsBefore)
{
    using Clean = Value (*)(const Value&);
    using Take = Value (*)(Value&&);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        // Both members are set from the same function name; the pointer type picks the overload,
        // the one that reads a const map or the one that takes a map over.
        Clean clean;
        Take take;
        Value map;
        // True when cleaning must give the map back unchanged, down to the number types. An
        // integer 0 among positions, an unsigned 255 or a rise of 2.0 is enough to make it false.
        bool clean_already;
    } cases[] = {
        {clean_tracker_positions, clean_tracker_positions, {{"A", {0.5, 0.25}}, {"B", {0.0, 1.0}}}, true},
        {clean_tracker_positions, clean_tracker_positions, Value::object(), true},
        {clean_tracker_positions, clean_tracker_positions, {{"A", {0.5, 0.25}}, {" B", {0.1, 0.1}}}, false},
        {clean_tracker_positions, clean_tracker_positions, {{"", {0.1, 0.1}}}, false},
        {clean_tracker_positions, clean_tracker_positions, {{"A", {-0.0, 0.5}}}, false},
        {clean_tracker_positions, clean_tracker_positions, {{"A", {0, 0.5}}}, false},
        {clean_tracker_positions, clean_tracker_positions, {{"A", {0.5, 0.25, 0.1}}}, false},
        {clean_tracker_positions, clean_tracker_positions, {{"A", {1.5, 0.5}}}, false},
        {clean_tracker_positions, clean_tracker_positions, {{"A", {nan, 0.5}}}, false},
        {clean_tracker_positions, clean_tracker_positions, {{"A", {0.5}}}, false},
        {clean_tracker_colors, clean_tracker_colors, {{"A", {255, 0, 12}}, {"B", {1, 2, 3}}}, true},
        {clean_tracker_colors, clean_tracker_colors, {{"A", {255u, 0, 12}}}, false},
        {clean_tracker_colors, clean_tracker_colors, {{"A", {256, 0, 12}}}, false},
        {clean_tracker_colors, clean_tracker_colors, {{"A", {12.0, 0, 12}}}, false},
        {clean_tracker_colors, clean_tracker_colors, {{"A", {1, 2, 3, 4}}}, false},
        {clean_tracker_colors, clean_tracker_colors, {{"A", {true, 2, 3}}}, false},
        {clean_tracker_rises, clean_tracker_rises, {{"A", 2}, {"B", -40}}, true},
        {clean_tracker_rises, clean_tracker_rises, {{"A", 2.0}}, false},
        {clean_tracker_rises, clean_tracker_rises, {{"A", 7u}}, false},
        {clean_tracker_rises, clean_tracker_rises, {{"A", "7"}}, false},
        {clean_tracker_rises, clean_tracker_rises, {{"A ", 7}}, false},
    };
    for (const auto& c : cases) {
        const std::string expected = typed(c.clean(c.map));
        // The overload gets a copy of its own, since it may move from its argument and c.map is
        // still needed below.
        EXPECT_EQ(typed(c.take(Value(c.map))), expected) << c.map.dump();
        // Checks the flag both ways: a map marked clean must not change, and one marked unclean
        // must.
        EXPECT_EQ(expected == typed(c.map), c.clean_already) << c.map.dump();
    }
    // Null stands for an empty map, while a list is refused.
    EXPECT_EQ(clean_tracker_positions(Value()), Value::object());
    EXPECT_THROW(clean_tracker_colors(Value::array({1})), bl::DataError) << "a list where a map belongs";
}

TEST(RemoteServerState, ZonesGetDefaultsAndLoseCredentials)
{
    // Credentials sit in fields of their own and also inside an address, so that both places are
    // checked.
    const Value feed = {{"kind", "rtsp"},
                        {"rtsp", {{"username", "u"}, {"password", "p"}, {"url", "rtsp://u:p@cam.local:554/s?x=1"}}},
                        {"srt", {{"passphrase", "secret"}, {"url", "srt://host:9000"}}}};
    const Value zones = Value::array({
        {{"id", " z1 "}},
        {{"id", "  "}},
        {{"id", "z2"}, {"canvas_rect", {{"x", 0.5}}}, {"canvas_z", 2.7}, {"video_feed", feed}},
        // One bad value takes its default rather than withholding the state from every client.
        {{"id", "z3"}, {"canvas_rect", {{"x", "wide"}}}, {"rotation_deg", "tilted"}},
        "not a zone",
    });
    const Value m = make_server_state_message(Value(), Value(), Value(), Value(), Value(), zones);
    // Five entries go in and three come out: the blank id and the plain text are dropped, and the
    // later zones move up.
    ASSERT_EQ(m["zones"].size(), 3u);
    // An id alone is enough: the zone then covers the whole canvas, from (0, 0) with width and
    // height 1, uncropped and unrotated.
    EXPECT_EQ(m["zones"][0], Value({{"id", "z1"},
                                    {"name", ""},
                                    {"canvas_rect", {{"x", 0.0}, {"y", 0.0}, {"w", 1.0}, {"h", 1.0}}},
                                    {"canvas_z", 0},
                                    {"crop", {{"left", 0.0}, {"top", 0.0}, {"right", 0.0}, {"bottom", 0.0}}},
                                    {"rotation_deg", 0.0},
                                    {"video_feed", Value::object()}}));
    const Value& z2 = m["zones"][1];
    // A partial rectangle keeps what it has and takes the default for each missing side.
    EXPECT_EQ(z2["canvas_rect"], Value({{"x", 0.5}, {"y", 0.0}, {"w", 1.0}, {"h", 1.0}}));
    EXPECT_EQ(z2["canvas_z"], 2);
    // The credential keys stay with empty values, and the address loses only its user part: port,
    // path and query remain.
    EXPECT_EQ(z2["video_feed"]["rtsp"],
              Value({{"username", ""}, {"password", ""}, {"url", "rtsp://cam.local:554/s?x=1"}}));
    EXPECT_EQ(z2["video_feed"]["srt"], Value({{"passphrase", ""}, {"url", "srt://host:9000"}}));
    EXPECT_EQ(zones[2]["video_feed"], feed) << "the caller's zone is left as it was";
    EXPECT_EQ(m["zones"][2]["canvas_rect"]["x"], 0.0);
    EXPECT_EQ(m["zones"][2]["rotation_deg"], 0.0);

    // Every client gets each address without any of its user information, wherever it is stored.
    for (const bl::test::CredentialUrl& c : bl::test::CREDENTIAL_URLS) {
        // The address is stored twice, in the nested rtsp settings and directly in the feed, as
        // both must be stripped.
        const Value stored = {{"id", "z"}, {"video_feed", {{"rtsp", {{"url", c.url}}}, {"url", c.url}}}};
        const Value sent = make_server_state_message(Value(), Value(), Value(), Value(), Value(),
                                                     Value::array({stored}))["zones"][0]["video_feed"];
        EXPECT_EQ(sent["rtsp"]["url"], c.dropped) << c.url;
        EXPECT_EQ(sent["url"], c.dropped) << c.url;
    }
}

TEST(RemoteAdvert, RoundTripAndReadingRules)
{
    const ServerAdvert a{"192.168.1.20", "FOH", 43995};
    // Pins the advert's defaults and the order of its keys as they go out.
    EXPECT_EQ(encode_json(ServerAdvert{"10.0.0.5"}.to_dict()),
              "{\"magic\":\"brightloom-discovery-v1\",\"host\":\"10.0.0.5\",\"name\":\"Brightloom Server\","
              "\"control_port\":43992,\"protocol_version\":2,\"remote_enabled\":true,\"app_version\":\"1.0.0\"}");
    EXPECT_EQ(ServerAdvert::from_dict(a.to_dict()), a);

    // Lays the patch over a valid advert and reads the result, so a check depends only on the
    // fields it names.
    const auto read = [](Value patch) {
        Value d = ServerAdvert{"h"}.to_dict();
        for (auto& [k, v] : patch.items())
            d[k] = v;
        return ServerAdvert::from_dict(d);
    };
    // Blanks round the magic are forgiven, a change of case is not.
    EXPECT_TRUE(read({{"magic", " brightloom-discovery-v1 "}}));
    EXPECT_FALSE(read({{"magic", "BRIGHTLOOM-DISCOVERY-V1"}}));
    EXPECT_FALSE(read({{"magic", nullptr}}));
    EXPECT_FALSE(read({{"host", "   "}}));
    EXPECT_EQ(read({{"host", " h2 "}})->host, "h2");
    bl::test::LogCapture log({"remote.protocol"});
    // The text "43992.0" is refused as a whole number. As the default is also 43992, only the log
    // count of 2 shows that it was not read.
    EXPECT_EQ(read({{"control_port", "abc"}})->control_port, 43992);
    EXPECT_EQ(read({{"control_port", "43992.0"}})->control_port, 43992);
    EXPECT_EQ(log.count("Could not parse control_port, using default"), 2);
    EXPECT_EQ(read({{"control_port", 70000}})->control_port, 70000);
    EXPECT_EQ(read({{"control_port", 43992.7}})->control_port, 43992);
    EXPECT_EQ(read({{"protocol_version", Value::array()}})->protocol_version, 2);
    EXPECT_EQ(log.count("Could not parse protocol_version, using default"), 1);
    // Any non-empty text counts as true, even "false"; the number 0 counts as false.
    EXPECT_FALSE(read({{"remote_enabled", 0}})->remote_enabled);
    EXPECT_TRUE(read({{"remote_enabled", "false"}})->remote_enabled);
    EXPECT_EQ(read({{"name", "  "}})->name, "Brightloom Server");
    // With the key missing the version reads as empty; the local version is not filled in.
    Value no_version = a.to_dict();
    no_version.erase("app_version");
    EXPECT_EQ(ServerAdvert::from_dict(no_version)->app_version, "");
}
