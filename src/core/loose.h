#pragma once

// The loose conversions that stored data goes through wherever a value may hold the wrong type:
// text forms, integer and float readings, truthiness and repr-style quoting for log texts.

#include "core/json_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bl::loose {

using json::Value;

// Text form of a value: a string is itself; numbers as written in files; true/false as "True"/"False";
// null as "None"; lists and maps in repr form ("[1, 'a']", "{'k': 2}").
std::string text_form(const Value& v);

// repr-style form, as %r prints it: strings quoted ('a', "it's") with non-printable characters
// escaped ('\x00', '\u200b'), everything else as text_form.
std::string repr(const Value& v);
std::string repr(std::string_view s);

// Integer conversion: integers unchanged, floats truncated toward zero, true/false as 1/0, text holding
// a signed decimal integer (underscores allowed between digits) with optional white space around it.
// Anything else (null, lists, maps, other text, NaN, infinities, out-of-range values) is absent.
std::optional<std::int64_t> to_int(const Value& v);
std::optional<std::int64_t> to_int(std::string_view text);
std::int64_t to_int_or(const Value& v, std::int64_t fallback);

// Float conversion: numbers and booleans, and text holding a decimal (underscores allowed between
// digits; out of range reads as infinity or zero) or "nan", "inf", "infinity"
// (any letter case, optional sign and white space). Anything else is absent.
std::optional<double> to_float(const Value& v);
std::optional<double> to_float(std::string_view text);
double to_float_or(const Value& v, double fallback);

// Truthiness: null, false, 0, 0.0, "", [] and {} are false; everything else, NaN included, is true.
bool truthy(const Value& v);

// Members of a map read loosely. Defaulting forms: `fallback` when the key is missing, `map` is not a
// map or the value does not convert. member_text takes the text form of any value.
std::string member_text(const Value& map, std::string_view key, std::string_view fallback);
bool member_truthy(const Value& map, std::string_view key, bool fallback);
// The text form of a member that is truthy; "" when it is missing, false-ish (null, false, 0, "",
// [] or {}) or `map` is not a map.
std::string member_text_if_truthy(const Value& map, std::string_view key);
double member_float(const Value& map, std::string_view key, double fallback);
std::int64_t member_int(const Value& map, std::string_view key, std::int64_t fallback);
// A map member as a copy; an empty map when it is missing or (hand-edited) not a map.
Value member_map(const Value& map, std::string_view key);

// Throwing forms: `fallback` when the key is missing (or `map` is not a map); a value that does not
// convert throws DataError with `message`, in which "{key}" stands for the key and "{value}" for
// the value's repr, e.g. "Crop value '{key}' is not a number: {value}". Text is a string or the text
// form of a number or boolean; null, lists and maps do not convert.
double member_float(const Value& map, std::string_view key, double fallback, std::string_view message);
std::int64_t member_int(const Value& map, std::string_view key, std::int64_t fallback, std::string_view message);
std::string member_text(const Value& map, std::string_view key, std::string_view fallback, std::string_view message);

// A map of the text forms of `in`'s values, keys in order; empty when `in` is not a map.
Value text_map(const Value& in);

// Leading and trailing white space removed, Unicode white space included, as Python's
// str.strip() removes it: ASCII space, tab, line breaks, vertical tab, form feed, the four
// information separators U+001C..U+001F, and every code point QChar::isSpace counts (next line
// U+0085, no-break space U+00A0, the Unicode space separators, line and paragraph separators).
// Bytes that are not well-formed UTF-8 are never white space. The view lies inside `s`.
std::string_view strip(std::string_view s);
std::string strip_copy(std::string_view s);

// Whether the code point is white space for strip().
bool is_white_space(char32_t cp);

// Lower-case form in the Unicode sense (QString::toLower: a capital E with acute gives the small one).
// Bytes that are not well-formed UTF-8 stay as they are; ASCII-only text changes only in A..Z.
std::string lower(std::string_view s);

// Case-folded form (QString::toCaseFolded), the key for comparing names without regard to letter
// case: two names are the same name when their casefold() forms are equal. Not for display.
// Bytes that are not well-formed UTF-8 stay as they are.
std::string casefold(std::string_view s);

}  // namespace bl::loose
