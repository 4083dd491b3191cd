/*
 * Reads loosely typed JSON values as text, integers, floats or truth values, and strips, case-maps
 * and quotes UTF-8 text. The Value overloads switch on the stored type and hand strings on to the
 * string_view overloads, so a number kept as text goes through the same parser as plain text. Text
 * output of values funnels through repr_into, which calls itself for lists and maps. The map
 * readers look a key up first and convert second; the forms that take a message throw DataError on
 * a failed conversion, while the others return a fallback. No state is kept between calls.
 */
#include "core/loose.h"

#include "core/errors.h"
#include "core/text_scan.h"

#include <QChar>
#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace bl::loose {

namespace {

bool is_ascii(std::string_view s)
{
    // The cast matters where char is signed: byte 0xC3 would be negative there and pass as less
    // than 0x80.
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    // The range is tested by hand, so the C locale has no say and bytes from 0x80 up stay
    // untouched.
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Length of the well-formed UTF-8 sequence that ends `s`, with its code point; 0 when the last
// bytes are no such sequence.
std::size_t decode_utf8_back(std::string_view s, char32_t& cp)
{
    // Steps back over at most four bytes, the longest UTF-8 sequence, and stops at the first that
    // is not a continuation byte (10xxxxxx).
    std::size_t start = s.size();
    for (int back = 0; back < 4 && start > 0; ++back) {
        --start;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80)
            break;
    }
    // Holds for an empty `s` alone, as the loop otherwise moves `start` back at least once.
    if (start == s.size())
        return 0;
    // Decoding forward from the candidate must end exactly at the end of `s`. For "a" followed by
    // a stray 0x80, `start` lands on the "a", which decodes to 1 byte while 2 remain, so the
    // result is 0.
    const std::size_t len = text_scan::decode_utf8(s, start, cp);
    return len == s.size() - start ? len : 0;
}

// `s` with every well-formed UTF-8 run passed through `convert` (a QString case mapping) and
// every other byte kept as it is.
template <typename Convert>
std::string map_utf8_runs(std::string_view s, Convert convert)
{
    std::string out;
    out.reserve(s.size());
    // Start of the pending run: the bytes from here up to `i` have decoded as UTF-8 but are not
    // yet converted.
    std::size_t run = 0;
    // Built code point by code point: QString::fromUtf8 would drop a byte-order mark that
    // starts a run, and the text must come back with every character it had.
    QString q;
    const auto flush = [&](std::size_t end) {
        // Nothing is pending, as between two bad bytes in a row or when the text ends in one.
        if (end <= run)
            return;
        q.clear();
        for (std::size_t i = run; i < end;) {
            char32_t cp = 0;
            // This cannot stall on a length of 0, because the outer loop has already decoded the
            // same sequences with success.
            i += text_scan::decode_utf8(s, i, cp);
            // QString holds UTF-16, so a code point above U+FFFF has to go in as two units, the
            // high surrogate first.
            if (QChar::requiresSurrogates(cp)) {
                q.append(QChar(QChar::highSurrogate(cp)));
                q.append(QChar(QChar::lowSurrogate(cp)));
            } else {
                q.append(QChar(static_cast<char16_t>(cp)));
            }
        }
        out += convert(q).toStdString();
    };
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t len = text_scan::decode_utf8(s, i, cp);
        if (len > 0) {
            i += len;
            continue;
        }
        // The run before the bad byte must be written before the byte itself to keep the order.
        // Lower-casing "É", 0xFF, "A" writes "é", then 0xFF, then "a" from the final flush.
        flush(i);
        out.push_back(s[i]);
        run = ++i;
    }
    flush(s.size());
    return out;
}

void repr_into(std::string& out, const Value& v, bool top);

// Characters that repr shows as an escape: controls, format characters, unassigned and
// private-use code points, and separators other than the plain space.
bool printable(char32_t cp)
{
    switch (QChar::category(cp)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    // The categories listed above share this test and fail it, since the plain space belongs to
    // Separator_Space. A no-break space fails it too and is escaped.
    case QChar::Separator_Space: return cp == ' ';
    default: return true;
    }
}

