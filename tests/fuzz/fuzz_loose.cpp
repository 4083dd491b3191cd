// The loose conversions on any text and on any JSON value: integer and float readings agree with each
// other and with the forms this system writes, repr can be read back to the exact bytes it quoted,
// and the member readers agree with the plain conversions.

#include "fuzz_support.h"

#include "core/errors.h"
#include "core/loose.h"

#include <string>

using namespace bl;

namespace {

// Checks the loose conversions by comparing each with a second route to the same answer. The raw
// input first goes through check_text, where numbers are written and read again and unrepr undoes
// repr. If the input also parses as JSON, check_value compares the readings of the value with each
// other and the member readers with the plain conversions, going down into maps by recursion.
// same_float decides when two float readings count as equal.
bool same_float(double a, double b)
{
    // NaN is unequal to itself, so two NaNs are accepted as the same whatever their bits.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    // Comparing bytes tells 0.0 from -0.0, which == would treat as equal.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Encodes one code point in one to four bytes by its size. For example 0xE9 takes the second
// branch: 0xC0 | 3 gives 0xC3 and 0x80 | 0x29 gives 0xA9.
void put_utf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Reads a quoted repr text back: the escapes repr writes (\\ \' \" \n \r \t \xHH \uHHHH \UHHHHHHHH,
// each \x, \u, \U naming a code point); every other byte stands for itself.
std::string unrepr(const std::string& r)
{
    BL_FUZZ_CHECK(r.size() >= 2 && (r.front() == '\'' || r.front() == '"') && r.back() == r.front(), r);
    const char q = r.front();
    std::string out;
    // Starts after the opening quote and stops before the closing one.
    for (std::size_t i = 1; i + 1 < r.size(); ++i) {
        const char c = r[i];
        BL_FUZZ_CHECK(c != q, "unescaped quote in " + r);
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // At least the escape letter and the closing quote must follow the backslash.
        BL_FUZZ_CHECK(i + 2 < r.size(), "escape at the end of " + r);
        const char e = r[++i];
        std::size_t digits = 0;
        switch (e) {
        case '\\':
        case '\'':
        case '"': out.push_back(e); continue;
        case 'n': out.push_back('\n'); continue;
        case 'r': out.push_back('\r'); continue;
        case 't': out.push_back('\t'); continue;
        case 'x': digits = 2; break;
        case 'u': digits = 4; break;
        case 'U': digits = 8; break;
        default: fuzz::fail("unknown escape", r);
        }
        // The digits must end before the closing quote. For '\x1f', six characters long, i is 2 at
        // the x, and 2 + 2 is below 5.
        BL_FUZZ_CHECK(i + digits < r.size() - 1, r);
        const std::string hex = r.substr(i + 1, digits);
        // Requiring lower-case hex digits also means stoul below always has a number to read.
        BL_FUZZ_CHECK(hex.size() == digits && hex.find_first_not_of("0123456789abcdef") == std::string::npos, r);
        put_utf8(out, static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)));
        // Leaves i on the last digit, and the loop's own step moves past it.
        i += digits;
    }
    return out;
}

void check_text(std::string_view text)
{
    // Text that reads as an integer must read as the same number when taken as a float; the
    // reverse is not asked, as with 1.5.
    if (const auto n = loose::to_int(text)) {
        BL_FUZZ_CHECK(loose::to_int(std::string_view(std::to_string(*n))) == n);
        const auto f = loose::to_float(text);
        BL_FUZZ_CHECK(f && *f == static_cast<double>(*n), std::string(text));
    }
    if (const auto f = loose::to_float(text)) {
        const auto back = loose::to_float(std::string_view(json::format_float(*f)));
        BL_FUZZ_CHECK(back && same_float(*back, *f), std::string(text) + " -> " + json::format_float(*f));
    }
    const std::string r = loose::repr(text);
    BL_FUZZ_CHECK(unrepr(r) == text, r);
    // Control characters must have been escaped, so none may appear raw in the quoted text.
    for (const char c : r)
        BL_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, r);

