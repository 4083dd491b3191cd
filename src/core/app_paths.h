#pragma once

// Where the per-user files live. Nothing is cached: every call works the path out again and
// creates missing folders again. Call only after the Qt application and organisation names are set.

#include "core/json_text.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace bl::app_paths {

using std::filesystem::path;

// Each returns a folder that exists on return, falling back under the system's temporary folder
// when it cannot be made (the locks folder has no fallback). Throws FileError when even that fails.
path get_user_data_dir();
path get_runtime_state_dir();
path get_instance_lock_dir();
path get_user_fixtures_dir();

// File paths; only their folders are created.
path get_release_config_path();
path get_update_state_path();

// The top-level object of a JSON file, or an empty map for anything else (missing, unreadable,
// not UTF-8, not JSON, not an object). Never throws.
json::Value load_optional_json(const path& file);

// "Brightloom-<effective user id>" in the system's temporary folder (not created): one folder
// per user, as the temporary folder is shared by all of them.
path temp_fallback_dir();

// Creates `dir` with its missing parents; a file in the way or any other failure is a FileError.
// Under sudo, folders created inside the invoking user's home are handed to that user.
// temp_fallback_dir(), when it is on the way, is made private like the instance socket's folder:
// created with mode 0700 (an existing one is set to 0700), and a FileError when it is a symbolic
// link, not a folder, or owned by another user; it is never followed through a link.
void make_dirs(const path& dir);

// The data folder Qt's location gives, folded to one product level: a trailing duplicated product
// folder is dropped, a location that ends in the product folder is kept, any other gets it appended.
// An empty location is absent.
std::optional<path> fold_app_location(std::string_view qt_location);

// The invoking user's data folder when running as root under sudo, else absent.
std::optional<path> _sudo_user_data_dir();

}  // namespace bl::app_paths
