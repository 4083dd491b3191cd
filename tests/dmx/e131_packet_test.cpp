// E1.31 data packets: the octets we write, and what the parser accepts and refuses.

#include "dmx/sacn/e131_cid.h"
#include "dmx/sacn/e131_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace e131 = bl::e131;

namespace {

// Baseline that the tests copy and then alter. Neighbouring octets mostly differ, so a shifted or
// byte-swapped field shows: universe 0x1234 has two unlike halves and the CID counts up from 0xa0
// to 0xaf. Slot values wrap modulo 256, so slot 85 holds 0 (256) and slot 511 holds 254 (1534).
e131::DataPacket sample_packet()
{
    e131::DataPacket p;
    for (std::size_t i = 0; i < p.cid.size(); ++i)
        p.cid[i] = static_cast<std::uint8_t>(0xa0 + i);
    p.source_name = "Brightloom";
    p.priority = 150;
    p.sync_address = 0;
    p.sequence = 77;
    p.options = 0;
    p.universe = 0x1234;
    p.start_code = 0;
    for (std::size_t i = 0; i < p.dmx.size(); ++i)
        p.dmx[i] = static_cast<std::uint8_t>(i * 3 + 1);
    return p;
}

// Copies the built packet into a vector, because the tests below shorten, lengthen and patch it
// before parsing.
std::vector<std::uint8_t> bytes_of(const e131::DataPacket& p)
{
    const auto b = e131::build_data_packet(p);
    return {b.begin(), b.end()};
}

}  // namespace

// The layout is spelled out here octet by octet from the standard's table, independently of the
// writer's own constants, so that a shifted or mis-sized field shows up.
TEST(SacnE131Packet, WritesEveryOctetOfTheStandardLayout)
{
    const auto p = sample_packet();
    const auto b = bytes_of(p);
    // 126 octets up to and including the start code, plus 512 slots. Fatal on purpose: the
    // comparison loop at the end indexes b without checking its size.
    ASSERT_EQ(b.size(), 638u);

    std::vector<std::uint8_t> want;
    auto add = [&](std::initializer_list<int> v) {
        for (int x : v)
            want.push_back(static_cast<std::uint8_t>(x));
    };
    add({0x00, 0x10, 0x00, 0x00});                                               // preamble, postamble size
    add({'A', 'S', 'C', '-', 'E', '1', '.', '1', '7', 0, 0, 0});                 // ACN packet identifier
    // The top four bits are the flags (7) and the low twelve the length, counted from this field's
    // own first octet to the end of the packet. The field starts at octet 16, so 638 - 16 = 622 =
    // 0x26e. The framing length at octet 38 and the DMP length at octet 115 follow the same rule,
    // giving 600 and 523.
    add({0x72, 0x6e});                                                           // root flags+length: 622
    add({0x00, 0x00, 0x00, 0x04});                                               // VECTOR_ROOT_E131_DATA
    for (int i = 0; i < 16; ++i)
        want.push_back(static_cast<std::uint8_t>(0xa0 + i));                     // CID
    add({0x72, 0x58});                                                           // framing flags+length: 600
    add({0x00, 0x00, 0x00, 0x02});                                               // VECTOR_E131_DATA_PACKET
    const std::string name = "Brightloom";
    // The name field is always 64 octets wide; the ten letters are followed by 54 zeros.
    for (int i = 0; i < 64; ++i)
        want.push_back(i < static_cast<int>(name.size()) ? static_cast<std::uint8_t>(name[i]) : 0);
    add({150});                                                                  // priority
    add({0x00, 0x00});                                                           // synchronization address
    add({77});                                                                   // sequence number
    add({0x00});                                                                 // options
    add({0x12, 0x34});                                                           // universe
    add({0x72, 0x0b});                                                           // DMP flags+length: 523
    // The count 0x0201 is 513 because the start code is counted as a property ahead of the 512
    // slots.
    add({0x02, 0xa1, 0x00, 0x00, 0x00, 0x01, 0x02, 0x01});                       // set property, a1, first 0, inc 1, 513
    add({0x00});                                                                 // start code
    for (int i = 0; i < 512; ++i)
        want.push_back(static_cast<std::uint8_t>(i * 3 + 1));
    ASSERT_EQ(want.size(), 638u);
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(b[i], want[i]) << "octet " << i;
}

TEST(SacnE131Packet, OptionsSequenceAndSyncAddressLandInTheirOctets)
{
    auto p = sample_packet();
    p.options = e131::OPTION_STREAM_TERMINATED | e131::OPTION_PREVIEW_DATA;
    p.sequence = 255;
    p.sync_address = 63999;
    p.start_code = 0xdd;
    const auto b = bytes_of(p);
    // Both option bits together: 0x80 for preview and 0x40 for terminated.
    EXPECT_EQ(b[112], 0xc0);
    EXPECT_EQ(b[111], 255);
    // 63999 is 0xf9ff, and the high octet goes first.
    EXPECT_EQ(b[109], 0xf9);
    EXPECT_EQ(b[110], 0xff);
    EXPECT_EQ(b[125], 0xdd);
}

