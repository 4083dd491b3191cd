// The feeds dialog's bridge over the real feed manager: its state when new, the feed list edited
// through its prompts (a late delete confirmation takes the feed it named, an empty list saves),
// Save's validation and hand-over, the warm pool, NDI discovery over our NDI test kit (a finished
// notice of a replaced discovery leaves the running one alone; the release waits a bounded time),
// the camera list behind the permission, a flood of receiver texts logged a few lines a second, and
// the host's one-time shutdown.

#include "ui/feeds/video_feed_bridge.h"
#include "ui/feeds/ndi_sources_model.h"
#include "ui/feeds/video_feed_host.h"

#include "feeds_rig.h"
#include "feed_rig.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include "video/feeds/feed_manager.h"

#include <QSignalSpy>
#include <QStringListModel>

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace bl;
using bl::test::wait_until;
using json::Value;
using video::FeedManagerTestAccess;
using namespace std::chrono_literals;

Value ndi_feed(const std::string& source, const std::string& stream = "Main")
{
    return Value{{"protocol", "ndi"}, {"ndi", {{"source_name", source}, {"stream_name", stream}}}};
}

Value rtsp_feed(const std::string& host)
{
    return Value{{"protocol", "rtsp"}, {"rtsp", {{"host", host}, {"port", "554"}}}};
}

// A receiver that runs until it is stopped and shows nothing: for the tests about who attaches what,
// where the manager's bookkeeping is the point and no stream needs to run.
class QuietReceiver : public video::VideoReceiver {
public:
    void set_config(const Value&) override {}
    void stop(bool wait) override
    {
        requestInterruption();
        if (wait)
            this->wait(2000);
    }

protected:
    void run() override
    {
        while (!isInterruptionRequested())
            msleep(5);
    }
};

// A receiver whose worker alternates two status texts as fast as it can, in bursts over a while.
class FloodingReceiver : public QuietReceiver {
public:
    static constexpr int TEXTS = 25'000;

protected:
    void run() override
    {
        for (int i = 0; i < TEXTS && !isInterruptionRequested(); ++i) {
            _set_status(i % 2 ? QStringLiteral("Connecting (SRT/caller)...")
                              : QStringLiteral("Waiting for SRT config..."));
            if (i % 100 == 99)
                msleep(10);
        }
    }
};

struct CountingManager {
    std::shared_ptr<int> made = std::make_shared<int>(0);
    video::VideoFeedManager manager{nullptr, [made = made](const std::string&, const Value&) {
                                        ++*made;
                                        auto* r = new QuietReceiver;
                                        r->start();
                                        return video::adopt_receiver(r);
                                    }};
};

struct BridgeRig {
    test::FeedServices services;
    VideoFeedPageBridge bridge{nullptr, services.services()};
    QSignalSpy saved{&bridge, &VideoFeedPageBridge::zones_saved};
    QSignalSpy alerts{&bridge, &VideoFeedPageBridge::alertRequested};
    QSignalSpy inputs{&bridge, &VideoFeedPageBridge::inputRequested};
    QSignalSpy confirms{&bridge, &VideoFeedPageBridge::confirmRequested};

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const QString& n : bridge.runtime()->zone_names()->stringList())
            out.push_back(n.toStdString());
        return out;
    }
    Value saved_zones(int i = -1) const { return saved.at(i < 0 ? saved.count() - 1 : i).at(0).value<Value>(); }
};

TEST(FeedsBridge, ANewBridgeShowsTheDefaultsAndConstantModels)
{
    BridgeRig rig;
    VideoFeedPageBridge& b = rig.bridge;
    EXPECT_EQ(b.protocol(), "ndi");
    EXPECT_EQ(b.rtspPort(), "554");
    EXPECT_EQ(b.srtPort(), "9000");
    EXPECT_EQ(b.srtMode(), "caller");
    EXPECT_EQ(b.ptzPort(), 0);
    EXPECT_DOUBLE_EQ(b.ptzSpeed(), 0.5);
    EXPECT_EQ(b.activeSection(), "video");
    EXPECT_EQ(b.currentPtzPresetIndex(), -1);
    EXPECT_FALSE(b.flipH() || b.flipV() || b.rtspConnected() || b.srtConnected() || b.ptzConnected());
    EXPECT_TRUE(b.sourceErrorText().isEmpty() && b.ptzErrorText().isEmpty());
    EXPECT_TRUE(b.ptzStatus().isEmpty() && b.statusText().isEmpty() && b.errorText().isEmpty());
    EXPECT_EQ(b.previewOverlayText(), "Add a feed to configure a video source.");
    EXPECT_EQ(b.currentZoneIndex(), -1);
    EXPECT_FALSE(b.hasZones() || b.canDeleteZone());
    EXPECT_EQ(b.property("zonesModel").value<QObject*>(), b.runtime()->zone_names());
    EXPECT_EQ(b.property("ndiSourcesModel").value<QObject*>(), b.sources()->ndi_model());
    EXPECT_NE(b.property("ptzPresetsModel").value<QObject*>(), nullptr);
    EXPECT_EQ(norm_name(Value("  Stage  Left ")), "Stage  Left");
    EXPECT_EQ(norm_name(Value(12)), "12");
    EXPECT_EQ(norm_name(Value(0)), "");
    EXPECT_EQ(norm_name(Value()), "");
}

