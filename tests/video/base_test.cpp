// The receiver base: the frame cache with its sequence numbers, status de-duplication and
// runtime events, seen through a source that only forwards to the base.

#include "video/base.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using bl::json::Value;
using bl::video::VideoReceiver;

// The using lines make the base's members callable from the tests. The overrides are empty and no
// test starts the thread, so everything runs on the test's own thread and what is seen comes from
// the base.
class Source : public VideoReceiver {
public:
    void set_config(const Value&) override {}
    void stop(bool) override {}
    using VideoReceiver::_emit_runtime_event;
    using VideoReceiver::_publish_frame;
    using VideoReceiver::_set_status;

protected:
    void run() override {}
};

QImage image_of(QRgb colour)
{
    // Each call fills a new pixel buffer, so a buffer's address tells which image it belongs to.
    QImage img(4, 2, QImage::Format_ARGB32);
    img.fill(colour);
    return img;
}

TEST(VideoReceiverFrames, PeekAnswersTheNewestFrameOnlyWhenNewerThanAsked)
{
    Source s;
    EXPECT_EQ(s.peek_frame(0).seq, 0);
    EXPECT_FALSE(s.peek_frame(0).image);
    // Even a number below the starting 0 gets no image while nothing has been published.
    EXPECT_FALSE(s.peek_frame(-1).image);

    QSignalSpy ready(&s, &VideoReceiver::frame_ready);
    const QImage first = image_of(qRgb(1, 2, 3));
    s._publish_frame(first);
    auto p = s.peek_frame(0);
    EXPECT_EQ(p.seq, 1);
    ASSERT_TRUE(p.image);
    // constBits() reads without detaching, so equal addresses mean shared pixels; bits() could
    // make a copy and spoil the comparison.
    EXPECT_EQ(p.image->constBits(), first.constBits()) << "the cached image is the published one, not a copy";
    EXPECT_FALSE(s.peek_frame(1).image);
    // A caller ahead of the cache, 5 against 1, still learns the newest number but gets no image.
    EXPECT_EQ(s.peek_frame(5).seq, 1);
    EXPECT_FALSE(s.peek_frame(5).image);

    const QImage third = image_of(qRgb(7, 8, 9));
    s._publish_frame(image_of(qRgb(4, 5, 6)));
    s._publish_frame(third);
    ASSERT_EQ(ready.count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ready.at(i).at(0).toLongLong(), i + 1);
    EXPECT_EQ(ready.at(2).at(1).value<QImage>().constBits(), third.constBits());
    // Asking from 0 after three frames gives the third: the cache holds one frame and the earlier
    // two were replaced.
    p = s.peek_frame(0);
    EXPECT_EQ(p.seq, 3);
    EXPECT_EQ(p.image->pixel(0, 0), qRgb(7, 8, 9));

    s.stop(false);
    EXPECT_EQ(s.peek_frame(0).seq, 3) << "nothing clears the cache";
    EXPECT_TRUE(s.peek_frame(0).image);
}

TEST(VideoReceiverStatus, RepeatsOfTheLastTextAreDropped)
{
    struct Case {
        std::vector<QString> texts;
        std::vector<QString> emitted;
    };
    // A text is compared with the one just before it, so a, b, a is sent in full. Case counts. A
    // new receiver starts from the empty text, and a null QString equals it, so neither is sent;
    // after "a" an empty text is a change.
    const std::vector<Case> cases = {
        {{"a", "a"}, {"a"}},
        {{"a", "b", "a"}, {"a", "b", "a"}},
        {{"", QString()}, {}},
        {{"a", ""}, {"a", ""}},
        {{"a", "A"}, {"a", "A"}},
    };
    // The last text lives in the receiver, so each case needs a new one.
    for (const Case& c : cases) {
        Source s;
        QSignalSpy spy(&s, &VideoReceiver::status_changed);
        for (const QString& t : c.texts)
            s._set_status(t);
        std::vector<QString> got;
        for (const auto& args : spy)
            got.push_back(args.at(0).toString());
        EXPECT_EQ(got, c.emitted) << c.texts.size() << " texts starting " << c.texts.front().toStdString();
    }
}

TEST(VideoReceiverEvents, OnlyMapsAreForwardedAndAsCopies)
{
    Source s;
    std::vector<Value> got;
    // With no receiver object the lambda runs directly inside the emit, so the vector is already
    // filled when the call returns.
    QObject::connect(&s, &VideoReceiver::runtime_event, [&](const Value& e) { got.push_back(e); });
    s._emit_runtime_event(Value::array({1, 2}));
    s._emit_runtime_event(Value("text"));
    EXPECT_TRUE(got.empty());

    Value event = {{"kind", "status"}, {"message", "hello"}};
    s._emit_runtime_event(event);
    // Altering the caller's map after the emit must not reach the value received, which still says
    // "hello".
    event["message"] = "changed later";
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Value{{"kind", "status"}, {"message", "hello"}}));
}

}  // namespace