    const std::string_view s = loose::strip(text);
    // strip returns a view, which has to stay within the text it was given.
    BL_FUZZ_CHECK(s.data() >= text.data() && s.data() + s.size() <= text.data() + text.size());
    BL_FUZZ_CHECK(loose::strip(s) == s, std::string(text));
    const std::string low = loose::lower(text);
    BL_FUZZ_CHECK(loose::lower(low) == low, std::string(text));
    // A plain A to Z lowering serves as the second opinion, but only for pure ASCII text, since
    // lower may change other letters too.
    bool ascii = true;
    std::string ascii_low(text);
    for (char& c : ascii_low) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    if (ascii)
        BL_FUZZ_CHECK(low == ascii_low, std::string(text));
}

void check_value(const json::Value& v)
{
    const auto n = loose::to_int(v);
    const auto f = loose::to_float(v);
    if (v.is_boolean() || (v.is_number_integer() && !v.is_number_unsigned()))
        BL_FUZZ_CHECK(n && f && static_cast<double>(*n) == *f, fuzz::show(v));
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        BL_FUZZ_CHECK(loose::to_int(std::string_view(s)) == n && loose::text_form(v) == s);
        BL_FUZZ_CHECK(loose::repr(v) == loose::repr(std::string_view(s)));
    }
    // Floats are cut towards zero, so 2.9 gives 2 and -2.9 gives -2. A float without an integer
    // reading is skipped.
    if (v.is_number_float() && n)
        BL_FUZZ_CHECK(static_cast<double>(*n) == std::trunc(v.get<double>()), fuzz::show(v));
    // Spells out what counts as false: null, false, a zero number, and an empty text, list or map.
    // NaN is not equal to 0.0 and so counts as true.
    BL_FUZZ_CHECK(loose::truthy(v) == !(v.is_null() || v == false || (v.is_number() && f == 0.0) ||
                                        (v.is_string() && v.get_ref<const std::string&>().empty()) ||
                                        (v.is_structured() && v.empty())),
                  fuzz::show(v));
    // The result is not compared; the call only has to get through any kind of value.
    loose::repr(v);

    const json::Value texts = loose::text_map(v);
    // Anything but a map gives an empty map of texts.
    BL_FUZZ_CHECK(texts.is_object() && texts.size() == (v.is_object() ? v.size() : 0));
    if (!v.is_object())
        return;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& key = it.key();
        const json::Value& m = it.value();
        BL_FUZZ_CHECK(texts[key] == loose::text_form(m));
        BL_FUZZ_CHECK(loose::member_text(v, key, "-") == loose::text_form(m));
        // Without a message template, a member that does not convert yields the fallback.
        BL_FUZZ_CHECK(loose::member_int(v, key, -7) == loose::to_int(m).value_or(-7));
        BL_FUZZ_CHECK(same_float(loose::member_float(v, key, -7.5), loose::to_float(m).value_or(-7.5)));
        BL_FUZZ_CHECK(loose::member_truthy(v, key, false) == loose::truthy(m));
        bool refused = false;
        try {
            BL_FUZZ_CHECK(loose::member_int(v, key, 0, "bad {key}: {value}") == *loose::to_int(m));
        } catch (const DataError& e) {
            refused = true;
            // Compared as C texts: what() ends at a zero byte a key may hold.
            const std::string expected = "bad " + key + ": " + loose::repr(m);
            BL_FUZZ_CHECK(std::strcmp(e.what(), expected.c_str()) == 0, e.what());
        }
        // With a template, the reader must refuse exactly when the plain conversion has no result.
        BL_FUZZ_CHECK(refused == !loose::to_int(m));
        refused = false;
        try {
            BL_FUZZ_CHECK(same_float(loose::member_float(v, key, 0, "{value}"), *loose::to_float(m)));
        } catch (const DataError&) {
            refused = true;
        }
        BL_FUZZ_CHECK(refused == !loose::to_float(m));
        // Recursion goes through map members only; a list met here has its elements left alone.
        check_value(m);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = fuzz::text_of(data, size);
    check_text(text);
    // Input that is not JSON ends here, having had its text checks already.
    try {
        const json::Value v = json::parse(text);
        check_value(v);
        // check_value does not open lists, so the elements of a top-level list are handed over one
        // by one.
        if (v.is_array())
            for (const auto& e : v)
                check_value(e);
    } catch (const DataError&) {
    }
    return 0;
}