TEST(FeedsBridge, FeedsAreAddedRenamedAndSwitchedThroughThePrompts)
{
    BridgeRig rig;
    VideoFeedPageBridge& b = rig.bridge;
    b.load_zones(Value::array({test::zone("zone_a", "Stage"), Value{{"id", "zone_b"}}, test::zone("zone_c", "")}));
    EXPECT_EQ(rig.names(), (std::vector<std::string>{"Stage", "Feed 2", ""}));
    EXPECT_EQ(b.zoneTabs().toList().at(1).toMap().value("text").toString(), "Feed 2");

    b.addZone();
    ASSERT_EQ(rig.inputs.count(), 1);
    EXPECT_EQ(rig.inputs.at(0).at(2).toString(), "Feed 4") << "the placeholder counts the feeds";
    EXPECT_FALSE(b.handleInputConfirmed("   "));
    EXPECT_EQ(rig.alerts.last().at(0).toString(), "Invalid Feed Name");
    EXPECT_FALSE(b.handleInputConfirmed(" stage "));
    EXPECT_EQ(rig.alerts.last().at(1).toString(), "Feed name must be unique.");
    EXPECT_TRUE(b.handleInputConfirmed("  Wide  shot "));
    EXPECT_TRUE(b.handleInputConfirmed("ignored")) << "nothing pending any more";
    ASSERT_EQ(b.runtime()->zones().size(), 4u);
    const Value& added = b.runtime()->zones()[3];
    EXPECT_EQ(added["name"], "Wide  shot");
    EXPECT_TRUE(std::regex_match(added["id"].get<std::string>(), std::regex("zone_[0-9a-f]{8}")));
    EXPECT_EQ(added["video_feed"], Value::object());
    EXPECT_EQ(b.currentZoneIndex(), 3);
    EXPECT_EQ(b.runtime()->zones()[0]["video_feed"]["protocol"], "ndi") << "the feed left was flushed";

    b.renameCurrentZone();
    EXPECT_EQ(rig.inputs.last().at(3).toString(), "Wide  shot");
    EXPECT_FALSE(b.handleInputConfirmed("STAGE"));
    EXPECT_TRUE(b.handleInputConfirmed("wide  SHOT")) << "its own name in other case is no duplicate";
    EXPECT_EQ(rig.names().back(), "wide  SHOT");

    const Value before = b.runtime()->zones();
    b.switchZone(3);
    b.switchZone(-1);
    b.switchZone(4);
    EXPECT_EQ(b.runtime()->zones(), before) << "no flush for a switch that goes nowhere";
    b.setRtspHost("x");  // a draft edit, not flushed by the ignored switches
    b.switchZone(0);
    EXPECT_EQ(b.currentZoneIndex(), 0);
    EXPECT_EQ(b.runtime()->zones()[3]["video_feed"]["rtsp"]["host"], "x");
}

