/*
 * Turns Value trees into JSON text and back, and compares two trees by content. For output, dump()
 * walks the tree with a Writer that appends to one string, guided by a WriteOptions such as the
 * presets below. For input, parse() runs a one-use Parser that first checks the whole text for
 * valid UTF-8, then descends recursively, moving one read position forward and gathering container
 * contents on stacks shared by all levels. Input that either side rejects ends in a DataError, so
 * the caller gets no partial result. equal() needs neither of them and compares numbers by exact
 * value across integer and float types.
 */
#include "core/json_text.h"

#include "core/errors.h"
#include "core/text_scan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace bl::json {

WriteOptions file_form()
{
    WriteOptions o;
    o.indent = 2;
    // With an indent set, Writer puts a line break after each separator, so a space here would be
    // left trailing at the end of lines.
    o.item_separator = ",";
    return o;
}

WriteOptions ascii_file_form()
{
    WriteOptions o = file_form();
    o.ensure_ascii = true;
    return o;
}

// Sorted keys and ASCII-only output make the text independent of the order in which members were
// added: {"b":1,"a":2} and {"a":2,"b":1} give the same bytes. Changing an option here changes the
// bytes for trees already written in this form.
WriteOptions signature_form()
{
    WriteOptions o;
    o.sort_keys = true;
    o.ensure_ascii = true;
    return o;
}

WriteOptions compact_form()
{
    WriteOptions o;
    o.item_separator = ",";
    o.key_separator = ":";
    return o;
}

WriteOptions ascii_compact_form()
{
    WriteOptions o = compact_form();
    o.ensure_ascii = true;
    return o;
}

// ---------------------------------------------------------------------------------------------
// Floats

namespace {

// Appends the shortest round-trip text of v in repr() layout: plain digits for exponents from -4 to
// 15, else d.ddde+XX. Built in a stack buffer: a show holds hundreds of thousands of floats.
void append_float(std::string& out, double v)
{
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "Infinity" : "-Infinity";
        return;
    }
    char sci[40];
    // Without a precision argument, to_chars gives the fewest digits that read back to the same
    // double. That is at most 17 significant digits, so the fixed buffers here have room to spare.
    const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    const char* p = sci;
    char buf[48];
    char* o = buf;
    // The sign is copied first and the rest works on the magnitude. Negative zero keeps its sign
    // this way and comes out as "-0.0".
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    // "d[.ddd]e±XX": the significant digits, then the exponent.
    char digits[24];
    int count = 0;
    digits[count++] = *p++;
    if (*p == '.')
        for (++p; *p != 'e'; ++p)
            digits[count++] = *p;
    ++p;
    // to_chars writes an exponent sign even when it is plus, so one character can be consumed here
    // unconditionally.
    const bool exp_negative = *p++ == '-';
    int exp = 0;
    for (; p < end; ++p)
        exp = exp * 10 + (*p - '0');
    if (exp_negative)
        exp = -exp;

    const auto put = [&o](const char* from, int n) {
        std::memcpy(o, from, static_cast<std::size_t>(n));
        o += n;
    };
    // Exponent layout: 1.5e16 gives digits "15" and exp 16, written as "1.5e+16". A single digit
    // gets no point, so 1e-5 becomes "1e-05", with the exponent padded to two places.
    if (exp >= 16 || exp < -4) {
        *o++ = digits[0];
        if (count > 1) {
            *o++ = '.';
            put(digits + 1, count - 1);
        }
        *o++ = 'e';
        *o++ = exp < 0 ? '-' : '+';
        const int mag = exp < 0 ? -exp : exp;
        if (mag < 10)
            *o++ = '0';
        o = std::to_chars(o, buf + sizeof buf, mag).ptr;
    } else if (exp >= 0) {
        // The point falls after exp + 1 digits. 1234.5 has digits "12345" and exp 3, so four
        // digits go before the point and one after. 100000 has the single digit "1" and exp 5, so
        // five zeros are filled in and ".0" is added, which keeps the number a float when it is
        // read back.
        const int int_len = exp + 1;
        if (count <= int_len) {
            put(digits, count);
            for (int k = count; k < int_len; ++k)
                *o++ = '0';
            put(".0", 2);
        } else {
            put(digits, int_len);
            *o++ = '.';
            put(digits + int_len, count - int_len);
        }
    } else {
        // For exponents -1 to -4, -exp - 1 zeros follow the point: 0.00012 has digits "12" and exp
        // -4, so three zeros are written before the digits.
        put("0.", 2);
        for (int k = 0; k < -exp - 1; ++k)
            *o++ = '0';
        put(digits, count);
    }
    out.append(buf, static_cast<std::size_t>(o - buf));
}

