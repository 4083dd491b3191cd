/*
 * Checks lenient value conversion and printf-style formatting against the results Python gives for
 * the same input. The larger tests put input and expected result side by side in a table and run
 * one loop over it, with a trace naming the failing row. The conversion tests feed the same text
 * both as a JSON value and as a plain string, so the two ways in must agree. The member readers
 * build on those conversions, and their tests pin when a fallback is returned and when an error is
 * thrown. The formatting tests compare finished strings, so sign, padding and rounding are fixed
 * to the character.
 */
#include "core/loose.h"
#include "core/errors.h"
#include "core/pformat.h"

#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace json = bl::json;
namespace loose = bl::loose;
using json::Value;

namespace {

// NaN compares unequal even to itself, so rows that expect it are checked through printed text or
// std::isnan and not by comparing doubles.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Gives the JSON text of a table value as a label for trace messages. An exception from the dump
// is turned into a fixed label, because the label is built before the check it belongs to and a
// throw would end the test early.
std::string describe(const Value& v)
{
    try {
        return json::dump(v, json::signature_form());
    } catch (const std::exception&) {
        return "(not UTF-8)";
    }
}

}  // namespace

// The expected texts are what Python's str() prints for the same value.
TEST(Loose, TextFormIsPythonStr)
{
    // Numbers keep their kind in the text: the integer 0 gives "0" while the double 1.0 gives
    // "1.0", and -0.0 keeps its sign. The unsigned maximum guards against a detour through a
    // signed or floating type, which would change its digits.
    const std::vector<std::pair<Value, std::string>> cases = {
        {nullptr, "None"},
        {true, "True"},
        {false, "False"},
        {0, "0"},
        {-7, "-7"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {1.0, "1.0"},
        {-0.0, "-0.0"},
        {1e16, "1e+16"},
        {1e-07, "1e-07"},
        {0.1, "0.1"},
        {NaN, "nan"},
        {Inf, "inf"},
        {-Inf, "-inf"},
        // a string is itself, quotes and controls untouched
        {"", ""},
        {"it's \"x\"\n\x01", "it's \"x\"\n\x01"},
        // containers show their members in repr form
        {json::parse(R"([1, "a", null, true, 2.5, [], {}])"), "[1, 'a', None, True, 2.5, [], {}]"},
        {json::parse(R"({"k": 2, "it's": ["x"], "n": {"m": null}})"), "{'k': 2, \"it's\": ['x'], 'n': {'m': None}}"},
        {Value::array({NaN, Inf, -0.0}), "[nan, inf, -0.0]"},
        {json::parse(R"(["tab\t", "\u00e9\u200b"])"), "['tab\\t', '\xC3\xA9\\u200b']"},
    };
    // Only a top-level string differs between the two forms: text_form leaves it bare, whereas
    // repr adds quotes and escapes. For the other kinds of value one expected text serves both
    // functions.
    for (const auto& [v, expected] : cases) {
        SCOPED_TRACE(describe(v));
        EXPECT_EQ(loose::text_form(v), expected);
        if (!v.is_string()) {
            EXPECT_EQ(loose::repr(v), expected);
        }
    }
}

// The expected texts are what Python's repr() prints for the same string.
TEST(Loose, ReprQuotesLikePython)
{
    // Single quotes are the default, and double quotes are used only when the text holds a single
    // quote and no double one. With both present, single quotes return and the inner single quote
    // is escaped. The control character row passes its length, 5, because the first byte is NUL
    // and would otherwise end the string at once. Literals such as "a\xFF" "b" are split because a
    // hex escape would swallow the following b as another digit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "''"},
        {"a", "'a'"},
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"both ' and \"", "'both \\' and \"'"},
        {"tab\tnl\ncr\r", "'tab\\tnl\\ncr\\r'"},
        {"back\\slash", "'back\\\\slash'"},
        {std::string("\x00\x1f\x7f\x08\x0c", 5), "'\\x00\\x1f\\x7f\\x08\\x0c'"},
        // printable non-ASCII stays as it is
        {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80 \xE2\x82\xAC", "'\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80 \xE2\x82\xAC'"},
        // non-printable non-ASCII is escaped by size: C1 control, no-break space, soft hyphen, zero-width
        // space, line separator, ideographic space, private use, unassigned, astral format character
        {"\xC2\x80\xC2\xA0\xC2\xAD\xE2\x80\x8B\xE2\x80\xA8\xE3\x80\x80\xEE\x80\x80\xCD\xB8\xF3\xA0\x80\x81",
         "'\\x80\\xa0\\xad\\u200b\\u2028\\u3000\\ue000\\u0378\\U000e0001'"},
        // bytes that are not UTF-8 pass through rather than vanish
        {"a\xFF" "b", "'a\xFF" "b'"},
    };
    // The string view and the JSON value must take the same quoting path, while text_form must
    // hand back the bytes unchanged, including those that are not UTF-8.
    for (const auto& [s, expected] : cases) {
        SCOPED_TRACE(s);
        EXPECT_EQ(loose::repr(std::string_view(s)), expected);
        EXPECT_EQ(loose::repr(Value(s)), expected);
        EXPECT_EQ(loose::text_form(Value(s)), s);
    }
}

// Python's int(): integers, truncated floats, bools, and decimal text only.
TEST(Loose, ToIntIsPythonInt)
{
    using R = std::optional<std::int64_t>;
    // The range edges are tested from both sides. Unsigned 9223372036854775807 still fits, and one
    // more gives no result. As doubles, -2^63 is exactly the smallest result and is accepted,
    // while 2^63 is one past the largest and is refused. Fractions are cut towards zero, so -3.99
    // gives -3 and not -4. Text is stricter than a number: 3.99 converts, but "1.5" does not. An
    // underscore is accepted only between two digits.
    const std::vector<std::pair<Value, R>> cases = {
        {5, 5},
        {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()},
        {std::uint64_t{9223372036854775807u}, 9223372036854775807},
        {std::uint64_t{9223372036854775808u}, std::nullopt},
        {3.99, 3},
        {-3.99, -3},
        {-0.5, 0},
        {1e18, 1000000000000000000},
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {9223372036854775808.0, std::nullopt},
        {1e300, std::nullopt},
        {NaN, std::nullopt},
        {Inf, std::nullopt},
        {-Inf, std::nullopt},
        {true, 1},
        {false, 0},
        {nullptr, std::nullopt},
        {Value::array({1}), std::nullopt},
        {Value::object(), std::nullopt},
        // text
        {"5", 5},
        {"  -12 ", -12},
        {"+7", 7},
        {"\t42\n\v\f\r", 42},
        {"007", 7},
        {"-0", 0},
        {"1_000", 1000},
        {"-1_0", -10},
        {"9223372036854775807", 9223372036854775807},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"+-5", std::nullopt},
        {"-+5", std::nullopt},
        {"--5", std::nullopt},
        {"- 5", std::nullopt},
        {"1 2", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"1__0", std::nullopt},
        {"0x10", std::nullopt},
        {"abc", std::nullopt},
        {"nan", std::nullopt},
    };
    for (const auto& [v, expected] : cases) {
        SCOPED_TRACE(describe(v));
        EXPECT_EQ(loose::to_int(v), expected);
        // Text rows run a second time through the string view overload, which must accept and
        // refuse exactly the same spellings as the JSON value overload.
        if (v.is_string()) {
            EXPECT_EQ(loose::to_int(std::string_view(v.get_ref<const std::string&>())), expected);
        }
    }
    // The fallback stands in only for a failed conversion; text that reads as a number wins over
    // it.
    EXPECT_EQ(loose::to_int_or(Value("x"), -1), -1);
    EXPECT_EQ(loose::to_int_or(Value("8"), -1), 8);
}

