/*
 * Scans raw text byte by byte, without locale or number conversion. One part decodes UTF-8
 * strictly and is the base of the filter that drops malformed bytes; the other judges the size of
 * a decimal number from its digits alone.
 */
#include "core/text_scan.h"

#include <algorithm>

namespace bl::text_scan {

// Returns the length of the sequence at `i`, or 0 when it is malformed; `i` must be inside `s`,
// and `cp` has meaning only when the result is not 0. The bytes C3 A9 give (3 << 6) | 0x29 = 0xE9
// and length 2.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must
    // reach. Surrogates and values past the last code point are refused too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Works on the decimal exponent of the first non-zero digit, so very long numbers or exponents
// cannot overflow or round. "0.05e1" has order -2 and exponent 1, the sum -1 is negative, and the
// answer is true; "12e-1" gives 1 - 1 = 0 and false.
bool magnitude_below_one(std::string_view t)
{
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        ++i;
    long long order = 0;  // decimal exponent of the leading non-zero digit, exponent part aside
    bool found = false;
    for (; i < t.size() && is_digit(t[i]); ++i) {
        if (found)
            ++order;
        else if (t[i] != '0')
            found = true;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        long long zeros = 0;
        for (; i < t.size() && is_digit(t[i]); ++i) {
            if (found)
                continue;
            if (t[i] == '0') {
                ++zeros;
            } else {
                found = true;
                order = -zeros - 1;
            }
        }
    }
    // Only zeros, or no digits at all: below one whatever the exponent says.
    if (!found)
        return true;
    long long exp = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        const bool neg = i < t.size() && t[i] == '-';
        if (i < t.size() && (t[i] == '-' || t[i] == '+'))
            ++i;
        for (; i < t.size() && is_digit(t[i]); ++i)
            exp = std::min(exp * 10 + (t[i] - '0'), 1'000'000'000'000LL);
        if (neg)
            exp = -exp;
    }
    return order + exp < 0;
}

std::string drop_invalid_utf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const auto len = decode_utf8(s, i, cp);
        if (len > 0)
            out.append(s.substr(i, len));
        // After a bad byte the scan moves on by one, not by the length its lead byte announced, so
        // valid text right behind it is kept.
        i += len > 0 ? len : 1;
    }
    return out;
}

}  // namespace bl::text_scan
