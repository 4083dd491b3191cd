/*
 * Sets up where a run's log records go and leaves a marker on disk from which the next run can
 * tell that this one did not end cleanly. setup_logging() comes first: it picks the folder and
 * file that the marker functions rely on, and before it they do nothing or report no crash. The
 * marker of the previous run has to be examined before write_session_marker() replaces it, and
 * remove_session_marker() belongs at a clean end. Qt messages, unhandled exceptions and
 * std::terminate are routed into the same loggers.
 */
#include "core/log_config.h"

#include "core/app_paths.h"
#include "core/errors.h"
#include "core/loose.h"
#include "core/product_identity.h"

#include <QtGlobal>
#include <QString>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace bl::log_config {

namespace fs = std::filesystem;

namespace {

// No lock guards these variables, so set-up and reset must not run while other threads use the
// functions below.
bool g_configured = false;
std::optional<path> g_log_dir;
std::optional<path> g_log_file;
std::terminate_handler g_orig_excepthook = nullptr;

// Loggers of the outside libraries that report through our tree; their chatter stays out.
const char* const LIBRARY_LOGGERS[] = {"qt", "ffmpeg", "ndi", "midi"};

class ConsoleHandler : public log::Handler {
public:
    using Handler::Handler;
    void write(log::Level level, const std::string& logger, const std::string& message, const log::ErrorInfo* error,
               std::int64_t) override
    {
        const std::string line = log::format_console(level, logger, message, error);
        [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
    }
};

class FileHandler : public log::Handler {
public:
    // Takes ownership of the descriptor: the destructor closes it, so the caller must not.
    FileHandler(log::Level level, int fd) : Handler(level), fd_(fd) {}
    ~FileHandler() override { ::close(fd_); }
    void write(log::Level level, const std::string& logger, const std::string& message, const log::ErrorInfo* error,
               std::int64_t t) override
    {
        // One write per record on an O_APPEND descriptor: written and on its way at once.
        const std::string line = log::format_file(level, logger, message, error, t);
        [[maybe_unused]] auto n = ::write(fd_, line.data(), line.size());
    }

private:
    int fd_;
};

void qt_message_handler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    try {
        std::string category = context.category ? context.category : "default";
        // Uncategorised Qt messages go to "qt" and so fall under the Warning level set for that
        // logger. A category such as "qt.qpa" inherits the same level through its parent.
        if (category == "default")
            category = "qt";
        log::Level level = log::Level::Debug;
        switch (type) {
        case QtDebugMsg: level = log::Level::Debug; break;
        case QtInfoMsg: level = log::Level::Info; break;
        case QtWarningMsg: level = log::Level::Warning; break;
        case QtCriticalMsg: level = log::Level::Error; break;
        case QtFatalMsg: level = log::Level::Critical; break;
        }
        // The message is passed as an argument, not as the template, so a percent sign in it is
        // not taken for a format.
        log::get_logger(category).log(level, "%s", msg);
    } catch (...) {
    }
}

std::string utc_marker_time()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto secs = time_point_cast<seconds>(now);
    const auto micros = duration_cast<microseconds>(now - secs).count();
    const std::time_t t = system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    // The fraction is left out when it is zero; 250 microseconds become ".000250".
    if (micros != 0) {
        char frac[32];
        std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(micros));
        out += frac;
    }
    return out + "+00:00";
}

bool glob_match_session(const std::string& name)
{
    // The prefix has 11 characters and the suffix 4. Requiring 15 keeps the two from overlapping
    // and makes the subtraction of 4 valid.
    return name.size() >= 15 && name.rfind("brightloom-", 0) == 0 && name.compare(name.size() - 4, 4, ".log") == 0;
}

// A name read from the marker is used only as a plain file name inside the log folder.
bool is_bare_file_name(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // Read as unsigned, so bytes of 0x80 and above in UTF-8 names do not turn negative and count
    // as control characters.
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20)
            return false;
    return true;
}

std::string backtrace_text()
{
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    // The array and its strings are one allocation, hence the single free() below. On failure it
    // is null, and each frame is printed as "?".
    char** symbols = ::backtrace_symbols(frames, n);
    std::string out = "Traceback (most recent call first):\n";
    for (int i = 0; i < n; ++i) {
        out += "  ";
        out += symbols ? symbols[i] : "?";
        out.push_back('\n');
    }
    std::free(symbols);
    return out;
}

[[noreturn]] void terminate_hook()
{
    static bool entered = false;
    // Set before logging starts, so a second entry caused by the logging itself skips straight to
    // the previous handler.
    if (!entered) {
        entered = true;
        try {
            auto error = std::current_exception();
            log::ErrorInfo info = error ? log::describe(error)
                                        : log::ErrorInfo{"std::terminate", "called without an active exception", {}};
            // The stack comes before any cause that describe() found. write_record() is called
            // directly, so logger levels cannot suppress the report.
            info.trace = backtrace_text() + (info.trace.empty() ? "" : info.trace);
            log::get_logger("brightloom.crash").write_record(log::Level::Critical, "Unhandled exception", &info);
        } catch (...) {
        }
    }
    if (g_orig_excepthook)
        g_orig_excepthook();
    std::abort();
}

}  // namespace

