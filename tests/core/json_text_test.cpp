/*
 * Checks the JSON reader, writer, float formatter and comparison of bl::json, partly against a
 * live Python interpreter and partly against fixed tables. Inputs for Python go through
 * python_lines, which hex-encodes them, runs one script over the whole batch and returns a row of
 * decoded results per input, so rows and inputs are matched by index alone. The tables cover what
 * such a comparison can't: the kind a number is read as, repeated keys, error texts and their
 * places, the depth limit and values the writer refuses. error_of turns a thrown DataError into a
 * string, so that messages can be compared like plain values.
 */
#include "core/json_text.h"

#include "core/errors.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace json = bl::json;
using json::Value;

namespace {

// Two lowercase digits per byte, high half first, so "{" becomes "7b". The output holds neither a
// space nor a newline, which lets python_lines use both as separators whatever the input contains.
std::string to_hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters where char is signed: byte 0xC3 would be negative there, and c >>
    // 4 would index before the start of digits.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

// Inverse of to_hex for the script's output. An empty string gives an empty string; text that
// isn't hex makes std::stoi throw, which fails the running test.
std::string from_hex(const std::string& hex)
{
    std::string out;
    // Testing i + 1 rather than size() - 1 keeps the unsigned arithmetic from wrapping on an empty
    // string. It also means that a single digit left over at the end is not decoded.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Runs a python3 script that reads one hex-encoded input per line from stdin and prints one line
// of space-separated hex-encoded results per input. Hex keeps every byte intact both ways.
std::vector<std::vector<std::string>> python_lines(const char* script, const std::vector<std::string>& inputs)
{
    // The newline after each input makes an empty string a line of its own, so the script still
    // answers it and the rows stay aligned with the inputs.
    std::string in;
    for (const auto& s : inputs)
        in += to_hex(s) + "\n";
    // One process serves the whole batch, so the cost of starting the interpreter is paid once per
    // call and not once per input.
    QProcess p;
    p.start(QStringLiteral(BL_PYTHON3), {QStringLiteral("-c"), QString::fromUtf8(script)});
    if (!p.waitForStarted(10000))
        throw std::runtime_error("python3 did not start");
    p.write(in.data(), static_cast<qint64>(in.size()));
    // The scripts loop over sys.stdin until it ends. Without closing the channel they would wait
    // for more lines, and the call below would run into its 60 second limit.
    p.closeWriteChannel();
    // One input that makes the script raise ends the whole batch with a nonzero exit code, so no
    // partial rows are returned. Python's traceback goes into the exception text, which is where
    // to look for the input at fault.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        throw std::runtime_error("python3 failed: " + p.readAllStandardError().toStdString());
    const std::string out = p.readAllStandardOutput().toStdString();
    std::vector<std::vector<std::string>> rows;
    std::size_t at = 0;
    while (at < out.size()) {
        const auto nl = out.find('\n', at);
        // Without a final newline nl is npos, and nl - at is then a huge count that substr cuts to
        // the end of the string. The next line handles the same case by moving at to the end,
        // which stops the loop.
        const std::string line = out.substr(at, nl - at);
        at = nl == std::string::npos ? out.size() : nl + 1;
        std::vector<std::string> row;
        std::size_t k = 0;
        // The <= lets an empty line give one empty field instead of an empty row. For "61 62" the
        // first pass takes "61" and sets k to 3; the second finds no space, takes "62" and leaves
        // the loop.
        while (k <= line.size()) {
            const auto sp = line.find(' ', k);
            row.push_back(from_hex(line.substr(k, sp - k)));
            if (sp == std::string::npos)
                break;
            k = sp + 1;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Catches DataError and nothing else, so any other exception type fails the calling test. When
// parsing succeeds the fixed string comes back, which differs from each expected message and so
// shows up as a mismatch.
std::string error_of(std::string_view text)
{
    try {
        json::parse(text);
    } catch (const bl::DataError& e) {
        return e.what();
    }
    return "(no error)";
}

// Wraps inner in depth containers of one kind: nested(2, '{', '}', "1") gives {"k":{"k":1}}.
// Objects need a member name at each level, so '{' brings its key along, while '[' stands alone. A
// depth of 0 returns inner unchanged.
std::string nested(int depth, char open, char close, const std::string& inner)
{
    std::string s;
    for (int k = 0; k < depth; ++k)
        s += open == '{' ? std::string("{\"k\":") : std::string(1, open);
    s += inner;
    s.append(static_cast<std::size_t>(depth), close);
    return s;
}

}  // namespace

// Every writer form against Python's json module, byte for byte, over texts that both sides read.
// Python's output must also read back and re-write to the same bytes, which proves that the reader
// keeps integers and floats apart and keeps member order.
TEST(JsonText, WritesWhatPythonWrites)
{
    // Each text must be one that json.loads accepts and whose result encodes as UTF-8, since a
    // single failure stops the script for all of them. Integers stay within 64 bits: Python would
    // keep a longer one exact, while the reader here turns it into a double, and the outputs would
    // differ.
    const std::vector<std::string> texts = {
        // scalars
        "null", "true", "false", "0", "-0", "7", "-12", "9223372036854775807", "-9223372036854775808",
        "18446744073709551615",
        // floats: shortest round trip, always a fraction or exponent, switch to exponent at 1e16 and 1e-5
        "0.0", "-0.0", "1.0", "100.0", "0.1", "0.3333333333333333", "2.5e-5", "0.0001", "1e-05", "1e-07",
        "1000000000000000.0", "9999999999999998.0", "1e16", "1E16", "1e22", "123456789.125", "1.5e300",
        "5e-324", "2.2250738585072014e-308", "1.7976931348623157e308", "-1.25e-10", "1e400", "-1e400",
        "1e-400", "NaN", "Infinity", "-Infinity",
        // strings: JSON escapes, other controls as \u00XX, DEL raw or escaped, non-ASCII, astral
        R"("")", R"("plain")", R"("q\" b\\ s\/ \b\f\n\r\t")", R"("\u0000\u0001\u001f \u007f")",
        "\"caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87\"", R"("\ud83d\ude00 \u2028 \ufeff \uffff")",
        "\"\xF0\x9F\x98\x80\xC2\x80\"",
        // containers: empties inside indentation, nesting, mixed types
        "[]", "{}", "[[]]", "[{}]", R"({"a": [], "b": {}})", "[1, [2, [3, [4]]], {\"x\": null}]",
        R"({"list": [1, 2.0, "three", true, null], "obj": {"inner": {"deep": [[], {}]}}})",
        // sort order is by code point: upper before lower, astral after U+FFFF
        "{\"b\": 1, \"a\": 2, \"\xC3\xA9\": 3, \"Z\": 4, \"\xF0\x9F\x98\x80\": 5, \"\\uffff\": 6, \"\": 7}",
        // a repeated key keeps its first place and its last value
        R"({"a": 1, "b": 2, "a": 3})",
        R"({"k\u00e9y\n": "v\u00e9", "n": [NaN, Infinity, -0.0]})",
    };
    // The order of outs is the order of forms and names below; a form added or moved here must be
    // added or moved there too. The sorted form leaves ensure_ascii at its default, so non-ASCII
    // characters come out as escapes in it.
    const char* script = R"(
import sys, json
for line in sys.stdin:
    v = json.loads(bytes.fromhex(line.strip()).decode('utf-8'))
    outs = [json.dumps(v, indent=2, ensure_ascii=False),
            json.dumps(v, indent=2, ensure_ascii=True),
            json.dumps(v, sort_keys=True),
            json.dumps(v, separators=(',', ':'), ensure_ascii=False)]
    print(' '.join(o.encode('utf-8').hex() for o in outs))
)";
    const auto rows = python_lines(script, texts);
    ASSERT_EQ(rows.size(), texts.size());
    const json::WriteOptions forms[] = {json::file_form(), json::ascii_file_form(), json::signature_form(),
                                        json::compact_form()};
    const char* names[] = {"file_form", "ascii_file_form", "signature_form", "compact_form"};
    for (std::size_t t = 0; t < texts.size(); ++t) {
        SCOPED_TRACE("input " + texts[t]);
        // Stops the test before rows[t][f] could be read past the end, should the script print
        // fewer results than there are forms.
        ASSERT_EQ(rows[t].size(), 4u);
        const Value ours = json::parse(texts[t]);
        for (int f = 0; f < 4; ++f) {
            SCOPED_TRACE(names[f]);
            const std::string& expected = rows[t][static_cast<std::size_t>(f)];
            EXPECT_EQ(json::dump(ours, forms[f]), expected);
            // Two checks are needed because equal treats 1 and 1.0 as the same number. If the
            // reader took "1.0" for an integer, the comparison would still pass, but writing it
            // again would give "1" and miss the expected bytes. For the sorted form the members
            // come back in another order, which equal ignores.
            const Value back = json::parse(expected);
            EXPECT_TRUE(json::equal(back, ours));
            EXPECT_EQ(json::dump(back, forms[f]), expected);
        }
    }
}

// The float formatter against repr() over random bit patterns: every exponent range, subnormals,
// and digit counts from 1 to 17.
TEST(JsonText, FormatFloatMatchesPythonRepr)
{
    // The fixed seed gives the same values on each run, so a reported mismatch can be reproduced.
    std::mt19937_64 rng(20240611);
    std::vector<double> values = {0.0, -0.0, 1.0, 0.5, 1e15, 1e16, 1e-4, 1e-5, 123e-7, 4.35, 9007199254740993.0,
                                  std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::max(), std::numeric_limits<double>::epsilon()};
    for (int k = 0; k < 3000; ++k) {
        // Random bits instead of a random range spread the values over all exponents, tiny and
        // huge alike. Patterns with all exponent bits set are infinities or NaN and are left out,
        // because repr() spells those "inf" and "nan", unlike the JSON forms tested at the end.
        const double d = std::bit_cast<double>(rng());
        if (std::isfinite(d))
            values.push_back(d);
    }
    // Numbers people type: few digits, across the fixed/exponent boundaries.
    for (int e = -8; e <= 18; ++e)
        for (int m : {1, 3, 25, 999, 12345})
            values.push_back(m * std::pow(10.0, e));

    // The bits travel as a decimal integer, so both sides format exactly the same double and no
    // text-to-float conversion can hide or cause a difference. For 1.0 the input is
    // "4607182418800017408".
    std::vector<std::string> inputs;
    for (double d : values)
        inputs.push_back(std::to_string(std::bit_cast<std::uint64_t>(d)));
    // Packing and unpacking both name little-endian order, so the bits turn back into the double
    // in the same way on any host.
    const char* script = R"(
import sys, struct
for line in sys.stdin:
    bits = int(bytes.fromhex(line.strip()).decode())
    print(repr(struct.unpack('<d', struct.pack('<Q', bits))[0]).encode().hex())
)";
    const auto rows = python_lines(script, inputs);
    ASSERT_EQ(rows.size(), values.size());
    // Ten failures are enough to show a pattern; without the cap, a broken formatter would print
    // thousands of them.
    int mismatches = 0;
    for (std::size_t k = 0; k < values.size() && mismatches < 10; ++k) {
        const std::string ours = json::format_float(values[k]);
        if (ours != rows[k][0]) {
            ++mismatches;
            ADD_FAILURE() << "bits " << inputs[k] << ": ours " << ours << ", python " << rows[k][0];
        }
    }
    EXPECT_EQ(json::format_float(std::nan("")), "NaN");
    EXPECT_EQ(json::format_float(-std::numeric_limits<double>::infinity()), "-Infinity");
}

TEST(JsonText, ReadsNumbersWithTheirKind)
{
    // The kind has its own column because get<double>() converts integers as well: "100" and "1e2"
    // would both give 100.0, and the value alone could not tell them apart.
    struct Case {
        const char* text;
        Value::value_t type;
        double value;
    };
    // The integer rows sit on the edges: 9223372036854775808 is one past the signed maximum and
    // turns unsigned, and 18446744073709551616 is one past the unsigned maximum and turns into a
    // double. "3e-324" rounds up to the smallest subnormal instead of to zero. In the long rows
    // the digits alone decide: "e+5" can't lift so small a number back into range, and the last
    // one overflows with no exponent at all.
    const Case cases[] = {
        {"0", Value::value_t::number_integer, 0},
        {"-0", Value::value_t::number_integer, 0},
        {"-9223372036854775808", Value::value_t::number_integer, -9223372036854775808.0},
        {"9223372036854775808", Value::value_t::number_unsigned, 9223372036854775808.0},
        {"18446744073709551615", Value::value_t::number_unsigned, 18446744073709551615.0},
        // beyond 64 bits an integer can only be a double
        {"18446744073709551616", Value::value_t::number_float, 18446744073709551616.0},
        {"1.0", Value::value_t::number_float, 1.0},
        {"1e2", Value::value_t::number_float, 100.0},
        {"1E+2", Value::value_t::number_float, 100.0},
        {"-2.5E-3", Value::value_t::number_float, -0.0025},
        {"1e400", Value::value_t::number_float, std::numeric_limits<double>::infinity()},
        {"-1e400", Value::value_t::number_float, -std::numeric_limits<double>::infinity()},
        {"3e-324", Value::value_t::number_float, 5e-324},
        // out of range below: zero, whatever the exponent's sign says
        {"1e-400", Value::value_t::number_float, 0.0},
        {"0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000001",
         Value::value_t::number_float, 0.0},
        {"0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000001e+5",
         Value::value_t::number_float, 0.0},
        {"1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000.0",
         Value::value_t::number_float, std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Value v = json::parse(c.text);
        EXPECT_EQ(v.type(), c.type);
        EXPECT_EQ(v.get<double>(), c.value);
    }
    // The table can't express these: -0.0 == 0.0 holds, so a lost sign would go unnoticed there,
    // and NaN is unequal even to itself.
    EXPECT_TRUE(std::signbit(json::parse("-0.0").get<double>()));
    EXPECT_TRUE(std::signbit(json::parse("-1e-400").get<double>()));
    EXPECT_TRUE(std::isnan(json::parse("NaN").get<double>()));
    EXPECT_EQ(json::parse(" \t\r\n[ 1 , 2 ]\n ").size(), 2u);
}

// Below 16 members a repeated key is found by a scan, from 16 on through an index: both paths, at
// the top and nested in the containers of a larger object that has repeats of its own, so that
// every level keeps its own members.
TEST(JsonText, RepeatedKeyKeepsFirstPlaceAndLastValue)
{
    // Expects n + 1 members: k0 to k(n-1), then "new". For n = 3 that is k0 "first", k1 1, k2
    // "last" and new 2. A failing ASSERT in here leaves only the lambda, so the caller goes on
    // with its next check.
    const auto check = [](const Value& v, int n) {
        ASSERT_EQ(v.size(), static_cast<std::size_t>(n + 1));
        EXPECT_EQ(v.begin().key(), "k0");
        EXPECT_EQ(v["k0"], "first");
        EXPECT_EQ(v["k" + std::to_string(n - 1)], "last");
        EXPECT_EQ(std::prev(v.end()).key(), "new");
        EXPECT_EQ(v["new"], 2);
        // With n of 2 or less, k1 would be the last key and hold "last", or not exist.
        if (n > 2) {
            EXPECT_EQ(v["k1"], 1);
        }
    };
    // The sizes straddle the switch. With 15, k0 and k14 repeat while the object has 15 members,
    // but "new" is the sixteenth, so its repeat already falls on the other side; with 16, the
    // first repeat does.
    for (int n : {3, 15, 16, 17, 40}) {
        SCOPED_TRACE(n);
        std::string text = "{";
        for (int k = 0; k < n; ++k)
            text += "\"k" + std::to_string(k) + "\": " + std::to_string(k) + ", ";
        text += "\"k0\": \"first\", \"k" + std::to_string(n - 1) + "\": \"last\", \"new\": 1, \"new\": 2}";
        check(json::parse(text), n);

        // The outer object has 20 members before the nested ones start, so it is past the
        // threshold itself while inner objects of either size are being read.
        std::string outer = "{";
        for (int k = 0; k < 20; ++k)
            outer += "\"o" + std::to_string(k) + "\": [" + std::to_string(k) + "], ";
        // The same object appears four times: as a member, in an array, in an array within that
        // array, and as the new value of the repeated "o3". The last replaces [3], so an object
        // has to take the place of an array.
        outer += "\"inner\": " + text + ", \"list\": [" + text + ", [" + text + ", 7]], \"o3\": " + text + "}";
        const Value v = json::parse(outer);
        // The 20 "o" keys plus "inner" and "list"; the second "o3" adds none.
        ASSERT_EQ(v.size(), 22u);
        EXPECT_EQ(v["o0"], Value::array({0}));
        EXPECT_EQ(v["o19"], Value::array({19}));
        // The value was read last of all, yet the key stays fourth, where it first appeared.
        EXPECT_EQ(std::next(v.begin(), 3).key(), "o3");
        check(v["o3"], n);
        check(v["inner"], n);
        ASSERT_EQ(v["list"].size(), 2u);
        check(v["list"][0], n);
        ASSERT_EQ(v["list"][1].size(), 2u);
        check(v["list"][1][0], n);
        EXPECT_EQ(v["list"][1][1], 7);
    }
}

TEST(JsonText, RejectsBadTextWithItsPlace)
{
    struct Case {
        std::string text;
        // The line and column in a message count from 1, char from 0. In the text with "b" on its
        // third line, that line starts at char 12 and the 2 stands at char 18, so the column is 18
        // - 12 + 1 = 7. In the row with two non-ASCII characters the x is byte 10 but char 7.
        std::string message;
    };
    // The messages are Python's, so both tools point at the same place.
    const std::vector<Case> cases = {
        {"", "Expecting value: line 1 column 1 (char 0)"},
        {"   ", "Expecting value: line 1 column 4 (char 3)"},
        {"[1,]", "Expecting value: line 1 column 4 (char 3)"},
        {R"({"a":1,})", "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
        {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
        {"{'a':1}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
        {"{1:2}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
        {R"({"a" 1})", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
        {"01", "Extra data: line 1 column 2 (char 1)"},
        {"1.", "Extra data: line 1 column 2 (char 1)"},
        {"[1] x", "Extra data: line 1 column 5 (char 4)"},
        {".5", "Expecting value: line 1 column 1 (char 0)"},
        {"-", "Expecting value: line 1 column 1 (char 0)"},
        {"+1", "Expecting value: line 1 column 1 (char 0)"},
        {"nan", "Expecting value: line 1 column 1 (char 0)"},
        {"-NaN", "Expecting value: line 1 column 1 (char 0)"},
        {"tru", "Expecting value: line 1 column 1 (char 0)"},
        {"[", "Expecting value: line 1 column 2 (char 1)"},
        {"{", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
        {R"({"a":)", "Expecting value: line 1 column 6 (char 5)"},
        {R"("abc)", "Unterminated string starting at: line 1 column 1 (char 0)"},
        {"\"\\", "Unterminated string starting at: line 1 column 1 (char 0)"},
        {"\"a\x01\"", "Invalid control character at: line 1 column 3 (char 2)"},
        {R"("\x")", "Invalid \\escape: line 1 column 2 (char 1)"},
        {R"("\u12")", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
        {R"("\u12G4")", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
        // places count characters, not bytes, and lines
        {"[\"\xC3\xA9\xE4\xB8\xAD\", x]", "Expecting value: line 1 column 8 (char 7)"},
        {"{\n  \"a\": 1,\n  \"b\" 2\n}", "Expecting ':' delimiter: line 3 column 7 (char 18)"},
        {"[\n\t\"x\",\n\t]", "Expecting value: line 3 column 2 (char 9)"},
        {"[1,\n2,\n3}", "Expecting ',' delimiter: line 3 column 2 (char 8)"},
        {"\xEF\xBB\xBF{}", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of(c.text), c.message);
    }

    // Python lets these through; UTF-8 text cannot hold them.
    const std::vector<std::string> bad_text = {
        R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", R"("\ude00\ud83d")", R"("\ud800\u12")",
        "\"\xFF\"", "\"\xC0\xAF\"", "\"\xE0\x80\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xC3\"",
        "[1]\x80", "\"\xE4\xB8\"",
    };
    // Only the exception type is checked here. The escapes are surrogates without a proper
    // partner; the raw bytes are a stray byte, overlong forms, an encoded surrogate, a code point
    // above U+10FFFF and sequences cut short. "[1]\x80" shows that bytes after a complete value
    // are checked as well.
    for (const auto& t : bad_text) {
        SCOPED_TRACE(t);
        EXPECT_THROW(json::parse(t), bl::DataError);
    }
    // The position of a bad byte counts from 0: the bracket, 1, comma, space and quote take 0 to
    // 4. This message has no line or column, unlike the syntax errors above.
    EXPECT_EQ(error_of("[1, \"\xFF\"]"), "'utf-8' codec can't decode byte 0xff in position 5: invalid UTF-8");
}

TEST(JsonText, NestingIsBounded)
{
    for (char open : {'[', '{'}) {
        const char close = open == '[' ? ']' : '}';
        SCOPED_TRACE(open);
        // Exactly MAX_DEPTH levels must still be read, and the writer must manage the same depth,
        // so whatever the reader accepts at the limit can be written and read again.
        const Value ok = json::parse(nested(json::MAX_DEPTH, open, close, "1"));
        EXPECT_EQ(json::dump(json::parse(json::dump(ok, json::compact_form())), json::compact_form()),
                  json::dump(ok, json::compact_form()));
        // The message is searched, not just the throw, so that another error can't pass for the
        // depth limit. If parsing succeeded, "(no error)" would lack the phrase and fail here too.
        EXPECT_NE(error_of(nested(json::MAX_DEPTH + 1, open, close, "1")).find("Nesting too deep"),
                  std::string::npos);
        // far deeper than any stack would hold if each level recursed unchecked
        EXPECT_THROW(json::parse(std::string(1'000'000, open)), bl::DataError);
    }
    // Arrays and objects must draw on one shared count: each half alone is well below the limit,
    // and only their sum reaches it. The pair of checks relies on MAX_DEPTH being even; for an odd
    // value the halves round down, and the extra level below would land on the limit instead of
    // past it.
    EXPECT_NO_THROW(json::parse(nested(json::MAX_DEPTH / 2, '[', ']', nested(json::MAX_DEPTH / 2, '{', '}', "1"))));
    EXPECT_THROW(json::parse(nested(json::MAX_DEPTH / 2, '[', ']', nested(json::MAX_DEPTH / 2 + 1, '{', '}', "1"))),
                 bl::DataError);
}

TEST(JsonText, WriterRefusesValuesWithoutJsonForm)
{
    // The compact form allows NaN and the infinities by default, as the second check in the loop
    // shows, so strict changes that single option and the two differ in nothing else.
    json::WriteOptions strict = json::compact_form();
    strict.allow_nan = false;
    for (double d : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(json::dump(Value::array({1, d}), strict), bl::DataError);
        EXPECT_NO_THROW(json::dump(Value(d), json::compact_form()));
    }
    // Finite numbers are still written in strict mode, so the refusals above come from the values
    // and not from the option.
    EXPECT_EQ(json::dump(Value::array({1.5, 2}), strict), "[1.5,2]");

    // Strings must be UTF-8 for every form, keys as well as values.
    for (const std::string bad : {"\xFF", "a\xC3", "\xED\xA0\x80", "\xC0\x80"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(json::dump(Value(bad), json::file_form()), bl::DataError);
        EXPECT_THROW(json::dump(Value(bad), json::ascii_file_form()), bl::DataError);
        // Puts the bad text in the key, with a harmless value, so the throw can only come from
        // checking the key.
        EXPECT_THROW(json::dump(Value::object({{bad, 1}}), json::signature_form()), bl::DataError);
    }
    // A Value can hold raw bytes, but JSON has no notation for them, so the writer throws instead
    // of choosing one.
    EXPECT_THROW(json::dump(Value::binary({1, 2})), bl::DataError);

    // An embedded NUL is a character like any other.
    EXPECT_EQ(json::dump(Value(std::string("a\0b", 3)), json::compact_form()), R"("a\u0000b")");
}

TEST(JsonText, EqualCompares)
{
    // Unlike the == of doubles, equal takes NaN as equal to NaN. The round-trip checks in
    // WritesWhatPythonWrites depend on this, since some of their texts contain NaN.
    const double nan = std::nan("");
    struct Case {
        Value a, b;
        bool equal;
    };
    // The mixed integer rows share bit patterns: the unsigned maximum and -1 are both all ones, so
    // a plain cast would match them. The float rows sit where doubles run out of digits:
    // 9007199254740993 is 2^53 + 1 and would round to 9007199254740992.0, and the signed maximum
    // would round up to 2^63. Comparing after a conversion to double would therefore give true
    // where false is expected.
    const std::vector<Case> cases = {
        {1, 1.0, true},
        {-0.0, 0, true},
        {1, 1.5, false},
        {nan, nan, true},
        {nan, 0, false},
        {Value::array({nan}), Value::array({nan}), true},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), true},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max(), false},
        // exact across kinds: a double conversion would call these equal
        {std::numeric_limits<std::uint64_t>::max(), -1, false},
        {std::uint64_t{9223372036854775808u}, std::numeric_limits<std::int64_t>::min(), false},
        {std::uint64_t{5}, 5, true},
        {9007199254740993, 9007199254740992.0, false},
        {9007199254740992, 9007199254740992.0, true},
        {std::numeric_limits<std::int64_t>::max(), 9223372036854775808.0, false},
        {std::numeric_limits<std::int64_t>::min(), -9223372036854775808.0, true},
        {std::numeric_limits<std::uint64_t>::max(), 18446744073709551616.0, false},
        {std::uint64_t{9223372036854775808u}, 9223372036854775808.0, true},
        // no number equals a non-number
        {1, true, false},
        {0, nullptr, false},
        {"1", 1, false},
        {nullptr, nullptr, true},
        {"a", "a", true},
        // objects by content, arrays by order
        {json::parse(R"({"a": 1, "b": [1, 2.0]})"), json::parse(R"({"b": [1.0, 2], "a": 1.0})"), true},
        {json::parse(R"({"a": 1, "b": 2, "c": 3})"), json::parse(R"({"a": 1, "c": 3, "b": 2})"), true},
        {json::parse(R"({"a": 1, "b": 2})"), json::parse(R"({"a": 1, "c": 2})"), false},
        {json::parse(R"({"a": 1, "b": 2})"), json::parse(R"({"a": 1})"), false},
        {json::parse(R"({"a": {"x": 1}})"), json::parse(R"({"a": {"x": 2}})"), false},
        {json::parse("[1, 2]"), json::parse("[2, 1]"), false},
        {json::parse("[1, 2]"), json::parse("[1, 2, 3]"), false},
        {Value::array(), Value::object(), false},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        // Uses Value's own dump instead of json::dump, so the label of a failing case doesn't
        // depend on the writer tested above.
        SCOPED_TRACE("case " + std::to_string(k) + ": " + cases[k].a.dump() + " vs " + cases[k].b.dump());
        EXPECT_EQ(json::equal(cases[k].a, cases[k].b), cases[k].equal);
        // Each pair is tried both ways round, because the kinds of the two sides differ in many
        // rows and a branch for one order says nothing about the other.
        EXPECT_EQ(json::equal(cases[k].b, cases[k].a), cases[k].equal);
    }
}
