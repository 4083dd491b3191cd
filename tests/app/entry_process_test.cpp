// The server executable itself, started as a child process in a world of its own per test.

#include "entry_support.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace bl::entrytest;
using bl::test::read_file;
using bl::test::TempDir;

namespace {

// The build passes the path in as a macro, so these tests run the program that was just built,
// never one found on the PATH.
const QString SERVER = QStringLiteral(BL_SERVER_EXE);

// Relies on a name that Sandbox::logs() accepted: the prefix is 11 characters and the stamp 8 + 1
// + 6 = 15. A name shorter than 11 characters would make substr throw.
std::string stamp_of(const fs::path& log)
{
    // "brightloom-" + "%Y%m%d-%H%M%S" + ".log"
    return log.filename().string().substr(11, 15);
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". The log phrases counted here cannot overlap themselves, so for them it is the
// plain number of occurrences.
std::size_t count_of(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

// The ASSERT leaves only this helper, not the calling test, which carries on after a child that
// did not end. The exit status is compared before the code because a code means something only
// after a normal exit.
void expect_clean_exit(Child& child, int code)
{
    ASSERT_TRUE(child.wait_finished()) << "did not end";
    // The text after << is evaluated only on failure. That matters because err() empties the
    // buffer: after a pass, the caller can still read everything the child wrote.
    EXPECT_EQ(child.process().exitStatus(), QProcess::NormalExit) << child.err().toStdString();
    EXPECT_EQ(child.process().exitCode(), code) << child.err().toStdString();
}

}  // namespace

TEST(EntryProcess, SecondStartAsksTheFirstToComeForwardAndEnds)
{
    TempDir tmp;
    Sandbox box(tmp.path());
    Child first(SERVER, {"--verbose"}, box.environment());
    ASSERT_TRUE(box.wait_for_log("Brightloom server starting (v1.0.0)"));
    // wait_until_serving would be wrong here: it sends an activation of its own, and the count of
    // exactly one request further down would then be two.
    ASSERT_TRUE(wait_for_own_marker(box, first)) << first.err().toStdString();
    const auto first_logs = box.logs();
    ASSERT_EQ(first_logs.size(), 1u);
    const fs::path first_log = first_logs[0];

    // A later second, so that the second start writes a log file of its own.
    wait_past_second(stamp_of(first_log));
    Child second(SERVER, {}, box.environment());
    // Status 0 is expected although this start never served: handing over to the running instance
    // counts as success.
    expect_clean_exit(second, 0);

    const auto logs = box.logs();
    ASSERT_EQ(logs.size(), 2u);
    // The new log is found by excluding the known one, so the choice does not depend on how the
    // two names sort.
    const fs::path second_log = logs[0] == first_log ? logs[1] : logs[0];
    const auto second_lines = lines_of(second_log);
    EXPECT_GE(find_line(second_lines, "INFO", "[brightloom.main] Brightloom server starting (v1.0.0)"), 0);
    EXPECT_GE(find_line(second_lines, "INFO", "[core.single_instance] Another instance is already running for server"), 0);
    EXPECT_EQ(read_file(second_log).find("ERROR"), std::string::npos);

    // The first answers in its event loop; with --verbose its file takes debug records.
    ASSERT_TRUE(poll([&] { return read_file(first_log).find("Activation requested by another instance") != std::string::npos; }));
    const auto first_lines = lines_of(first_log);
    EXPECT_GE(
        find_line(first_lines, "DEBUG", "[ui.qml_shell.server_workspace] Activation requested by another instance"), 0);
    // One second start must cause exactly one request; a repeated message would show up here as 2.
    EXPECT_EQ(count_of(read_file(first_log), "Activation requested by another instance"), 1u);

    // The marker is the first's and stays.
    EXPECT_TRUE(first.running());
    ASSERT_TRUE(fs::exists(box.marker()));
    // marker_pid gives an empty optional for an absent or unreadable marker, which compares
    // unequal to any pid, so that case fails here as well.
    EXPECT_EQ(marker_pid(box), first.pid());
    EXPECT_NE(read_file(box.marker()).find("logfile=" + first_log.filename().string()), std::string::npos);

    first.signal(SIGTERM);
    expect_clean_exit(first, 0);
}

TEST(EntryProcess, StartAfterAKilledRunTakesOverAndOffersTheLogs)
{
    TempDir tmp;
    Sandbox box(tmp.path());
    const std::string crash_line = "The previous session did not end cleanly; offering to export its logs";
    {
        // The inner scope ends this child's handle before the next start, so only files carry over
        // from one run to the other.
        Child killed(SERVER, {"--verbose"}, box.environment());
        ASSERT_TRUE(wait_until_serving(box, killed));
        // SIGKILL cannot be caught, so no shutdown code runs. Waiting until the server is serving
        // first guarantees that the marker, the lock and the socket already exist and can be left
        // behind.
        killed.signal(SIGKILL);
        ASSERT_TRUE(killed.wait_finished());
        // QProcess reports death by a signal as CrashExit.
        EXPECT_EQ(killed.process().exitStatus(), QProcess::CrashExit);
    }
    // What a killed process leaves behind.
    EXPECT_TRUE(fs::exists(box.marker()));
    EXPECT_TRUE(fs::exists(box.lock_file()));
    EXPECT_TRUE(fs::exists(box.socket_file()));
    // The sandbox was new, so the killed run had no predecessor to report. This makes the later
    // count of one meaningful.
    EXPECT_EQ(box.all_logs().find(crash_line), std::string::npos);

    {
        Child next(SERVER, {"--verbose"}, box.environment());
        const auto log = box.wait_for_log(crash_line);
        ASSERT_TRUE(log) << next.err().toStdString();
        EXPECT_GE(find_line(lines_of(*log), "INFO", "[ui.qml_shell.server_workspace] " + crash_line), 0);
        // It holds the lock and answers on the socket of its own.
        ASSERT_TRUE(wait_until_serving(box, next));
        // The first line of the lock file is the holder's pid. Comparing it with the new child
        // shows that the stale lock was replaced and not merely tolerated.
        EXPECT_EQ(read_file(box.lock_file()).substr(0, read_file(box.lock_file()).find('\n')), std::to_string(next.pid()));
        next.signal(SIGTERM);
        expect_clean_exit(next, 0);
    }
    EXPECT_FALSE(fs::exists(box.marker()));

    // After a clean end the next start offers nothing.
    Child after(SERVER, {"--verbose"}, box.environment());
    ASSERT_TRUE(wait_until_serving(box, after));
    // The logs of all three runs are joined, so the single hit is the one written by the second
    // run; a hit from this third run would make it 2.
    EXPECT_EQ(count_of(box.all_logs(), crash_line), 1u);
    after.signal(SIGTERM);
    expect_clean_exit(after, 0);
}

TEST(EntryProcess, StopSignalsQuitThroughTheOrderedShutdown)
{
    // Each signal gets a new folder and a new server, so files left by one round cannot hide or
    // cause a failure in the other.
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
        TempDir tmp;
        Sandbox box(tmp.path());
        Child server(SERVER, {"--verbose"}, box.environment());
        ASSERT_TRUE(wait_until_serving(box, server)) << server.err().toStdString();
        // Seeing the lock file now gives its absence after the stop a meaning; otherwise a server
        // that never wrote one would pass.
        ASSERT_TRUE(fs::exists(box.lock_file()));
        server.signal(sig);
        expect_clean_exit(server, 0);
        EXPECT_FALSE(fs::exists(box.marker()));
        EXPECT_FALSE(fs::exists(box.lock_file()));
        EXPECT_FALSE(fs::exists(box.socket_file()));
        // The logs are read after the exit, so the messages of the shutdown itself are included.
        const std::string logs = box.all_logs();
        EXPECT_EQ(logs.find("CRITICAL"), std::string::npos) << logs;
        EXPECT_EQ(logs.find("ERROR"), std::string::npos) << logs;
    }
}

// A start-up measured from outside waits for this line: once, with the variable set, and never
// without it.
TEST(EntryProcess, FirstFrameOfTheMainWindowIsReportedOnlyWhenAsked)
{
    const std::string line = "first frame of the main window";
    // Written by the first round and read by the second, which is why the loop must run true
    // before false.
    qint64 shown_after_ms = 2000;
    for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "asked" : "not asked");
        TempDir tmp;
        Sandbox box(tmp.path());
        QProcessEnvironment env = box.environment();
        if (asked)
            env.insert("BL_REPORT_FIRST_FRAME", "1");
        Child server(SERVER, {"--verbose"}, env);
        ASSERT_TRUE(wait_until_serving(box, server)) << server.err().toStdString();
        // Frames go on being drawn meanwhile; the line is the first one's alone. Without the variable
        // nothing tells when the first frame came: the wait is as long as that with it, at least 2 s.
        QProcess& p = server.process();
        // peek and waitForReadyRead work on the current read channel, which is standard output
        // unless changed.
        p.setReadChannel(QProcess::StandardError);
        QElapsedTimer since;
        since.start();
        // peek leaves the bytes in the buffer. Reading them here would take the line away from the
        // final count, which goes through err().
        const auto said = [&] { return p.peek(1 << 20).toStdString().find(line) != std::string::npos; };
        if (asked) {
            // poll runs no event loop, so waitForReadyRead is what moves the child's output into
            // the buffer that said() looks at.
            EXPECT_TRUE(poll([&] {
                p.waitForReadyRead(50);
                return said();
            }));
            // Twice the time the line took, with a floor: 700 ms gives 1400 and is raised to 2000,
            // while 1500 ms gives 3000.
            shown_after_ms = std::max<qint64>(since.elapsed() * 2, 2000);
        }
        // Used as a plain wait, so its result is ignored. In the first round it leaves time for a
        // wrong second report, in the other for a wrong first one.
        poll([&] { return since.elapsed() > shown_after_ms; });
        server.signal(SIGTERM);
        expect_clean_exit(server, 0);
        EXPECT_EQ(count_of(server.err().toStdString(), line), asked ? 1u : 0u) << server.err().toStdString();
    }
}

