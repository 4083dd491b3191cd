/*
 * Runs the logging set-up against real folders, real log files and the process's own stderr, and
 * compares the text that arrives there. The fixture points the home, data and temporary folders
 * into a private folder and resets the logging state around each of its tests, because that state
 * belongs to the whole process. A typical test redirects descriptor 2, calls setup_logging(),
 * sends records through named loggers, ends the redirection and then reads both outputs back.
 * Other tests plant files, links or markers first to steer the choice of folder, the pruning and
 * the crash detection. Tests that must end the process or starve it of descriptors do so in a
 * forked child, and the parent judges the files it leaves behind.
 */
#include "core/log_config.h"

#include "core/errors.h"
#include "core/log.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace lc = bl::log_config;
namespace lg = bl::log;
using bl::test::read_file;
using bl::test::ScopedEnv;
using bl::test::TempDir;
using bl::test::write_file;

namespace {

// The fixture also resets the levels of these loggers before each test. A library logger that
// set-up holds at Warning but that is not listed here would carry its level over into later tests.
const char* const LIBRARY_LOGGERS[] = {"qt", "ffmpeg", "ndi", "midi"};

// A final newline ends the last line and does not start another, while blank lines in the middle
// are kept: "a\n\nb" and "a\n\nb\n" both give "a", "", "b". Empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The message parts of a file's lines, with the time stamp checked and removed.
std::vector<std::string> file_records(const fs::path& file)
{
    static const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
    std::vector<std::string> out;
    for (const auto& line : split_lines(read_file(file))) {
        std::smatch m;
        if (!std::regex_search(line, m, stamp)) {
            // Fails the test but keeps collecting, since a fatal assertion cannot be used in a
            // function that returns a value. Records with error details do not fit here, as their
            // detail lines carry no stamp.
            ADD_FAILURE() << "line without a time stamp: " << line;
            continue;
        }
        out.push_back(m.suffix());
    }
    return out;
}

// Sends file descriptor 2 to a file until finish(), so console output can be inspected.
class StderrCapture {
public:
    // Works on the descriptor and not on the stdio stream, so direct writes to descriptor 2 are
    // caught too. The flush comes first so that text buffered earlier still goes to the old
    // target.
    explicit StderrCapture(fs::path file) : file_(std::move(file))
    {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { finish(); }
    std::string finish()
    {
        // The first call puts the real stderr back and a later one just reads the file again, so
        // the destructor may follow an explicit finish(). The destructor reads the file as well,
        // which is why the tests declare the folder holding it before the capture.
        if (saved_ >= 0) {
            // Text still in the stdio buffer has to reach the file before descriptor 2 is switched
            // back, or it would appear on the real console.
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
        return read_file(file_);
    }

private:
    fs::path file_;
    int saved_ = -1;
};

// Sets access and modification time to the same whole second; it works on folders as well as
// files. A failed assertion here leaves this helper but not the test that called it.
void set_mtime(const fs::path& file, std::time_t seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// Looks at one level: subfolders appear by name without their contents, and names with a leading
// dot are included.
std::set<std::string> names_in(const fs::path& dir)
{
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// Gives local time in the layout used in session file names, such as 20240102-030405. The fields
// have fixed widths and run from year to second, so comparing two stamps as strings compares them
// by time.
std::string local_stamp(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// Holds its own copy of the error details, because a handler receives them as a pointer that may
// be null; no details become an empty optional.
struct Captured {
    lg::Level level;
    std::string logger;
    std::string message;
    std::optional<lg::ErrorInfo> error;
};

// The handler is given away to the logging system, so the list is shared: the test keeps its own
// reference and can read the records whatever happens to the handler.
class CaptureHandler : public lg::Handler {
public:
    explicit CaptureHandler(std::shared_ptr<std::vector<Captured>> out) : Handler(lg::Level::Debug), out_(std::move(out)) {}
    void write(lg::Level level, const std::string& logger, const std::string& message, const lg::ErrorInfo* error,
               std::int64_t) override
    {
        out_->push_back({level, logger, message, error ? std::optional<lg::ErrorInfo>(*error) : std::nullopt});
    }

private:
    std::shared_ptr<std::vector<Captured>> out_;
};

// A private data folder and temporary folder per test, and a fresh logging set-up.
class LogConfigTest : public ::testing::Test {
protected:
    // The environment variables are already redirected here, because the members are built before
    // SetUp() runs. The Qt names are saved and replaced, as the expected folder paths contain the
    // application name.
    void SetUp() override
    {
        fs::create_directories(td_ / "home");
        fs::create_directories(td_ / "share");
        fs::create_directories(td_ / "tmp");
        old_app_ = QCoreApplication::applicationName();
        old_org_ = QCoreApplication::organizationName();
        QCoreApplication::setApplicationName("Brightloom");
        QCoreApplication::setOrganizationName("Brightloom");
        lc::_reset_for_tests();
        // Levels live in the logger tree, which outlives a reset; start from unset ones.
        for (const char* name : LIBRARY_LOGGERS)
            lg::get_logger(name).set_level(lg::Level::NotSet);
    }
    void TearDown() override
    {
        // Runs before the members are destroyed, so logging is reset while the temporary folder
        // and the redirected variables are still in place.
        lc::_reset_for_tests();
        QCoreApplication::setApplicationName(old_app_);
        QCoreApplication::setOrganizationName(old_org_);
    }

    // Expects a single Brightloom level below the data folder, although the organization and the
    // application are both given that name.
    fs::path data() const { return td_ / "share" / "Brightloom"; }
    fs::path logs() const { return data() / "logs"; }
    // The user id is part of the name, so users who share one temporary folder get different
    // fallbacks; id 1000 gives tmp/Brightloom-1000.
    fs::path temp_fallback() const { return td_ / "tmp" / ("Brightloom-" + std::to_string(::geteuid())); }
    fs::path temp_logs() const { return temp_fallback() / "logs"; }
    // Follows the folder that set-up chose, fallback included, and can therefore be used only
    // after setup_logging(): before that get_log_dir() throws.
    fs::path marker() const { return lc::get_log_dir() / ".session_active"; }

    // Has to stay the first member. The variables below take their values from its path, and
    // members are built in declaration order and destroyed in reverse.
    TempDir td_;
    ScopedEnv home_{"HOME", (td_ / "home").string()};
    ScopedEnv xdg_{"XDG_DATA_HOME", (td_ / "share").string()};
    ScopedEnv tmp_{"TMPDIR", (td_ / "tmp").string()};
    QString old_app_;
    QString old_org_;
};

// ---------------------------------------------------------------------------------------------
// Set-up

TEST_F(LogConfigTest, NothingIsAvailableBeforeSetup)
{
    // A marker of an earlier run in the folder that set-up would choose is not looked at yet.
    fs::create_directories(logs());
    // The marker names a log that exists, so a lookup in this folder would report a crash and
    // return x.log.
    write_file(logs() / ".session_active", "logfile=x.log\n");
    write_file(logs() / "x.log", "");

    try {
        lc::get_log_dir();
        FAIL() << "expected a StateError";
    } catch (const bl::StateError& e) {
        EXPECT_STREQ(e.what(), "setup_logging() has not been called yet");
    }
    EXPECT_FALSE(lc::get_log_file().has_value());
    EXPECT_FALSE(lc::session_crashed());
    EXPECT_FALSE(lc::get_crashed_session_log().has_value());
    // Without a set-up both marker calls do nothing. The checks below show that the planted marker
    // was neither rewritten nor deleted.
    EXPECT_NO_THROW(lc::write_session_marker());
    EXPECT_NO_THROW(lc::remove_session_marker());
    EXPECT_EQ(read_file(logs() / ".session_active"), "logfile=x.log\n");
    EXPECT_EQ(names_in(logs()), (std::set<std::string>{".session_active", "x.log"}));
}

TEST_F(LogConfigTest, SetupOpensOneSessionFileOnce)
{
    // The clock is read on both sides of set-up, so the stamp in the file name must lie between
    // the two readings, ends included, however the seconds fall.
    const std::string before = local_stamp(std::time(nullptr));
    const fs::path dir = lc::setup_logging(false);
    const std::string after = local_stamp(std::time(nullptr));

    EXPECT_EQ(dir, logs());
    EXPECT_EQ(lc::get_log_dir(), logs());
    const auto file = lc::get_log_file();
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->parent_path(), logs());
    std::smatch m;
    const std::string name = file->filename().string();
    ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(brightloom-(\d{8}-\d{6})\.log)"))) << name;
    EXPECT_GE(m[1].str(), before);
    EXPECT_LE(m[1].str(), after);
    EXPECT_TRUE(fs::is_regular_file(*file));

    // A later call, verbose or not, changes nothing: same folder, same file, same levels, no extra
    // handler, no pruning.
    std::set<std::string> expected_names{name};
    // Twenty-five old files are more than pruning would leave, so a second round of it would show
    // up as missing names.
    for (int i = 0; i < 25; ++i) {
        const std::string old_name = "brightloom-old" + std::to_string(i) + ".log";
        write_file(logs() / old_name, "");
        set_mtime(logs() / old_name, 1'000'000 + i);
        expected_names.insert(old_name);
    }
    TempDir capture_dir;
    StderrCapture console(capture_dir / "stderr");
    EXPECT_EQ(lc::setup_logging(true), logs());
    EXPECT_EQ(lc::get_log_file(), file);
    lg::get_logger("bl.test.once").debug("debug record");
    lg::get_logger("bl.test.once").info("info record");
    const std::string console_text = console.finish();

    // One line shows both things: a second handler would have written the record twice, and a
    // switch to verbose would have let the debug record in.
    EXPECT_EQ(file_records(*file), std::vector<std::string>{"INFO     [bl.test.once] info record"});
    EXPECT_EQ(console_text, "");
    EXPECT_EQ(names_in(logs()), expected_names);
}

TEST_F(LogConfigTest, TwoStartsInTheSameSecondShareOneFile)
{
    // The file name has whole seconds; retry in the rare case a second boundary falls in between.
    for (int attempt = 0; attempt < 5; ++attempt) {
        lc::_reset_for_tests();
        // Starts every attempt with an empty folder, so that records of a failed attempt cannot
        // end up in the comparison.
        fs::remove_all(logs());
        lc::setup_logging(false);
        const auto first = lc::get_log_file();
        ASSERT_TRUE(first.has_value());
        lg::get_logger("bl.test.first").info("from the first start");
        lc::_reset_for_tests();
        lc::setup_logging(false);
        const auto second = lc::get_log_file();
        ASSERT_TRUE(second.has_value());
        lg::get_logger("bl.test.second").info("from the second start");
        if (first != second)
            continue;
        // Both records must be there in order: the second start appends to the existing file and
        // does not truncate it.
        EXPECT_EQ(file_records(*first), (std::vector<std::string>{"INFO     [bl.test.first] from the first start",
                                                                   "INFO     [bl.test.second] from the second start"}));
        return;
    }
    // Five missed seconds say something about the machine's speed and nothing about logging, so
    // the test is skipped and not failed.
    GTEST_SKIP() << "never managed two starts within one second";
}

// The expected lines in the order they are logged. The file form puts the logger in brackets, the
// console form ends it with a colon, and both pad the level to eight characters.
struct LevelCase {
    bool verbose;
    std::vector<std::string> file;
    std::vector<std::string> console;
};

TEST_F(LogConfigTest, VerboseDecidesWhatReachesFileAndConsole)
{
    const LevelCase cases[] = {
        {false,
         {"INFO     [dmx.engine] info 2 two", "WARNING  [dmx.engine] warning 3", "ERROR    [dmx.engine] error 4.50",
          "CRITICAL [dmx.engine] critical 'q'"},
         {"WARNING  dmx.engine: warning 3", "ERROR    dmx.engine: error 4.50", "CRITICAL dmx.engine: critical 'q'"}},
        {true,
         {"DEBUG    [dmx.engine] debug 1", "INFO     [dmx.engine] info 2 two", "WARNING  [dmx.engine] warning 3",
          "ERROR    [dmx.engine] error 4.50", "CRITICAL [dmx.engine] critical 'q'"},
         {"DEBUG    dmx.engine: debug 1", "INFO     dmx.engine: info 2 two", "WARNING  dmx.engine: warning 3",
          "ERROR    dmx.engine: error 4.50", "CRITICAL dmx.engine: critical 'q'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verbose ? "verbose" : "quiet");
        // Needed in each round, because setup_logging() ignores a further call until the state is
        // reset.
        lc::_reset_for_tests();
        TempDir capture_dir;
        StderrCapture console(capture_dir / "stderr");
        lc::setup_logging(c.verbose);
        auto& log = lg::get_logger("dmx.engine");
        log.debug("debug %d", 1);
        log.info("info %d %s", 2, "two");
        // The formatter goes by the argument and not strictly by the letter: %s accepts the
        // integer 3, and %r below puts quotes around the string, giving 'q'.
        log.warning("warning %s", 3);
        log.error("error %.2f", 4.5);
        log.critical("critical %r", std::string("q"));
        const std::string console_text = console.finish();

        ASSERT_TRUE(lc::get_log_file().has_value());
        EXPECT_EQ(file_records(*lc::get_log_file()), c.file);
        EXPECT_EQ(split_lines(console_text), c.console);
        EXPECT_EQ(console_text.back(), '\n');
        std::error_code ec;
        // The next round may start within the same second and would then append to this very file,
        // mixing both sets of records. The error code overload keeps a failed removal from
        // throwing.
        fs::remove(*lc::get_log_file(), ec);
    }
}

TEST_F(LogConfigTest, LibraryLoggersAreHeldAtWarning)
{
    TempDir capture_dir;
    StderrCapture console(capture_dir / "stderr");
    // Verbose set-up lets debug records through in general, so whatever is dropped below is
    // dropped by the library levels.
    lc::setup_logging(true);
    for (const char* name : LIBRARY_LOGGERS)
        EXPECT_EQ(lg::get_logger(name).level(), lg::Level::Warning) << name;

    // The dotted names have no level of their own and take it from the nearest ancestor that has
    // one: "ndi.find.deep" reaches "ndi" past the unset "ndi.find".
    for (const char* name : {"qt", "ffmpeg", "ndi", "midi", "qt.qpa.xcb", "ndi.find.deep"}) {
        auto& log = lg::get_logger(name);
        log.debug("dropped debug");
        log.info("dropped info");
        log.warning("kept warning");
    }
    // Only the tree counts, not a shared prefix of the name.
    lg::get_logger("qtx").info("kept info");

    // Qt's own messages arrive on loggers named after their category.
    const QLoggingCategory category("qt.test.bridge");
    qCInfo(category, "dropped qt info");
    qCWarning(category, "kept qt warning %d", 7);
    // Qt messages sent without a category arrive on the logger "qt" itself, which is why the last
    // expected entry bears that name.
    qDebug("dropped default debug");
    qWarning("kept default warning");
    const std::string console_text = console.finish();

    // Runs in step with the messages below, by index. Entry 6 becomes "INFO     [qtx] kept info"
    // for the file and "INFO     qtx: kept info" for the console.
    const std::vector<std::pair<std::string, std::string>> kept = {
        {"WARNING ", "qt"},         {"WARNING ", "ffmpeg"},         {"WARNING ", "ndi"},
        {"WARNING ", "midi"},       {"WARNING ", "qt.qpa.xcb"},     {"WARNING ", "ndi.find.deep"},
        {"INFO    ", "qtx"},        {"WARNING ", "qt.test.bridge"}, {"WARNING ", "qt"},
    };
    const char* const messages[] = {"kept warning", "kept warning", "kept warning", "kept warning", "kept warning",
                                    "kept warning", "kept info",    "kept qt warning 7", "kept default warning"};
    std::vector<std::string> file_expected;
    std::vector<std::string> console_expected;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        file_expected.push_back(kept[i].first + " [" + kept[i].second + "] " + messages[i]);
        console_expected.push_back(kept[i].first + " " + kept[i].second + ": " + messages[i]);
    }
    EXPECT_EQ(file_records(*lc::get_log_file()), file_expected);
    EXPECT_EQ(split_lines(console_text), console_expected);
}

// Writes each record a character at a time, so records handed over concurrently would mix.
class CharByCharHandler : public lg::Handler {
public:
    explicit CharByCharHandler(std::shared_ptr<std::string> out) : Handler(lg::Level::Debug), out_(std::move(out)) {}
    void write(lg::Level level, const std::string& logger, const std::string& message, const lg::ErrorInfo* error,
               std::int64_t) override
    {
        // Slow enough that two records written at once would interleave, and now and then it lets
        // another thread run mid-record; not at every character, which on a machine whose every core
        // is busy would take minutes.
        std::size_t at = 0;
        // The string is appended to without a lock, so the handler relies on the logging core to
        // pass on one record at a time. A record of this test has about 330 characters and so
        // yields five times.
        for (char c : lg::format_console(level, logger, message, error)) {
            out_->push_back(c);
            if (++at % 64 == 0)
                std::this_thread::yield();
        }
    }

private:
    std::shared_ptr<std::string> out_;
};

TEST_F(LogConfigTest, ConcurrentRecordsNeverShareALine)
{
    TempDir capture_dir;
    StderrCapture console(capture_dir / "stderr");
    lc::setup_logging(false);
    auto slow = std::make_shared<std::string>();
    lg::add_handler(std::make_unique<CharByCharHandler>(slow));
    // Keep this at ten or fewer: the patterns below read the thread number as a single digit.
    constexpr int THREADS = 8;
    constexpr int PER_THREAD = 400;
    const std::string payload(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &payload] {
            for (int n = 0; n < PER_THREAD; ++n) {
                // The logger is looked up anew for every record, so the lookup in the logger tree
                // is exercised by several threads at once too.
                auto& log = lg::get_logger("bl.thread." + std::to_string(t));
                if (n % 2 == 0)
                    log.info("t=%d n=%d %s", t, n, payload);
                else
                    log.warning("t=%d n=%d %s", t, n, payload);
            }
        });
    }
    // The threads must be finished before the outputs are read, since the string behind the slow
    // handler has no protection of its own.
    for (auto& th : threads)
        th.join();
    const std::string console_text = console.finish();

    const std::regex file_line(R"((INFO    |WARNING ) \[bl\.thread\.(\d)\] t=(\d) n=(\d+) x{300})");
    std::set<std::pair<int, int>> seen;
    for (const auto& rec : file_records(*lc::get_log_file())) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(rec, m, file_line)) << rec.substr(0, 200);
        // The thread number stands in both the logger name and the message, so a line pieced
        // together from two threads' records gives itself away even if its shape is right.
        EXPECT_EQ(m[2], m[3]);
        const int n = std::stoi(m[4]);
        EXPECT_EQ(m[1] == "INFO    ", n % 2 == 0);
        // Inserting the same pair twice fails, which reveals a duplicate; the total of 3200
        // checked after the loop reveals a lost record.
        EXPECT_TRUE(seen.insert({std::stoi(m[3]), n}).second);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(THREADS * PER_THREAD));

    const std::regex console_line(R"(WARNING  bl\.thread\.(\d): t=(\d) n=(\d+) x{300})");
    std::size_t console_records = 0;
    for (const auto& line : split_lines(console_text)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, console_line)) << line.substr(0, 200);
        EXPECT_EQ(m[1], m[2]);
        ++console_records;
    }
    // Quiet set-up shows only warnings on the console, and these are the odd values of n: half of
    // 8 * 400, or 1600.
    EXPECT_EQ(console_records, static_cast<std::size_t>(THREADS * PER_THREAD / 2));

