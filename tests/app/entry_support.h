#pragma once

// Running the real server executable as a child process in a folder of its own: environment,
// where its files land, reading its session logs, and a handle that never leaves a stray process.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bl::entrytest {

namespace fs = std::filesystem;

// Generous: a loaded machine running the suite in parallel is slow, never wrong.
inline constexpr int WAIT_MS = 20000;

// Polls `done` (without an event loop) until it holds or WAIT_MS pass; the answer is `done()`.
bool poll(const std::function<bool()>& done, int timeout_ms = WAIT_MS);

// One user's world: HOME, the XDG folders and TMPDIR inside `root`, runtime folder 0700.
class Sandbox {
public:
    explicit Sandbox(fs::path root);

    const fs::path& root() const { return root_; }
    QProcessEnvironment environment() const;

    fs::path data_dir() const { return root_ / "home/.local/share/Brightloom"; }
    fs::path log_dir() const { return data_dir() / "logs"; }
    fs::path marker() const { return log_dir() / ".session_active"; }
    fs::path lock_file() const { return data_dir() / "runtime/locks/server.lock"; }
    fs::path socket_file() const { return root_ / "runtime/Brightloom/brightloom.instance.server"; }

    // The session logs, oldest name first.
    std::vector<fs::path> logs() const;
    // All session logs joined, oldest first.
    std::string all_logs() const;
    // The first session log that contains `text`, waiting for it.
    std::optional<fs::path> wait_for_log(const std::string& text, int timeout_ms = WAIT_MS) const;

private:
    fs::path root_;
};

// The message lines of a log file ("<date> <time> LEVEL [logger] message"), continuation lines
// (error details) kept as they are.
std::vector<std::string> lines_of(const fs::path& file);
// Index of the first line at or after `from` holding both `level` and `text`, else -1.
int find_line(const std::vector<std::string>& lines, const std::string& level, const std::string& text, int from = 0);

// A child process that is stopped and reaped when the handle goes, whatever the test did, and
// killed by the kernel when the test process dies first (strictly: when the thread that started it
// ends, so start children from the test's own thread).
class Child {
public:
    Child(const QString& program, const QStringList& args, const QProcessEnvironment& env);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    QProcess& process() { return *process_; }
    qint64 pid() const { return process_->processId(); }
    bool running() const { return process_->state() != QProcess::NotRunning; }
    // Waits for the end; false when it did not come within the timeout.
    bool wait_finished(int timeout_ms = WAIT_MS);
    void signal(int sig);
    // What it wrote, read after the end.
    QByteArray out();
    QByteArray err();

private:
    std::unique_ptr<QProcess> process_;
};

// Brings up a server in `box` and returns once its event loop runs: it must have been started
// with --verbose, so that the answer to an activation request shows in its log.
bool wait_until_serving(const Sandbox& box, Child& server);

// The pid recorded in the session marker, when there is one.
std::optional<qint64> marker_pid(const Sandbox& box);
// Waits until the marker is this server's own (it holds the lock and listens by then).
bool wait_for_own_marker(const Sandbox& box, Child& server);

// Sends the activation message over the running primary's socket, as a later instance would.
bool send_activation(const Sandbox& box);

// The program's name in the current second as the log file names carry it ("%Y%m%d-%H%M%S"), and
// a wait until the clock has moved past `stamp`, so that the next start writes a file of its own.
std::string log_stamp_now();
void wait_past_second(const std::string& stamp);

// A copy of the executable with the staged assets beside it, minus the files named (relative to
// the assets folder); the copy resolves its assets from its own location.
fs::path copy_program(const fs::path& folder, const std::vector<std::string>& drop_from_assets);

}  // namespace bl::entrytest
