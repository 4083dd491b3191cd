// The background interface listing: results on the GUI thread, failures as "no interfaces" with
// the error, one fetch at a time, and an owner that goes mid-fetch without destroying the thread.

#include "ui/settings/interface_list_fetcher.h"

#include "held_interface_source.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using bl::InterfaceListFetcher;
using bl::dmx::InterfaceAddress;
using bl::dmx::NicInfo;

namespace {

using HeldSource = bl::test::HeldInterfaceSource;

// What the last delivery carried, and how many there have been.
struct Received {
    int count = 0;
    std::vector<NicInfo> nics;
    QString error;
    bool on_gui_thread = false;
};

// The slot runs in the context's thread and is disconnected when the context dies. It writes
// through a reference, so the Received object must outlive the connection; the tests declare it
// before the context.
void record(InterfaceListFetcher& fetcher, Received& into, QObject* context)
{
    QObject::connect(&fetcher, &InterfaceListFetcher::fetched, context,
                     [&into](const std::vector<NicInfo>& nics, const QString& error) {
                         ++into.count;
                         into.nics = nics;
                         into.error = error;
                         into.on_gui_thread = QThread::currentThread() == QCoreApplication::instance()->thread();
                     });
}

}  // namespace

TEST(InterfaceListFetcher, ListsOffTheGuiThreadAndDeliversOnItRefreshingTheCache)
{
    auto source = std::make_shared<HeldSource>();
    source->set_entries({{"lo", true, "127.0.0.1", "255.0.0.0", ""},
                         {"eth1", true, "10.0.0.5", "255.255.255.0", "10.0.0.255"},
                         {"eth2", false, "10.0.1.5", "255.255.255.0", "10.0.1.255"}});
    InterfaceListFetcher fetcher(nullptr, source);
    Received got;
    QObject context;
    record(fetcher, got, &context);

    ASSERT_TRUE(fetcher.start());
    ASSERT_TRUE(bl::test::wait_until([&] { return got.count == 1; }));
    EXPECT_FALSE(source->on_gui_thread);
    EXPECT_TRUE(got.on_gui_thread);
    EXPECT_TRUE(got.error.isEmpty());
    const std::vector<NicInfo> expected = {{"eth1", "10.0.0.5", "255.255.255.0", "10.0.0.255"},
                                           {"lo", "127.0.0.1", "255.0.0.0", "127.255.255.255"}};
    EXPECT_EQ(got.nics, expected);
    EXPECT_EQ(bl::dmx::ipv4_nics(), expected) << "the fetched list is the shared cache";
    // Already false once the result has been delivered, so a receiver may start the next fetch.
    EXPECT_FALSE(fetcher.running());

    // A finished fetch does not block the next one.
    ASSERT_TRUE(fetcher.start());
    ASSERT_TRUE(bl::test::wait_until([&] { return got.count == 2; }));
}

TEST(InterfaceListFetcher, AFailedListingGivesNoInterfacesAndTheError)
{
    auto source = std::make_shared<HeldSource>();
    source->fail = true;
    InterfaceListFetcher fetcher(nullptr, source);
    Received got;
    QObject context;
    record(fetcher, got, &context);

    ASSERT_TRUE(fetcher.start());
    ASSERT_TRUE(bl::test::wait_until([&] { return got.count == 1; }));
    EXPECT_TRUE(got.nics.empty());
    // The text is the what() of the exception thrown in the listing, carried over from the worker
    // thread.
    EXPECT_EQ(got.error, "getifaddrs failed: Permission denied");
}

TEST(InterfaceListFetcher, OneFetchAtATimeAndItsResultServesTheRefusedRequest)
{
    auto source = std::make_shared<HeldSource>();
    source->hold();
    source->set_entries({{"eth1", true, "10.0.0.5", "255.255.255.0", ""}});
    InterfaceListFetcher fetcher(nullptr, source);
    Received got;
    QObject context;
    record(fetcher, got, &context);

    ASSERT_TRUE(fetcher.start());
    // start() returns before the worker has reached the listing. Waiting for the call makes sure
    // that the second start() meets a fetch that is really under way.
    ASSERT_TRUE(bl::test::wait_until([&] { return source->calls == 1; }));
    EXPECT_TRUE(fetcher.running());
    EXPECT_FALSE(fetcher.start());
    source->release();
    ASSERT_TRUE(bl::test::wait_until([&] { return got.count == 1; }));
    // Leaves time for a wrongly queued second fetch to show itself before the counts are checked.
    bl::test::spin(std::chrono::milliseconds(100));
    EXPECT_EQ(got.count, 1);
    EXPECT_EQ(source->calls, 1);
    ASSERT_EQ(got.nics.size(), 1u);
    EXPECT_EQ(got.nics[0].broadcast, "10.0.0.255");
}

TEST(InterfaceListFetcher, AnOwnerGoingMidFetchLeavesTheThreadToFinishOnItsOwn)
{
    auto source = std::make_shared<HeldSource>();
    source->hold();
    // These stay alive to the end of the test, unlike the fetcher. A count of 0 at the end
    // therefore means that nothing was sent, not that the receiver had gone.
    Received got;
    QObject context;
    {
        auto* owner = new QObject;
        auto* fetcher = new InterfaceListFetcher(owner, source);
        record(*fetcher, got, &context);
        ASSERT_TRUE(fetcher->start());
        ASSERT_TRUE(bl::test::wait_until([&] { return source->calls == 1; }));
        // The owner goes while the listing is held: the fetcher waits its bounded time and leaves.
        owner->deleteLater();
        // deleteLater only posts an event. Sending the deferred deletes by hand destroys the
        // owner, and the fetcher as its child, right here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Still 0 after the deletion, so the destructor came back without the listing having finished.
    EXPECT_EQ(source->returned, 0);
    source->release();
    // The source is still used by the worker after its fetcher has gone; the test's own shared
    // pointer lets it watch the end.
    ASSERT_TRUE(bl::test::wait_until([&] { return source->returned == 1; }));
    // The orphaned thread ends and deletes itself; its result has no one to go to.
    bl::test::spin(std::chrono::milliseconds(200));
    EXPECT_EQ(got.count, 0);
}