// Python's float(): numbers, bools, decimal text, and nan/inf/infinity in any case.
TEST(Loose, ToFloatIsPythonFloat)
{
    using R = std::optional<double>;
    // Text out of range is a result and not a failure. The row with 400 zeros, a 1 and "e+5"
    // stands for 1e-401 times 1e5, or 1e-396, which is still below the smallest double and reads
    // as 0.0 although its exponent is positive. Underscores follow the rule of the integer reader
    // within each run of digits, so "1_0e1_0" is 10e10, or 1e11, while "1_.5" is refused.
    const std::vector<std::pair<Value, R>> cases = {
        {5, 5.0},
        {std::numeric_limits<std::uint64_t>::max(), 18446744073709551615.0},
        {2.5, 2.5},
        {NaN, NaN},
        {-Inf, -Inf},
        {true, 1.0},
        {false, 0.0},
        {nullptr, std::nullopt},
        {Value::array(), std::nullopt},
        // text
        {"1.5", 1.5},
        {" -2.5e3 ", -2500.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"+.5e-3", 0.0005},
        {"7", 7.0},
        {"1_000.5", 1000.5},
        {"1_0e1_0", 1e11},
        {"nan", NaN},
        {" NaN\n", NaN},
        {"-nan", NaN},
        {"inf", Inf},
        {"+inf", Inf},
        {"-Infinity", -Inf},
        {"iNfInItY", Inf},
        // out of range: infinity above, zero below, however the text says it
        {"1e400", Inf},
        {"-1e400", -Inf},
        {"1e-400", 0.0},
        {"0." + std::string(400, '0') + "1", 0.0},
        {"0." + std::string(400, '0') + "1e+5", 0.0},
        {"1" + std::string(400, '0'), Inf},
        {"infinit", std::nullopt},
        {"in f", std::nullopt},
        {"1_.5", std::nullopt},
        {"1._5", std::nullopt},
        {"_1", std::nullopt},
        {"1e_5", std::nullopt},
        {"1e", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"0x1p3", std::nullopt},
        {"1,5", std::nullopt},
        {"1.5.2", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"nan(1)", std::nullopt},
        {"1.5f", std::nullopt},
    };
    for (const auto& [v, expected] : cases) {
        SCOPED_TRACE(describe(v));
        const R got = loose::to_float(v);
        // This has to be an ASSERT: with a plain EXPECT the loop would go on and read an empty
        // optional below.
        ASSERT_EQ(got.has_value(), expected.has_value());
        if (!expected)
            continue;
        // A NaN result has to be recognised by std::isnan, since comparing it with the expected
        // NaN would fail even when the reader is right.
        if (std::isnan(*expected))
            EXPECT_TRUE(std::isnan(*got)) << *got;
        else
            EXPECT_EQ(*got, *expected);
    }
    // Comparing with 0.0 cannot tell the two zeros apart, so the sign bit is read directly. A
    // negative number that underflows must still come out as -0.0.
    EXPECT_TRUE(std::signbit(*loose::to_float(std::string_view("-1e-400"))));
    EXPECT_TRUE(std::signbit(*loose::to_float(std::string_view(" -0.0"))));
    EXPECT_EQ(loose::to_float_or(Value("x"), 0.25), 0.25);
}

