/*
 * Formats text from a %-style template and a list of typed arguments. pformat_list scans the
 * template, parses each directive into flags, width and precision, and takes the next argument in
 * order. FmtArg turns that argument into the text, integer or float the conversion letter asks
 * for, using the loose conversions for strings and JSON, so a mismatched type still prints
 * something. Text and integers are laid out by the helpers here, floats by snprintf.
 */
#include "core/pformat.h"

#include "core/loose.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace bl {

// `text_` views the string in `owned_`, so `owned_` must be initialised first. The order of
// declaration in the class decides that, not the order written here.
FmtArg::FmtArg(const QString& v) : kind_(Kind::Text), owned_(v.toStdString()), text_(owned_) {}

std::string FmtArg::str() const
{
    switch (kind_) {
    case Kind::Bool: return i_ ? "True" : "False";
    case Kind::Int: return std::to_string(i_);
    case Kind::UInt: return std::to_string(u_);
    case Kind::Float: return loose::text_form(json::Value(d_));
    case Kind::Text: return std::string(text_);
    case Kind::Json: return loose::text_form(*json_);
    }
    return {};
}

std::string FmtArg::repr() const
{
    switch (kind_) {
    case Kind::Text: return loose::repr(text_);
    case Kind::Json: return loose::repr(*json_);
    // Quoting matters for text and JSON alone; the other kinds look the same in both forms.
    default: return str();
    }
}

std::int64_t FmtArg::as_int() const
{
    switch (kind_) {
    case Kind::Bool:
    case Kind::Int: return i_;
    // Values above 2^63 - 1 turn negative here. pformat_list reads `u_` directly for integer
    // conversions and so does not depend on this cast.
    case Kind::UInt: return static_cast<std::int64_t>(u_);
    case Kind::Float: return loose::to_int(json::Value(d_)).value_or(0);  // a plain cast is undefined out of range
    case Kind::Text: return loose::to_int(text_).value_or(0);
    case Kind::Json: return loose::to_int(*json_).value_or(0);
    }
    return 0;
}

double FmtArg::as_float() const
{
    switch (kind_) {
    case Kind::Bool:
    case Kind::Int: return static_cast<double>(i_);
    case Kind::UInt: return static_cast<double>(u_);
    case Kind::Float: return d_;
    // Text that is no number reads as NaN here, where as_int gives 0.
    case Kind::Text: return loose::to_float(text_).value_or(std::nan(""));
    case Kind::Json: return loose::to_float(*json_).value_or(std::nan(""));
    }
    return 0;
}

