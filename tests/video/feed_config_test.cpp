// Reading feed configurations: readiness, the two signatures, the consumer key and the receiver factory.

#include "support/event_loop.h"

#include "core/errors.h"
#include "video/feeds/feed_config.h"
#include "video/ndi/ndi_receiver.h"

#include <QPointer>

#include <gtest/gtest.h>

namespace {

using namespace bl;
using namespace bl::video;
using json::Value;

// The section is taken by value and moved in, so a test can pass a bare brace list and vary only
// the SRT fields.
Value srt(Value section) { return Value{{"protocol", "srt"}, {"srt", std::move(section)}}; }

// Each row goes through source_ready alone and no receiver is started. Neighbouring rows differ in
// little, so the label of a failing row points at the rule that moved.
TEST(FeedConfigReadiness, FollowsEachProtocolsRule)
{
    struct Case {
        const char* what;
        Value cfg;
        bool ready;
    };
    // Letter case in the protocol is folded but blanks are not trimmed: "NDI" is ready, "ndi " is
    // not. An SRT port may be a number or text, and 0 counts as missing. An SRT section without a
    // mode needs a host, as a caller does. A device_id of 0 counts as no id.
    const Case cases[] = {
        {"no protocol", Value{{"ndi", {{"source_name", "A"}}}}, false},
        {"not a map", Value(), false},
        {"NDI in capitals", Value{{"protocol", "NDI"}, {"ndi", {{"source_name", "A"}}}}, true},
        {"a protocol with a blank is not one", Value{{"protocol", "ndi "}, {"ndi", {{"source_name", "A"}}}}, false},
        {"NDI by source name alone", Value{{"protocol", "ndi"}, {"ndi", {{"source_name", " A "}}}}, true},
        {"NDI blank source", Value{{"protocol", "ndi"}, {"ndi", {{"source_name", "  "}, {"stream_name", "s"}}}}, false},
        {"NDI null section", Value{{"protocol", "ndi"}, {"ndi", nullptr}}, false},
        {"another protocol's section does not count", Value{{"protocol", "rtsp"}, {"ndi", {{"source_name", "A"}}}},
         false},
        {"RTSP url", Value{{"protocol", "Rtsp"}, {"rtsp", {{"url", "rtsp://h/x"}}}}, true},
        {"RTSP host without url", Value{{"protocol", "rtsp"}, {"rtsp", {{"host", "h"}, {"port", 554}}}}, false},
        {"SRT listener without port", srt({{"mode", "listener"}}), false},
        {"SRT listener needs no host", srt({{"mode", " Listener "}, {"port", 9000}}), true},
        {"SRT caller needs a host", srt({{"port", "9000"}}), false},
        {"SRT caller with host", srt({{"port", "9000"}, {"host", "h"}}), true},
        {"SRT rendezvous needs a host", srt({{"port", "9000"}, {"mode", "rendezvous"}}), false},
        {"SRT port 0 is no port", srt({{"port", 0}, {"mode", "listener"}}), false},
        {"camera by id", Value{{"protocol", "camera"}, {"camera", {{"device_id", "0a0b"}}}}, true},
        {"camera by name", Value{{"protocol", "camera"}, {"camera", {{"name", "Cam"}}}}, true},
        {"camera with neither", Value{{"protocol", "camera"}, {"camera", {{"device_id", 0}}}}, false},
        {"a malformed section names no source", Value{{"protocol", "ndi"}, {"ndi", "CAM1"}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(source_ready(c.cfg), c.ready) << c.what;
}

// The literal digests pin the canonical text itself. The comparisons between two signatures would
// still pass if separators or escapes changed for both sides alike.
TEST(FeedConfigSignatures, CanonicalTextAndWhatCounts)
{
    // The canonical text: sorted keys, ", " and ": ", floats with a point, ASCII escapes.
    const Value a = Value::parse(
        R"({"protocol":"ndi","ndi":{"source_name":"Caméra","gain":1.0,"n":[1,2e-05]},"flip_horizontal":true})");
    EXPECT_EQ(_cfg_signature(a), "3c51d32ee3329f8c68311ba3e0b6669e");
    EXPECT_EQ(source_signature_for_cfg(Value{{"protocol", "ndi"}, {"ndi", {{"source_name", " CAM1 (Main) "}}}}),
              "270e2d87b3f85bfd618979e74c28cb91");
    EXPECT_EQ(_source_signature(srt({{"host", " h "}, {"port", 9000}, {"passphrase", "p "}})),
              "96b37b906730bc46ec3ccdb1d6a383f1");

    // Member order never counts; any change of the map does, but only identity fields move the source.
    const Value reordered = Value::parse(
        R"({"flip_horizontal":true,"ndi":{"n":[1,2e-05],"gain":1.0,"source_name":"Caméra"},"protocol":"ndi"})");
    EXPECT_EQ(_cfg_signature(reordered), _cfg_signature(a));
    // Only the flip differs, so the whole signature changes and the source signature stays. The
    // manager tests show the same split: a flip keeps the receiver and its generation, another
    // source brings new ones.
    Value flipped = a;
    flipped["flip_horizontal"] = false;
    EXPECT_NE(_cfg_signature(flipped), _cfg_signature(a));
    EXPECT_EQ(_source_signature(flipped), _source_signature(a));
    // The stream name is part of the identity although an NDI feed is ready without it.
    Value other_stream = a;
    other_stream["ndi"]["stream_name"] = "B";
    EXPECT_NE(_source_signature(other_stream), _source_signature(a));

    const Value rtsp{{"protocol", "rtsp"}, {"rtsp", {{"url", "rtsp://h/x"}, {"password", "one"}}}};
    Value rtsp2 = rtsp;
    rtsp2["rtsp"]["password"] = "two";
    EXPECT_EQ(_source_signature(rtsp2), _source_signature(rtsp)) << "the url alone is the RTSP source";
    EXPECT_NE(_cfg_signature(rtsp2), _cfg_signature(rtsp));

    // Readiness and identity are separate questions: both maps can run, yet going from one to the
    // other counts as a change of source.
    const Value caller = srt({{"host", "h"}, {"port", "9000"}, {"mode", "caller"}});
    const Value no_mode = srt({{"host", " h "}, {"port", "9000"}});
    EXPECT_TRUE(source_ready(caller) && source_ready(no_mode));
    EXPECT_NE(_source_signature(caller), _source_signature(no_mode));
    // Blanks at the end of a passphrase are part of it, so "p" and "p  " must not share a
    // fingerprint.
    EXPECT_NE(_source_signature(srt({{"host", "h"}, {"port", 1}, {"passphrase", "p"}})),
              _source_signature(srt({{"host", "h"}, {"port", 1}, {"passphrase", "p  "}})));
    // "NDI " folds to "ndi ", which still matches no protocol because of the blank. The section is
    // then left out, so both sides agree.
    EXPECT_EQ(_source_signature(Value{{"protocol", "NDI "}}),
              _source_signature(Value{{"protocol", "ndi "}, {"ndi", {{"source_name", "A"}}}}))
        << "an unknown protocol is fingerprinted by its text alone";
    // A null configuration and an empty map count as the same configuration.
    EXPECT_EQ(_cfg_signature(Value()), _cfg_signature(Value::object()));
}

TEST(FeedConfigKeys, ConsumerKeyHasNoSpaces)
{
    // Only the blank after the separator is dropped; the one inside "zone 1" stays.
    EXPECT_EQ(_consumer_key("zone 1", "home_canvas"), R"(["zone 1","home_canvas"])");
    EXPECT_EQ(_consumer_key("z\xc3\xa9", "dialog"), R"(["z\u00e9","dialog"])");
    // The quotes keep the boundary between zone and consumer: a plain join with a comma would give
    // a,b,c for both pairs.
    EXPECT_NE(_consumer_key("a", "b,c"), _consumer_key("a,b", "c"));
}

TEST(FeedConfigFactory, MakesAStartedReceiverOrRefuses)
{
    // The factory matches the protocol exactly, so "NDI" is refused here though source_ready
    // accepts it; a caller has to fold the case first. The message quotes the text as given.
    for (const char* protocol : {"", "NDI", "Rtsp", "webrtc"}) {
        try {
            make_receiver(protocol, Value::object());
            ADD_FAILURE() << protocol;
        } catch (const DataError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Unsupported video protocol: '") + protocol + "'");
        }
    }
    // A real receiver over the test kit's NDI worker, handed the whole configuration.
    const Value cfg{{"protocol", "ndi"}, {"ndi", {{"source_name", "CAM1 (Main)"}}}, {"flip_horizontal", true}};
    ReceiverPtr r = make_receiver("ndi", cfg);
    ASSERT_NE(dynamic_cast<NDIReceiverThread*>(r.get()), nullptr);
    EXPECT_TRUE(r->isRunning());
    // With no QObject parent, the ReceiverPtr alone decides the lifetime.
    EXPECT_EQ(r->parent(), nullptr);
    // Frames arrive from another thread, so the test polls until a sequence number above 0 shows
    // that one was delivered.
    EXPECT_TRUE(test::wait_until([&] { return r->peek_frame(0).seq > 0; }, std::chrono::seconds(30)));
    // Passing true waits for the thread to end, which is why isFinished can be checked at once.
    r->stop(true);
    EXPECT_TRUE(r->isFinished());
}

TEST(FeedConfigFactory, AReceiverReleasedWhileRunningGoesOnlyOnceItsThreadHasEnded)
{
    ReceiverPtr r = make_receiver("ndi", Value{{"protocol", "ndi"}, {"ndi", {{"source_name", "CAM1 (Main)"}}}});
    // QPointer does not own the receiver and turns null when it is destroyed, so it can watch the
    // deletion without delaying it.
    QPointer<QObject> alive(r.get());
    // Taken before the reset, which empties r; it may be used only while alive is not null.
    VideoReceiver* raw = r.get();
    r.reset();  // the last holder: deleting now would destroy a running thread
    // An ASSERT, because the next lines dereference raw.
    ASSERT_TRUE(alive);
    EXPECT_TRUE(raw->isRunning());
    // Passing false does not wait for the thread. From here the receiver may be deleted, so the
    // wait below looks at alive and never at raw.
    raw->stop(false);
    EXPECT_TRUE(test::wait_until([&] { return alive.isNull(); }, std::chrono::seconds(30)))
        << "deleted once its thread said it had finished";
}

}  // namespace