// Python's bool().
TEST(Loose, TruthyIsPythonBool)
{
    // Truth depends on the kind of value and not on what its text says: "0" and "False" are
    // non-empty strings and so true, as is a single space. An array holding only null is true
    // because it has a member. NaN is true because it is not equal to zero, and 5e-324, the
    // smallest positive double, must not be rounded down to false.
    const std::vector<std::pair<Value, bool>> cases = {
        {nullptr, false},
        {false, false},
        {true, true},
        {0, false},
        {std::uint64_t{0}, false},
        {-1, true},
        {std::numeric_limits<std::uint64_t>::max(), true},
        {0.0, false},
        {-0.0, false},
        {5e-324, true},
        {NaN, true},
        {-Inf, true},
        {"", false},
        {" ", true},
        {"0", true},
        {"False", true},
        {Value::array(), false},
        {Value::array({nullptr}), true},
        {Value::object(), false},
        {json::parse(R"({"": null})"), true},
    };
    for (const auto& [v, expected] : cases) {
        SCOPED_TRACE(describe(v));
        EXPECT_EQ(loose::truthy(v), expected);
    }
}

// Covers trimming and lower-casing together, as both walk UTF-8 text and must carry malformed
// bytes through unchanged.
TEST(Loose, StripAndLower)
{
    // Stripping works on whole characters and not on bytes. A lone \xA0 is kept although it is the
    // second byte of a no-break space, and the two bytes \xE3\x80 are kept because the ideographic
    // space needs a third. A stripper that compared single bytes would damage neighbouring
    // characters.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {" \t\n\r\v\f", ""},
        {" \ta b\f\v ", "a b"},
        {"x", "x"},
        // Unicode white space counts, as for Python's str.strip(): no-break space, next line,
        // the information separators, ideographic space, line separator, narrow no-break space
        {"\xC2\xA0x\xC2\xA0", "x"},
        {"\xC2\x85\x1c\x1d\x1e\x1fName\xE3\x80\x80\xE2\x80\xA8\xE2\x80\xAF", "Name"},
        {"\xE2\x80\x82" "a\xC2\xA0" "b\xE2\x80\x89", "a\xC2\xA0" "b"},  // inner white space stays
        // not white space: zero-width space, byte-order mark, other controls, letters
        {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},
        {"\x01x\x7f", "\x01x\x7f"},
        {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9"},
        // bytes that are not UTF-8 are kept and stop the stripping
        {" \xA0x\xC2 ", "\xA0x\xC2"},
        {"\xC2\xA0\xFF\xC2\xA0", "\xFF"},
        {"\xE3\x80 x", "\xE3\x80 x"},  // a cut sequence is no space
    };
    for (const auto& [in, expected] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(loose::strip(in), expected);
        // The copying form has to give the same text as the view, for callers whose argument does
        // not outlive the result.
        EXPECT_EQ(loose::strip_copy(in), expected);
        // the view lies inside the argument
        const std::string_view view = loose::strip(in);
        // An empty result is exempt, as the test makes no demand on where an empty view points. A
        // non-empty one must lie within the argument's buffer, so it is valid only as long as that
        // string is.
        if (!view.empty()) {
            EXPECT_GE(view.data(), in.data());
            EXPECT_LE(view.data() + view.size(), in.data() + in.size());
        }
    }
    // The single-character test must draw the same line as strip: the ideographic space counts and
    // the zero-width space does not.
    EXPECT_TRUE(loose::is_white_space(U'\u3000'));
    EXPECT_FALSE(loose::is_white_space(U'\u200B'));

    EXPECT_EQ(loose::lower("MiXeD 123 _-/"), "mixed 123 _-/");
    // Unicode letters lower-case too; bytes that are not UTF-8 stay as they are
    EXPECT_EQ(loose::lower("MiXeD 123 \xC3\x89T\xC3\x89"), "mixed 123 \xC3\xA9t\xC3\xA9");
    // Greek capitals map to small letters one by one; the leading sigma becomes the ordinary small
    // form, \xCF\x83.
    EXPECT_EQ(loose::lower("\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91"), "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1");
    // A malformed byte must not stop the conversion. The lone \xC3 before B stays, and B is still
    // lower-cased rather than being taken as the second half of a character.
    EXPECT_EQ(loose::lower("A\xFF\xC3\x89\xC3" "B"), "a\xFF\xC3\xA9\xC3" "b");
    EXPECT_EQ(loose::lower(""), "");
    // a byte-order mark is a character like any other, also at the start of a run
    EXPECT_EQ(loose::lower("\xEF\xBB\xBF" "A"), "\xEF\xBB\xBF" "a");
    // Here the byte-order mark sits between two stray bytes, so it begins a new run of valid text
    // in mid-string. A decoder that drops a leading mark would lose it here.
    EXPECT_EQ(loose::lower("\xB1\xEF\xBB\xBF\xBF" "A"), "\xB1\xEF\xBB\xBF\xBF" "a");
    EXPECT_EQ(loose::casefold("\xEF\xBB\xBF" "A"), "\xEF\xBB\xBF" "a");
    // characters beyond the basic plane
    EXPECT_EQ(loose::lower("\xF0\x90\x90\x80"), "\xF0\x90\x90\xA8");  // Deseret capital long I
}

