#pragma once

// Video workers run as child processes of this same executable, started with
// `<exe> --bl-worker <name> [args...]`. The check runs first thing in main, before any Qt object
// exists, and such a child never reaches the application start-up.

#include <optional>

namespace bl::worker_children {

inline constexpr const char* WORKER_FLAG = "--bl-worker";

// The worker's exit status when this process was started as a worker child, else absent.
std::optional<int> run_if_worker(int argc, char** argv);

}  // namespace bl::worker_children
