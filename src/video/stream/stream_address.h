#pragma once

// Stream addresses as they may be shown: the password of an address's user information never
// appears in an event, a status text or a log line.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace bl::video {

inline constexpr const char* SECRET_MASK = "***";

// The user information of `url` as [begin, end) offsets, npos for both when it has none: from
// after "://" to the last "@" of the text. Past the authority on purpose: a password that holds
// "/", "?" or "#" unencoded would otherwise be shown in part.
std::pair<std::size_t, std::size_t> userinfo_span(std::string_view url);

// `url` without its user information and the "@" after it.
std::string without_userinfo(std::string_view url);

// `url` with the password of its user information replaced by the mask; user name, host and path kept.
std::string shown_address(std::string_view url);

// `url` with its whole user information, user name and password, replaced by the mask.
std::string masked_address(std::string_view url);

// `text` with every address in it passed through `form`. An address runs from its scheme to the
// next white space (or the end), so that a "://" in a password stays in the user information and
// an "@" in the words after the address is no part of it.
std::string map_addresses(std::string_view text, std::string (*form)(std::string_view));

// The password of `url`'s user information, empty when there is none.
std::string address_password(std::string_view url);

// `text` with every occurrence of `secret` replaced by the mask; `text` itself when `secret` is empty.
std::string mask_secret(std::string text, std::string_view secret);

// Whether `url` names one of `schemes` (lower-case, without "://"), compared without letter case.
bool has_scheme(std::string_view url, std::initializer_list<std::string_view> schemes);

}  // namespace bl::video