// Names compare by their case-folded forms.
TEST(Loose, CasefoldComparesNamesWithoutLetterCase)
{
    EXPECT_EQ(loose::casefold("\xC3\x89t\xC3\xA9"), loose::casefold("\xC3\xA9t\xC3\xA9"));  // Ete, ete
    EXPECT_EQ(loose::casefold("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(loose::casefold("Stage LEFT"), "stage left");
    // Lower-casing alone would leave the ordinary and the final small sigma different; folding
    // brings both to one form, which is why names are compared by casefold and not by lower.
    EXPECT_EQ(loose::casefold("\xCE\xA3"), loose::casefold("\xCF\x82"));  // capital sigma, final sigma
    // Only the equality is pinned, not the text that both letters fold to.
    EXPECT_EQ(loose::casefold("\xE1\xBA\x9E"), loose::casefold("\xC3\x9F"));  // capital and small sharp s
    EXPECT_NE(loose::casefold("\xC3\xA9t\xC3\xA9"), loose::casefold("ete"));  // accents still count
    EXPECT_EQ(loose::casefold("X\xFFY"), "x\xFFy");
    // with strip(), a name padded with no-break spaces is the same name
    EXPECT_EQ(loose::casefold(loose::strip("\xC2\xA0\xC3\x89t\xC3\xA9\xC2\xA0")), loose::casefold("\xC3\xA9t\xC3\xA9"));
}

// White space that strip() removes is also what the number readers accept around a number.
TEST(Loose, NumbersMayCarryUnicodeWhiteSpace)
{
    EXPECT_EQ(loose::to_int(std::string_view("\xC2\xA0" "12\xE3\x80\x80")), 12);
    EXPECT_EQ(loose::to_float(std::string_view("\xE2\x80\x89" "2.5\xC2\xA0")), 2.5);
    // White space is tolerated around a number but not inside it, so this is a refusal and neither
    // 12 nor 1.
    EXPECT_EQ(loose::to_int(std::string_view("1\xC2\xA0" "2")), std::nullopt);
    // the words of to_float stay ASCII: the Kelvin sign is no "k", a dotted capital I no "i"
    EXPECT_EQ(loose::to_float(std::string_view("\xC4\xB0nf")), std::nullopt);
    EXPECT_TRUE(std::isinf(*loose::to_float(std::string_view("INF"))));
}

// The expected texts are what Python's % operator prints for the same template and value.
// Map members: a missing key or a non-map gives the fallback; the defaulting forms also give it for a
// value that does not convert, the throwing forms refuse such a value with their message.
TEST(Loose, MemberReaders)
{
    // The members cover the ways a value can convert: text holding a number, a fraction for the
    // integer reader, a number for the text reader, and an array and a null that have no numeric
    // reading.
    const Value m = Value::parse(R"({"f": "2.5", "i": 7.9, "t": 3, "bad": [1], "n": null})");
    EXPECT_EQ(loose::member_float(m, "f", 0.0), 2.5);
    EXPECT_EQ(loose::member_float(m, "bad", -1.0), -1.0);
    EXPECT_EQ(loose::member_float(m, "missing", 4.0), 4.0);
    EXPECT_EQ(loose::member_float(Value("not a map"), "f", 4.0), 4.0);
    // The fraction is cut as in to_int, so 7.9 gives 7. The null below it is present but does not
    // convert, and this form treats that like a missing key.
    EXPECT_EQ(loose::member_int(m, "i", 0), 7);
    EXPECT_EQ(loose::member_int(m, "n", 5), 5);
    EXPECT_EQ(loose::member_text(m, "t", "x", "'{key}' is not text: {value}"), "3");
    // The fourth argument selects the throwing form, yet a missing key still gives the fallback;
    // the message is used only for a value that is present and unreadable.
    EXPECT_EQ(loose::member_float(m, "missing", 1.5, "never"), 1.5);
    // Values become their text form, so null turns into "None" and is not dropped. Anything that
    // is not a map gives an empty map, as the array below shows.
    EXPECT_EQ(loose::text_map(Value::parse(R"({"a": 1, "b": "x", "c": null})")),
              Value::parse(R"({"a": "1", "b": "x", "c": "None"})"));
    EXPECT_EQ(loose::text_map(Value::array()), Value::object());

    // Runs a read that should throw and returns the error's message, so that the exact wording can
    // be compared. Only DataError is caught; another exception type would escape and fail the
    // test. A read that does not throw yields "no refusal", which matches none of the expected
    // messages.
    const auto refusal = [&](auto read) -> std::string {
        try {
            read();
        } catch (const bl::DataError& e) {
            return e.what();
        }
        return "no refusal";
    };
    // {key} and {value} in the message are filled in at the time of the refusal. The value appears
    // in repr form, so the text 2.5 shows up quoted in the next check, which tells the reader that
    // it was a string.
    EXPECT_EQ(refusal([&] { loose::member_float(m, "bad", 0.0, "Crop value '{key}' is not a number: {value}"); }),
              "Crop value 'bad' is not a number: [1]");
    EXPECT_EQ(refusal([&] { loose::member_int(m, "f", 0, "invalid literal for int() for '{key}': {value}"); }),
              "invalid literal for int() for 'f': '2.5'");
    // The text reader converts the number 3 but refuses null in its throwing form, unlike
    // text_map, which writes null as "None".
    EXPECT_EQ(refusal([&] { loose::member_text(m, "n", "", "{key} must be text, got {value}"); }),
              "n must be text, got None");
}

// A member's text only when it is truthy: false-ish values read as "", never as "0" or "False".
TEST(Loose, MemberTextIfTruthy)
{
    Value m = Value::parse(R"({"s": " a ", "i": 8080, "f": 0.5, "t": true, "l": [1], )"
                           R"("e": "", "z": 0, "zf": 0.0, "no": false, "n": null, "el": [], "em": {}})");
    // JSON has no literal for NaN, so this member is added after parsing. It is truthy and must
    // read as "nan".
    m["nan"] = NaN;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"s", " a "}, {"i", "8080"}, {"f", "0.5"}, {"t", "True"}, {"l", "[1]"}, {"nan", "nan"},
        {"e", ""},    {"z", ""},     {"zf", ""},   {"no", ""},    {"n", ""},   {"el", ""},   {"em", ""},
        {"missing", ""},
    };
    // The key is added to the failure message because there is no trace in this loop.
    for (const auto& [key, text] : cases)
        EXPECT_EQ(loose::member_text_if_truthy(m, key), text) << key;
    // An array that contains the text "s" has no member named "s", and a null value has no members
    // at all; both read as empty text instead of throwing.
    EXPECT_EQ(loose::member_text_if_truthy(Value::array({"s"}), "s"), "");
    EXPECT_EQ(loose::member_text_if_truthy(Value(), "s"), "");
}

