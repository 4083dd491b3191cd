#pragma once

// The process's log set-up: one session log file per run (20 kept), the console, the session marker
// that tells the next run this one did not end cleanly, and the hook for unhandled errors.

#include "core/log.h"

#include <exception>
#include <filesystem>
#include <optional>

namespace bl::log_config {

using std::filesystem::path;

inline constexpr const char* LOG_DIR_NAME = "logs";
inline constexpr const char* LOG_FILE_FMT = "brightloom-%Y%m%d-%H%M%S.log";
inline constexpr int MAX_KEPT_SESSIONS = 20;
inline constexpr const char* SESSION_MARKER = ".session_active";

// Once per process; a later call returns the first call's folder and changes nothing.
path setup_logging(bool verbose = false);

// Throws StateError "setup_logging() has not been called yet" before set-up.
path get_log_dir();
std::optional<path> get_log_file();

bool session_crashed();
std::optional<path> get_crashed_session_log();
void write_session_marker();
void remove_session_marker();

// Makes unhandled errors (std::terminate) log "Unhandled exception" on brightloom.crash first.
void install_excepthook();

// Logs "Unhandled exception" at critical level on brightloom.crash with the error's details: for the
// catch-all around the event loop and at the top of every thread body.
void report_unhandled(std::exception_ptr error);

// Runs fn; whatever it throws goes to report_unhandled and stops there. For slots whose failures
// count as unhandled errors of the application.
template <typename F>
void run_reporting_unhandled(F&& fn) noexcept
{
    try {
        fn();
    } catch (...) {
        report_unhandled(std::current_exception());
    }
}

void _configure_module_levels();
void _cleanup_old_sessions(const path& log_dir);

// Forgets the set-up so a test can run it again in the same process.
void _reset_for_tests();

}  // namespace bl::log_config
