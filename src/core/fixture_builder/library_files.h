#pragma once

// Fixture library files: one JSON object {"fixtures": [fixture map, ...]} per file, normally one
// fixture type per file named "<fixture_type_id>.json" in the user fixture folder.

#include "core/fixture_builder/records.h"
#include "core/json_text.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bl::fixture_builder {

// The fixture types of a file the user picked: {"fixtures": [...]}, a single fixture object with
// "modes", or a bare list. Throws DataError: "Cannot read fixture file: ...", "No fixture
// definitions found in selected file.", "Invalid fixture definition at index N: ...".
std::vector<FixtureDef> load_fixture_defs_from_file(const std::filesystem::path& path);

// Saves `fixture` as the only entry of "<fixture_type_id>.json" in the user fixture folder and
// returns that path. With `source_path` given, that file is rewritten instead: the entry whose id
// is `source_id` (the fixture's own id when absent) is replaced in place, or the fixture appended,
// and every other entry kept. Throws DataError for an id that cannot be a file name, FileError
// when the folder or file cannot be written; a failed write leaves the old file whole.
std::filesystem::path save_fixture_file(const FixtureDef& fixture,
                                        const std::optional<std::filesystem::path>& source_path = std::nullopt,
                                        const std::optional<std::string>& source_id = std::nullopt);

// Writes a one-entry library file at `target_path` (its folder created) and returns the path.
std::filesystem::path export_fixture_file(const FixtureDef& fixture, const std::filesystem::path& target_path);

// Shared by the library, the catalog and the seeding.

// The whole file parsed as strict UTF-8 JSON. Throws FileError when it cannot be read, DataError
// when it is not JSON.
json::Value read_json_file(const std::filesystem::path& path);

// Replaces `path` with the JSON text of `value` through a temporary file in the same folder, so
// that the old content stays whole until the new one is complete. Throws FileError.
void write_json_file(const std::filesystem::path& path, const json::Value& value, const json::WriteOptions& form);

// {"fixtures": entries}
json::Value library_document(json::Value entries);

}  // namespace bl::fixture_builder
