#pragma once

// The one reader and writer of JSON text in the system. Values are nlohmann's JSON values over our
// own member list (core/json_members.h: insertion order kept, members found through an index;
// integers and floats distinct); the text dialect is our own: floats in
// shortest round-trip form that always reads back as a float, bare NaN/Infinity, and the
// indentation and escaping variants that project, library and signature texts need.

#include "core/json_members.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace bl::json {

using Value = nlohmann::basic_json<json_members::IndexedMembers>;

struct WriteOptions {
    int indent = -1;               // < 0: everything on one line
    bool ensure_ascii = false;     // escape every character outside printable ASCII as \uXXXX
    bool sort_keys = false;        // object members by key (code point order)
    bool allow_nan = true;         // false: NaN and infinities make dump() throw
    std::string item_separator = ", ";
    std::string key_separator = ": ";
};

// Two-space indent, "," at line ends, raw UTF-8: project files and session-overlay library files.
WriteOptions file_form();
// As file_form, every non-ASCII character escaped: library files and seeded built-in files.
WriteOptions ascii_file_form();
// One line, ", " and ": ", sorted keys, ASCII-escaped: the text that configuration signatures hash.
WriteOptions signature_form();
// One line, "," and ":": wire messages.
WriteOptions compact_form();
// As compact_form, pure ASCII: every character below U+0020 or above U+007E as a lower-case \u
// escape (surrogate pairs past U+FFFF), so a line never holds a raw line feed or a byte above 0x7F.
WriteOptions ascii_compact_form();

// Throws DataError for a value without a JSON form (NaN with allow_nan off, a non-UTF-8 string).
std::string dump(const Value& value, const WriteOptions& options = file_form());

// Strict: UTF-8 only, no byte-order mark, one value with optional white space around it.
// A repeated key keeps its first position and its last value. Throws DataError with the place.
Value parse(std::string_view text);

// As parse(), after dropping every byte that is not part of a well-formed UTF-8 sequence: text
// from peers, whose stray bytes are no reason to refuse the rest.
Value parse_lenient_utf8(std::string_view text);

// Nesting deeper than this is refused by parse().
inline constexpr int MAX_DEPTH = 512;

// Deep equality by value: numbers compare numerically across integer and float, and NaN equals
// NaN, so that storing an unchanged copy of a section is recognised as no change.
bool equal(const Value& a, const Value& b);

// Shortest text that reads back to the same double, always with a fraction or exponent
// (0.0, 1e-07, 1000000000000000.0, 1e+16); NaN, Infinity, -Infinity for the others.
std::string format_float(double v);

}  // namespace bl::json
