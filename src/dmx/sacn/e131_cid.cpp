/*
 * Makes random source identifiers and converts them to and from hyphenated hex text. The bytes
 * come from the operating system, with std::random_device as the fallback, and the version and
 * variant bits are set last so that they hold whichever source filled the array. Formatting and
 * parsing put the hyphens before the same bytes, so the text of one reads back through the other.
 */
#include "dmx/sacn/e131_cid.h"

#if defined(__APPLE__)
#include <sys/random.h>
#include <unistd.h>
#else
#include <sys/random.h>
#endif

#include <cstdio>
#include <random>

namespace bl::e131 {

Cid random_cid()
{
    Cid cid{};
    std::size_t got = 0;
#if defined(__APPLE__)
    if (::getentropy(cid.data(), cid.size()) == 0)
        got = cid.size();
#else
    while (got < cid.size()) {
        const ssize_t n = ::getrandom(cid.data() + got, cid.size() - got, 0);
        // A short read continues where it stopped; an error or a zero leaves the loop, and the
        // fallback then rewrites all the bytes.
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
#endif
    if (got < cid.size()) {
        std::random_device rd;
        for (auto& b : cid)
            b = static_cast<std::uint8_t>(rd());
    }
    cid[6] = static_cast<std::uint8_t>((cid[6] & 0x0f) | 0x40);  // version 4
    cid[8] = static_cast<std::uint8_t>((cid[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return cid;
}

std::string cid_text(const Cid& cid)
{
    std::string out;
    char hex[3];
    for (std::size_t i = 0; i < cid.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        std::snprintf(hex, sizeof hex, "%02x", cid[i]);
        out += hex;
    }
    return out;
}

std::optional<Cid> cid_from_text(std::string_view text)
{
    // 32 digits and 4 hyphens. The indexing below relies on this length and has no bounds checks
    // of its own.
    if (text.size() != 36)
        return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    Cid cid{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < cid.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            if (text[pos] != '-')
                return std::nullopt;
            ++pos;
        }
        const int hi = nibble(text[pos]);
        const int lo = nibble(text[pos + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        cid[i] = static_cast<std::uint8_t>(hi << 4 | lo);
        pos += 2;
    }
    return cid;
}

}  // namespace bl::e131
