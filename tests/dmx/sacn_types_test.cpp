// What the whole sACN transport shares: group addresses, CID normalisation, configurations.

#include "core/loose.h"
#include "dmx/sacn/sacn_types.h"
#include "sacn_test_support.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace sacn = bl::dmx::sacn;
namespace json = bl::json;
using sacn::CidTuple;

TEST(SacnTypes, MulticastGroupOfAUniverse)
{
    // The last two octets are the high and low byte of the universe: 63999 is 249 * 256 + 255,
    // hence 249.255. 65537 is 65536 + 1 and lands on the group of universe 1, and -1 has all low
    // bits set, hence 255.255.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {1, "239.255.0.1"},       {256, "239.255.1.0"}, {63999, "239.255.249.255"},
        {0, "239.255.0.0"},       {65537, "239.255.0.1"},  // no range check; only the low 16 bits count
        {-1, "239.255.255.255"},
    };
    for (const auto& [universe, group] : cases)
        EXPECT_EQ(sacn::_sacn_multicast_ip(universe), group) << universe;
}

TEST(SacnTypes, CidNormalisationOfTypedValues)
{
    std::vector<std::uint8_t> bytes(16);
    // The sum runs from 250 to 265 and the cast wraps it at i = 6, giving 250..255 and then 0..9,
    // so the sample holds both ends of the octet range.
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<std::uint8_t>(250 + i);
    EXPECT_EQ(sacn::_normalize_cid(std::span<const std::uint8_t>(bytes)), CidTuple(bytes));

    // Wider integers keep only their low eight bits: 300 - 256 = 44, and -1 becomes 255. They are
    // not refused.
    const std::vector<std::int64_t> ints = {1, 2, 300, -1};
    EXPECT_EQ(sacn::_normalize_cid(std::span<const std::int64_t>(ints)), (CidTuple{1, 2, 44, 255}));

    // Empty input gives nullopt and not an empty tuple, so a caller has a single form of "no CID"
    // to test for.
    EXPECT_EQ(sacn::_normalize_cid(std::span<const std::uint8_t>()), std::nullopt);
    EXPECT_EQ(sacn::_normalize_cid(CidTuple{}), std::nullopt);
    EXPECT_EQ(sacn::_normalize_cid(CidTuple{7}), (CidTuple{7}));  // any length of one or more

    // Only the first and last octets are set, which shows that all 16 are carried over in order
    // and that the zeros between do not end the CID early.
    bl::e131::Cid cid{};
    cid[0] = 9;
    cid[15] = 200;
    const auto n = sacn::_normalize_cid(cid);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->size(), 16u);
    EXPECT_EQ((*n)[0], 9);
    EXPECT_EQ((*n)[15], 200);
}

TEST(SacnTypes, CidNormalisationOfLooseValues)
{
    bl::test::LogCapture logs{bl::sacn_test::SACN_LOG};
    struct Case {
        const char* what;
        json::Value raw;
        std::optional<CidTuple> want;
        bool logged;
    };
    // Array elements are read loosely: "12" is parsed, 3.9 is cut to 3, true counts as 1, and the
    // largest unsigned value keeps its low octet, 255. One unreadable element rejects the whole
    // array and logs it, while a value of the wrong kind or an empty one is rejected silently.
    const std::vector<Case> cases = {
        {"array of numbers", json::Value::array({1, 2, 300, -1}), CidTuple{1, 2, 44, 255}, false},
        {"array with texts of integers and a float", json::Value::array({"12", 3.9, true}), CidTuple{12, 3, 1}, false},
        {"huge unsigned", json::Value::array({json::Value(std::uint64_t{18446744073709551615u})}), CidTuple{255}, false},
        {"binary", json::Value::binary({4, 5, 6}), CidTuple{4, 5, 6}, false},
        {"empty array", json::Value::array(), std::nullopt, false},
        {"empty binary", json::Value::binary({}), std::nullopt, false},
        {"text", json::Value("0102"), std::nullopt, false},
        {"null", json::Value(nullptr), std::nullopt, false},
        {"number", json::Value(5), std::nullopt, false},
        {"object", json::Value::object({{"a", 1}}), std::nullopt, false},
        {"array holding a non-number", json::Value::array({1, "x"}), std::nullopt, true},
        {"array holding null", json::Value::array({1, nullptr}), std::nullopt, true},
    };
    for (const auto& c : cases) {
        logs.clear();
        EXPECT_EQ(sacn::_normalize_cid(c.raw), c.want) << c.what;
        const auto debug = logs.messages(bl::log::Level::Debug, bl::sacn_test::SACN_LOG);
        if (c.logged) {
            ASSERT_EQ(debug.size(), 1u) << c.what;
            EXPECT_EQ(debug[0], "Cannot normalize CID sequence: " + bl::loose::repr(c.raw)) << c.what;
        } else {
            EXPECT_TRUE(debug.empty()) << c.what;
        }
    }
}

