#pragma once

// The built-in fixture files shipped among the assets, and their copying into the user fixture
// folder at start, where they can be edited like any other library file.

#include "core/json_text.h"

#include <filesystem>
#include <vector>

namespace bl::fixture_catalog {

// "fixtures_builtin" in the program's assets folder. Never written.
std::filesystem::path _builtin_fixtures_dir();

// The "fixtures" list of one built-in file; empty (with a warning for an unreadable file or a
// top level that is not an object) when there is none.
std::vector<json::Value> _read_fixture_file(const std::filesystem::path& p);

// The ".json" files directly inside `folder`, by name in code-point order; none for a folder
// that is missing or cannot be listed.
std::vector<std::filesystem::path> _list_fixture_files(const std::filesystem::path& folder);

// Copies every built-in file into the user fixture folder under "<first entry's id>.json" where
// nothing of that name exists yet; existing files are never replaced. Failures of single files
// are logged and skipped. Throws FileError when the user fixture folder cannot be had.
void seed_builtin_fixtures();
// The same between two given folders.
void seed_builtin_fixtures(const std::filesystem::path& builtin_dir, const std::filesystem::path& user_dir);

}  // namespace bl::fixture_catalog