// Writes exactly `digits` hex digits, highest first, with leading zeros. Higher bits would be
// dropped, so callers pick a count that fits: 0x1b with 2 digits gives "1b".
void append_hex(std::string& out, char32_t v, int digits)
{
    static const char hex[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out.push_back(hex[(v >> shift) & 0xF]);
}

void repr_string(std::string& out, std::string_view s)
{
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    // Double quotes are used when the text has a single quote and no double one, so it's becomes
    // "it's" without a backslash. With both kinds present single quotes win, and the single quotes
    // inside are escaped.
    const char q = (has_single && !has_double) ? '"' : '\'';
    out.push_back(q);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == static_cast<unsigned char>(q) || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            append_hex(out, c, 2);
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            char32_t cp = 0;
            const std::size_t len = text_scan::decode_utf8(s, i, cp);
            // `cp` may be used only after this test, as a length of 0 means that no code point was
            // read.
            if (len == 0) {
                out.push_back(static_cast<char>(c));  // not UTF-8: kept as it is
            } else if (printable(cp)) {
                out.append(s.substr(i, len));
            } else if (cp < 0x100) {
                out += "\\x";
                append_hex(out, cp, 2);
            } else if (cp < 0x10000) {
                out += "\\u";
                append_hex(out, cp, 4);
            } else {
                out += "\\U";
                append_hex(out, cp, 8);
            }
            // The loop's own ++i covers the last byte of the sequence. After a bad byte nothing is
            // added, so decoding resumes at the very next byte.
            if (len > 0)
                i += len - 1;
        }
    }
    out.push_back(q);
}

// Digits with single underscores between them ("1_000"), as numeric literals allow; the digits
// alone go to `out`. False for anything else, including an empty text.
bool plain_digits(std::string_view t, std::string& out)
{
    // `out` may already hold some digits when the result is false, so a caller must discard it
    // then.
    bool any = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '_') {
            // The position tests come first and keep both neighbour reads inside the text. "1__0"
            // is refused because an underscore has another one as its neighbour.
            if (i == 0 || i + 1 >= t.size() || !text_scan::is_digit(t[i - 1]) || !text_scan::is_digit(t[i + 1]))
                return false;
        } else if (text_scan::is_digit(t[i])) {
            out.push_back(t[i]);
            any = true;
        } else {
            return false;
        }
    }
    return any;
}

// `top` affects strings alone: at the top level a string is written bare, inside a list or map it
// is quoted. Nested calls therefore pass false, and the string a gives a while the list holding it
// gives ['a'].
void repr_into(std::string& out, const Value& v, bool top)
{
    switch (v.type()) {
    case Value::value_t::string:
        if (top)
            out += v.get_ref<const std::string&>();
        else
            repr_string(out, v.get_ref<const std::string&>());
        return;
    case Value::value_t::null: out += "None"; return;
    case Value::value_t::boolean: out += v.get<bool>() ? "True" : "False"; return;
    case Value::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case Value::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case Value::value_t::number_float: {
        const double d = v.get<double>();
        // NaN and the infinities are spelled out here, so format_float receives finite numbers
        // only. The sign of a NaN is not shown.
        if (std::isnan(d))
            out += "nan";
        else if (std::isinf(d))
            out += d > 0 ? "inf" : "-inf";
        else
            out += json::format_float(d);
        return;
    }
    case Value::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& e : v) {
            if (!first)
                out += ", ";
            first = false;
            repr_into(out, e, false);
        }
        out.push_back(']');
        return;
    }
    case Value::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& kv : v.get_ref<const Value::object_t&>()) {
            if (!first)
                out += ", ";
            first = false;
            // Keys are quoted and escaped like nested strings, whatever `top` says.
            repr_string(out, kv.first);
            out += ": ";
            repr_into(out, kv.second, false);
        }
        out.push_back('}');
        return;
    }
    default: out += "<binary>"; return;
    }
}

}  // namespace

// The range U+001C..U+001F is tested separately because QChar::isSpace does not count it.
bool is_white_space(char32_t cp) { return (cp >= 0x1C && cp <= 0x1F) || QChar::isSpace(cp); }

std::string_view strip(std::string_view s)
{
    char32_t cp = 0;
    // Whole code points are removed, so a multi-byte space is never cut in half. A malformed
    // sequence ends the loop. Text made of white space alone is used up here, and the second loop
    // then has nothing to do.
    while (!s.empty()) {
        const std::size_t len = text_scan::decode_utf8(s, 0, cp);
        if (len == 0 || !is_white_space(cp))
            break;
        s.remove_prefix(len);
    }
    while (!s.empty()) {
        const std::size_t len = decode_utf8_back(s, cp);
        if (len == 0 || !is_white_space(cp))
            break;
        s.remove_suffix(len);
    }
    return s;
}

std::string strip_copy(std::string_view s) { return std::string(strip(s)); }

std::string lower(std::string_view s)
{
    // Within ASCII, Unicode lower-casing changes A..Z alone, so this path gives the same result
    // without the detour through QString.
    if (is_ascii(s))
        return ascii_lower(s);
    return map_utf8_runs(s, [](const QString& q) { return q.toLower(); });
}

std::string casefold(std::string_view s)
{
    // Folding ASCII text equals lower-casing it, so keys from both paths can be compared: the
    // Kelvin sign U+212A folds to "k", the same key as "K" gets here.
    if (is_ascii(s))
        return ascii_lower(s);
    return map_utf8_runs(s, [](const QString& q) { return q.toCaseFolded(); });
}