// Conversions, flags, widths and argument types are checked in one table, grouped by conversion
// letter, with the handling of faulty templates at the end.
TEST(PFormat, FormatsLikePythonPercent)
{
    const Value list = json::parse(R"([1, "a"])");
    const Value text = "it's";
    const std::filesystem::path path = "/tmp/x y";
    // Both texts are stored when the table is built, so all the pformat calls run before the first
    // comparison.
    struct Case {
        std::string got;
        std::string expected;
    };
    // Several rows differ from C's printf. "%.0d" of 0 prints "0" and not nothing, "%#o" uses the
    // prefix 0o, and "%x" of -255 is "-ff" and not a two's complement pattern. Width counts sign
    // and prefix, so "%#06x" of -255 gets a single zero: "-0x0ff". Precision counts digits only,
    // so "%.3d" of -5 is "-005". Width for text counts characters: two characters of five bytes in
    // all get two spaces under "%4s". Exact ties round to even, as 2.25 to "2.2" and 0.125 to
    // "0.12".
    const std::vector<Case> cases = {
        // %s and %r
        {bl::pformat("%s", "abc"), "abc"},
        {bl::pformat("%s", true), "True"},
        {bl::pformat("%s", Value()), "None"},
        {bl::pformat("%s", 1.0), "1.0"},
        {bl::pformat("%s", 1e16), "1e+16"},
        {bl::pformat("%s", 0.1f), "0.10000000149011612"},
        {bl::pformat("%s", list), "[1, 'a']"},
        {bl::pformat("%s", text), "it's"},
        {bl::pformat("%s", std::string_view("sv")), "sv"},
        {bl::pformat("%s", QString::fromUtf8("q\xC3\xA9")), "q\xC3\xA9"},
        {bl::pformat("%s", path), "/tmp/x y"},
        {bl::pformat("%s", static_cast<const char*>(nullptr)), ""},
        {bl::pformat("%r", "a"), "'a'"},
        {bl::pformat("%r", text), "\"it's\""},
        {bl::pformat("%r", std::string("x\n")), "'x\\n'"},
        {bl::pformat("%r", 5), "5"},
        {bl::pformat("%r", true), "True"},
        {bl::pformat("%r", list), "[1, 'a']"},
        // width and precision count characters
        {bl::pformat("%5s|", "ab"), "   ab|"},
        {bl::pformat("%-5s|", "ab"), "ab   |"},
        {bl::pformat("%.2s|", "abc"), "ab|"},
        {bl::pformat("%5.1s|", "abc"), "    a|"},
        {bl::pformat("%05s|", "ab"), "   ab|"},
        {bl::pformat("%4s|", "\xC3\xA9\xE4\xB8\xAD"), "  \xC3\xA9\xE4\xB8\xAD|"},
        {bl::pformat("%.1s|", "\xC3\xA9\xE4\xB8\xAD"), "\xC3\xA9|"},
        {bl::pformat("%-4r|", "\xC3\xA9"), "'\xC3\xA9' |"},
        {bl::pformat("%3s|", std::string("a\0b", 3)), std::string("a\0b|", 4)},
        // integers
        {bl::pformat("%d", 42), "42"},
        {bl::pformat("%d", -42), "-42"},
        {bl::pformat("%i", 7), "7"},
        {bl::pformat("%5d|", 42), "   42|"},
        {bl::pformat("%-5d|", 42), "42   |"},
        {bl::pformat("%05d", -42), "-0042"},
        {bl::pformat("%+d", 5), "+5"},
        {bl::pformat("% d", 5), " 5"},
        {bl::pformat("%+ d", 5), "+5"},
        {bl::pformat("%.3d", -5), "-005"},
        {bl::pformat("%08.3d", 5), "00000005"},
        {bl::pformat("%.0d", 0), "0"},
        {bl::pformat("%#d", 5), "5"},
        {bl::pformat("%-08d|", -5), "-5      |"},
        {bl::pformat("%x", 255), "ff"},
        {bl::pformat("%X", 255), "FF"},
        {bl::pformat("%o", 8), "10"},
        {bl::pformat("%#x", 255), "0xff"},
        {bl::pformat("%#X", 255), "0XFF"},
        {bl::pformat("%#o", 8), "0o10"},
        {bl::pformat("%#x", 0), "0x0"},
        {bl::pformat("%x", -255), "-ff"},
        {bl::pformat("%#06x", -255), "-0x0ff"},
        {bl::pformat("%-#6x|", 255), "0xff  |"},
        {bl::pformat("%+x", 255), "+ff"},
        {bl::pformat("%x", std::numeric_limits<std::int64_t>::min()), "-8000000000000000"},
        {bl::pformat("%d", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {bl::pformat("%x", std::numeric_limits<std::uint64_t>::max()), "ffffffffffffffff"},
        {bl::pformat("%d", static_cast<unsigned char>(200)), "200"},
        {bl::pformat("%d", true), "1"},
        {bl::pformat("%d", 3.99), "3"},
        {bl::pformat("%d", -3.99), "-3"},
        {bl::pformat("%d", -1e20), "-100000000000000000000"},
        {bl::pformat("%d", Value("12")), "12"},
        {bl::pformat("%d", Value(2.5)), "2"},
        // floats
        {bl::pformat("%f", 1.5), "1.500000"},
        {bl::pformat("%.3f", 2.0), "2.000"},
        {bl::pformat("%.0f", 0.5), "0"},
        {bl::pformat("%.0f", 1.5), "2"},
        {bl::pformat("%8.2f|", -3.14159), "   -3.14|"},
        {bl::pformat("%-8.2f|", 3.14159), "3.14    |"},
        {bl::pformat("%08.2f", -3.14159), "-0003.14"},
        {bl::pformat("%+.1f", 2.25), "+2.2"},
        {bl::pformat("%e", 12345.678), "1.234568e+04"},
        {bl::pformat("%.2E", 0.000123), "1.23E-04"},
        {bl::pformat("%g", 1e-5), "1e-05"},
        {bl::pformat("%g", 123456789.0), "1.23457e+08"},
        {bl::pformat("%G", 1e-10), "1E-10"},
        {bl::pformat("%f", NaN), "nan"},
        {bl::pformat("%F", Inf), "INF"},
        {bl::pformat("%.2f", -Inf), "-inf"},
        {bl::pformat("%f", 3), "3.000000"},
        {bl::pformat("%.1f", true), "1.0"},
        {bl::pformat("%.2f", Value("0.125")), "0.12"},
        {bl::pformat("%.1f", std::numeric_limits<std::uint64_t>::max()), "18446744073709551616.0"},
        // the template itself
        {bl::pformat("100%"), "100%"},
        {bl::pformat("%d%%", 50), "50%"},
        {bl::pformat("a %s b %s", "x", "y"), "a x b y"},
        {bl::pformat("%z %s", "x"), "%z x"},
        {bl::pformat("%5", 1), "%5"},
        {bl::pformat("%s and %.2f", "x"), "x and %.2f"},
        {bl::pformat("%s", "a", "surplus"), "a"},
        {bl::pformat("no directives", 1, 2), "no directives"},
    };
    // Rows are traced by their position, counted from 0, because many expected texts are alike or
    // too short to identify a row. Where Python would raise an error, the last rows expect output
    // instead: directives that are unknown, cut short or without an argument stay as written, and
    // surplus arguments are ignored.
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE("case " + std::to_string(k));
        EXPECT_EQ(cases[k].got, cases[k].expected);
    }
}

// Directives whose output outgrows any small fixed buffer come out whole.
TEST(PFormat, LongOutputIsWhole)
{
    // 1e300 has 301 digits before the decimal point. A double holds only the nearest binary value,
    // so the digits after the first sixteen zeros are those of that value and not more zeros.
    const std::string big = bl::pformat("%d", 1e300);
    EXPECT_EQ(big.size(), 301u);
    EXPECT_EQ(big.substr(0, 40), "1000000000000000052504760255204420248704");
    EXPECT_EQ(bl::pformat("%.700f|", 1.0), "1." + std::string(700, '0') + "|");
    // The width includes the value itself: 599 spaces and one digit make 600 characters, and the
    // bar shows that the template goes on after the long directive.
    EXPECT_EQ(bl::pformat("%600d|", 1), std::string(599, ' ') + "1|");
    EXPECT_EQ(bl::pformat("%-600s|", "x"), "x" + std::string(599, ' ') + "|");
}
