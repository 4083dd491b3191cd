#pragma once

// The one place where a file name is made from data (a fixture type id, a seeding id): the name
// must stay a plain name directly inside its folder, whatever the data holds.

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace bl::fixture_builder {

// The usual limit of one path component (bytes), on macOS and Linux file systems alike.
inline constexpr std::size_t NAME_MAX_BYTES = 255;
// The files are replaced through a temporary file beside them, named as the file with ".XXXXXX"
// appended (QSaveFile's template); that name must fit as well, or a name that fits only on its
// own is written once and every later save of it fails.
inline constexpr std::size_t TEMPORARY_SUFFIX_BYTES = 7;
// The longest file name (bytes, suffix included) that safe_child_path gives.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = NAME_MAX_BYTES - TEMPORARY_SUFFIX_BYTES;

// `folder` / (`name` + `suffix`). Throws DataError, with a message for the user, when `name` is
// empty, holds "/", "\", NUL or another control character, starts with a dot (which also covers
// "." and ".."), makes a file name longer than MAX_FILE_NAME_BYTES, or when the path, with
// symbolic links resolved, would lie anywhere but directly inside `folder`.
std::filesystem::path safe_child_path(const std::filesystem::path& folder, std::string_view name,
                                      std::string_view suffix);

}  // namespace bl::fixture_builder
