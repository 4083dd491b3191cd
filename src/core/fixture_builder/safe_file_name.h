#pragma once

// The one place where a file name is made from data (a fixture type id, a seeding id): the name
// must stay a plain name directly inside its folder, whatever the data holds.

#include <filesystem>
#include <string_view>

namespace bl::fixture_builder {

// `folder` / (`name` + `suffix`). Throws DataError, with a message for the user, when `name` is
// empty, holds "/", "\", NUL or another control character, starts with a dot (which also covers
// "." and ".."), makes a file name longer than the file system allows, or when the path, with
// symbolic links resolved, would lie anywhere but directly inside `folder`.
std::filesystem::path safe_child_path(const std::filesystem::path& folder, std::string_view name,
                                      std::string_view suffix);

}  // namespace bl::fixture_builder
