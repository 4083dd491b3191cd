/*
 * Asks the system for the running executable's path and derives the asset paths from its folder,
 * afresh each call.
 */
#include "core/program_location.h"

#include <system_error>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace bl::program_location {

std::filesystem::path program_dir()
{
    std::error_code ec;
#ifdef __APPLE__
    char buf[4096];
    uint32_t size = sizeof buf;
    std::filesystem::path exe = _NSGetExecutablePath(buf, &size) == 0 ? std::filesystem::path(buf) : std::filesystem::path();
    exe = std::filesystem::canonical(exe, ec);
#else
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
    // With no executable path, the working directory stands in; passing ec makes a failure there
    // an empty path, not an exception.
    if (ec || exe.empty())
        return std::filesystem::current_path(ec);
    return exe.parent_path();
}

std::filesystem::path assets_dir() { return program_dir() / "assets"; }

std::filesystem::path app_icon_path() { return assets_dir() / "brightloom_icon.png"; }

}  // namespace bl::program_location
