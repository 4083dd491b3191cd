#pragma once

// Byte-level scanning shared by the JSON reader, the loose conversions and other readers of
// outside text: strict UTF-8 decoding and the magnitude test for out-of-range number texts.

#include <cstddef>
#include <string>
#include <string_view>

namespace bl::text_scan {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Equal texts, compared in line: for the short keys of JSON maps walked per fixture and move, where
// a library call per comparison costs more than the comparison.
inline bool same_short_text(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// Length of the well-formed UTF-8 sequence at s[i] with its code point, or 0 when malformed
// (overlong forms, surrogates and code points past U+10FFFF are malformed).
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp);

// For a decimal number text out of double range: whether it lies below one in magnitude (an
// underflow, read as zero) rather than above (an overflow). "0.000…1" underflows without any
// exponent and "0.0…1e+5" despite a positive one, so the sign of the exponent alone cannot tell.
// An optional sign is allowed; underscores are not.
bool magnitude_below_one(std::string_view t);

// `s` with every byte that is not part of a well-formed UTF-8 sequence dropped.
std::string drop_invalid_utf8(std::string_view s);

}  // namespace bl::text_scan
