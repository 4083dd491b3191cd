/*
 * Runs the server as a real child process inside a private folder tree and watches it from
 * outside, through its files, its socket and its output. Sandbox supplies the environment and the
 * paths, Child owns the process, and nearly every wait goes through poll, which sleeps between
 * checks. wait_until_serving joins them: it waits for the child's own pid in the marker, sends an
 * activation over the socket and then looks for a new answer in the logs. The remaining helpers
 * read log lines, pace starts by the clock and build altered copies of the program.
 */
#include "entry_support.h"

#include "support/test_env.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>

namespace bl::entrytest {

// The condition is tried at least once, even with a timeout of 0, and once more after the
// deadline, so a result that arrived during the last sleep still counts. A slow condition can
// stretch the wait beyond timeout_ms.
bool poll(const std::function<bool()>& done, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QThread::msleep(25);
    }
    return true;
}

Sandbox::Sandbox(fs::path root) : root_(std::move(root))
{
    // The application's own folders are not created here, so tests can take their existence as a
    // sign that the program made them.
    for (const char* sub : {"home/.local/share", "home/.config", "home/.cache", "runtime", "tmp"})
        fs::create_directories(root_ / sub);
    ::chmod((root_ / "runtime").c_str(), 0700);
}

QProcessEnvironment Sandbox::environment() const
{
    // Starts from the caller's environment so that things like PATH survive; the inserts below
    // then replace what would lead to the real user's files.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const auto at = [&](const char* sub) { return QString::fromStdString((root_ / sub).string()); };
    env.insert("HOME", at("home"));
    env.insert("XDG_DATA_HOME", at("home/.local/share"));
    env.insert("XDG_CONFIG_HOME", at("home/.config"));
    env.insert("XDG_CACHE_HOME", at("home/.cache"));
    env.insert("XDG_RUNTIME_DIR", at("runtime"));
    env.insert("TMPDIR", at("tmp"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Settings of the caller's own session are dropped, so that results do not depend on where the
    // tests are started.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SUDO_USER", "QT_LOGGING_RULES"})
        env.remove(name);
    return env;
}

std::vector<fs::path> Sandbox::logs() const
{
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code forms turn a missing log folder into an empty list instead of an exception;
    // callers poll this before the server has created the folder.
    for (fs::directory_iterator it(log_dir(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The marker lives in the same folder and is kept out by the prefix and suffix tests.
        if (name.rfind("brightloom-", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0)
            out.push_back(it->path());
    }
    // The stamps in the names have a fixed width, so sorting by name is sorting by time.
    std::sort(out.begin(), out.end());
    return out;
}

std::string Sandbox::all_logs() const
{
    std::string text;
    for (const auto& f : logs())
        text += bl::test::read_file(f);
    return text;
}

std::optional<fs::path> Sandbox::wait_for_log(const std::string& text, int timeout_ms) const
{
    // Filled in by the lambda; it stays empty on a timeout, so poll's own result is not needed.
    std::optional<fs::path> found;
    poll(
        [&] {
            for (const auto& f : logs())
                if (bl::test::read_file(f).find(text) != std::string::npos) {
                    found = f;
                    return true;
                }
            return false;
        },
        timeout_ms);
    return found;
}

std::vector<std::string> lines_of(const fs::path& file)
{
    std::vector<std::string> out;
    std::istringstream in(bl::test::read_file(file));
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

int find_line(const std::vector<std::string>& lines, const std::string& level, const std::string& text, int from)
{
    for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i) {
        // Date, space, time and space take 10 + 1 + 8 + 1 = 20 characters, so the level starts at
        // index 20. The length test keeps compare from throwing on short lines, and the space
        // after the level demands the whole word.
        const std::string& l = lines[i];
        // "<date> <time> " then the level name padded to eight.
        if (l.size() > 20 && l.compare(20, level.size() + 1, level + " ") == 0 && l.find(text) != std::string::npos)
            return i;
    }
    return -1;
}

Child::Child(const QString& program, const QStringList& args, const QProcessEnvironment& env)
    : process_(std::make_unique<QProcess>())
{
    process_->setProcessEnvironment(env);
    // A test that dies (a crash, a ctest timeout's SIGKILL) runs no destructor: the kernel then takes
    // the child down instead of leaving a server or an X server behind. The parent check covers a
    // test that died before the child had asked.
    const pid_t parent = ::getpid();
    // The lambda runs in the child between fork and exec, where getpid() would return the child's
    // own id; the parent's is therefore captured beforehand. Only simple system calls belong here.
    process_->setChildProcessModifier([parent] {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
    });
    process_->start(program, args);
    // A start that fails is not reported here; it shows afterwards as running() being false.
    process_->waitForStarted(WAIT_MS);
}

Child::~Child()
{
    // Asked first, so that a server or an X server can clean up after itself; then forced.
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(WAIT_MS);
        }
    }
}

bool Child::wait_finished(int timeout_ms)
{
    // waitForFinished returns false for a process that has already ended, so the state is checked
    // first.
    return process_->state() == QProcess::NotRunning || process_->waitForFinished(timeout_ms);
}

void Child::signal(int sig)
{
    // After the end processId() is 0, and kill(0, sig) would signal the whole process group of the
    // test itself.
    if (process_->state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(process_->processId()), sig);
}

// Each call empties its buffer, so a second call returns only what arrived since the first.
QByteArray Child::out() { return process_->readAllStandardOutput(); }
QByteArray Child::err() { return process_->readAllStandardError(); }

bool send_activation(const Sandbox& box)
{
    // A socket file left by an earlier process refuses until the new primary listens on it.
    return poll([&] {
        // Every try uses a new socket, so a refused connection leaves no state for the next one.
        // True means the connection was made, not that the server has answered.
        QLocalSocket socket;
        socket.connectToServer(QString::fromStdString(box.socket_file().string()));
        if (!socket.waitForConnected(2000))
            return false;
        socket.write("activate\n");
        socket.flush();
        socket.waitForBytesWritten(2000);
        socket.disconnectFromServer();
        return true;
    });
}

std::optional<qint64> marker_pid(const Sandbox& box)
{
    const std::string text = bl::test::read_file(box.marker());
    if (text.rfind("pid=", 0) != 0)
        return std::nullopt;
    try {
        // stoll stops at the first character that is not a digit, so the lines after the pid do no
        // harm; it throws when there are no digits or the number is too large.
        return std::stoll(text.substr(4));
    } catch (...) {
        return std::nullopt;
    }
}

bool wait_for_own_marker(const Sandbox& box, Child& server)
{
    poll([&] { return marker_pid(box) == server.pid() || !server.running(); });
    // The wait also ends when the server dies, so both conditions are checked again to tell the
    // two outcomes apart.
    return server.running() && marker_pid(box) == server.pid();
}

namespace {

std::size_t count_of(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

}  // namespace

bool wait_until_serving(const Sandbox& box, Child& server)
{
    // This run's marker comes after the lock and the listening socket; the answer to an
    // activation comes from the event loop, after every start-up step.
    if (!wait_for_own_marker(box, server))
        return false;
    const char* const answer = "Activation requested by another instance";
    // Counted before sending, because the logs may hold answers from earlier runs or calls: with 1
    // already there, only a second one ends the wait.
    const std::size_t seen = count_of(box.all_logs(), answer);
    if (!send_activation(box))
        return false;
    return poll([&] { return count_of(box.all_logs(), answer) > seen; });
}

std::string log_stamp_now()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
}

void wait_past_second(const std::string& stamp)
{
    // Comparing the strings compares the times, because both stamps have the same fixed-width form
    // with the year first.
    poll([&] { return log_stamp_now() > stamp; });
}

fs::path copy_program(const fs::path& folder, const std::vector<std::string>& drop_from_assets)
{
    fs::create_directories(folder);
    const fs::path exe = folder / fs::path(BL_SERVER_EXE).filename();
    fs::copy_file(BL_SERVER_EXE, exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);
    // Files already present under assets would make this copy throw, so the folder should be a new
    // one.
    fs::copy(BL_STAGED_ASSETS, folder / "assets", fs::copy_options::recursive);
    // remove_all takes files and whole folders alike and accepts a path that does not exist, so a
    // mistyped name removes nothing and raises no error.
    for (const auto& rel : drop_from_assets)
        fs::remove_all(folder / "assets" / rel);
    return exe;
}

}  // namespace bl::entrytest