TEST(FeedsBridge, ALateDeleteConfirmationTakesTheFeedItNamed)
{
    BridgeRig rig;
    VideoFeedPageBridge& b = rig.bridge;
    Value calibrated = test::zone("zone_b", "Side");
    calibrated["calibration"] = Value{{"mesh_points", Value::array({Value::array({0.1, 0.2})})}};
    b.load_zones(Value::array({test::zone("zone_a", "Stage"), calibrated, test::zone("zone_c", "Wide")}));
    b.switchZone(1);
    b.deleteCurrentZone();
    ASSERT_EQ(rig.confirms.count(), 1);
    EXPECT_EQ(rig.confirms.at(0).at(0).toString(), "Delete Feed?");
    EXPECT_EQ(rig.confirms.at(0).at(1).toString(),
              "'Side' has a calibration mesh.\nDeleting this feed will also remove its mesh.\n\nContinue?");
    EXPECT_EQ(rig.confirms.at(0).at(2).toString(), "Delete");

    // Before the answer, the list is reloaded with another feed in front.
    b.load_zones(Value::array(
        {test::zone("zone_n", "New"), test::zone("zone_a", "Stage"), calibrated, test::zone("zone_c", "Wide")}));
    b.handleConfirmAccepted();
    EXPECT_EQ(rig.names(), (std::vector<std::string>{"New", "Stage", "Wide"})) << "Side went, Stage stayed";
    b.handleConfirmAccepted();
    EXPECT_EQ(rig.names().size(), 3u) << "an answer runs once";

    auto [title, body] = VideoFeedPageBridge::delete_zone_confirm_payload(
        Value{{"calibration", {{"completed_fixtures", {"f1"}}, {"mesh_points", {1}}}}});
    EXPECT_EQ(title, "Delete Feed?");
    EXPECT_TRUE(body.startsWith("'this feed' has fixture calibration."));
    EXPECT_EQ(VideoFeedPageBridge::delete_zone_confirm_payload(test::zone("z", "A")).second,
              "Delete feed 'A'? This cannot be undone.");

    // Deleting the last feed of the list makes the one before it current; the only one leaves none.
    b.switchZone(2);
    b.deleteCurrentZone();
    b.handleConfirmAccepted();
    EXPECT_EQ(b.currentZoneIndex(), 1);
    b.load_zones(Value::array({test::zone("zone_a", "Only")}));
    b.deleteCurrentZone();
    b.handleConfirmRejected();
    EXPECT_TRUE(b.hasZones());
    b.deleteCurrentZone();
    b.handleConfirmAccepted();
    EXPECT_EQ(b.currentZoneIndex(), -1);
    EXPECT_EQ(b.previewOverlayText(), "Add a feed to configure a video source.");
}

TEST(FeedsBridge, SaveValidatesTheCurrentFeedAndHandsOverADeepCopy)
{
    test::LogCapture logs;
    BridgeRig rig;
    VideoFeedPageBridge& b = rig.bridge;

    // No feeds: nothing to validate, the empty list is saved.
    b.load_zones(Value::array());
    EXPECT_FALSE(b.validation_error());
    b.save();
    ASSERT_EQ(rig.saved.count(), 1);
    EXPECT_EQ(rig.saved_zones(), Value::array());

    b.load_zones(Value::array({test::zone("zone_a", "Stage", ndi_feed("CAM (Main)", ""))}));
    EXPECT_EQ(b.validation_error(), std::optional<std::string>("Select an NDI stream."));
    b.save();
    EXPECT_EQ(rig.saved.count(), 1);
    EXPECT_EQ(b.sourceErrorText(), "Select an NDI stream.");
    EXPECT_TRUE(b.ptzErrorText().isEmpty());
    EXPECT_EQ(logs.matching("VideoFeedBridge.save: validation failed: Select an NDI stream.").size(), 1u);

    b.setProtocol(" RTSP ");
    b.setRtspHost("10.0.0.5");
    b.setRtspUser("admin");
    b.setRtspPassword("pa:ss");
    b.setPtzHost("");
    b.setFlipH(true);
    // A receiver that changes the dialog's list while it holds the saved one still reads what was saved.
    Value received;
    const QMetaObject::Connection changer =
        QObject::connect(&b, &VideoFeedPageBridge::zones_saved, &b, [&](const Value& zones) {
            b.runtime()->zones()[0]["video_feed"]["rtsp"]["host"] = "elsewhere";
            received = zones;
        });
    b.save();
    QObject::disconnect(changer);
    ASSERT_EQ(rig.saved.count(), 2);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]["video_feed"]["rtsp"]["host"], "10.0.0.5") << "the saved list is a copy";
    EXPECT_TRUE(b.sourceErrorText().isEmpty());
    Value saved = rig.saved_zones();
    const Value& feed = saved[0]["video_feed"];
    EXPECT_EQ(feed["protocol"], "rtsp");
    EXPECT_EQ(feed["rtsp"]["url"], "rtsp://admin:pa%3Ass@10.0.0.5:554") << "the receiver reads only the url";
    EXPECT_FALSE(feed["rtsp"].contains("enabled"));
    EXPECT_EQ(feed["flip_horizontal"], true);
    for (const auto& r : logs.records())
        EXPECT_EQ(r.message.find("pa:ss"), std::string::npos) << r.message;
}