template <typename Int>
void append_int(std::string& out, Int v)
{
    // The longest 64-bit values, -9223372036854775808 and 18446744073709551615, take 20
    // characters, so to_chars cannot run out of room here.
    char buf[24];
    out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

}  // namespace

std::string format_float(double v)
{
    std::string out;
    append_float(out, v);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Writer

namespace {

const char HEX[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned cp)
{
    const char text[6] = {'\\', 'u', HEX[(cp >> 12) & 0xF], HEX[(cp >> 8) & 0xF], HEX[(cp >> 4) & 0xF], HEX[cp & 0xF]};
    out.append(text, 6);
}

// Bytes copied as they are in a string: printable ASCII other than the quote and the backslash;
// the ASCII-only forms escape DEL too.
constexpr bool copied_as_is(unsigned char c, bool ascii)
{
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && !(ascii && c == 0x7F);
}

// Alternates between copying a plain run and handling the one character that stopped it. Bytes
// from 0x80 up stop a run too, so non-ASCII text gets decoded and checked even when it is then
// copied unchanged.
void write_string(std::string& out, std::string_view s, bool ascii)
{
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        // Runs of plain text go over in one piece.
        std::size_t run = i;
        while (run < s.size() && copied_as_is(static_cast<unsigned char>(s[run]), ascii))
            ++run;
        out.append(s.data() + i, run - i);
        i = run;
        if (i == s.size())
            break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default: append_u_escape(out, c);
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        const auto len = text_scan::decode_utf8(s, i, cp);
        if (len == 0)
            throw DataError("JSON text cannot hold a string that is not valid UTF-8");
        if (!ascii) {
            out.append(s.substr(i, len));
        } else if (cp < 0x10000) {
            append_u_escape(out, cp);
        } else {
            const unsigned v = cp - 0x10000;
            append_u_escape(out, 0xD800 + (v >> 10));
            append_u_escape(out, 0xDC00 + (v & 0x3FF));
        }
        i += len;
    }
    out.push_back('"');
}

// Recursive serializer: value() picks the form by type, and array() and object() call back into it
// one level deeper. It holds references to the output string and the options, so both must outlive
// it.
class Writer {
public:
    Writer(std::string& out, const WriteOptions& o) : out_(out), o_(o) {}

    // level is the nesting depth of v itself and affects indentation alone. The caller has already
    // written whatever precedes the value, such as the line break or the key.
    void value(const Value& v, int level)
    {
        switch (v.type()) {
        case Value::value_t::null: out_ += "null"; break;
        case Value::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; break;
        case Value::value_t::number_integer: append_int(out_, v.get<std::int64_t>()); break;
        case Value::value_t::number_unsigned: append_int(out_, v.get<std::uint64_t>()); break;
        case Value::value_t::number_float: {
            const double d = v.get<double>();
            // Checked before anything is appended, because append_float would write NaN and the
            // infinities as words that standard JSON does not have.
            if (!o_.allow_nan && !std::isfinite(d))
                throw DataError("Out of range float values are not JSON compliant");
            append_float(out_, d);
            break;
        }
        case Value::value_t::string: write_string(out_, v.get_ref<const std::string&>(), o_.ensure_ascii); break;
        case Value::value_t::array: array(v, level); break;
        case Value::value_t::object: object(v, level); break;
        case Value::value_t::binary: throw DataError("Binary values have no JSON form");
        case Value::value_t::discarded: throw DataError("A discarded value has no JSON form");
        }
    }

private:
    // A negative indent keeps the output on one line. An indent of zero still breaks lines, but
    // adds no leading spaces.
    void newline(int level)
    {
        if (o_.indent < 0)
            return;
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(level * o_.indent), ' ');
    }

    void array(const Value& v, int level)
    {
        // Empty containers return early, as the general path would put a line break between the
        // brackets in indented forms.
        if (v.empty()) {
            out_ += "[]";
            return;
        }
        out_.push_back('[');
        bool first = true;
        for (const auto& e : v) {
            if (!first)
                out_ += o_.item_separator;
            first = false;
            newline(level + 1);
            value(e, level + 1);
        }
        newline(level);
        out_.push_back(']');
    }

    // Writes one member for both the sorted and the unsorted path. level is that of the enclosing
    // object, and first is shared across the calls so that the separator goes between members and
    // not before the first one.
    void member(const std::string& key, const Value& e, int level, bool& first)
    {
        if (!first)
            out_ += o_.item_separator;
        first = false;
        newline(level + 1);
        write_string(out_, key, o_.ensure_ascii);
        out_ += o_.key_separator;
        value(e, level + 1);
    }

    void object(const Value& v, int level)
    {
        if (v.empty()) {
            out_ += "{}";
            return;
        }
        out_.push_back('{');
        bool first = true;
        if (o_.sort_keys) {
            // Sorting pointers leaves the const object as it is and copies no subtree. std::string
            // compares bytes as unsigned, which for UTF-8 is the same as code point order, so "Z"
            // comes before "a" and "é" after both.
            std::vector<const Value::object_t::value_type*> items;
            items.reserve(v.size());
            for (const auto& kv : v.get_ref<const Value::object_t&>())
                items.push_back(&kv);
            std::sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->first < b->first; });
            for (auto* kv : items)
                member(kv->first, kv->second, level, first);
        } else {
            for (const auto& kv : v.get_ref<const Value::object_t&>())
                member(kv.first, kv.second, level, first);
        }
        newline(level);
        out_.push_back('}');
    }

    std::string& out_;
    const WriteOptions& o_;
};

}  // namespace

