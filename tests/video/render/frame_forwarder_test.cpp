// The frame forwarder between a receiver's thread and the GUI thread: frames published while the
// GUI thread is busy reach the consumer as one, the newest, and nothing reaches it once released.

#include "support/event_loop.h"

#include "video/render/frame_forwarder.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace bl::video;

// The receiver base as a source uses it: frames published from a thread of its own.
class Source : public VideoReceiver {
public:
    void set_config(const bl::json::Value&) override {}
    void stop(bool) override {}
    using VideoReceiver::_publish_frame;

protected:
    void run() override {}
};

QImage shade(int n)
{
    QImage img(8, 4, QImage::Format_ARGB32);
    img.fill(qRgb(n, 0, 0));
    return img;
}

void publish_from_another_thread(Source& source, int from, int to)
{
    std::thread t([&] {
        for (int n = from; n <= to; ++n)
            source._publish_frame(shade(n));
    });
    t.join();
}

TEST(FrameForwarder, ABusyGuiThreadGetsTheNewestFrameOnceNotABacklog)
{
    Source source;
    const ReceiverPtr receiver(&source, [](VideoReceiver*) {});
    std::vector<std::pair<std::string, int>> got;
    QPointer<FrameForwarder> fw = new FrameForwarder(
        "z1", receiver,
        [&](const std::string& zone, const QImage& img) { got.emplace_back(zone, qRed(img.pixel(0, 0))); }, nullptr);

    publish_from_another_thread(source, 1, 50);
    EXPECT_TRUE(got.empty()) << "nothing is delivered off the GUI thread";
    bl::test::spin(std::chrono::milliseconds(50));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (std::pair<std::string, int>{"z1", 50}));

    publish_from_another_thread(source, 51, 51);
    ASSERT_TRUE(bl::test::wait_until([&] { return got.size() == 2; }));
    EXPECT_EQ(got[1].second, 51);

    // Released: later frames go nowhere, and the forwarder is gone once the loop has run.
    fw->release();
    publish_from_another_thread(source, 52, 60);
    bl::test::spin(std::chrono::milliseconds(50));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(got.size(), 2u);
    EXPECT_TRUE(fw.isNull());
}

}  // namespace