TEST(SacnE131Packet, LongSourceNameIsCutAtACharacterBoundaryAndStaysTerminated)
{
    auto p = sample_packet();
    // 62 ASCII octets then a 3-octet character: only the ASCII part fits before the zero octet.
    p.source_name = std::string(62, 'x') + "\xe2\x82\xac" + "tail";
    const auto b = bytes_of(p);
    // The name starts at octet 44 and may use 63 of its 64 octets. With 62 taken, one is left, too
    // few for the three-octet character, so it is dropped whole. A plain cut at 63 would leave a
    // lone 0xe2 at octet 106, which the parser would refuse as invalid UTF-8.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[44]), 62), std::string(62, 'x'));
    EXPECT_EQ(b[44 + 62], 0);
    EXPECT_EQ(b[44 + 63], 0);
    const auto parsed = e131::parse_data_packet(b);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->source_name, std::string(62, 'x'));
}

TEST(SacnE131Packet, ParsesWhatItWrites)
{
    auto p = sample_packet();
    // Options and sync address are zero in the sample, so they get other values here; otherwise a
    // parser that skipped them could still pass.
    p.options = e131::OPTION_PREVIEW_DATA;
    p.sync_address = 7;
    const auto parsed = e131::parse_data_packet(bytes_of(p));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->cid, p.cid);
    EXPECT_EQ(parsed->source_name, "Brightloom");
    EXPECT_EQ(parsed->priority, 150);
    EXPECT_EQ(parsed->sync_address, 7);
    EXPECT_EQ(parsed->sequence, 77);
    EXPECT_EQ(parsed->options, e131::OPTION_PREVIEW_DATA);
    EXPECT_EQ(parsed->universe, 0x1234);
    EXPECT_EQ(parsed->start_code, 0);
    EXPECT_EQ(parsed->dmx, p.dmx);
}

TEST(SacnE131Packet, ShortPacketsArePaddedAndExtraOctetsIgnored)
{
    auto b = bytes_of(sample_packet());
    // Only the tail is cut: the length fields and the property count still announce 512 slots, so
    // the parser has to go by the octets it really received.
    std::vector<std::uint8_t> short_one(b.begin(), b.begin() + 126 + 24);  // 24 slots
    auto parsed = e131::parse_data_packet(short_one);
    ASSERT_TRUE(parsed);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(parsed->dmx[i], static_cast<std::uint8_t>(i * 3 + 1));
    for (int i = 24; i < 512; ++i)
        ASSERT_EQ(parsed->dmx[i], 0) << i;

    // 126 octets, a header with its start code and no slots, is the shortest packet accepted; the
    // table in the next test refuses 125.
    std::vector<std::uint8_t> no_slots(b.begin(), b.begin() + 126);
    parsed = e131::parse_data_packet(no_slots);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->dmx, bl::dmx::Frame{});

    std::vector<std::uint8_t> long_one = b;
    // Adds 62 octets of 0xee after the last slot. Slot 511 is 0xfe, so a parser reading its slots
    // from the wrong end would be noticed.
    long_one.resize(700, 0xee);
    parsed = e131::parse_data_packet(long_one);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->dmx[511], b[637]);
}

