// The process's hash key, alone in its file: a test program that defines draw_process_hash_key()
// itself is linked with its own in place of this one (see core/keyed_hash.h).

#include "core/keyed_hash.h"

#include <sodium.h>

#include <random>

namespace bl {

HashKey draw_process_hash_key()
{
    HashKey key;
    if (sodium_init() >= 0) {
        randombytes_buf(key.bytes.data(), key.bytes.size());
        return key;
    }
    // libsodium could not start: the standard library reads the same OS source.
    std::random_device os;
    for (auto& b : key.bytes)
        b = static_cast<unsigned char>(os());
    return key;
}

}  // namespace bl
