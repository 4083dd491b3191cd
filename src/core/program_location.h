#pragma once

// Where the running program lies: its folder and the assets beside it. Worked out from the
// executable itself, so it holds for the program, copies of it and test programs alike.

#include <filesystem>

namespace bl::program_location {

// The folder that holds the running executable (symbolic links resolved).
std::filesystem::path program_dir();
// "assets" inside the program folder; not checked on disk.
std::filesystem::path assets_dir();
// "brightloom_icon.png" inside the assets folder.
std::filesystem::path app_icon_path();

}  // namespace bl::program_location
