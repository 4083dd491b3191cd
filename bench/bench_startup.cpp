// Start-up as the operator sees it: from starting the program's process to the first frame of its
// main window, the real executable run as a user runs it (in a home of its own, warm: a first run
// once beforehand), against the smallest Qt Quick window program started the same way. Both say when
// their first frame is swapped (the server with BL_REPORT_FIRST_FRAME set). On a virtual X display
// of their own when Xvfb is there, else on the offscreen platform. Rounds alternate between the two;
// the medians are printed with ours / reference.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr int ROUNDS = 7;
constexpr int FIRST_FRAME_TIMEOUT_MS = 60'000;
const QByteArray FIRST_FRAME_LINE = "first frame of the main window";

// An Xvfb of the benchmark's own on a free display number; none when it cannot be started.
class VirtualDisplay {
public:
    bool start()
    {
        xvfb_.setStandardErrorFile(QProcess::nullDevice());
        xvfb_.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
        if (!xvfb_.waitForStarted(5000))
            return false;
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (!out.contains('\n') && t.elapsed() < 10'000 && xvfb_.state() == QProcess::Running)
            if (xvfb_.waitForReadyRead(500))
                out += xvfb_.readAllStandardOutput();
        const QByteArray number = out.trimmed();
        if (number.isEmpty())
            return false;
        name_ = QStringLiteral(":") + QString::fromLatin1(number);
        return true;
    }
    ~VirtualDisplay()
    {
        if (xvfb_.state() != QProcess::NotRunning) {
            xvfb_.terminate();
            if (!xvfb_.waitForFinished(5000))
                xvfb_.kill();
            xvfb_.waitForFinished(5000);
        }
    }
    const QString& name() const { return name_; }

private:
    QProcess xvfb_;
    QString name_;
};

QProcessEnvironment user_environment(const QTemporaryDir& home, const QString& display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const auto at = [&](const char* sub) {
        const QString path = home.filePath(QString::fromLatin1(sub));
        QDir().mkpath(path);
        return path;
    };
    env.insert("HOME", at("home"));
    env.insert("XDG_DATA_HOME", at("home/.local/share"));
    env.insert("XDG_CONFIG_HOME", at("home/.config"));
    env.insert("XDG_CACHE_HOME", at("home/.cache"));
    const QString runtime = at("runtime");
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("TMPDIR", at("tmp"));
    for (const char* name : {"WAYLAND_DISPLAY", "QT_LOGGING_RULES", "QT_QPA_PLATFORM", "DISPLAY"})
        env.remove(name);
    if (display.isEmpty()) {
        env.insert("QT_QPA_PLATFORM", "offscreen");
    } else {
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", display);
    }
    env.insert("BL_REPORT_FIRST_FRAME", "1");
    return env;
}

// Seconds from starting the program to its first-frame line; none when it did not come.
std::optional<double> first_frame_seconds(const QString& program, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setReadChannel(QProcess::StandardError);
    QElapsedTimer t;
    t.start();
    p.start(program, {});
    std::optional<double> seconds;
    QByteArray err;
    while (!seconds && t.elapsed() < FIRST_FRAME_TIMEOUT_MS && p.state() != QProcess::NotRunning) {
        if (!p.waitForReadyRead(100))
            continue;
        err += p.readAllStandardError();
        if (err.contains(FIRST_FRAME_LINE))
            seconds = t.nsecsElapsed() / 1e9;
    }
    if (!seconds)
        std::fprintf(stderr, "%s: no first frame (%s, exit %d); it said:\n%s\n", qPrintable(program),
                     p.state() == QProcess::NotRunning ? "ended" : "still running", p.exitCode(),
                     err.right(2000).constData());
    p.terminate();
    if (!p.waitForFinished(15'000)) {
        p.kill();
        p.waitForFinished(5000);
    }
    return seconds;
}

// A start that shows nothing is tried again, twice at most: one lost start on a loaded machine is
// not the figure.
std::optional<double> first_frame_seconds_retried(const QString& program, const QProcessEnvironment& env)
{
    for (int attempt = 0; attempt < 3; ++attempt)
        if (const auto s = first_frame_seconds(program, env))
            return s;
    return std::nullopt;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    VirtualDisplay display;
    const bool on_display = display.start();
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    const QProcessEnvironment env = user_environment(home, on_display ? display.name() : QString());
    const QString server = QStringLiteral(BL_SERVER_EXE);
    const QString minimal = QStringLiteral(BL_MINIMAL_WINDOW_EXE);

    // The first run of the server seeds its home; a user's start is not the first.
    if (!first_frame_seconds_retried(server, env) || !first_frame_seconds_retried(minimal, env))
        return 1;
    std::vector<double> ours, reference;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto o = first_frame_seconds_retried(server, env);
        const auto r = first_frame_seconds_retried(minimal, env);
        if (!o || !r)
            return 1;
        ours.push_back(*o);
        reference.push_back(*r);
    }
    const double o = median(ours);
    const double r = median(reference);
    std::printf("start-up, process start to the main window's first frame (%s, median of %d): ours %.3f s "
                "(%.3f-%.3f), minimal Qt Quick window %.3f s (%.3f-%.3f), ours / reference %.2f\n",
                on_display ? "xcb on Xvfb" : "offscreen", ROUNDS, o, *std::min_element(ours.begin(), ours.end()),
                *std::max_element(ours.begin(), ours.end()), r, *std::min_element(reference.begin(), reference.end()),
                *std::max_element(reference.begin(), reference.end()), r > 0 ? o / r : 0.0);
    return 0;
}