std::string dump(const Value& value, const WriteOptions& options)
{
    std::string out;
    Writer(out, options).value(value, 0);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Reader

namespace {

// Recursive descent parser over a borrowed view. Each parsing method starts with i_ on the first
// byte of its construct and leaves it just past the last one; white space around values is skipped
// by the callers. Errors leave by exception with the stacks still filled, so an instance serves
// one document() call.
class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}

    Value document()
    {
        // A BOM is valid UTF-8 and would pass check_utf8(), then fail as a missing value. Testing
        // for it first gives a message that names the cause.
        if (s_.size() >= 3 && s_.substr(0, 3) == "\xEF\xBB\xBF")
            fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
        // Must run before parsing: string() copies bytes from 0x80 up without looking at them and
        // relies on this check.
        check_utf8();
        skip_ws();
        Value v = value(0);
        skip_ws();
        // value() stops after one complete value, so anything but white space left here is an
        // error, as in "1 2" or "012", where number() stops after the zero.
        if (i_ != s_.size())
            fail("Extra data", i_);
        return v;
    }

private:
    // pos is a byte offset into s_; line and column count from 1, char from 0. In {"é" 1} the
    // missing colon is found at byte 6, but é takes two bytes, so the message says column 6 (char
    // 5). The scan from the start costs nothing on successful parses.
    [[noreturn]] void fail(const std::string& msg, std::size_t pos) const
    {
        // Places count characters, not bytes, so that they match what an editor shows.
        std::size_t line = 1, col = 1, chars = 0;
        for (std::size_t k = 0; k < pos && k < s_.size(); ++k) {
            if ((static_cast<unsigned char>(s_[k]) & 0xC0) == 0x80)
                continue;  // UTF-8 continuation byte
            ++chars;
            if (s_[k] == '\n') {
                ++line;
                col = 1;
            } else {
                ++col;
            }
        }
        throw DataError(msg + ": line " + std::to_string(line) + " column " + std::to_string(col) + " (char " +
                        std::to_string(chars) + ")");
    }

    void check_utf8() const
    {
        constexpr std::uint64_t high_bits = 0x8080808080808080u;
        for (std::size_t i = 0; i < s_.size();) {
            // Eight ASCII bytes at a time: almost all of a project file.
            if (i + 8 <= s_.size()) {
                std::uint64_t word;
                // memcpy reads the word without an alignment requirement. Byte order does not
                // matter, since the mask tests the top bit of all eight bytes alike.
                std::memcpy(&word, s_.data() + i, 8);
                if ((word & high_bits) == 0) {
                    i += 8;
                    continue;
                }
            }
            if (static_cast<unsigned char>(s_[i]) < 0x80) {
                ++i;
                continue;
            }
            char32_t cp = 0;
            const auto len = text_scan::decode_utf8(s_, i, cp);
            if (len == 0) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(s_[i]));
                // Unlike the places given by fail(), this position counts bytes.
                throw DataError(std::string("'utf-8' codec can't decode byte ") + hex + " in position " +
                                std::to_string(i) + ": invalid UTF-8");
            }
            i += len;
        }
    }

    void skip_ws()
    {
        constexpr std::uint64_t eight_spaces = 0x2020202020202020u;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == ' ') {
                // Indentation comes in long runs of spaces: eight at a time.
                ++i_;
                std::uint64_t word;
                // The bounds test has to come before the load, which the && guarantees. Fewer than
                // eight remaining spaces are left to the outer loop.
                while (i_ + 8 <= s_.size() && (std::memcpy(&word, s_.data() + i_, 8), word == eight_spaces))
                    i_ += 8;
            } else if (c == '\n' || c == '\t' || c == '\r') {
                ++i_;
            } else {
                return;
            }
        }
    }

    // substr shortens the piece at the end of the text, so a cut-off word such as "tru" compares
    // unequal without reading past the end. i_ must not be beyond the end, where substr would
    // throw.
    bool starts(std::string_view word) const { return s_.substr(i_, word.size()) == word; }

    // Chooses the parser from the first byte. depth counts the containers already open around this
    // value, and array() and object() receive it plus one. A word that does not match breaks out
    // of the switch to the common error at the end.
    Value value(int depth)
    {
        if (i_ >= s_.size())
            fail("Expecting value", i_);
        const char c = s_[i_];
        switch (c) {
        case '{': return object(depth + 1);
        case '[': return array(depth + 1);
        case '"': return Value(string());
        case 't':
            if (starts("true")) { i_ += 4; return Value(true); }
            break;
        case 'f':
            if (starts("false")) { i_ += 5; return Value(false); }
            break;
        case 'n':
            if (starts("null")) { i_ += 4; return Value(nullptr); }
            break;
        case 'N':
            if (starts("NaN")) { i_ += 3; return Value(std::numeric_limits<double>::quiet_NaN()); }
            break;
        case 'I':
            if (starts("Infinity")) { i_ += 8; return Value(std::numeric_limits<double>::infinity()); }
            break;
        case '-':
            // Tested before number(), which would consume the minus and then reject the "I".
            if (starts("-Infinity")) { i_ += 9; return Value(-std::numeric_limits<double>::infinity()); }
            return number();
        default:
            if (c >= '0' && c <= '9')
                return number();
        }
        fail("Expecting value", i_);
    }

    Value number()
    {
        const std::size_t start = i_;
        if (s_[i_] == '-')
            ++i_;
        if (i_ >= s_.size() || s_[i_] < '0' || s_[i_] > '9')
            fail("Expecting value", start);
        // A leading zero ends the integer part at once. The caller then meets the next digit in
        // "012" and reports it, as no separator or closing bracket stands there.
        if (s_[i_] == '0') {
            ++i_;
        } else {
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
                ++i_;
        }
        bool is_float = false;
        // The point is taken only with a digit behind it. In "1." the number ends before the
        // point, which is left for the caller to reject.
        if (i_ + 1 < s_.size() && s_[i_] == '.' && s_[i_ + 1] >= '0' && s_[i_ + 1] <= '9') {
            is_float = true;
            i_ += 2;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9')
                ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            // k looks ahead so that i_ moves only once a digit of the exponent is found; "1e+" is
            // read as 1, with "e+" left over.
            std::size_t k = i_ + 1;
            if (k < s_.size() && (s_[k] == '+' || s_[k] == '-'))
                ++k;
            if (k < s_.size() && s_[k] >= '0' && s_[k] <= '9') {
                is_float = true;
                while (k < s_.size() && s_[k] >= '0' && s_[k] <= '9')
                    ++k;
                i_ = k;
            }
        }
        const char* b = s_.data() + start;
        const char* e = s_.data() + i_;
        if (!is_float) {
            // Signed is tried first, so unsigned results are those above the signed maximum:
            // 9223372036854775807 stays signed and 9223372036854775808 becomes unsigned. The
            // unsigned from_chars takes no minus sign, so negative numbers below the signed
            // minimum go on to the double.
            std::int64_t iv = 0;
            auto r = std::from_chars(b, e, iv);
            if (r.ec == std::errc() && r.ptr == e)
                return Value(iv);
            std::uint64_t uv = 0;
            r = std::from_chars(b, e, uv);
            if (r.ec == std::errc() && r.ptr == e)
                return Value(uv);
            // Integers beyond 64 bits degrade to the nearest double.
        }
        double d = 0;
        auto r = std::from_chars(b, e, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Overflow reads as infinity and underflow as zero, as other JSON readers do.
            const bool neg = *b == '-';
            // from_chars reports overflow and underflow with the same error and leaves d
            // unchanged, so the text itself must tell them apart: 1e400 becomes infinity, while
            // -1e-400 becomes -0.0.
            const bool tiny = text_scan::magnitude_below_one(std::string_view(b, static_cast<std::size_t>(e - b)));
            d = tiny ? (neg ? -0.0 : 0.0)
                     : (neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
        } else if (r.ec != std::errc()) {
            fail("Invalid number", start);
        }
        return Value(d);
    }

    // Reads four hex digits from at without moving i_, so string() can look at a second escape
    // before deciding how much to consume. Errors point at at - 1, the "u" of the escape.
    unsigned hex4(std::size_t at)
    {
        if (at + 4 > s_.size())
            fail("Invalid \\uXXXX escape", at - 1);
        unsigned v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = s_[at + k];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else fail("Invalid \\uXXXX escape", at - 1);
        }
        return v;
    }

    // Encodes one code point in one to four bytes: U+00E9 becomes C3 A9. Surrogates would produce
    // invalid UTF-8 here, so string() rejects them before calling.
    static void append_utf8(std::string& out, unsigned cp)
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

    std::string string()
    {
        const std::size_t start = i_;
        ++i_;  // opening quote
        std::string out;
        for (;;) {
            // Errors for a missing end point to the opening quote in start, since the end of the
            // text says little about where the string went wrong.
            if (i_ >= s_.size())
                fail("Unterminated string starting at", start);
            // Copy the run of plain bytes in one go.
            std::size_t run = i_;
            while (run < s_.size() && s_[run] != '"' && s_[run] != '\\' && static_cast<unsigned char>(s_[run]) >= 0x20)
                ++run;
            out.append(s_.substr(i_, run - i_));
            i_ = run;
            if (i_ >= s_.size())
                fail("Unterminated string starting at", start);
            const char c = s_[i_];
            if (c == '"') {
                ++i_;
                return out;
            }
            if (c != '\\')
                fail("Invalid control character at", i_);
            if (i_ + 1 >= s_.size())
                fail("Unterminated string starting at", start);
            const char e = s_[i_ + 1];
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                unsigned cp = hex4(i_ + 2);
                std::size_t used = 6;
                if (cp >= 0xD800 && cp <= 0xDBFF && i_ + 11 < s_.size() && s_.substr(i_ + 6, 2) == "\\u") {
                    const unsigned lo = hex4(i_ + 8);
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        used = 12;
                    }
                }
                // Catches a low surrogate on its own as well as a high one without a partner,
                // because cp is replaced only when a full pair was found.
                if (cp >= 0xD800 && cp <= 0xDFFF)
                    fail("Lone surrogate in \\uXXXX escape", i_);
                append_utf8(out, cp);
                i_ += used;
                // The escape was already skipped through used, so this must bypass the i_ += 2
                // meant for the two-byte escapes.
                continue;
            }
            default:
                fail("Invalid \\escape", i_);
            }
            i_ += 2;
        }
    }

    // Containers collect their elements on a stack shared by all levels and are built once, at their
    // exact size, when they close: growing an object's own member vector would copy every subtree
    // read so far, since its std::pair<const std::string, Value> cannot be moved.
    Value array(int depth)
    {
        // Bounds the recursion, and with it the use of the call stack, before anything of this
        // container is read.
        if (depth > MAX_DEPTH)
            fail("Nesting too deep", i_);
        ++i_;
        skip_ws();
        if (i_ < s_.size() && s_[i_] == ']') {
            ++i_;
            return Value::array();
        }
        // Entries below base belong to enclosing arrays still being read. For [1,[2,3]] the inner
        // array starts at base 1, pushes 2 and 3, takes them off again, and only then does the
        // outer one push the finished inner array.
        const std::size_t base = items_.size();
        for (;;) {
            skip_ws();
            items_.push_back(value(depth));
            skip_ws();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                // A comma demands another value, so in "[1,]" the bracket reaches value() and is
                // rejected there.
                continue;
            }
            if (i_ < s_.size() && s_[i_] == ']') {
                ++i_;
                break;
            }
            fail("Expecting ',' delimiter", i_);
        }
        Value arr = Value::array();
        auto& vec = arr.get_ref<Value::array_t&>();
        vec.reserve(items_.size() - base);
        for (std::size_t k = base; k < items_.size(); ++k)
            vec.push_back(std::move(items_[k]));
        // Drops the moved-from entries so that the enclosing array finds its own elements on top
        // again. The capacity stays for later arrays.
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(base), items_.end());
        return arr;
    }

    Value object(int depth)
    {
        if (depth > MAX_DEPTH)
            fail("Nesting too deep", i_);
        ++i_;
        skip_ws();
        if (i_ < s_.size() && s_[i_] == '}') {
            ++i_;
            return Value::object();
        }
        const std::size_t base = members_.size();
        for (;;) {
            skip_ws();
            if (i_ >= s_.size() || s_[i_] != '"')
                fail("Expecting property name enclosed in double quotes", i_);
            // Key and value stay in locals until both are complete. A nested object uses members_
            // as well, and a half-finished entry on it would fall outside that object's base.
            std::string key = string();
            skip_ws();
            if (i_ >= s_.size() || s_[i_] != ':')
                fail("Expecting ':' delimiter", i_);
            ++i_;
            skip_ws();
            Value v = value(depth);
            members_.emplace_back(std::move(key), std::move(v));

            skip_ws();
            if (i_ < s_.size() && s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (i_ < s_.size() && s_[i_] == '}') {
                ++i_;
                break;
            }
            fail("Expecting ',' delimiter", i_);
        }
        Value obj = Value::object();
        // A repeated key keeps its first place and its last value. The object's own index finds
        // it, each key hashed once.
        auto& members = obj.get_ref<Value::object_t&>();
        members.reserve(members_.size() - base);
        for (std::size_t k = base; k < members_.size(); ++k)
            members.assign_or_append(std::move(members_[k].first), std::move(members_[k].second));
        // Fewer members than collected entries means that keys were merged: {"a":1,"b":2,"a":3}
        // collects three entries and ends as a: 3, b: 2, with room reserved for three.
        if (members.size() < members_.size() - base) {
            // Repeated keys: the object keeps only the room of its members.
            Value::object_t exact;
            exact.reserve(members.size());
            for (auto& [k, v] : members)
                exact.append_absent(k, std::move(v));
            members = std::move(exact);
        }
        members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(base), members_.end());
        return obj;
    }

    // Not owned: the text must stay alive until document() returns.
    std::string_view s_;
    std::size_t i_ = 0;
    std::vector<Value> items_;
    std::vector<std::pair<std::string, Value>> members_;
};

}  // namespace

