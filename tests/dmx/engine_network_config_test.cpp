// The network section's records: a universe-mapping row and its map form, the universe filter text,
// and the rows as the engine takes them in, cut to each protocol's range and to the mapped total.

#include "core/errors.h"
#include "dmx/engine/network_config.h"
#include "dmx/engine/universe_row.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace {

using bl::dmx::UniverseRow;
using bl::json::Value;
namespace engine = bl::dmx::engine;

// A stored row may lack keys: an empty map has to read back as a default row. Comparing the dumped
// text rather than the parsed map pins the key order and the default values together.
TEST(UniverseRowMap, DefaultsAndTheElevenKeysInOrder)
{
    EXPECT_EQ(UniverseRow::from_dict(Value::object()), UniverseRow{});
    EXPECT_EQ(
        bl::json::dump(UniverseRow{}.to_dict(), bl::json::compact_form()),
        R"({"name":"Universe","enabled":true,"user_enabled":true,"direction":"out","protocol":"artnet",)"
        R"("mode":"broadcast","destination_ip":"","local_universe":1,"amount":1,"protocol_universe":0,"priority":100})");

    UniverseRow r;
    r.name = "Desk";
    r.direction = "in";
    r.protocol = "sacn";
    r.destination_ip = "10.0.0.9";
    r.local_universe = 4;
    r.amount = 3;
    r.priority = 150;
    // The added key is not one of the eleven, so from_dict has to ignore it; writing the row out
    // again shows that it isn't carried along into the next stored form.
    Value stored = r.to_dict();
    stored["nic_name"] = "en0";
    EXPECT_EQ(UniverseRow::from_dict(stored), r) << "every field survives; extra keys are dropped";
    EXPECT_FALSE(UniverseRow::from_dict(stored).to_dict().contains("nic_name"));
}

TEST(UniverseRowMap, OneKeyGiven)
{
    struct Case {
        const char* key;
        Value value;
        std::optional<UniverseRow> expected;  // nothing: the call fails
    };
    // Builds the expected row from the defaults with one change, so each successful case also
    // checks that the keys left out keep their default values.
    const auto with = [](auto change) {
        UniverseRow r;
        change(r);
        return r;
    };
    // Flags go by truthiness, so the non-empty text "false" turns one on while 0 and an empty
    // array turn it off. Whole numbers accept padded text, and a fractional number is truncated
    // (2.9 gives 2), but the text "1.5", null and an object fail. The mode is taken as any text,
    // without a check against known modes.
    const Case cases[] = {
        {"enabled", "false", with([](UniverseRow& r) { r.enabled = true; })},
        {"enabled", 0, with([](UniverseRow& r) { r.enabled = false; })},
        {"user_enabled", Value::array(), with([](UniverseRow& r) { r.user_enabled = false; })},
        {"priority", "120", with([](UniverseRow& r) { r.priority = 120; })},
        {"priority", " -7 ", with([](UniverseRow& r) { r.priority = -7; })},
        {"priority", nullptr, std::nullopt},
        {"amount", 2.9, with([](UniverseRow& r) { r.amount = 2; })},
        {"amount", true, with([](UniverseRow& r) { r.amount = 1; })},
        {"local_universe", "1.5", std::nullopt},
        {"protocol_universe", Value::object(), std::nullopt},
        {"name", 5, with([](UniverseRow& r) { r.name = "5"; })},
        {"mode", "anything", with([](UniverseRow& r) { r.mode = "anything"; })},
    };
    for (const Case& c : cases) {
        const Value data{{c.key, c.value}};
        if (c.expected)
            EXPECT_EQ(UniverseRow::from_dict(data), *c.expected) << data.dump();
        else
            EXPECT_THROW(UniverseRow::from_dict(data), bl::DataError) << data.dump();
    }
    EXPECT_THROW(UniverseRow::from_dict(Value::array()), bl::DataError) << "not a map";
}