TEST(EntryProcess, WindowThatCannotLoadEndsWithStatusOneAndNoMarker)
{
    TempDir tmp;
    // The program copy and the user's folder are siblings under one temporary folder, so the
    // damaged assets stay apart from the files the server writes.
    const fs::path exe = copy_program(tmp / "program", {"qml/brightloom/pages/ServerWindow.qml"});
    Sandbox box(tmp / "user");
    {
        Child broken(QString::fromStdString(exe.string()), {}, box.environment());
        expect_clean_exit(broken, 1);
    }
    const auto logs = box.logs();
    ASSERT_EQ(logs.size(), 1u);
    const auto lines = lines_of(logs[0]);
    const int failed = find_line(lines, "ERROR", "[brightloom.main] Failed to start single-engine QML workspace");
    ASSERT_GE(failed, 0) << read_file(logs[0]);
    // The details are a continuation line without date or level, so find_line could not match them
    // by level; they are taken by position, directly after the error.
    EXPECT_NE(lines.at(failed + 1).find("Failed to load ServerWindow.qml"), std::string::npos) << "no error details";
    // The search starts after the error line and returns -1 when nothing matches, so this one
    // comparison proves both presence and order.
    EXPECT_GT(find_line(lines, "CRITICAL", "[brightloom.crash] Unhandled exception", failed + 1), failed);
    EXPECT_FALSE(fs::exists(box.marker()));

    // So the next start of a sound program offers no crash recovery.
    Child sound(SERVER, {"--verbose"}, box.environment());
    // The same sandbox is used with the intact program, so whatever the failed run left behind
    // would be seen by this start.
    ASSERT_TRUE(wait_until_serving(box, sound));
    EXPECT_EQ(box.all_logs().find("did not end cleanly"), std::string::npos);
    sound.signal(SIGTERM);
    expect_clean_exit(sound, 0);
}