TEST(FeedsBridge, ConnectedFeedsStayWarmWhileAnotherIsEditedAndReleaseDropsThem)
{
    CountingManager counting;
    video::VideoFeedManager& m = counting.manager;
    BridgeRig rig;
    VideoFeedPageBridge& b = rig.bridge;
    b.set_manager(&m);
    b.load_zones(Value::array({test::zone("zone_a", "A", rtsp_feed("10.0.0.5")),
                               test::zone("zone_b", "B", ndi_feed("CAM (Main)")), test::zone("zone_c", "C")}));
    // The stored RTSP feed comes back connected and previews; the NDI feed is warm from the start.
    EXPECT_TRUE(b.rtspConnected());
    EXPECT_TRUE(b.runtime()->receiver());
    EXPECT_TRUE(FeedManagerTestAccess::has_session(m, "zone_a"));
    EXPECT_EQ(b.runtime()->warm_zone_ids(), (std::set<std::string>{"zone_b"}));

    // Ten refreshes of an unchanged draft make no new receiver.
    const int made = *counting.made;
    for (int i = 0; i < 10; ++i)
        b.refresh_preview();
    EXPECT_EQ(*counting.made, made);

    // Leaving the connected RTSP feed keeps it warm and committed; the dialog no longer consumes it.
    b.switchZone(2);
    EXPECT_EQ(b.runtime()->warm_zone_ids(), (std::set<std::string>{"zone_a", "zone_b"}));
    EXPECT_FALSE(FeedManagerTestAccess::has_session(m, "zone_a"));
    auto a = FeedManagerTestAccess::handle(m, "zone_a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->consumers, (std::set<std::string>{video::_consumer_key("zone_a", "feed_setup")}));
    EXPECT_FALSE(b.runtime()->receiver()) << "the empty feed previews nothing";

    b.resume_preview();
    EXPECT_EQ(b.runtime()->warm_zone_ids(), (std::set<std::string>{"zone_b"})) << "streams are warm only when left";

    b.release_runtime();
    b.release_warm_pool();
    EXPECT_TRUE(b.runtime()->warm_zone_ids().empty());
    EXPECT_FALSE(FeedManagerTestAccess::handle(m, "zone_b"));
    b.set_manager(nullptr);
}

TEST(FeedsBridge, NdiSourcesComeFromTheKitAndTheChoiceIsKeptByName)
{
    BridgeRig rig;
    using video::ndi::Source;
    rig.services.kit->sources = {Source{"CAM1 (Main)", "10.0.0.1:5961"}, Source{"CAM1 (Wide)", "10.0.0.1:5962"},
                                 Source{"CAM2 (Main)", "10.0.0.2:5961"}};
    rig.services.kit->polls_before_sources = 2;
    VideoFeedPageBridge& b = rig.bridge;
    QSignalSpy ndi(&b, &VideoFeedPageBridge::_ndiChanged);
    b.load_zones(Value::array({test::zone("zone_a", "A")}));
    b.auto_refresh_ndi();
    ASSERT_TRUE(b.sources()->discover_thread());
    b.refreshNdi();  // one discovery at a time
    ASSERT_TRUE(wait_until([&] { return b.ndiClients().toStringList().size() == 2; }));
    EXPECT_EQ(b.ndiClients().toStringList(), (QStringList{"CAM1", "CAM2"}));
    ASSERT_TRUE(wait_until([&] { return b.sources()->discover_thread() == nullptr; }));

    b.setNdiClientIndex(0);
    EXPECT_EQ(b.ndiStreams().toStringList(), (QStringList{"Main", "Wide"}));
    EXPECT_EQ(b.currentNdiStreamIndex(), -1);
    b.setNdiStreamIndex(1);
    EXPECT_EQ(b.currentNdiStreamIndex(), 1);
    EXPECT_EQ(b.current_cfg()["ndi"]["source_name"], "CAM1 (Wide)");
    EXPECT_EQ(b.previewOverlayText(), "Connecting to preview the feed.");
    b.setNdiBandwidthIndex(7);
    EXPECT_EQ(b.currentNdiBandwidthIndex(), 1);

    // The source is gone from the next discovery: the choice stays, the index reads -1.
    rig.services.kit->sources = {Source{"CAM2 (Main)", "10.0.0.2:5961"}};
    b.refreshNdi();
    ASSERT_TRUE(wait_until([&] { return b.ndiClients().toStringList() == QStringList{"CAM2"}; }));
    EXPECT_EQ(b.currentNdiClientIndex(), -1);
    EXPECT_EQ(b.current_cfg()["ndi"]["source_name"], "CAM1 (Wide)");

    b.setProtocol("rtsp");
    rig.services.kit->sources.clear();
    b.auto_refresh_ndi();
    EXPECT_FALSE(b.sources()->discover_thread()) << "no discovery for an RTSP feed";
}

TEST(FeedsBridge, AReplacedDiscoverysLateFinishLeavesTheRunningOneAlone)
{
    test::FeedServices fs;
    VideoSourceServices services = fs.services();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto release = std::make_shared<std::atomic<bool>>(false);
    services.discover_ndi = [calls, release](int, const std::function<bool()>& cancel) {
        if (++*calls == 1)
            return std::vector<video::NDISourceInfo>{{"A (B)", "A", "B", ""}};
        while (!cancel() && !*release)
            std::this_thread::sleep_for(5ms);
        return std::vector<video::NDISourceInfo>{};
    };
    VideoFeedPageBridge b(nullptr, services);
    b.refreshNdi();
    QPointer<NdiDiscoverThread> first = b.sources()->discover_thread();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->wait(10000));  // ended; its finished notice not yet handled
    b.refreshNdi();
    QPointer<NdiDiscoverThread> second = b.sources()->discover_thread();
    ASSERT_TRUE(second && second != first);
    test::spin(100ms);  // the first thread's queued notices arrive now
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    ASSERT_FALSE(second.isNull()) << "the running discovery was released by another thread's notice";
    EXPECT_EQ(b.sources()->discover_thread(), second.data());
    EXPECT_TRUE(second->isRunning());
    EXPECT_EQ(b.ndiClients().toStringList(), QStringList{"A"});

    // The final release interrupts it and waits.
    b.release_all();
    EXPECT_FALSE(b.sources()->discover_thread());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
}

