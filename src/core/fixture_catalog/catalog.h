#pragma once

// The one fixture catalog of the system: built-in files, then the user fixture folder, then the
// fixture types embedded in the open project (the session overlay), later layers winning.
// Fixture maps are handed out exactly as read: nothing is validated, defaulted or renamed.
// Main thread only; the overlay is process-wide and unguarded.

#include "core/json_text.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bl::fixture_catalog {

// fixture_type_id (as stored, untrimmed, never empty) to fixture map.
using FixtureCatalog = std::map<std::string, json::Value, std::less<>>;

// Replaces the overlay with the maps of `defs` that have a non-empty text "fixture_type_id";
// anything else (and a `defs` that is not a list) is skipped.
void set_session_fixtures(const json::Value& defs);
void clear_session_fixtures();
std::optional<json::Value> get_session_fixture(std::string_view fixture_type_id);

// Writes the overlay's map of that id as "<id>.json" into the user fixture folder, replacing a
// file of that name. Absent when the id is not in the overlay or cannot be a file name.
// Throws FileError when the folder or the file cannot be written.
std::optional<std::filesystem::path> save_session_fixture_to_library(std::string_view fixture_type_id);

// A new catalog on every call; every file of both folders is read again.
FixtureCatalog build_fixture_catalog();
FixtureCatalog build_fixture_catalog(const std::filesystem::path& builtin_dir, const std::filesystem::path& user_dir);

// "Manufacturer — Model", or the id itself when the catalog knows neither.
std::string fixture_label(const FixtureCatalog& catalog, std::string_view fixture_type_id);

std::vector<json::Value> _load_builtin_fixtures(const std::filesystem::path& builtin_dir);
std::vector<json::Value> _load_custom_fixture_files(const std::filesystem::path& user_dir);

}  // namespace bl::fixture_catalog
