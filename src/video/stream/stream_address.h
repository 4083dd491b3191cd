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
// after "://" to the last "@" before the first "/" after it ("?" and "#" do not end it).
std::pair<std::size_t, std::size_t> userinfo_span(std::string_view url);

// `url` without its user information and the "@" after it.
std::string without_userinfo(std::string_view url);

// `url` with the password of its user information replaced by the mask; user name, host and path kept.
std::string shown_address(std::string_view url);

// The password of `url`'s user information, empty when there is none.
std::string address_password(std::string_view url);

// `text` with every occurrence of `secret` replaced by the mask; `text` itself when `secret` is empty.
std::string mask_secret(std::string text, std::string_view secret);

// Whether `url` names one of `schemes` (lower-case, without "://"), compared without letter case.
bool has_scheme(std::string_view url, std::initializer_list<std::string_view> schemes);

}  // namespace bl::video
