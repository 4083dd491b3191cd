// The transport's thread-error hook and its one-time set-up.

#include "dmx/sacn/sacn_init.h"
#include "dmx/sacn/thread_error_hook.h"
#include "sacn_test_support.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <thread>

namespace sacn = bl::dmx::sacn;
using sacn::ThreadErrorReport;

namespace {

// Replaces the hook that non-sACN reports are passed on to, for the test's length.
class PreviousHookRecorder {
public:
    // The hook in place is read in the initialiser list, before the body replaces it, so saved_
    // holds what the destructor has to put back.
    PreviousHookRecorder() : saved_(sacn::_prev_thread_excepthook())
    {
        // The closure keeps a pointer to this object, so the recorder must stay where it was built
        // for as long as the hook is installed. The destructor also runs when an ASSERT leaves the
        // test early, so the pointer does not outlive it.
        sacn::_set_prev_thread_excepthook([this](const ThreadErrorReport& r) { seen.push_back(r); });
    }
    ~PreviousHookRecorder() { sacn::_set_prev_thread_excepthook(saved_); }
    std::vector<ThreadErrorReport> seen;

private:
    sacn::ThreadErrorHook saved_;
};

ThreadErrorReport report(std::optional<std::string> name, std::optional<std::string> type = "std::runtime_error",
                         std::string value = "socket gone")
{
    ThreadErrorReport r;
    r.thread_name = std::move(name);
    r.type = std::move(type);
    r.value = std::move(value);
    return r;
}

}  // namespace

TEST(SacnThreadHook, SacnThreadsAreLoggedAndOthersPassedOn)
{
    // Set-up comes before the recorder: a first set-up stores the hook it replaces as the previous
    // one, and would push the recorder out if it ran later.
    sacn::_init_sacn_transport();
    bl::test::LogCapture logs{bl::sacn_test::SACN_LOG};
    PreviousHookRecorder previous;
    struct Case {
        std::optional<std::string> name;
        bool ours;
    };
    // The name is matched as a case-sensitive substring: "xsACNx" is ours, "sAcN" is not. An empty
    // name and a missing one are both passed on.
    const std::vector<Case> cases = {
        {"sACN sender", true},  {"my sACN", true},   {"xsACNx", true}, {"sACN", true},
        {"sacn sender", false}, {"SACN", false},     {"sAcN", false},  {"", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        logs.clear();
        // The log is cleared for each case but the recorder is not, so passing on is judged by the
        // growth of seen: by one for a foreign thread, by none for ours.
        const std::size_t passed_before = previous.seen.size();
        sacn::_sacn_thread_excepthook(report(c.name));
        const auto warnings = logs.messages(bl::log::Level::Warning, bl::sacn_test::SACN_LOG);
        if (c.ours) {
            ASSERT_EQ(warnings.size(), 1u) << *c.name;
            EXPECT_EQ(warnings[0], "sACN library thread '" + *c.name
                                       + "' raised std::runtime_error: socket gone — sender will be recreated by health check");
            EXPECT_EQ(previous.seen.size(), passed_before) << *c.name;
        } else {
            EXPECT_TRUE(warnings.empty()) << c.name.value_or("<no thread>");
            ASSERT_EQ(previous.seen.size(), passed_before + 1) << c.name.value_or("<no thread>");
            // Whole optionals are compared, so a missing name must arrive as nullopt and not as
            // the empty text of the case before it.
            EXPECT_EQ(previous.seen.back().thread_name, c.name);
            EXPECT_EQ(previous.seen.back().value, "socket gone");
        }
    }
}

TEST(SacnThreadHook, AReportWithoutATypeNamesException)
{
    bl::test::LogCapture logs{bl::sacn_test::SACN_LOG};
    sacn::_sacn_thread_excepthook(report("sACN sender", std::nullopt, "lost"));
    EXPECT_EQ(logs.messages(bl::log::Level::Warning, bl::sacn_test::SACN_LOG),
              std::vector<std::string>{
                  "sACN library thread 'sACN sender' raised Exception: lost — sender will be recreated by health check"});
}

// After set-up the process-wide hook is ours, chained to the one it replaced, and the library's
// loggers let nothing below critical through.
TEST(SacnThreadHook, SetUpInstallsTheHookOnceAndSilencesTheLibrary)
{
    std::vector<std::string> earlier;
    // The closure refers to the local vector earlier, so it must be out of the hook chain before
    // the test ends. Both the skip path and the last line put original back for that reason.
    auto original = sacn::set_thread_error_hook([&](const ThreadErrorReport& r) {
        earlier.push_back(r.thread_name.value_or("<none>"));
    });
    sacn::_init_sacn_transport();
    // The second call must change nothing. If it installed again, our hook could become its own
    // predecessor, and the "worker" report would not reach earlier.
    sacn::_init_sacn_transport();
    using HookFn = void (*)(const ThreadErrorReport&);
    const auto installed = sacn::thread_error_hook();
    // target gives a pointer only when the stored callable is exactly a plain function pointer of
    // this type. If an earlier test already did the set-up, the lambda from above is still
    // installed, the result is null and the test is skipped.
    const HookFn* fn = installed.target<HookFn>();
    if (!fn || *fn != &sacn::_sacn_thread_excepthook) {
        sacn::set_thread_error_hook(std::move(original));
        GTEST_SKIP() << "the transport was set up earlier in this process";
    }
    bl::test::LogCapture logs{bl::sacn_test::SACN_LOG};

    // run_thread_body has to catch the throw, since an exception leaving a std::thread's function
    // ends the process. The join makes sure the report is in before the checks below.
    std::thread([] {
        sacn::set_current_thread_name("sACN sender");
        sacn::run_thread_body([] { throw std::runtime_error("died"); });
    }).join();
    std::thread([] {
        sacn::set_current_thread_name("worker");
        sacn::run_thread_body([] { throw std::runtime_error("died too"); });
    }).join();

    EXPECT_EQ(logs.messages(bl::log::Level::Warning, bl::sacn_test::SACN_LOG),
              std::vector<std::string>{
                  "sACN library thread 'sACN sender' raised std::runtime_error: died — sender will be recreated by health check"});
    EXPECT_EQ(earlier, std::vector<std::string>{"worker"});

    for (const char* name : {"sacn", "sacn.sender", "sacn.receiver", "sacn.messages"})
        EXPECT_EQ(bl::log::get_logger(name).level(), bl::log::Level::Critical) << name;
    sacn::_set_prev_thread_excepthook(std::move(original));
}