    const std::regex slow_line(R"((INFO    |WARNING ) bl\.thread\.(\d): t=(\d) n=(\d+) x{300})");
    std::size_t slow_records = 0;
    for (const auto& line : split_lines(*slow)) {
        ASSERT_TRUE(std::regex_match(line, slow_line)) << line.substr(0, 200);
        ++slow_records;
    }
    EXPECT_EQ(slow_records, static_cast<std::size_t>(THREADS * PER_THREAD));
}

// ---------------------------------------------------------------------------------------------
// Folders that cannot be used

TEST_F(LogConfigTest, FileNamedLogsMovesLoggingToTheTemporaryFolder)
{
    fs::create_directories(data());
    // A plain file in the folder's place stops its creation for root as well, whereas removing
    // write permission would not.
    write_file(logs(), "not a folder");
    // Old sessions in the fallback are pruned there.
    fs::create_directories(temp_logs());
    for (int i = 0; i < 21; ++i) {
        const fs::path f = temp_logs() / ("brightloom-old" + std::to_string(100 + i) + ".log");
        write_file(f, "");
        set_mtime(f, 1'000'000 + i);
    }

    EXPECT_EQ(lc::setup_logging(false), temp_logs());
    EXPECT_EQ(lc::get_log_dir(), temp_logs());
    ASSERT_TRUE(lc::get_log_file().has_value());
    EXPECT_EQ(lc::get_log_file()->parent_path(), temp_logs());
    lg::get_logger("bl.test").info("into the fallback");
    EXPECT_EQ(file_records(*lc::get_log_file()), std::vector<std::string>{"INFO     [bl.test] into the fallback"});

    // The 21 old files and the new session file make 22, and twenty are kept, so the two with the
    // oldest times go: numbers 100 and 101.
    EXPECT_FALSE(fs::exists(temp_logs() / "brightloom-old100.log"));
    EXPECT_FALSE(fs::exists(temp_logs() / "brightloom-old101.log"));
    EXPECT_TRUE(fs::exists(temp_logs() / "brightloom-old102.log"));

    lc::write_session_marker();
    EXPECT_TRUE(fs::is_regular_file(temp_logs() / ".session_active"));
    // The session's own marker counts here as well: what matters is that a marker is present, not
    // which process wrote it.
    EXPECT_TRUE(lc::session_crashed());
    EXPECT_EQ(lc::get_crashed_session_log(), lc::get_log_file());
    // The file in the way is left as it was, neither deleted nor turned into a folder.
    EXPECT_TRUE(fs::is_regular_file(logs()));
}