TEST(FeedsBridge, AReleaseLeavesADiscoveryThatWillNotStopToFinishOnItsOwn)
{
    test::LogCapture logs;
    test::FeedServices fs;
    VideoSourceServices services = fs.services();
    auto release = std::make_shared<std::atomic<bool>>(false);
    services.discover_ndi = [release](int, const std::function<bool()>&) {
        while (!*release)  // a discovery that never looks at its cancel
            std::this_thread::sleep_for(5ms);
        return std::vector<video::NDISourceInfo>{};
    };
    QPointer<NdiDiscoverThread> thread;
    {
        VideoFeedPageBridge b(nullptr, services);
        b.refreshNdi();
        thread = b.sources()->discover_thread();
        b.release_all();
        EXPECT_EQ(logs.matching("NDI discovery still running").size(), 1u);
        EXPECT_FALSE(thread.isNull());
    }
    ASSERT_FALSE(thread.isNull()) << "a running thread is never destroyed with its bridge";
    *release = true;
    ASSERT_TRUE(wait_until([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return thread.isNull();
    }));
}

TEST(FeedsBridge, CamerasAreListedOnlyOncePermissionIsGranted)
{
    test::FeedServices fs;
    *fs.permission = "undetermined";
    *fs.cameras = {{"ab01", "Desk cam", true}, {"cd02", "Capture", false}};
    VideoFeedPageBridge b(nullptr, fs.services());
    EXPECT_TRUE(b.deviceNames().toStringList().isEmpty());
    EXPECT_EQ(*fs.permission_requests, 0) << "no prompt without a user action";
    b.load_zones(Value::array({test::zone("zone_a", "A")}));
    b.setProtocol("camera");
    EXPECT_EQ(*fs.permission_requests, 1);
    EXPECT_EQ(b.sourceErrorText(), "Allow camera access to list local video devices.");
    b.refreshDevices();
    EXPECT_EQ(*fs.permission_requests, 1) << "one request while one is pending";

    *fs.permission = "granted";
    (*fs.pending_answer)();
    ASSERT_TRUE(wait_until([&] { return !b.deviceNames().toStringList().isEmpty(); }));
    EXPECT_EQ(b.deviceNames().toStringList(), (QStringList{"Desk cam (default)", "Capture"}));
    EXPECT_TRUE(b.sourceErrorText().isEmpty());
    b.setCurrentDeviceIndex(0);
    EXPECT_EQ(b.current_cfg()["camera"]["name"], "Desk cam");
    EXPECT_EQ(b.currentDeviceIndex(), 0);
    b.setCurrentDeviceIndex(2);
    EXPECT_EQ(b.currentDeviceIndex(), 0);

    *fs.permission = "denied";
    b.refreshDevices();
    EXPECT_TRUE(b.deviceNames().toStringList().isEmpty());
    EXPECT_EQ(b.sourceErrorText(), VideoFeedSources::camera_permission_denied_message());
    EXPECT_EQ(b.currentDeviceIndex(), -1);
    EXPECT_EQ(b.current_cfg()["camera"]["device_id"], "ab01") << "the choice outlives the list";

    // A stored camera feed is listed as it is shown, its device found again by id.
    *fs.permission = "granted";
    VideoFeedPageBridge shown(nullptr, fs.services());
    shown.load_zones(Value::array({test::zone(
        "zone_c", "C", Value{{"protocol", "camera"}, {"camera", {{"device_id", "cd02"}, {"name", "Old"}}}})}));
    EXPECT_EQ(shown.deviceNames().toStringList().size(), 2);
    EXPECT_EQ(shown.currentDeviceIndex(), 1);
}