TEST(UniverseFilter, TextsAndTheirMessages)
{
    struct Case {
        const char* text;
        std::set<int> expected;
        const char* message;  // debug line of ui.shared.network_config, or null for none
    };
    // Ranges are clipped to 0-32767, so "32760-40000" leaves eight universes and "40000" none,
    // both silently; a reversed range is silently empty too. A piece with a dash is read as a
    // range, which is why "-3" is reported as a range and not as a value. A bad piece costs only
    // itself: "2, x, 9" still yields 2 and 9.
    const Case cases[] = {
        {"0-3, 7", {0, 1, 2, 3, 7}, nullptr},
        {"7,7", {7}, nullptr},
        {"", {}, nullptr},
        {"  , ,, ", {}, nullptr},
        {"5-2", {}, nullptr},
        {"32760-40000", {32760, 32761, 32762, 32763, 32764, 32765, 32766, 32767}, nullptr},
        {"40000", {}, nullptr},
        {" 4 - 5 ", {4, 5}, nullptr},
        {"-3", {}, "Cannot parse universe range '-3'"},
        {"5-", {}, "Cannot parse universe range '5-'"},
        {"1-2-3", {}, "Cannot parse universe range '1-2-3'"},
        {"abc", {}, "Cannot parse universe value 'abc'"},
        {"2, x, 9", {2, 9}, "Cannot parse universe value 'x'"},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so a message logged by an earlier text can't be counted for
        // this one.
        bl::test::LogCapture logs;
        EXPECT_EQ(bl::dmx::parse_universe_filter(c.text), c.expected) << c.text;
        const auto lines = logs.messages(bl::log::Level::Debug, "ui.shared.network_config");
        if (c.message)
            EXPECT_EQ(lines, std::vector<std::string>{c.message}) << c.text;
        else
            EXPECT_TRUE(lines.empty()) << c.text;
    }
}

// Keeps the rows in the order given, which matters because earlier rows use up the mapped total
// first. The vector is taken by value, so moving its elements out leaves the caller's rows usable.
Value section_with(std::vector<Value> rows)
{
    Value net{{"bind_ip", "127.0.0.1"}};
    net["universes"] = Value::array();
    for (Value& r : rows)
        net["universes"].push_back(std::move(r));
    return net;
}

// The row asks for protocol universes base to base + amount - 1, paired one to one with local
// universes counted up from local. The 64-bit parameters let cases reach the ends of that range.
Value mapping(const char* direction, const char* protocol, std::int64_t local, std::int64_t base, std::int64_t amount)
{
    return Value{{"name", "R"},          {"enabled", true},         {"direction", direction},
                 {"protocol", protocol}, {"local_universe", local}, {"protocol_universe", base},
                 {"amount", amount}};
}

