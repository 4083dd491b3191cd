#pragma once

// Keeps macOS App Nap from throttling timers and threads while the window is in the background,
// by holding one user-initiated process activity for the life of the process. Elsewhere: nothing.

#include <cstdint>
#include <string>

namespace bl::macos_power {

inline constexpr std::uint64_t NSActivityIdleSystemSleepDisabled = 0x100000;
inline constexpr std::uint64_t NSActivityUserInitiated = NSActivityIdleSystemSleepDisabled | 0x00FFFFFF;

// The held activity token, or nullptr when none could be begun (always on other platforms).
// A second call after a success returns the same token without beginning another.
void* begin_process_activity(const std::string& reason = "Brightloom live relay");

}  // namespace bl::macos_power