path setup_logging(bool verbose)
{
    // A repeated call also ignores its verbose argument.
    if (g_configured)
        return *g_log_dir;

    g_log_dir = app_paths::get_user_data_dir() / LOG_DIR_NAME;
    log::clear_handlers();
    // The root lets everything through, which leaves the choice to each handler's own level.
    log::root().set_level(log::Level::Debug);
    const log::Level file_level = verbose ? log::Level::Debug : log::Level::Info;

    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char name[64];
    std::strftime(name, sizeof name, LOG_FILE_FMT, &tm);

    // Added before the file is tried, so the warning about a missing log file has somewhere to go.
    log::add_handler(std::make_unique<ConsoleHandler>(verbose ? log::Level::Debug : log::Level::Warning));
    g_log_file.reset();

    // The user's data folder is tried first, then the temporary one. A folder that cannot be made
    // or a file that cannot be opened moves on to the next candidate.
    const path candidates[] = {*g_log_dir, app_paths::temp_fallback_dir() / LOG_DIR_NAME};
    for (const auto& dir : candidates) {
        try {
            app_paths::make_dirs(dir);
        } catch (const FileError&) {
            continue;
        }
        const path file = dir / name;
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd < 0)
            continue;
        log::add_handler(std::make_unique<FileHandler>(file_level, fd));
        // Follows the folder that worked, so the marker ends up beside the log it names. If
        // neither works, the first folder stays set.
        g_log_dir = dir;
        g_log_file = file;
        break;
    }
    if (!g_log_file)
        log::root().warning("Could not open a log file; logging to console only.");

    _configure_module_levels();
    qInstallMessageHandler(qt_message_handler);
    // Runs after the new file is opened, so the current session counts towards the number kept.
    _cleanup_old_sessions(*g_log_dir);
    // Set last: if an earlier step throws, the next call starts again, and clear_handlers()
    // removes what the failed attempt added.
    g_configured = true;
    return *g_log_dir;
}

path get_log_dir()
{
    if (!g_log_dir)
        throw StateError("setup_logging() has not been called yet");
    return *g_log_dir;
}

std::optional<path> get_log_file() { return g_log_file; }

void _configure_module_levels()
{
    for (const char* name : LIBRARY_LOGGERS)
        log::get_logger(name).set_level(log::Level::Warning);
}

void _cleanup_old_sessions(const path& log_dir)
{
    struct Entry {
        path file;
        std::int64_t mtime_ns;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(log_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!glob_match_session(name))
            continue;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0)
            continue;  // vanished meanwhile
        entries.push_back({it->path(), static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
    }
    // Oldest first, with the path deciding between equal times so the order is definite.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.mtime_ns != b.mtime_ns ? a.mtime_ns < b.mtime_ns : a.file < b.file;
    });
    std::size_t remaining = entries.size();
    // With 23 session files the three oldest go and the loop stops at 20. A file that is already
    // gone counts as removed; any other failure ends the clean-up.
    for (const auto& e : entries) {
        if (remaining <= static_cast<std::size_t>(MAX_KEPT_SESSIONS))
            break;
        if (::unlink(e.file.c_str()) != 0 && errno != ENOENT)
            return;
        --remaining;
    }
}

bool session_crashed()
{
    if (!g_log_dir)
        return false;
    std::error_code ec;
    // The status of the entry itself is examined, so a symbolic link whose target is missing still
    // counts as a marker.
    return fs::exists(fs::symlink_status(*g_log_dir / SESSION_MARKER, ec));
}

std::optional<path> get_crashed_session_log()
{
    if (!g_log_dir)
        return std::nullopt;
    const path marker = *g_log_dir / SESSION_MARKER;
    std::ifstream in(marker, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The first "logfile=" line settles the answer, even if its name is refused or the file no
        // longer exists. The prefix is 8 characters long, which is where substr() starts.
        if (line.rfind("logfile=", 0) != 0)
            continue;
        const std::string name = loose::strip_copy(line.substr(8));
        if (!is_bare_file_name(name))
            return std::nullopt;
        std::error_code ec;
        const path file = *g_log_dir / name;
        if (fs::exists(file, ec))
            return file;
        return std::nullopt;
    }
    return std::nullopt;
}

void write_session_marker()
{
    if (!g_log_dir)
        return;
    std::string text = "pid=" + std::to_string(::getpid()) + "\n";
    text += "started=" + utc_marker_time() + "\n";
    // Without a log file this line is missing, and the next run can detect the crash but gets no
    // log path.
    if (g_log_file)
        text += "logfile=" + g_log_file->filename().string() + "\n";
    // Written beside and renamed over, so a marker left by another owner (a run under sudo) is
    // replaced all the same.
    const path marker = *g_log_dir / SESSION_MARKER;
    path tmp = marker;
    tmp += ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    // A short write or a failed rename removes the temporary file and leaves the existing marker
    // as it was.
    if (!written || ::rename(tmp.c_str(), marker.c_str()) != 0)
        ::unlink(tmp.c_str());
}

void remove_session_marker()
{
    if (!g_log_dir)
        return;
    const path marker = *g_log_dir / SESSION_MARKER;
    // A marker that does not exist is fine, so calling this twice does no harm; other failures
    // throw.
    if (::unlink(marker.c_str()) != 0 && errno != ENOENT)
        throw FileError::from_errno(errno, marker.string(), "Cannot remove the session marker");
}

void install_excepthook()
{
    std::terminate_handler previous = std::set_terminate(terminate_hook);
    // On a second call the previous handler is our own hook. Saving it would make the hook call
    // itself instead of the original handler.
    if (previous != terminate_hook)
        g_orig_excepthook = previous;
}

void report_unhandled(std::exception_ptr error)
{
    try {
        log::get_logger("brightloom.crash").log_error(log::Level::Critical, error, "Unhandled exception");
    } catch (...) {
    }
}

void _reset_for_tests()
{
    g_configured = false;
    g_log_dir.reset();
    g_log_file.reset();
    // Destroying the file handler also closes the log file. Logger levels and the terminate hook
    // are left as they are.
    log::clear_handlers();
    qInstallMessageHandler(nullptr);
}

}  // namespace bl::log_config