// A worker cannot fill the disk through the log: of a flood of texts a few a second are logged, and
// the rest are counted, none lost from the count.
TEST(FeedsBridge, AFloodOfStatusTextsLogsAFewLinesASecondAndCountsTheRest)
{
    test::LogCapture logs;
    BridgeRig rig;
    rig.bridge.setProtocol("srt");
    auto* flood = new FloodingReceiver;
    const video::ReceiverPtr rx = video::adopt_receiver(flood);
    rig.bridge.runtime()->attach_receiver(rx);
    const auto start = std::chrono::steady_clock::now();
    flood->start();
    ASSERT_TRUE(wait_until([&] { return flood->isFinished(); }, 60s));
    // Every text queued is handled, then the last second's count is written.
    test::spin(1500ms);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const std::regex counted(R"(: (\d+) more texts within a second not logged$)");
    int lines = 0, logged = 0, unlogged = 0;
    for (const auto& r : logs.records()) {
        if (r.message.rfind("Video receiver status [srt", 0) != 0)
            continue;
        ++lines;
        std::smatch m;
        if (std::regex_search(r.message, m, counted))
            unlogged += std::stoi(m[1]);
        else
            ++logged;
    }
    EXPECT_LE(lines, (secs + 2) * (VideoFeedRuntime::STATUS_LINES_PER_SECOND + 1)) << secs << " s";
    EXPECT_GT(unlogged, 0);
    EXPECT_EQ(logged + unlogged, FloodingReceiver::TEXTS);
    rig.bridge.runtime()->attach_receiver(nullptr);
}

TEST(FeedsHost, ForwardsReEmitsAndShutsDownOnce)
{
    CountingManager counting;
    test::FeedServices fs;
    QmlVideoFeedHost host(nullptr, fs.services());
    QSignalSpy saved(&host, &VideoFeedHostPort::zones_saved);
    QSignalSpy cancelled(&host, &VideoFeedHostPort::cancelled);
    host.set_zones(Value::array({test::zone("zone_a", "A")}));
    host.page_bridge()->setProtocol("srt");
    host.page_bridge()->setSrtHost("10.0.0.7");
    EXPECT_EQ(host.get_zones()[0]["video_feed"]["srt"]["host"], "10.0.0.7") << "the drafts are flushed first";
    EXPECT_FALSE(host.validation_error());
    host.save();
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved.at(0).at(0).value<Value>()[0]["video_feed"]["protocol"], "srt");
    host.page_bridge()->cancel();
    host.page_bridge()->cancel();
    EXPECT_EQ(cancelled.count(), 2);

    host.shutdown();
    EXPECT_TRUE(host.page_bridge()->closed());
    // A feed warmed after the shutdown stays warm through a second one: the release runs once.
    host.set_feed_manager(&counting.manager);
    host.set_zones(Value::array({test::zone("zone_b", "B", ndi_feed("CAM (Main)"))}));
    ASSERT_EQ(host.page_bridge()->runtime()->warm_zone_ids().count("zone_b"), 1u);
    host.shutdown();
    EXPECT_EQ(host.page_bridge()->runtime()->warm_zone_ids().count("zone_b"), 1u);
    host.set_zones(Value::array());
    EXPECT_FALSE(host.page_bridge()->hasZones()) << "still forwarded after shutdown";
}

}  // namespace
