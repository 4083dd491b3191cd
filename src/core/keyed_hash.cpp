#include "core/keyed_hash.h"

#include <sodium.h>

#include <cstring>

namespace bl {

std::uint64_t keyed_hash(std::string_view text, const HashKey& key) noexcept
{
    static_assert(crypto_shorthash_KEYBYTES == sizeof(HashKey::bytes));
    static_assert(crypto_shorthash_BYTES == sizeof(std::uint64_t));
    // An empty view may hold no pointer; SipHash reads none of its bytes either way.
    static constexpr unsigned char none = 0;
    const auto* in = text.empty() ? &none : reinterpret_cast<const unsigned char*>(text.data());
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, in, text.size(), key.bytes.data());
    std::uint64_t h;
    std::memcpy(&h, out, sizeof h);
    return h;
}

std::uint64_t keyed_hash(std::string_view text) noexcept
{
    static const HashKey key = draw_process_hash_key();
    return keyed_hash(text, key);
}

}  // namespace bl