// What the engine maps of one row: (local, protocol universe, amount) and the one message about the rest.
TEST(NetworkRows, EachRowIsCutToItsProtocolsRange)
{
    // With these, a plain sum such as local + amount would overflow a signed 64-bit integer, so
    // the cases check that the cut is worked out without it.
    constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t small = std::numeric_limits<std::int64_t>::min();
    struct Case {
        Value row;
        std::int64_t local, base, amount;
        const char* refusal;
    };
    // Example of a low cut: base -2 with amount 5 covers -2 to 2; three lie below sACN's 1, so the
    // base becomes 1, the local universe 10 + 3 = 13 and the amount 2. When several limits apply,
    // one message lists the refused spans in ascending order, each with its reason.
    const Case cases[] = {
        {mapping("out", "artnet", 5, 0, 3), 5, 0, 3, ""},
        {mapping("out", "artnet", 1, 32767, 2), 1, 32767, 1,
         "DmxEngine: skipping universe 32768 (Art-Net valid range is 0-32767)."},
        {mapping("out", "sacn", 1, 0, 1), 1, 0, 0, "DmxEngine: skipping universe 0 (sACN valid range is 1-63999)."},
        // Cut at the low end, the local universes shift with the protocol universes.
        {mapping("out", "sacn", 10, -2, 5), 13, 1, 2,
         "DmxEngine: skipping universes -2-0 (sACN valid range is 1-63999)."},
        {mapping("out", "sacn", 1, 63990, 20), 1, 63990, 10,
         "DmxEngine: skipping universes 64000-64009 (sACN valid range is 1-63999)."},
        // A mistyped amount: the range first, then the mapped total.
        {mapping("out", "artnet", 1, 0, 100000), 1, 0, 1024,
         "DmxEngine: skipping universes 1024-32767 (at most 1024 output universes are mapped), "
         "32768-99999 (Art-Net valid range is 0-32767)."},
        {mapping("out", "sacn", 1, 1, big), 1, 1, 1024,
         "DmxEngine: skipping universes 1025-63999 (at most 1024 output universes are mapped), "
         "64000-9223372036854775807 (sACN valid range is 1-63999)."},
        {mapping("in", "sacn", 1, 0, 2), 2, 1, 1,
         "DmxEngine: skipping input universe 0 (sACN valid range is 1-63999)."},
        // Local universes at the ends of the 64-bit range: none past the top one is mapped.
        {mapping("out", "artnet", big, 0, 3), big, 0, 1,
         "DmxEngine: skipping universes 1-2 (local universes end at 9223372036854775807)."},
        {mapping("out", "sacn", big - 2, -1, 5), big, 1, 1,
         "DmxEngine: skipping universes -1-0 (sACN valid range is 1-63999), "
         "2-3 (local universes end at 9223372036854775807)."},
        {mapping("out", "artnet", small, 0, 3), small, 0, 3, ""},
        {mapping("out", "sacn", small, -2, 5), small + 3, 1, 2,
         "DmxEngine: skipping universes -2-0 (sACN valid range is 1-63999)."},
        // Rows that map nothing anyway are left as they are, and say nothing here.
        {mapping("out", "artnet", 1, 40000, 0), 1, 40000, 0, ""},
        {mapping("out", "dmx", 1, 99999, 5), 1, 99999, 5, ""},
    };
    for (const Case& c : cases) {
        // Each row is parsed in a section of its own, so the mapped total starts full for every
        // case.
        const engine::NetworkConfig net = engine::parse_network_config(section_with({c.row}));
        const auto& rows = c.row["direction"] == "out" ? net.out_rows : net.in_rows;
        // A row cut to amount 0 still stays in its list. The assertion ends the test before
        // rows[0] would be read from an empty one.
        ASSERT_EQ(rows.size(), 1u);
        const engine::MappingRow& r = rows[0];
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((std::array<std::int64_t, 3>{r.local_universe, r.protocol_universe, r.amount}),
                  (std::array<std::int64_t, 3>{c.local, c.base, c.amount}))
            << c.row.dump();
        EXPECT_EQ(r.refusal, c.refusal) << c.row.dump();
    }
}

TEST(NetworkRows, TheMappedTotalIsSharedByTheRowsOfADirectionInTableOrder)
{
    // Output and input rows are interleaved to show that each direction counts to 1024 separately,
    // while Art-Net and sACN rows of one direction draw on the same total.
    const engine::NetworkConfig net = engine::parse_network_config(section_with({
        mapping("out", "artnet", 1, 0, 1000),
        mapping("in", "artnet", 1, 0, 1000),  // its own total
        mapping("out", "sacn", 2000, 1, 30),
        mapping("out", "artnet", 3000, 100, 5),
        mapping("in", "sacn", 1, 1, 30),
    }));
    ASSERT_EQ(net.out_rows.size(), 3u);
    EXPECT_EQ(net.out_rows[0].amount, 1000);
    // The first output row took 1000 of 1024, so 24 remain: universes 1 to 24 are mapped and 25 to
    // 30 refused.
    EXPECT_EQ(net.out_rows[1].amount, 24);
    EXPECT_EQ(net.out_rows[1].refusal,
              "DmxEngine: skipping universes 25-30 (at most 1024 output universes are mapped).");
    // The first refused protocol universe is also kept as a number: base 1 plus the 24 mapped
    // gives 25.
    EXPECT_EQ(net.out_rows[1].refused_from, 25);
    EXPECT_EQ(net.out_rows[2].amount, 0) << "nothing is left for it";
    EXPECT_EQ(net.out_rows[2].refusal,
              "DmxEngine: skipping universes 100-104 (at most 1024 output universes are mapped).");
    ASSERT_EQ(net.in_rows.size(), 2u);
    EXPECT_EQ(net.in_rows[0].amount, 1000);
    EXPECT_EQ(net.in_rows[1].amount, 24);
    EXPECT_EQ(net.in_rows[1].refusal,
              "DmxEngine: skipping input universes 25-30 (at most 1024 input universes are mapped).");
}

}  // namespace