std::string text_form(const Value& v)
{
    std::string out;
    // Passing true is the sole difference from repr(): a string value comes back without quotes or
    // escapes.
    repr_into(out, v, true);
    return out;
}

std::string repr(const Value& v)
{
    std::string out;
    repr_into(out, v, false);
    return out;
}

std::string repr(std::string_view s)
{
    std::string out;
    repr_string(out, s);
    return out;
}

std::optional<std::int64_t> to_int(std::string_view text)
{
    auto t = strip(text);
    std::string digits;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        // The minus goes in front of the digits before parsing, so the lowest 64-bit value can be
        // read although its magnitude alone would not fit. A plus is dropped because from_chars
        // does not accept one. " -1_000 " becomes "-1000".
        if (t.front() == '-')
            digits.push_back('-');
        t.remove_prefix(1);
    }
    // One sign at most: from_chars alone would take "+-5" as -5.
    if (!plain_digits(t, digits))
        return std::nullopt;
    std::int64_t out = 0;
    const char* end = digits.data() + digits.size();
    auto r = std::from_chars(digits.data(), end, out);
    // Too large a number sets `ec` and is refused rather than clamped.
    if (r.ec != std::errc() || r.ptr != end)
        return std::nullopt;
    return out;
}

std::optional<std::int64_t> to_int(const Value& v)
{
    switch (v.type()) {
    case Value::value_t::boolean: return v.get<bool>() ? 1 : 0;
    case Value::value_t::number_integer: return v.get<std::int64_t>();
    case Value::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        // Unsigned values above 2^63 - 1 have no signed counterpart.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    case Value::value_t::number_float: {
        // Truncating before the range test makes -2.7 give -2. NaN and infinities pass through
        // trunc unchanged and fail isfinite.
        const double d = std::trunc(v.get<double>());
        // Both limits are 2^63 as a double. The lower one is itself a valid result, the upper one
        // is one past the largest integer, hence < on one side and >= on the other. Casting a
        // value outside them would be undefined.
        if (!std::isfinite(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    // The explicit string_view picks the text overload; a std::string could convert to a Value
    // just as well and make the call ambiguous.
    case Value::value_t::string: return to_int(std::string_view(v.get_ref<const std::string&>()));
    default: return std::nullopt;
    }
}

std::int64_t to_int_or(const Value& v, std::int64_t fallback) { return to_int(v).value_or(fallback); }

std::optional<double> to_float(std::string_view text)
{
    auto t = strip(text);
    bool neg = false;
    std::string_view body = t;
    // The sign is taken off here and put back at the end, so words and numbers share the same
    // handling.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        neg = body.front() == '-';
        body.remove_prefix(1);
    }
    // The words are ASCII only, as in Python's float(): no other letter may lower-case into one.
    const std::string word = ascii_lower(body);
    if (word == "nan")
        return neg ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    if (word == "inf" || word == "infinity")
        return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // from_chars would accept a minus or a word of its own, so the first character has to be a
    // digit or a point. This refuses "+-5" and "nan(1)".
    if (body.empty() || !(text_scan::is_digit(body.front()) || body.front() == '.'))
        return std::nullopt;
    // Underscores may only stand between two digits ("1_000.5", not "1_.5").
    std::string clean;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '_') {
            clean.push_back(body[i]);
        } else if (i == 0 || i + 1 >= body.size() || !text_scan::is_digit(body[i - 1]) ||
                   !text_scan::is_digit(body[i + 1])) {
            return std::nullopt;
        }
    }
    double d = 0;
    const char* end = clean.data() + clean.size();
    auto r = std::from_chars(clean.data(), end, d);
    // The whole text must be used up: "0x10" stops at the "x" and "1.5 kg" at the space, and both
    // are refused. An out-of-range number still moves `ptr` past its digits and so reaches the
    // next test.
    if (r.ptr != end)
        return std::nullopt;
    // from_chars leaves `d` unset by the input in this case, so the result is chosen here: "1e400"
    // gives infinity and "1e-400" gives 0.
    if (r.ec == std::errc::result_out_of_range) {
        d = text_scan::magnitude_below_one(clean) ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (r.ec != std::errc()) {
        return std::nullopt;
    }
    // A negative number too small to represent comes out as -0.0.
    return neg ? -d : d;
}

std::optional<double> to_float(const Value& v)
{
    switch (v.type()) {
    case Value::value_t::boolean: return v.get<bool>() ? 1.0 : 0.0;
    // Integers beyond 2^53 may be rounded to the nearest double.
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return v.get<double>();
    case Value::value_t::string: return to_float(std::string_view(v.get_ref<const std::string&>()));
    default: return std::nullopt;
    }
}