TEST(EntryProcess, MissingFontsAndIconDoNotStopTheStart)
{
    TempDir tmp;
    const fs::path exe = copy_program(tmp / "program", {"qml/fonts", "brightloom_icon.png"});
    Sandbox box(tmp / "user");
    Child server(QString::fromStdString(exe.string()), {"--verbose"}, box.environment());
    ASSERT_TRUE(wait_until_serving(box, server)) << server.err().toStdString();

    const auto lines = lines_of(box.logs().at(0));
    const std::string fonts = (tmp / "program" / "assets" / "qml" / "fonts").string();
    int at = 0;
    // Each search begins one line after the previous hit, so the three warnings must appear in
    // this order; a swapped pair gives -1 for the later one.
    for (const char* f : {"Inter/InterVariable.ttf", "Inter/InterVariable-Italic.ttf", "JetBrainsMono/JetBrainsMonoVariable.ttf"}) {
        SCOPED_TRACE(f);
        const int i = find_line(lines, "WARNING", "[ui.qml_shell.registry] Font missing: " + fonts + "/" + f, at);
        ASSERT_GE(i, 0) << "missing, or out of candidate order";
        at = i + 1;
    }
    // With the whole fonts folder gone, a single loaded font would mean the program had found
    // assets somewhere other than beside its own copy.
    EXPECT_EQ(box.all_logs().find("Font loaded"), std::string::npos);
    server.signal(SIGTERM);
    expect_clean_exit(server, 0);
}