// The temporary folder is shared by every user: a link planted where the fallback goes is not
// followed, and the fallback is this user's own folder.
TEST_F(LogConfigTest, TemporaryLogFolderIsPrivateAndNeverALink)
{
    fs::create_directories(data());
    write_file(logs(), "not a folder");
    const fs::path elsewhere = td_ / "elsewhere";
    fs::create_directories(elsewhere);
    // The target exists and is writable, so following the link would succeed and leave files
    // there; the emptiness check below would notice.
    fs::create_symlink(elsewhere, temp_fallback());

    TempDir capture_dir;
    StderrCapture console(capture_dir / "stderr");
    lc::setup_logging(false);
    // Called for its effect only: it keeps the console warning out of the test output and restores
    // stderr for the second half.
    console.finish();
    EXPECT_FALSE(lc::get_log_file().has_value());
    EXPECT_TRUE(fs::is_empty(elsewhere));

    lc::_reset_for_tests();
    // Removes the link itself and not the folder it points to, leaving the name free for set-up to
    // create a real folder.
    fs::remove(temp_fallback());
    EXPECT_EQ(lc::setup_logging(false), temp_logs());
    struct stat st{};
    // lstat() describes the entry itself; stat() would follow a link and report the folder behind
    // it.
    ASSERT_EQ(::lstat(temp_fallback().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask includes the set-id and sticky bits, so the mode has to be exactly 0700 and not
    // merely private for the user.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(LogConfigTest, WithoutAnyUsableFolderLogsGoToTheConsoleOnly)
{
    fs::create_directories(data());
    write_file(logs(), "not a folder");
    write_file(temp_fallback(), "not a folder either");

    TempDir capture_dir;
    StderrCapture console(capture_dir / "stderr");
    // The preferred folder is still the one returned, although nothing can be stored there, and
    // get_log_dir() agrees with it.
    EXPECT_EQ(lc::setup_logging(false), logs());
    lg::get_logger("bl.test").info("info stays out");
    lg::get_logger("bl.test").warning("still shown");
    const std::string console_text = console.finish();

    // The whole text is compared, so the warning about the missing file must appear exactly once,
    // ahead of later records, and the info record must be absent.
    EXPECT_EQ(console_text, "WARNING  root: Could not open a log file; logging to console only.\n"
                            "WARNING  bl.test: still shown\n");
    EXPECT_FALSE(lc::get_log_file().has_value());
    EXPECT_EQ(lc::get_log_dir(), logs());
    EXPECT_NO_THROW(lc::write_session_marker());
    EXPECT_FALSE(lc::session_crashed());
    EXPECT_FALSE(lc::get_crashed_session_log().has_value());
}

TEST_F(LogConfigTest, MarkerWithoutALogFileHasNoLogfileLine)
{
    // The folder is usable but no file can be opened in it: the child runs out of descriptors
    // exactly while set-up tries, and gets them back before writing the marker.
    const fs::path report = td_ / "report.txt";
    // The lowered limit stays in the child. The child leaves through _exit(), which runs no
    // destructors, so it does not delete the folder the parent still needs.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 2);  // keep the console warning out of the test output
        ::close(null_fd);
        struct rlimit old{};
        ::getrlimit(RLIMIT_NOFILE, &old);
        // open() returns the lowest free number, so every number below it is taken. The limit is
        // one above the highest number allowed: if 7 is the lowest free one, a limit of 7 permits
        // 0 to 6 and every further open fails. Creating folders still works, as mkdir() needs no
        // descriptor.
        const int lowest_free = ::open("/dev/null", O_RDONLY);
        // The exit codes 5 and 6 tell the parent which step of the preparation failed.
        if (lowest_free < 0)
            ::_exit(5);
        ::close(lowest_free);
        struct rlimit tight = old;
        tight.rlim_cur = static_cast<rlim_t>(lowest_free);
        if (::setrlimit(RLIMIT_NOFILE, &tight) != 0)
            ::_exit(6);
        lc::setup_logging(false);
        ::setrlimit(RLIMIT_NOFILE, &old);
        lc::write_session_marker();
        // The parent cannot see the child's logging state or its failed expectations, so the
        // answers travel as words in a file.
        write_file(report, std::string(lc::get_log_file() ? "file" : "nofile") + " " +
                               (lc::session_crashed() ? "crashed" : "clean") + " " +
                               (lc::get_crashed_session_log() ? "log" : "nolog") + " " + lc::get_log_dir().string());
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(read_file(report), "nofile crashed nolog " + logs().string());
    // The marker has its process id and start time but no third line, which is how a crash can be
    // reported without a log to go with it.
    const auto lines = split_lines(read_file(logs() / ".session_active"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "pid=" + std::to_string(pid));
    EXPECT_EQ(lines[1].rfind("started=", 0), 0u);
}

// ---------------------------------------------------------------------------------------------
// Pruning old session files

struct PruneCase {
    int earlier_sessions;
    int expected_deleted;
};

TEST_F(LogConfigTest, KeepsTheTwentyNewestSessionFiles)
{
    // The new session file counts towards the twenty: 24 earlier ones make 25, so 5 go; 20 make
    // 21, so 1 goes; 19 make exactly 20.
    const PruneCase cases[] = {{24, 5}, {20, 1}, {19, 0}};
    const std::time_t base = 1'500'000'000;
    // Each name misses the session pattern in some way: case, ending, prefix, or a different name
    // altogether. They get the oldest times below, so they would be the first to go if they
    // counted.
    const char* const unrelated[] = {"Brightloom-1.log", "brightloom-1.txt", "notes.log", "brightloom-1.log.bak",
                                     "xbrightloom-1.log", ".session_active"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.earlier_sessions);
        lc::_reset_for_tests();
        fs::remove_all(logs());
        fs::create_directories(logs() / "sub");
        // Modification times run in a different order than the names, so only the times can decide.
        std::map<std::time_t, std::string> by_age;
        for (int i = 0; i < c.earlier_sessions; ++i) {
            // An empty middle part still matches the pattern. This file also gets the oldest time,
            // so it must be deleted whenever anything is.
            const std::string name = i == 0 ? "brightloom-.log" : "brightloom-2020" + std::to_string(1000 + i) + ".log";
            // Since 7 shares no factor with 24, 20 or 19, every file gets its own time; a count
            // divisible by 7 would give equal times and lose entries in by_age. With 24 files the
            // five oldest are i = 0, 7, 14, 21 and 4.
            const std::time_t mtime = base + (i * 7) % c.earlier_sessions;
            write_file(logs() / name, "old session\n");
            set_mtime(logs() / name, mtime);
            by_age[mtime] = name;
        }
        for (const char* name : unrelated) {
            write_file(logs() / name, "");
            set_mtime(logs() / name, base - 1000);
        }
        // These names match the pattern but lie one level down, so they must be neither counted
        // nor deleted.
        for (int i = 0; i < 30; ++i)
            write_file(logs() / "sub" / ("brightloom-" + std::to_string(i) + ".log"), "");

        lc::setup_logging(false);

        std::set<std::string> expected(std::begin(unrelated), std::end(unrelated));
        expected.insert("sub");
        expected.insert(lc::get_log_file()->filename().string());
        int skipped = 0;
        // The map runs from oldest to newest, so the first expected_deleted entries are left out
        // and the rest must have survived.
        for (const auto& [mtime, name] : by_age)
            if (skipped++ >= c.expected_deleted)
                expected.insert(name);
        EXPECT_EQ(names_in(logs()), expected);
        EXPECT_EQ(names_in(logs() / "sub").size(), 30u);
    }
}

// Needs no fixture, because the function takes the folder as an argument. No new session is added
// here: 25 entries exceed the limit by five, but the third oldest cannot be removed, so only two
// disappear and the other 23 stay.
TEST(LogCleanupOldSessions, StopsAtTheFirstFileThatCannotBeDeleted)
{
    TempDir td;
    const std::time_t base = 1'600'000'000;
    std::vector<std::string> names;
    for (int i = 0; i < 25; ++i) {
        const std::string name = "brightloom-" + std::to_string(100 + i) + ".log";
        // The content matters too: fs::remove() would delete an empty folder, but it refuses one
        // that holds something.
        if (i == 2)
            fs::create_directories(td / name / "content");  // unlink() refuses a folder
        else
            write_file(td / name, "");
        // Comes after the content is created, since adding an entry to a folder updates the
        // folder's modification time.
        set_mtime(td / name, base + i);
        names.push_back(name);
    }
    lc::_cleanup_old_sessions(td.path());
    EXPECT_FALSE(fs::exists(td / names[0]));
    EXPECT_FALSE(fs::exists(td / names[1]));
    for (int i = 2; i < 25; ++i)
        EXPECT_TRUE(fs::exists(td / names[i])) << names[i];

    // A folder that does not exist, or a path that is no folder, is passed over without an
    // exception.
    EXPECT_NO_THROW(lc::_cleanup_old_sessions(td / "missing"));
    write_file(td / "plain-file", "");
    EXPECT_NO_THROW(lc::_cleanup_old_sessions(td / "plain-file"));
}

// ---------------------------------------------------------------------------------------------
// The session marker

TEST_F(LogConfigTest, MarkerNamesThisSessionAndIsRemovedCleanly)
{
    lc::setup_logging(false);
    EXPECT_FALSE(lc::session_crashed());

    using clock = std::chrono::system_clock;
    const std::time_t before = clock::to_time_t(clock::now());
    lc::write_session_marker();
    lc::write_session_marker();  // replaces, never appends
    // to_time_t() may round or truncate, so the upper end gets a second of slack.
    const std::time_t after = clock::to_time_t(clock::now()) + 1;

    const std::string text = read_file(marker());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const auto lines = split_lines(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_EQ(lines[0], "pid=" + std::to_string(::getpid()));
    std::smatch m;
    // The time is in UTC with an explicit offset. Group 7 is the optional fraction with its dot
    // and group 8 its six digits.
    ASSERT_TRUE(std::regex_match(
        lines[1], m, std::regex(R"(started=(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.(\d{6}))?\+00:00)")))
        << lines[1];
    if (m[7].matched) {
        EXPECT_NE(m[8], "000000") << "a zero fraction is left out";
    }
    std::tm tm{};
    // The tm structure counts years from 1900 and months from zero, so January 2024 is stored as
    // 124 and 0.
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    tm.tm_hour = std::stoi(m[4]);
    tm.tm_min = std::stoi(m[5]);
    tm.tm_sec = std::stoi(m[6]);
    // timegm() reads the fields as UTC; mktime() would apply the local time zone and shift the
    // result.
    const std::time_t started = ::timegm(&tm);
    EXPECT_GE(started, before);
    EXPECT_LE(started, after);
    EXPECT_EQ(lines[2], "logfile=" + lc::get_log_file()->filename().string());

    // Writing the marker makes this true for the running session as well, so a caller interested
    // in the earlier run has to ask before write_session_marker().
    EXPECT_TRUE(lc::session_crashed());
    EXPECT_EQ(lc::get_crashed_session_log(), lc::get_log_file());

    EXPECT_NO_THROW(lc::remove_session_marker());
    // The second call finds no marker and must accept that quietly.
    EXPECT_NO_THROW(lc::remove_session_marker());
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_FALSE(lc::session_crashed());
    EXPECT_FALSE(lc::get_crashed_session_log().has_value());
}

TEST_F(LogConfigTest, CrashedSessionLogIsABareNameInTheLogFolder)
{
    lc::setup_logging(false);
    // The files that the refused paths point to really exist, so those markers fail because of the
    // form of the name and not because nothing is there.
    write_file(logs() / "x.log", "old");
    write_file(data() / "outside.log", "not a log of ours");
    fs::create_directories(logs() / "sub");
    write_file(logs() / "sub" / "y.log", "");

    struct MarkerCase {
        std::string marker;
        std::optional<std::string> expected;  // name inside the log folder
    };
    // Blanks around the value, a carriage return and a missing last newline are tolerated. The key
    // must begin its line in lower case, and the first such line decides: gone.log followed by
    // x.log gives nothing. An absolute path is refused even when it leads to x.log itself.
    const MarkerCase cases[] = {
        {"pid=1\nstarted=2024-01-01T00:00:00+00:00\nlogfile=x.log\n", "x.log"},
        {"logfile=  x.log \t\n", "x.log"},
        {"logfile=x.log\r\npid=1\r\n", "x.log"},
        {"logfile=x.log", "x.log"},
        {"pid=1\nstarted=2024-01-01T00:00:00+00:00\n", std::nullopt},
        {"", std::nullopt},
        {"logfile=gone.log\n", std::nullopt},
        {"logfile=gone.log\nlogfile=x.log\n", std::nullopt},
        {" logfile=x.log\n", std::nullopt},
        {"LOGFILE=x.log\n", std::nullopt},
        {"logfile=\n", std::nullopt},
        {"logfile=.\n", std::nullopt},
        {"logfile=..\n", std::nullopt},
        {"logfile=../outside.log\n", std::nullopt},
        {"logfile=sub/y.log\n", std::nullopt},
        {"logfile=" + (logs() / "x.log").string() + "\n", std::nullopt},
        {"logfile=/etc/passwd\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        write_file(marker(), c.marker);
        // Holds for every content, the empty one included: the marker's presence means a crash,
        // and its text only helps to find the log.
        EXPECT_TRUE(lc::session_crashed());
        const auto got = lc::get_crashed_session_log();
        if (c.expected) {
            // Compares the optional itself, so a missing result fails the check and is not
            // dereferenced.
            EXPECT_EQ(got, logs() / *c.expected);
        } else {
            // The streamed value is evaluated only when the check fails, and then there is a value
            // to show.
            EXPECT_FALSE(got.has_value()) << *got;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Unhandled errors

TEST_F(LogConfigTest, ReportUnhandledWritesOneCriticalRecordWithDetails)
{
    TempDir capture_dir;
    StderrCapture console(capture_dir / "stderr");
    lc::setup_logging(false);
    auto records = std::make_shared<std::vector<Captured>>();
    // Added after set-up, so it receives the records alongside the file and the console and shows
    // the error fields before they become text.
    lg::add_handler(std::make_unique<CaptureHandler>(records));

    lc::report_unhandled(std::make_exception_ptr(bl::StateError("state went wrong", "errno 5")));
    try {
        throw std::out_of_range("index 9");
    } catch (...) {
        lc::report_unhandled(nullptr);  // the exception being handled
    }
    try {
        // An int is not a std::exception and has no message to ask for; its type name is what
        // identifies it.
        throw 42;
    } catch (...) {
        lc::report_unhandled(std::current_exception());
    }
    const std::string console_text = console.finish();

    // Has to stop the test on failure, as the checks below access the records by index.
    ASSERT_EQ(records->size(), 3u);
    for (const auto& r : *records) {
        EXPECT_EQ(r.level, lg::Level::Critical);
        EXPECT_EQ(r.logger, "brightloom.crash");
        EXPECT_EQ(r.message, "Unhandled exception");
        EXPECT_TRUE(r.error.has_value());
    }
    EXPECT_NE((*records)[0].error->kind.find("StateError"), std::string::npos) << (*records)[0].error->kind;
    EXPECT_EQ((*records)[0].error->message, "state went wrong");
    EXPECT_NE((*records)[0].error->trace.find("errno 5"), std::string::npos);
    EXPECT_EQ((*records)[1].error->kind, "std::out_of_range");
    EXPECT_EQ((*records)[1].error->message, "index 9");
    EXPECT_EQ((*records)[2].error->kind, "int");

    // The details follow the message on their own lines, in the file and on the console.
    const std::string file_text = read_file(*lc::get_log_file());
    // The pattern is a raw string that spans two source lines, and the line break inside it is
    // part of the match. Indenting or joining those lines changes the pattern. The repeated group
    // in the middle allows for detail lines before the one with the message.
    EXPECT_TRUE(std::regex_search(file_text, std::regex(R"(CRITICAL \[brightloom\.crash\] Unhandled exception
(.*\n)*std::out_of_range: index 9\n)")))
        << file_text;
    EXPECT_NE(console_text.find("CRITICAL brightloom.crash: Unhandled exception\n"), std::string::npos);
    EXPECT_NE(console_text.find("bl::StateError: state went wrong\n"), std::string::npos) << console_text;
}

void throw_from_worker() { throw std::runtime_error("boom in worker"); }
// An exception that tries to leave a noexcept function makes the runtime call std::terminate(),
// which is how the installed hook gets to run.
void escape_noexcept() noexcept { throw_from_worker(); }

// A terminate handler must not return, so this one leaves with a code of its own; 3 tells it apart
// from an abort, which ends in a signal.
[[noreturn]] void previous_terminate_handler()
{
    const char text[] = "previous handler ran\n";
    // Writes straight to the descriptor, because _exit() does not flush stdio buffers. The size is
    // reduced by one to leave out the terminating null.
    [[maybe_unused]] auto n = ::write(2, text, sizeof text - 1);
    ::_exit(3);
}

// Records whose heading line is the crash record; the lines of details in between are skipped.
int count_crash_records(const fs::path& file)
{
    // The pattern covers the whole line, so detail lines, which have no stamp, are not counted and
    // cause no failure as they would in file_records().
    static const std::regex heading(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} CRITICAL \[brightloom\.crash\] Unhandled exception$)");
    int n = 0;
    for (const auto& line : split_lines(read_file(file)))
        n += std::regex_match(line, heading);
    return n;
}

TEST_F(LogConfigTest, EscapingExceptionIsLoggedThenHandedToThePreviousHandler)
{
    // In this style the child is forked from the current state and inherits the open session file,
    // so the parent can read its record. The other style would run the test again from the start
    // in a new process, with a folder of its own.
    GTEST_FLAG_SET(death_test_style, "fast");
    lc::setup_logging(false);
    // The set-up of handlers happens in the child and leaves the parent's own untouched. The
    // pattern also fixes the order: the crash record first, then the earlier handler's text.
    EXPECT_EXIT(
        {
            std::set_terminate(previous_terminate_handler);
            lc::install_excepthook();
            lc::install_excepthook();  // a second install must not make the hook its own predecessor
            escape_noexcept();
        },
        ::testing::ExitedWithCode(3),
        "CRITICAL brightloom\\.crash: Unhandled exception\n.*std::runtime_error: boom in worker\n.*previous handler ran");

    const fs::path file = *lc::get_log_file();
    // The child left through _exit(), so the record must have reached the file before the hook
    // handed over. One record and not two shows that the repeated install had no effect.
    EXPECT_EQ(count_crash_records(file), 1);
    const std::string text = read_file(file);
    EXPECT_NE(text.find("] Unhandled exception\n"), std::string::npos);
    EXPECT_NE(text.find("\nstd::runtime_error: boom in worker\n"), std::string::npos) << text;
}

TEST_F(LogConfigTest, ExceptionEscapingAThreadIsLoggedBeforeTheProcessAborts)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    lc::setup_logging(false);
    // The closing text comes from the default terminate handler of libstdc++. It shows that the
    // hook passes control on when no other handler was set, and it ties this test to that library.
    EXPECT_DEATH(
        {
            lc::install_excepthook();
            std::thread([] { throw_from_worker(); }).join();
        },
        "CRITICAL brightloom\\.crash: Unhandled exception\n.*terminate called after throwing an instance of "
        "'std::runtime_error'");

    EXPECT_EQ(count_crash_records(*lc::get_log_file()), 1);
    EXPECT_NE(read_file(*lc::get_log_file()).find("\nstd::runtime_error: boom in worker\n"), std::string::npos);
}

}  // namespace