double to_float_or(const Value& v, double fallback) { return to_float(v).value_or(fallback); }

bool truthy(const Value& v)
{
    switch (v.type()) {
    case Value::value_t::null: return false;
    case Value::value_t::boolean: return v.get<bool>();
    case Value::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Value::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    // NaN differs from 0.0 and counts as true; -0.0 equals it and counts as false.
    case Value::value_t::number_float: return v.get<double>() != 0.0;
    // nlohmann's empty() is false for every string, so a string's own length must be asked.
    case Value::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Value::value_t::array:
    case Value::value_t::object: return !v.empty();
    default: return true;
    }
}

std::string member_text(const Value& map, std::string_view key, std::string_view fallback)
{
    if (!map.is_object())
        return std::string(fallback);
    const auto it = map.find(key);
    // A key that is present with null does not take the fallback; its text is "None".
    return it == map.end() ? std::string(fallback) : text_form(*it);
}

bool member_truthy(const Value& map, std::string_view key, bool fallback)
{
    if (!map.is_object())
        return fallback;
    const auto it = map.find(key);
    // A present null gives false even when `fallback` is true.
    return it == map.end() ? fallback : truthy(*it);
}

std::string member_text_if_truthy(const Value& map, std::string_view key)
{
    if (!map.is_object())
        return {};
    const auto it = map.find(key);
    // A stored 0 gives "" here, not "0".
    return it != map.end() && truthy(*it) ? text_form(*it) : std::string();
}

namespace {

// The pointer refers into `map` and is good only while the map lives unchanged. nullptr means no
// such key or no map; a stored null gives a real pointer.
const Value* member(const Value& map, std::string_view key)
{
    if (!map.is_object())
        return nullptr;
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

[[noreturn]] void refuse_member(std::string_view message, std::string_view key, const Value& value)
{
    std::string out;
    out.reserve(message.size() + 32);
    // One pass from left to right: inserted text is not scanned again, so a key that itself
    // contains "{value}" stays as it is. For key x and value "a", "'{key}': {value}" becomes "'x':
    // 'a'".
    for (std::size_t i = 0; i < message.size();) {
        if (message.compare(i, 5, "{key}") == 0) {
            out += key;
            i += 5;
        } else if (message.compare(i, 7, "{value}") == 0) {
            out += repr(value);
            i += 7;
        } else {
            out += message[i++];
        }
    }
    throw DataError(out);
}

}  // namespace

double member_float(const Value& map, std::string_view key, double fallback)
{
    const Value* v = member(map, key);
    // Two cases end in the fallback: no such member, and a member that does not convert, such as
    // null or a list.
    return v ? to_float(*v).value_or(fallback) : fallback;
}

std::int64_t member_int(const Value& map, std::string_view key, std::int64_t fallback)
{
    const Value* v = member(map, key);
    return v ? to_int(*v).value_or(fallback) : fallback;
}

Value member_map(const Value& map, std::string_view key)
{
    const Value* v = member(map, key);
    return v && v->is_object() ? *v : Value::object();
}

namespace {

// The throwing member read: `fallback` when missing, the converted value, or the refusal.
template <typename T, typename Convert>
T required_member(const Value& map, std::string_view key, T fallback, std::string_view message, Convert convert)
{
    const Value* v = member(map, key);
    if (!v)
        return fallback;
    // Tests whether a value is present, not what it is, so a converted 0 is returned and not
    // refused.
    if (const auto converted = convert(*v))
        return *converted;
    refuse_member(message, key, *v);
}

}  // namespace

double member_float(const Value& map, std::string_view key, double fallback, std::string_view message)
{
    // The lambda is needed because to_float is overloaded and its bare name could not be deduced
    // as a template argument.
    return required_member(map, key, fallback, message, [](const Value& v) { return to_float(v); });
}

std::int64_t member_int(const Value& map, std::string_view key, std::int64_t fallback, std::string_view message)
{
    return required_member(map, key, fallback, message, [](const Value& v) { return to_int(v); });
}

std::string member_text(const Value& map, std::string_view key, std::string_view fallback, std::string_view message)
{
    const Value* v = member(map, key);
    if (!v)
        return std::string(fallback);
    // text_form has an answer for every type, so the types are checked first; otherwise null would
    // be accepted as "None".
    if (v->is_string() || v->is_number() || v->is_boolean())
        return text_form(*v);
    refuse_member(message, key, *v);
}

Value text_map(const Value& in)
{
    Value out = Value::object();
    // Only the top level is kept as a map: {"a": [1, "b"]} becomes {"a": "[1, 'b']"}, with the
    // list turned into one string.
    if (in.is_object())
        for (auto it = in.begin(); it != in.end(); ++it)
            out[it.key()] = text_form(it.value());
    return out;
}

}  // namespace bl::loose