TEST(SacnTypes, CidsCompareByValueAndAgainstRawOctets)
{
    // The set is searched with raw octets through CidLess. The second key, {1, 2}, is only a
    // prefix of a stored CID and must not match, so length counts as well as content.
    std::set<CidTuple, sacn::CidLess> set = {CidTuple{1, 2, 3}, CidTuple{9}};
    const std::uint8_t raw[] = {1, 2, 3};
    const std::uint8_t other[] = {1, 2};
    EXPECT_EQ(set.count(std::span<const std::uint8_t>(raw)), 1u);
    EXPECT_EQ(set.count(std::span<const std::uint8_t>(other)), 0u);
    EXPECT_EQ(CidTuple({1, 2}), CidTuple(std::vector<std::uint8_t>{1, 2}));
    EXPECT_LT(CidTuple({1, 2}), CidTuple({1, 3}));
    EXPECT_EQ(sacn::cid_repr(CidTuple{1, 255}), "(1, 255)");
}

TEST(SacnTypes, ConfigurationDefaultsAndPriorityRange)
{
    bl::test::LogCapture logs{bl::sacn_test::SACN_LOG};
    const sacn::SacnConfig plain("10.0.0.5", "multicast", "");
    EXPECT_EQ(plain.priority, 100);
    // Both ends of the range are valid and silent. An explicit 0 stays 0 and is not taken as "not
    // given", which would yield the default of 100.
    EXPECT_EQ(sacn::SacnConfig("", "unicast", "1.2.3.4", 0).priority, 0);
    EXPECT_EQ(sacn::SacnConfig("", "unicast", "1.2.3.4", 200).priority, 200);
    EXPECT_TRUE(logs.records().empty());

    // Out of range: brought into range, reported once per value however often it is built.
    EXPECT_EQ(sacn::SacnConfig("", "unicast", "1.2.3.4", 201).priority, 200);
    EXPECT_EQ(sacn::SacnConfig("", "unicast", "1.2.3.4", 201).priority, 200);
    EXPECT_EQ(sacn::SacnConfig("", "multicast", "", -5).priority, 0);
    EXPECT_EQ(sacn::SacnConfig("", "multicast", "", -5).priority, 0);
    // Four configurations give two messages. The second 201 is a new object and still adds none,
    // so the record of reported values outlives a single configuration.
    EXPECT_EQ(logs.messages(bl::log::Level::Warning, bl::sacn_test::SACN_LOG),
              (std::vector<std::string>{"sACN priority 201 is outside 0..200 — sending with priority 200",
                                        "sACN priority -5 is outside 0..200 — sending with priority 0"}));

    // The field left out of the designated initialiser is empty, so a receiver configuration
    // ignores no source unless told to.
    const sacn::SacnReceiverConfig rc{.bind_ip = "", .universes = {1, 2}};
    EXPECT_TRUE(rc.ignore_cids.empty());
}
