// The NDI runtime of a process: the name split, the shared initialisation and discovery, over our
// test kit and a virtual clock.

#include "rig/ndi_test_kit.h"
#include "rig/virtual_clock.h"
#include "support/log_capture.h"

#include "video/ndi/ndi_runtime.h"

#include <gtest/gtest.h>

namespace {

using namespace bl::video;
using bl::test::TestNdiKit;
using bl::test::VirtualClock;

TEST(NdiNames, SplitIntoMachineAndStream)
{
    struct Case {
        const char* name;
        const char* client;
        const char* stream;
    };
    // The name is split at the last " (" when the text ends in ")", and both parts are trimmed: "A
    // (B) (C)" gives "A (B)" and "C". Without the space, the closing bracket or a machine part in
    // front, the whole text is the machine. A missing or empty stream becomes "Program".
    const Case cases[] = {
        {"STUDIO-PC (Camera 1)", "STUDIO-PC", "Camera 1"},
        {"  A (B) (C)  ", "A (B)", "C"},
        {"A ( B )", "A", "B"},
        {"A  (B)", "A", "B"},
        {"Name ()", "Name", "Program"},
        {"Plain", "Plain", "Program"},
        {"", "", "Program"},
        {"(X)", "(X)", "Program"},
        {"A(B)", "A(B)", "Program"},
        {"Name (Cam", "Name (Cam", "Program"},
        {"A (B)x", "A (B)x", "Program"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(split_ndi_name(c.name), std::make_pair(std::string(c.client), std::string(c.stream))) << c.name;
}

TEST(NdiRuntimeCount, InitialisedOnceAndDestroyedByTheLastUser)
{
    TestNdiKit kit;
    NdiRuntime rt(&kit);
    // Two users share one initialisation. The first release leaves the runtime up, the second
    // destroys it, and the third must neither destroy it again nor take the count below zero.
    EXPECT_TRUE(rt.acquire());
    EXPECT_TRUE(rt.acquire());
    rt.release();
    rt.release();
    rt.release();  // unmatched: changes nothing
    EXPECT_EQ(kit.count("initialize"), 1);
    EXPECT_EQ(kit.count("destroy"), 1);
    EXPECT_EQ(rt.refcount(), 0);

    // A refused acquire does not raise the count, so its caller owes no release. The expected 3 is
    // the one success above plus two refused tries.
    kit.initialize_ok = false;
    EXPECT_FALSE(rt.acquire());
    EXPECT_FALSE(rt.acquire());
    EXPECT_EQ(kit.count("initialize"), 3) << "a refused initialisation is tried again by the next user";
    EXPECT_EQ(rt.refcount(), 0);

    // Without a kit the same calls stay usable: acquiring fails, releasing does nothing and
    // discovery finds nothing, so callers need no check beforehand.
    NdiRuntime absent(nullptr);
    EXPECT_FALSE(absent.is_available());
    EXPECT_FALSE(absent.acquire());
    absent.release();
    EXPECT_TRUE(absent.discover().empty());
    EXPECT_FALSE(ndi_is_available()) << "this build has no adapter to the runtime's library";
    EXPECT_TRUE(discover_ndi_sources(0).empty());
}

TEST(NdiRuntimeCount, AFailingDestroyIsLoggedAndTheCountStaysAtZero)
{
    bl::test::LogCapture logs({"video.ndi"});
    TestNdiKit kit;
    kit.fail_destroy = true;
    NdiRuntime rt(&kit);
    ASSERT_TRUE(rt.acquire());
    // The failure is logged and does not reach the caller. The count still drops to 0, so a later
    // user would initialise again.
    rt.release();
    EXPECT_EQ(rt.refcount(), 0);
    EXPECT_EQ(logs.count("ndi.destroy failed", "video.ndi"), 1);
}

TEST(NdiDiscovery, PollsUntilASourceShowsOrTheDeadline)
{
    {
        TestNdiKit kit;
        VirtualClock clock;
        NdiRuntime rt(&kit, clock);
        // Time here is the virtual clock's, so the polling takes no real time and the length of
        // the search can be measured.
        const double start = clock.t;
        EXPECT_TRUE(rt.discover(0).empty());
        EXPECT_NEAR(clock.t - start, 0.1, 0.021) << "a time-out below 100 ms still polls for 0.1 s";
        EXPECT_EQ(kit.count("find_destroy"), 1);
        EXPECT_EQ(kit.count("destroy"), 1);
        // Each look at the source list goes with a wait of zero, so the library does not block and
        // the pauses are left to the clock, where the test can count them.
        EXPECT_EQ(kit.count("find_wait_for_sources:0"), kit.count("find_get_current_sources"));
    }
    {
        TestNdiKit kit;
        kit.sources = {{"CAM (Main)", "10.0.0.5:5961"}};
        VirtualClock clock;
        NdiRuntime rt(&kit, clock);
        const auto found = rt.discover(1200);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], (NDISourceInfo{"CAM (Main)", "CAM", "Main", "10.0.0.5:5961"}));
        EXPECT_EQ(clock.sleeps, 0) << "a source on the first poll ends the discovery at once";
    }
    {
        TestNdiKit kit;
        kit.sources = {{"CAM (Main)", {}}};
        // Three polls come back empty and the fourth shows the source. Pauses lie only between
        // polls, hence four looks and three sleeps.
        kit.polls_before_sources = 3;
        VirtualClock clock;
        NdiRuntime rt(&kit, clock);
        ASSERT_EQ(rt.discover(1200).size(), 1u);
        EXPECT_EQ(kit.count("find_get_current_sources"), 4);
        EXPECT_EQ(clock.sleeps, 3);
    }
}

TEST(NdiDiscovery, CancelledOrNoFinderGivesNothingButCleansUp)
{
    TestNdiKit kit;
    kit.sources = {{"CAM (Main)", {}}};
    VirtualClock clock;
    NdiRuntime rt(&kit, clock);
    // The cancel check answers yes from the start. The result is empty although a source is there
    // to be found, and the finder and the runtime are still given back.
    EXPECT_TRUE(rt.discover(1200, [] { return true; }).empty());
    EXPECT_EQ(kit.count("find_destroy"), 1);
    EXPECT_EQ(rt.refcount(), 0);

    // Without a finder the runtime has already been initialised, so it must still be released:
    // destroy goes from 1 to 2, while find_destroy stays at the 1 from the cancelled search.
    kit.finder_ok = false;
    EXPECT_TRUE(rt.discover(1200).empty());
    EXPECT_EQ(kit.count("find_destroy"), 1) << "no finder, nothing to destroy";
    EXPECT_EQ(kit.count("destroy"), 2);
    EXPECT_EQ(rt.refcount(), 0);
}

TEST(NdiDiscovery, RecordsAreTrimmedFilteredAndSortedStably)
{
    TestNdiKit kit;
    // Eight entries go in and six come out: the blank name and the missing one are dropped.
    // Sorting goes by the lower-cased name, so the three spellings of "beta (two)" count as equal
    // and keep the order they came in. The two records of "Alpha (b)" are told apart by their
    // addresses.
    kit.sources = {{"  beta (Two) ", {}}, {"   ", {}}, {std::nullopt, {}}, {"Alpha (b)", "x"},
                   {"alpha (A)", {}},     {"beta (two)", {}}, {"Beta (Two)", {}}, {"Alpha (b)", "y"}};
    VirtualClock clock;
    NdiRuntime rt(&kit, clock);
    std::vector<std::string> names;
    std::vector<std::string> urls;
    for (const NDISourceInfo& s : rt.discover(1200)) {
        names.push_back(s.source_name);
        urls.push_back(s.url_address);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"alpha (A)", "Alpha (b)", "Alpha (b)", "beta (Two)", "beta (two)",
                                               "Beta (Two)"}));
    EXPECT_EQ(urls, (std::vector<std::string>{"", "x", "y", "", "", ""})) << "equal names stay two records, in order";
}

}  // namespace
