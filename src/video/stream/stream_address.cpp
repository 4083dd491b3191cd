/*
 * Finds the user information inside a stream address and builds forms of the address that leave it
 * out or cover it with the mask. userinfo_span does the locating for the functions that cut an
 * address, and its npos tells them there is nothing to cut. map_addresses applies one such form to
 * each address in a longer text, while mask_secret replaces a known secret without parsing
 * anything. The functions share no state, so the order of calls is free.
 */
#include "video/stream/stream_address.h"

#include "core/loose.h"

#include <algorithm>

namespace bl::video {

std::pair<std::size_t, std::size_t> userinfo_span(std::string_view url)
{
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return {std::string_view::npos, std::string_view::npos};
    const std::size_t begin = scheme_end + 3;
    const std::size_t at = url.rfind('@');
    if (at == std::string_view::npos || at < begin)
        return {std::string_view::npos, std::string_view::npos};
    return {begin, at};
}

std::string without_userinfo(std::string_view url)
{
    const auto [begin, end] = userinfo_span(url);
    if (begin == std::string_view::npos)
        return std::string(url);
    // The + 1 drops the "@" itself; it exists at `end`, so the offset is at most the length and
    // substr cannot throw.
    return std::string(url.substr(0, begin)) + std::string(url.substr(end + 1));
}

std::string address_password(std::string_view url)
{
    const auto [begin, end] = userinfo_span(url);
    if (begin == std::string_view::npos)
        return {};
    const std::string_view info = url.substr(begin, end - begin);
    // The first colon divides name from password, so "u:a:b" yields "a:b".
    const std::size_t colon = info.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(info.substr(colon + 1));
}

std::string shown_address(std::string_view url)
{
    const auto [begin, end] = userinfo_span(url);
    if (begin == std::string_view::npos)
        return std::string(url);
    const std::string_view info = url.substr(begin, end - begin);
    const std::size_t colon = info.find(':');
    if (colon == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, begin + colon + 1)) + SECRET_MASK + std::string(url.substr(end));
}

std::string masked_address(std::string_view url)
{
    const auto [begin, end] = userinfo_span(url);
    if (begin == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, begin)) + SECRET_MASK + std::string(url.substr(end));
}

std::string map_addresses(std::string_view text, std::string (*form)(std::string_view))
{
    static constexpr std::string_view SPACE = " \t\n\v\f\r";
    const auto in_scheme = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.';
    };
    std::string out;
    std::size_t piece = 0;
    for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", piece)) {
        std::size_t begin = at;
        // Stopping at `piece` keeps text that was already passed through `form` from being taken
        // into a second address.
        while (begin > piece && in_scheme(text[begin - 1]))
            --begin;
        // A "://" further on in the same run lies in the user information or after the last "@",
        // so the run is one address.
        const std::size_t end = std::min(text.find_first_of(SPACE, at), text.size());
        out += text.substr(piece, begin - piece);
        out += form(text.substr(begin, end - begin));
        piece = end;
    }
    out += text.substr(piece);
    return out;
}

std::string mask_secret(std::string text, std::string_view secret)
{
    // An empty secret is found at every position, so the loop below would insert masks without
    // end.
    if (secret.empty())
        return text;
    for (std::size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos)) {
        text.replace(pos, secret.size(), SECRET_MASK);
        // Going on behind the mask matters when the secret is itself part of it: "*" would
        // otherwise be found again in each mask just written.
        pos += std::char_traits<char>::length(SECRET_MASK);
    }
    return text;
}

bool has_scheme(std::string_view url, std::initializer_list<std::string_view> schemes)
{
    const std::size_t end = url.find("://");
    if (end == std::string_view::npos)
        return false;
    // The whole scheme is compared, so "RTSP" matches "rtsp" but "rtsps" does not.
    const std::string scheme = loose::lower(url.substr(0, end));
    for (std::string_view s : schemes)
        if (scheme == s)
            return true;
    return false;
}

}  // namespace bl::video