// The parser checks vectors, ranges and the source name, and nothing else: length fields, the
// preamble and the property count are taken as they come.
TEST(SacnE131Packet, RefusesWhatIsNoValidDataPacket)
{
    // One row: a change made to a fresh copy of a valid packet, and whether the parser should
    // still take the result.
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> change;
        bool accepted;
    };
    // Writes a 16-bit field high octet first; 64000 becomes 0xfa, 0x00.
    auto set16 = [](std::vector<std::uint8_t>& b, std::size_t at, int v) {
        b[at] = static_cast<std::uint8_t>(v >> 8);
        b[at + 1] = static_cast<std::uint8_t>(v);
    };
    // Offsets used below: root vector 18 to 21, framing vector 40 to 43, source name 44 to 107,
    // priority 108, sync address 109, options 112, universe 113, DMP vector 117. Limits are tested
    // from both sides, such as universe 63999 and 64000. The sample name ends at octet 53, so the
    // bad octet at 100 sits in the padding: the whole 64-octet field must be valid UTF-8, not just
    // the text before the zero.
    const std::vector<Case> cases = {
        {"125 octets", [](auto& b) { b.resize(125); }, false},
        {"synchronization packet (root vector 8, framing vector 1)",
         [](auto& b) { b[21] = 0x08; b[43] = 0x01; }, false},
        {"universe discovery packet (root vector 8, framing vector 2)", [](auto& b) { b[21] = 0x08; }, false},
        {"framing vector 1", [](auto& b) { b[43] = 0x01; }, false},
        {"framing vector with a high octet set", [](auto& b) { b[40] = 0x01; }, false},
        {"DMP vector 1", [](auto& b) { b[117] = 0x01; }, false},
        {"universe 0", [&](auto& b) { set16(b, 113, 0); }, false},
        {"universe 64000", [&](auto& b) { set16(b, 113, 64000); }, false},
        {"universe 63999", [&](auto& b) { set16(b, 113, 63999); }, true},
        {"universe 1", [&](auto& b) { set16(b, 113, 1); }, true},
        {"priority 201", [](auto& b) { b[108] = 201; }, false},
        {"priority 200", [](auto& b) { b[108] = 200; }, true},
        {"priority 0", [](auto& b) { b[108] = 0; }, true},
        {"sync address 64000", [&](auto& b) { set16(b, 109, 64000); }, false},
        {"sync address 63999", [&](auto& b) { set16(b, 109, 63999); }, true},
        {"source name without a zero octet", [](auto& b) { std::memset(&b[44], 'n', 64); }, false},
        {"source name with invalid UTF-8 before the zero", [](auto& b) { b[45] = 0xff; }, false},
        {"source name with invalid UTF-8 after the zero", [](auto& b) { b[100] = 0xc3; }, false},
        {"source name of 63 octets and a zero", [](auto& b) { std::memset(&b[44], 'n', 63); b[107] = 0; }, true},
        {"empty source name", [](auto& b) { std::memset(&b[44], 0, 64); }, true},
        {"wrong preamble and identifier", [](auto& b) { b[1] = 0x11; b[4] = 'X'; }, true},
        {"wrong length fields and property count", [](auto& b) { b[16] = 0; b[38] = 0; b[115] = 0; b[124] = 3; }, true},
        {"stream terminated and preview", [](auto& b) { b[112] = 0xc0; }, true},
        {"start code 0xDD", [](auto& b) { b[125] = 0xdd; }, true},
    };
    const auto good = bytes_of(sample_packet());
    for (const auto& c : cases) {
        auto b = good;
        c.change(b);
        // A failed row doesn't stop the loop, and its text tells which one it was.
        EXPECT_EQ(e131::parse_data_packet(b).has_value(), c.accepted) << c.what;
    }
}

TEST(SacnE131Packet, Utf8ValidationIsStrict)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool valid;
    };
    // The refused rows include sequences that a lenient decoder would turn into a number: 0xc0
    // 0xaf gives 0x2f, 0xed 0xa0 0x80 gives U+D800 and 0xf4 0x90 0x80 0x80 gives U+110000. An
    // embedded zero is valid, which the parser relies on when it checks a padded name field.
    const std::vector<Case> cases = {
        {{}, true},
        {{'a', 0, 'b'}, true},
        {{0xc3, 0xa9}, true},                    // é
        {{0xe2, 0x82, 0xac}, true},              // €
        {{0xf0, 0x9f, 0x8e, 0xad}, true},        // U+1F3AD
        {{0xc3}, false},                         // cut short
        {{0xe2, 0x82}, false},
        {{0x80}, false},                         // stray continuation
        {{0xc0, 0xaf}, false},                   // overlong '/'
        {{0xe0, 0x80, 0xaf}, false},             // overlong
        {{0xed, 0xa0, 0x80}, false},             // surrogate
        {{0xf4, 0x90, 0x80, 0x80}, false},       // past U+10FFFF
        {{0xf8, 0x88, 0x80, 0x80, 0x80}, false}, // five-octet form
        {{0xc3, 0x28}, false},                   // bad continuation
    };
    for (const auto& c : cases)
        EXPECT_EQ(e131::is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(SacnE131Packet, MulticastGroupOfAUniverse)
{
    EXPECT_EQ(e131::multicast_group(1), 0xefff0001u);
    EXPECT_EQ(e131::multicast_group(256), 0xefff0100u);
    EXPECT_EQ(e131::multicast_group(63999), 0xeffff9ffu);
}

TEST(SacnE131Packet, CidsAreRandomVersion4Uuids)
{
    std::set<e131::Cid> seen;
    for (int i = 0; i < 64; ++i) {
        const auto cid = e131::random_cid();
        EXPECT_EQ(cid[6] >> 4, 4) << "version";
        // The top two bits must be binary 10, so this octet lies between 0x80 and 0xbf.
        EXPECT_EQ(cid[8] >> 6, 2) << "variant";
        seen.insert(cid);
    }
    // The set drops duplicates, so a repeated CID would make it smaller than 64. With 122 random
    // bits in a version 4 UUID, a chance repeat is out of the question in practice.
    EXPECT_EQ(seen.size(), 64u);
    const e131::Cid fixed = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef, 0x81, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    EXPECT_EQ(e131::cid_text(fixed), "12345678-9abc-4def-8123-456789abcdef");
}