Value parse(std::string_view text) { return Parser(text).document(); }

// Any temporary holding the filtered text lives until the end of this full expression, so it
// outlasts the parser's view of it.
Value parse_lenient_utf8(std::string_view text) { return parse(text_scan::drop_invalid_utf8(text)); }

// ---------------------------------------------------------------------------------------------
// Equality

namespace {

// Exact comparisons: converting to double would make 2^53 + 1 equal 2^53, and nlohmann's own
// operator== casts unsigned to signed, which makes 18446744073709551615 equal -1.
bool int_equals_float(std::int64_t i, double d)
{
    // The range test comes first because casting a double outside the int64 range is undefined.
    // The upper bound 2^63 is excluded, and NaN fails both comparisons, which the negation turns
    // into false. Against 9007199254740993, the double 9007199254740992.0 casts exactly and
    // compares unequal.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || std::trunc(d) != d)
        return false;
    return static_cast<std::int64_t>(d) == i;
}

bool uint_equals_float(std::uint64_t u, double d)
{
    if (!(d >= 0.0 && d < 18446744073709551616.0) || std::trunc(d) != d)
        return false;
    return static_cast<std::uint64_t>(d) == u;
}

bool int_equals_uint(std::int64_t i, std::uint64_t u) { return i >= 0 && static_cast<std::uint64_t>(i) == u; }

bool numbers_equal(const Value& a, const Value& b)
{
    using T = Value::value_t;
    const T ta = a.type(), tb = b.type();
    if (ta == T::number_float && tb == T::number_float) {
        const double x = a.get<double>(), y = b.get<double>();
        // NaN counts as equal to NaN, unlike with ==, so a tree that contains one still equals its
        // copy.
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    // Both being floats is handled above, so this swap happens at most once and leaves the float
    // in a for the case below.
    if (tb == T::number_float)
        return numbers_equal(b, a);
    if (ta == T::number_float) {
        const double x = a.get<double>();
        return tb == T::number_integer ? int_equals_float(b.get<std::int64_t>(), x)
                                       : uint_equals_float(b.get<std::uint64_t>(), x);
    }
    if (ta == tb)
        return ta == T::number_integer ? a.get<std::int64_t>() == b.get<std::int64_t>()
                                       : a.get<std::uint64_t>() == b.get<std::uint64_t>();
    return ta == T::number_integer ? int_equals_uint(a.get<std::int64_t>(), b.get<std::uint64_t>())
                                   : int_equals_uint(b.get<std::int64_t>(), a.get<std::uint64_t>());
}

}  // namespace

// Deep comparison in which object key order does not matter but array order does. Numbers are
// tested before the type check, since 1 and 1.0 have different types yet count as equal.
bool equal(const Value& a, const Value& b)
{
    if (a.is_number() && b.is_number())
        return numbers_equal(a, b);
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Value::value_t::array: {
        if (a.size() != b.size())
            return false;
        for (std::size_t k = 0; k < a.size(); ++k)
            if (!equal(a[k], b[k]))
                return false;
        return true;
    }
    case Value::value_t::object: {
        // With equal sizes and no repeated keys, finding each key of a in b is enough; b cannot
        // hold an extra one.
        if (a.size() != b.size())
            return false;
        const auto& ao = a.get_ref<const Value::object_t&>();
        const auto& bo = b.get_ref<const Value::object_t&>();
        // Same key order is the common case: walk both in step, search only on a mismatch.
        auto bit = bo.begin();
        for (const auto& kv : ao) {
            const Value* other = nullptr;
            if (bit != bo.end() && bit->first == kv.first) {
                other = &bit->second;
                ++bit;
            } else {
                auto f = b.find(kv.first);
                if (f == b.end())
                    return false;
                other = &*f;
                // After the first mismatch the walk in step is given up and the remaining keys are
                // looked up by name.
                bit = bo.end();
            }
            if (!equal(kv.second, *other))
                return false;
        }
        return true;
    }
    default:
        return a == b;
    }
}

}  // namespace bl::json
