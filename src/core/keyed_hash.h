#pragma once

// The hash of every table that text from outside reaches (ids and names from show files, fixture
// files, the network): SipHash-2-4 under a key drawn at random once per process, so that keys
// chosen against any fixed function, or against another process's key, spread as plain keys do.
// std::hash is the same function in every process: keys that share its low bits are found offline
// and turn each lookup of a table holding them into a walk over all of them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bl {

struct HashKey {
    std::array<unsigned char, 16> bytes{};
};

// The text's hash under an explicit key.
std::uint64_t keyed_hash(std::string_view text, const HashKey& key) noexcept;

// The text's hash under the process's key. The key is drawn on the first call (one thread draws it,
// any others wait for it) and never changes after, so an index built on one thread holds on every
// other, and a copy of a table keeps its places.
std::uint64_t keyed_hash(std::string_view text) noexcept;

// A fresh key from the OS's random source. The process's key is the first one drawn. It is
// defined alone in keyed_hash_key.cpp, so that a test program can link its own in its place and
// fix the key it knows; a program linked as usual has no way to set or read the key in use.
HashKey draw_process_hash_key();

// The Hash of std::unordered_map / std::unordered_set over text keys. Transparent: a lookup by
// string_view or C string hashes what it is given (with std::equal_to<> it makes no string).
struct KeyedHash {
    using is_transparent = void;
    // Not noexcept, by intent: libstdc++'s tables then keep each node's hash beside it instead of
    // hashing its key again on every rehash and bucket walk.
    std::size_t operator()(std::string_view text) const { return keyed_hash(text); }
    std::size_t operator()(const std::string& text) const { return keyed_hash(text); }
    std::size_t operator()(const char* text) const { return keyed_hash(text); }
};

}  // namespace bl
