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

}  // namespace bl::e131