TEST(EntryProcess, WorkerChildRunsItsWorkerAndNothingOfTheApplication)
{
    // The echo worker prints one argument per line, so the output shows exactly what reached it.
    // The third case checks that flags after the worker's name, even a second --bl-worker, are
    // passed on as plain arguments. A missing or unknown name gives status 2.
    const struct {
        QStringList args;
        QByteArray out;
        int code;
    } cases[] = {
        {{"--bl-worker", "echo", "a", "b"}, "a\nb\n", 0},
        {{"--bl-worker", "echo"}, "", 0},
        {{"--bl-worker", "echo", "--verbose", "-v", "--bl-worker"}, "--verbose\n-v\n--bl-worker\n", 0},
        {{"--bl-worker"}, "", 2},
        {{"--bl-worker", "no-such-worker"}, "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        TempDir tmp;
        Sandbox box(tmp.path());
        Child worker(SERVER, c.args, box.environment());
        expect_clean_exit(worker, c.code);
        EXPECT_EQ(worker.out(), c.out);
        // Sandbox creates home/.local/share but not the application's folder inside it, so its
        // existence would prove that normal start-up code had run.
        EXPECT_FALSE(fs::exists(box.data_dir())) << "a worker set up application files";
        EXPECT_TRUE(fs::is_empty(box.root() / "runtime"));
    }
}

TEST(EntryProcess, VerboseOnlyForTheExactFlags)
{
    // A program without its main window ends by itself right after loading the fonts, which
    // log at debug level: its finished log shows whether debug records reached the file.
    TempDir tmp;
    // One damaged copy serves all the cases, because only the user's folder has to be new each
    // time.
    const fs::path exe = copy_program(tmp / "program", {"qml/brightloom/pages/ServerWindow.qml"});
    const struct {
        QStringList args;
        bool verbose;
    } cases[] = {
        {{"--verbose"}, true},        {{"-v"}, true},          {{"one", "two", "-v"}, true},
        {{"--verbosely"}, false},     {{"-V"}, false},         {{"--VERBOSE"}, false},
        {{"-vv"}, false},             {{"--verbose=1"}, false}, {{"x--verbose"}, false},
        {{}, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // A numbered folder per case keeps the logs apart; all_logs() would otherwise mix in debug
        // records from an earlier verbose case.
        Sandbox box(tmp / ("user" + std::to_string(n++)));
        Child run(QString::fromStdString(exe.string()), c.args, box.environment());
        expect_clean_exit(run, 1);
        const std::string logs = box.all_logs();
        // Proves that a log was written, so the missing DEBUG records below are not just the
        // result of an empty file.
        ASSERT_NE(logs.find("Brightloom server starting"), std::string::npos);
        EXPECT_EQ(logs.find(" DEBUG ") != std::string::npos, c.verbose) << logs;
        EXPECT_EQ(logs.find("Font loaded: InterVariable.ttf -> ") != std::string::npos, c.verbose);
        // The flag has to govern standard error in the same way as the log file.
        EXPECT_EQ(run.err().contains("DEBUG"), c.verbose);
    }
}

// A test that dies without running its destructors (a crash, a ctest timeout) must not leave the
// processes it started: here the test binary runs again as a holder that starts a child and is then
// killed outright.
TEST(EntrySupport, ChildDiesWithTheTestProcessThatStartedIt)
{
    // The same test body plays both parts, and the variable selects the holder's. The outer run
    // sets it only in the environment of the process it starts, so the recursion stops after one
    // level.
    if (qEnvironmentVariableIsSet("BL_TEST_CHILD_HOLDER")) {
        Child sleeper(QStringLiteral("sleep"), {"300"}, QProcessEnvironment::systemEnvironment());
        std::printf("holder-child-pid=%lld\n", static_cast<long long>(sleeper.pid()));
        // Standard output is a pipe here and therefore fully buffered; without the flush the pid
        // would never reach the outer test, since the loop below does not end.
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("BL_TEST_CHILD_HOLDER", "1");
    const QString self = QString::fromStdString(fs::read_symlink("/proc/self/exe").string());
    // The filter repeats this test's own name and must change with it; otherwise the holder runs
    // no test and never reports a pid.
    Child holder(self, {"--gtest_filter=EntrySupport.ChildDiesWithTheTestProcessThatStartedIt"}, env);
    long long pid = 0;
    // The holder's output also carries the test framework's own lines, so lines without the prefix
    // are skipped. The wait also ends when the holder dies early, and the check on pid then
    // reports it.
    ASSERT_TRUE(poll([&] {
        holder.process().waitForReadyRead(50);
        while (holder.process().canReadLine()) {
            const QByteArray line = holder.process().readLine().trimmed();
            // The prefix is 17 characters long, so mid(17) starts at the first digit.
            if (line.startsWith("holder-child-pid="))
                pid = line.mid(17).toLongLong();
        }
        return pid > 0 || !holder.running();
    }));
    ASSERT_GT(pid, 0) << holder.err().toStdString();

    holder.signal(SIGKILL);
    ASSERT_TRUE(holder.wait_finished());
    // Gone, or a zombie waiting for a reaper that is not the dead holder.
    const auto gone = [pid] {
        const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        // The program name stands in parentheses and may itself contain some, so the last one
        // marks its end: in "1234 (sleep) Z 1" the three characters from there are ") Z".
        const auto close = stat.rfind(')');
        return stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0);
    };
    // When the sleeper is still alive it is killed by hand, so that a failing run does not leave
    // it behind either.
    const bool ended = poll(gone);
    if (!ended)
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_TRUE(ended) << "the child outlived the test process that started it";
}