namespace {

struct Directive {
    bool left = false;   // '-'
    bool plus = false;   // '+'
    bool space = false;  // ' '
    bool zero = false;   // '0'
    bool alt = false;    // '#'
    std::size_t width = 0;
    // Absent and 0 differ: "%s" prints the whole text, "%.0s" and "%.s" print none of it.
    std::optional<std::size_t> precision;
};

std::size_t read_count(std::string_view t, std::size_t& j)
{
    std::size_t n = 0;
    while (j < t.size() && t[j] >= '0' && t[j] <= '9') {
        // The cap is applied at every digit, so a long run cannot overflow `n`, yet all its digits
        // are consumed.
        n = std::min<std::size_t>(n * 10 + static_cast<std::size_t>(t[j] - '0'), 1'000'000);
        ++j;
    }
    return n;
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// `length` is the size of `text` in characters, passed separately because the byte count may be
// larger: "é" at width 3 gets two spaces, not one.
void pad_into(std::string& out, std::string_view text, std::size_t length, const Directive& d)
{
    const std::size_t fill = d.width > length ? d.width - length : 0;
    if (!d.left)
        out.append(fill, ' ');
    out += text;
    if (d.left)
        out.append(fill, ' ');
}

// Width and precision count characters, not bytes, and a cut never splits one.
void text_into(std::string& out, std::string_view text, const Directive& d)
{
    std::size_t chars = 0, end = 0;
    for (; end < text.size(); ++end) {
        // Only the first byte of a character is counted, and the break happens on such a byte.
        // With "%.2s", "héllo" stops at the first "l" with `end` at 3, giving "hé".
        if (continuation(text[end]))
            continue;
        if (d.precision && chars == *d.precision)
            break;
        ++chars;
    }
    pad_into(out, text.substr(0, end), chars, d);
}

// Sign, then "0x"/"0X"/"0o" under '#', then zeros up to the precision, then the digits; the zero
// flag pads between prefix and digits, and '-' wins over it.
void integer_into(std::string& out, bool negative, std::string digits, char conv, const Directive& d)
{
    // Precision sets a minimum number of digits: 5 under "%.3d" becomes 005.
    if (d.precision && digits.size() < *d.precision)
        digits.insert(0, *d.precision - digits.size(), '0');
    std::string head;
    if (negative)
        head = "-";
    else if (d.plus)
        head = "+";
    else if (d.space)
        head = " ";
    if (d.alt && conv != 'd' && conv != 'i')
        head += conv == 'o' ? "0o" : conv == 'x' ? "0x" : "0X";
    const std::size_t length = head.size() + digits.size();
    // "%+05d" with 42 has the head "+" and a length of 3, so two zeros go in and the result is
    // +0042. The field is then full and pad_into adds no spaces.
    if (d.zero && !d.left && d.width > length)
        digits.insert(0, d.width - length, '0');
    pad_into(out, head + digits, head.size() + digits.size(), d);
}

std::string unsigned_digits(std::uint64_t v, char conv)
{
    // 64 bits need at most 22 digits, in octal, so to_chars cannot run out of room.
    char buf[32];
    const int base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
    auto r = std::to_chars(buf, buf + sizeof buf, v, base);
    std::string s(buf, r.ptr);
    if (conv == 'X')
        for (auto& c : s)
            if (c >= 'a' && c <= 'f')
                c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string c_format(const std::string& f, double v)
{
    // The first call only measures, the second writes. The extra byte holds the terminating null
    // and is cut off afterwards. `f` must contain exactly one conversion, and it must take a
    // double.
    const int n = std::snprintf(nullptr, 0, f.c_str(), v);
    if (n < 0)
        return {};
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(s.data(), s.size(), f.c_str(), v);
    s.resize(static_cast<std::size_t>(n));
    return s;
}

}  // namespace

std::string pformat_list(std::string_view tmpl, std::initializer_list<const FmtArg*> args)
{
    std::string out;
    out.reserve(tmpl.size() + 16 * args.size());
    auto next = args.begin();
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        const char c = tmpl[i];
        if (c != '%' || i + 1 >= tmpl.size()) {
            out.push_back(c);
            continue;
        }
        if (tmpl[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        // %[flags][width][.precision]conversion
        Directive d;
        std::size_t j = i + 1;
        // Flags may come in any order and repeat. A leading 0 is taken as a flag, so it never
        // starts the width. A space is a flag too: "100% sure" contains the directive "% s".
        for (; j < tmpl.size(); ++j) {
            const char f = tmpl[j];
            if (f == '-') d.left = true;
            else if (f == '+') d.plus = true;
            else if (f == ' ') d.space = true;
            else if (f == '0') d.zero = true;
            else if (f == '#') d.alt = true;
            else break;
        }
        d.width = read_count(tmpl, j);
        if (j < tmpl.size() && tmpl[j] == '.') {
            ++j;
            d.precision = read_count(tmpl, j);
        }
        // For an unknown or unfinished directive just the percent sign is written. `i` has not
        // moved, so the rest follows as ordinary text and no argument is used.
        if (j >= tmpl.size() || std::string_view("sdirfFeEgGxXo").find(tmpl[j]) == std::string_view::npos) {
            out.push_back(c);
            continue;
        }
        const char conv = tmpl[j];
        // With no arguments left the directive is copied as written. Surplus arguments are
        // ignored.
        if (next == args.end()) {
            out.append(tmpl.substr(i, j - i + 1));
            i = j;
            continue;
        }
        const FmtArg& a = **next++;
        switch (conv) {
        case 's': text_into(out, a.str(), d); break;
        case 'r': text_into(out, a.repr(), d); break;
        case 'd':
        case 'i':
        case 'x':
        case 'X':
        case 'o': {
            // Very large floats get their own branch for decimal output, because as_int would give
            // 0 for them: 1e20 prints as 100000000000000000000. In hex and octal they do go
            // through as_int.
            const bool decimal = conv == 'd' || conv == 'i';
            if (a.kind_ == FmtArg::Kind::UInt) {
                integer_into(out, false, unsigned_digits(a.u_, conv), conv, d);
            } else if (a.kind_ == FmtArg::Kind::Float && decimal && std::isfinite(a.d_) &&
                       std::fabs(a.d_) >= 9223372036854775808.0) {
                // Beyond 64 bits the float is an integer already; print every digit of it.
                integer_into(out, a.d_ < 0, c_format("%.0f", std::fabs(a.d_)), conv, d);
            } else {
                const std::int64_t v = a.as_int();
                // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose
                // magnitude 2^63 does not fit the signed type.
                const std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
                integer_into(out, v < 0, unsigned_digits(mag, conv), conv, d);
            }
            break;
        }
        default:
            // The directive goes to snprintf as written. The checks above admit flags, digits, a
            // point and one of fFeEgG here, so it takes exactly one double.
            out += c_format(std::string(tmpl.substr(i, j - i + 1)), a.as_float());
            break;
        }
        // Moves to the conversion letter; the loop's ++i then steps past it.
        i = j;
    }
    return out;
}

}  // namespace bl
