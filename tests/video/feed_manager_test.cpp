// The feed manager over real receivers: NDI receivers over the test kit's worker child, local cameras
// over the virtual camera backend, and the factory's failures where a test needs one.

#include "feed_rig.h"
#include "rig/virtual_camera.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include "core/errors.h"
#include "video/feeds/feed_manager.h"
#include "video/local_camera.h"
#include "video/ndi/ndi_receiver.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace bl;
using namespace bl::video;
using json::Value;
using Access = FeedManagerTestAccess;
using Events = std::vector<std::string>;
using namespace std::chrono_literals;

Value ndi(const std::string& source) { return Value{{"protocol", "ndi"}, {"ndi", {{"source_name", source}}}}; }

Value camera(const std::string& id, const std::string& name)
{
    return Value{{"protocol", "camera"}, {"camera", {{"device_id", id}, {"name", name}}}};
}

Value flipped(Value cfg)
{
    cfg["flip_horizontal"] = true;
    return cfg;
}

class FeedManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        inputs.list = {test::virtual_input("\x0A\x0B", "Cam A", {QSize(640, 360)})};
        manager = std::make_unique<VideoFeedManager>(nullptr, [this](const std::string& p, const Value& cfg) {
            if (fail_factory)
                throw DataError("receiver factory down");
            ++made;
            if (p != "camera")
                return make_receiver(p, cfg);
            ReceiverPtr r =
                adopt_receiver(new LocalCameraReceiverThread(nullptr, test::virtual_backend(camera_log, inputs)));
            r->set_config(cfg);
            r->start();
            return r;
        });
        events = std::make_unique<test::FeedEvents>(*manager);
    }
    void TearDown() override
    {
        events.reset();
        manager.reset();  // stops what runs, bounded
    }

    VideoFeedManager::HandlePtr handle(const std::string& zone) const { return Access::handle(*manager, zone); }
    bool ends(const ReceiverPtr& r)
    {
        return test::wait_until([&] { return r->isFinished() && !Access::stopping(*manager, r); }, 30s);
    }

    test::LogCapture logs{"video.feed_manager"};
    test::CameraLog camera_log;
    test::VirtualInputs inputs;
    bool fail_factory = false;
    int made = 0;
    std::unique_ptr<VideoFeedManager> manager;
    std::unique_ptr<test::FeedEvents> events;
};

TEST_F(FeedManagerTest, CreatesReconfiguresInPlaceAndReplacesWithNewGenerations)
{
    const ReceiverPtr a1 = manager->attach("A", ndi("CAM1 (Main)"), "dialog");
    ASSERT_TRUE(a1);
    EXPECT_EQ(events->take(), (Events{"state:A:running:1", "source:A:1"}));
    const ReceiverPtr b1 = manager->attach("B", ndi("CAM2 (Main)"), "home_canvas");
    EXPECT_EQ(events->take(), (Events{"state:B:running:2", "source:B:2"}));

    // Settings outside the source: the same receiver, told in place.
    EXPECT_EQ(manager->attach("A", flipped(ndi("CAM1 (Main)")), "dialog"), a1);
    EXPECT_EQ(events->take(), (Events{"state:A:reconfiguring:1", "state:A:running:1"}));
    EXPECT_EQ(manager->attach("A", flipped(ndi("CAM1 (Main)")), "dialog"), a1);
    EXPECT_TRUE(events->take().empty());
    EXPECT_EQ(handle("A")->consumers.size(), 1u);

    // Another source: a new receiver; the consumers and keep-warm go along, the old one stops.
    const ReceiverPtr a3 = manager->attach("A", ndi("CAM2 (Main)"), "feed_setup");
    ASSERT_TRUE(a3);
    EXPECT_NE(a3, a1);
    EXPECT_EQ(events->take(), (Events{"state:A:stopping:1", "state:A:running:3", "source:A:3", "replaced:A"}));
    EXPECT_EQ(events->last_replacement, a3);
    EXPECT_EQ(handle("A")->consumers,
              (std::set<std::string>{_consumer_key("A", "dialog"), _consumer_key("A", "feed_setup")}));
    // Kept until its thread has finished; a thread that ended already, during the replacement, is let
    // go at once.
    EXPECT_TRUE(Access::stopping(*manager, a1) || a1->isFinished());
    EXPECT_TRUE(ends(a1)) << "kept until its thread had finished";
    EXPECT_TRUE(a3->isRunning());

    const ReceiverPtr b4 = manager->attach("B", ndi("CAM1 (Main)"), "dialog");
    EXPECT_EQ(handle("B")->generation, 4);
    EXPECT_TRUE(handle("B")->keep_warm) << "the canvas's keep-warm is carried over";
    EXPECT_TRUE(ends(b1));
}

TEST_F(FeedManagerTest, DetachAndUnrunnableConfigurationsStopTheRuntime)
{
    const ReceiverPtr a = manager->attach("A", ndi("CAM1 (Main)"), "dialog");
    events->take();
    manager->detach("A", "dialog");
    EXPECT_EQ(events->take(), (Events{"state:A:stopping:1", "source:A:0", "state:A:idle:0"}));
    EXPECT_FALSE(handle("A"));
    EXPECT_TRUE(ends(a));

    // Kept warm by the canvas ("canvas" counts the same): its last consumer leaving changes nothing.
    const ReceiverPtr b = manager->attach("B", ndi("CAM1 (Main)"), "canvas");
    events->take();
    manager->detach("B", "canvas");
    EXPECT_TRUE(events->take().empty());
    EXPECT_EQ(manager->attach("B", ndi("CAM1 (Main)"), "home_canvas"), b);
    EXPECT_EQ(handle("B")->generation, 2);

    // A runtime nobody attached to stops at any detach.
    manager->update_config("C", ndi("CAM2 (Main)"));
    ASSERT_TRUE(handle("C"));
    manager->detach("C", "someone");
    EXPECT_FALSE(handle("C"));

    // Nothing to run: the runtime stops for every consumer, warm or not.
    manager->attach("B", ndi("CAM1 (Main)"), "dialog");
    events->take();
    EXPECT_FALSE(manager->attach("B", Value{{"protocol", "ndi"}}, "dialog"));
    EXPECT_EQ(events->take(), (Events{"state:B:stopping:2", "source:B:0", "state:B:idle:0"}));
    EXPECT_EQ(logs.count("attach: no runnable source for zone B", log::Level::Debug), 1);
    EXPECT_TRUE(ends(b));
}

TEST_F(FeedManagerTest, AttachFromADirectSourceChangedHandlerJoinsTheCurrentRuntime)
{
    // As the canvas does: on a new generation, attach the zone again from inside the emission.
    std::map<std::string, Value> shown{{"A", ndi("CAM1 (Main)")}, {"C", ndi("CAM1 (Main)")}};
    std::vector<std::pair<std::string, ReceiverPtr>> nested;
    QObject::connect(
        manager.get(), &VideoFeedManager::source_changed, manager.get(),
        [&](const QString& z, qint64 g) {
            if (g != 0)
                nested.emplace_back(z.toStdString(),
                                    manager->attach(z.toStdString(), shown[z.toStdString()], "home_canvas"));
        },
        Qt::DirectConnection);

    const ReceiverPtr first = manager->attach("A", ndi("CAM1 (Main)"), "dialog");
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested[0].second, first);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(handle("A")->consumers.size(), 2u);
    EXPECT_TRUE(handle("A")->keep_warm);

    // A replacement: the new record is stored before it is announced, so the nested attach finds it
    // and only joins it.
    shown["A"] = ndi("CAM2 (Main)");
    const ReceiverPtr second = manager->attach("A", ndi("CAM2 (Main)"), "dialog");
    ASSERT_EQ(nested.size(), 2u);
    EXPECT_EQ(nested[1].second, second);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(handle("A")->generation, 2);
    EXPECT_EQ(handle("A")->consumers.size(), 2u);

    // begin_edit stores its session before it ensures the runtime: the nested attach joins it.
    manager->begin_edit("C", ndi("CAM1 (Main)"));
    ASSERT_EQ(nested.size(), 3u);
    EXPECT_EQ(nested[2].second, handle("C")->receiver);
    EXPECT_EQ(made, 3);
    EXPECT_EQ(logs.count("attach edit runtime zone=C consumer=home_canvas generation=3", log::Level::Debug), 1);
}

TEST_F(FeedManagerTest, AFailedFactoryLeavesTheZoneWithoutRuntimeAndSaysSo)
{
    // Replacing: the old receiver is already stopping; it must not stay on as the zone's runtime.
    const ReceiverPtr old = manager->attach("A", ndi("CAM1 (Main)"), "home_canvas");
    events->take();
    fail_factory = true;
    EXPECT_THROW(manager->attach("A", ndi("CAM2 (Main)"), "home_canvas"), DataError);
    EXPECT_EQ(events->take(), (Events{"state:A:stopping:1", "source:A:0", "state:A:idle:0"}));
    EXPECT_FALSE(handle("A"));
    EXPECT_TRUE(manager->zone_receivers().empty());
    EXPECT_TRUE(ends(old));
    fail_factory = false;
    ASSERT_TRUE(manager->attach("A", ndi("CAM2 (Main)"), "home_canvas"));
    EXPECT_EQ(events->take(), (Events{"state:A:running:2", "source:A:2"}));

    // Leaving a shared camera for a network source, and an own receiver for a camera.
    manager->attach("Z", camera("0a0b", "Cam A"), "home_canvas");
    events->take();
    fail_factory = true;
    EXPECT_THROW(manager->attach("Z", ndi("CAM1 (Main)"), "home_canvas"), DataError);
    EXPECT_EQ(events->take(), (Events{"source:Z:0", "state:Z:idle:0"}));
    EXPECT_FALSE(handle("Z"));
    EXPECT_EQ(Access::camera_runtimes(*manager), 0u);
    EXPECT_THROW(manager->attach("A", camera("0a0b", "Cam A"), "home_canvas"), DataError);
    EXPECT_EQ(events->take(), (Events{"source:A:0", "state:A:idle:0"}));
    EXPECT_FALSE(handle("A"));
}

TEST_F(FeedManagerTest, AReceiverWhoseThreadHadEndedDoesNotStayInTheStoppingSet)
{
    const ReceiverPtr r = manager->attach("A", camera("0a0b", "Cam A"), "dialog");
    ASSERT_TRUE(r);
    r->stop(true);  // its thread ends before the manager asks
    ASSERT_TRUE(r->isFinished());
    test::spin(50ms);  // the finished signal has come and gone
    manager->detach("A", "dialog");
    EXPECT_FALSE(Access::stopping(*manager, r)) << "no finished signal will ever come for it";
}

TEST_F(FeedManagerTest, EditSessionsPreviewCommitAndCancel)
{
    const Value committed = ndi("CAM1 (Main)");
    const ReceiverPtr g1 = manager->attach("Z", committed, "home_canvas");
    manager->begin_edit("Z", committed);
    EXPECT_EQ(handle("Z")->receiver, g1);
    EXPECT_EQ(logs.count("begin_edit zone=Z owner=dialog session=1", log::Level::Debug), 1);
    events->take();

    // A draft of another source: a new receiver that the canvas stays on; attach and update_config
    // change nothing while the session is open.
    const ReceiverPtr g2 = manager->preview_draft("Z", ndi("CAM2 (Main)"));
    ASSERT_TRUE(g2);
    EXPECT_EQ(handle("Z")->generation, 2);
    EXPECT_TRUE(handle("Z")->consumers.count(_consumer_key("Z", "home_canvas")));
    EXPECT_TRUE(json::equal(handle("Z")->committed_cfg, committed));
    EXPECT_EQ(manager->preview_draft("Z", ndi("CAM2 (Main)")), g2);
    EXPECT_EQ(manager->preview_draft("Z", Value{{"protocol", "ndi"}}), g2) << "a draft that cannot run keeps what runs";
    EXPECT_EQ(manager->attach("Z", ndi("Other"), "home_canvas"), g2);
    manager->update_config("Z", ndi("Other"));
    EXPECT_EQ(handle("Z")->receiver, g2);
    events->take();

    // Cancel: back to the committed source with a new receiver and generation.
    manager->cancel_edit("Z");
    EXPECT_EQ(events->take(), (Events{"state:Z:stopping:2", "state:Z:running:3", "source:Z:3", "replaced:Z"}));
    EXPECT_NE(handle("Z")->receiver, g1);
    EXPECT_NE(handle("Z")->receiver, g2);
    EXPECT_TRUE(json::equal(handle("Z")->active_cfg, committed));
    EXPECT_EQ(logs.count("cancel_edit zone=Z owner=dialog session=1 shutdown=False", log::Level::Debug), 1);
    EXPECT_TRUE(ends(g2));

    // Only other settings: reconfigured there and back, generation kept; commit keeps it warm.
    manager->begin_edit("Y", committed);
    const ReceiverPtr y = handle("Y")->receiver;
    EXPECT_FALSE(handle("Y")->keep_warm);
    EXPECT_TRUE(handle("Y")->consumers.empty());
    EXPECT_EQ(manager->preview_draft("Y", flipped(committed)), y);
    manager->cancel_edit("Y");
    EXPECT_EQ(handle("Y")->receiver, y);
    EXPECT_EQ(handle("Y")->generation, 4);
    manager->begin_edit("Y", committed);
    manager->preview_draft("Y", flipped(committed));
    EXPECT_EQ(manager->commit_edit("Y", flipped(committed)), y);
    EXPECT_TRUE(handle("Y")->keep_warm);
    EXPECT_FALSE(Access::has_session(*manager, "Y"));

    // Owners: a new owner's session replaces the open one; the old owner, in any letter case, is refused.
    manager->begin_edit("Y", committed, "dialog");
    manager->begin_edit("Y", committed, "other");
    EXPECT_FALSE(manager->preview_draft("Y", ndi("CAM2 (Main)")));
    EXPECT_FALSE(manager->preview_draft("Y", ndi("CAM2 (Main)"), "Other"));
    EXPECT_FALSE(manager->commit_edit("Y", ndi("CAM2 (Main)")));
    manager->cancel_edit("Y");
    EXPECT_TRUE(Access::has_session(*manager, "Y"));
    EXPECT_EQ(handle("Y")->receiver, y);
    EXPECT_FALSE(manager->preview_draft("X", ndi("CAM2 (Main)"))) << "no session, nothing started";
    EXPECT_FALSE(handle("X"));

    // A feed never saved: cancelling stops what the draft ran; an empty commit stops the canvas's feed.
    manager->begin_edit("X", Value::object());
    ASSERT_TRUE(manager->preview_draft("X", ndi("CAM2 (Main)")));
    manager->cancel_edit("X");
    EXPECT_FALSE(handle("X"));
    events->take();
    EXPECT_FALSE(manager->commit_edit("Z", Value::object()));
    EXPECT_EQ(events->take(), (Events{"state:Z:stopping:3", "source:Z:0", "state:Z:idle:0"}));

    // Shutting down: refusals, each with its line; a commit drops its session.
    manager->begin_edit("W", committed);
    manager->prepare_shutdown();
    logs.clear();
    manager->begin_edit("W", committed);
    EXPECT_FALSE(manager->preview_draft("W", committed));
    EXPECT_FALSE(manager->commit_edit("W", committed));
    manager->cancel_edit("W");
    EXPECT_EQ(logs.messages(log::Level::Debug, "video.feed_manager"),
              (Events{"begin_edit rejected during shutdown for zone W owner dialog",
                      "preview_draft rejected during shutdown for zone W owner dialog",
                      "commit_edit ignored during shutdown for zone W owner dialog"}));
}

TEST_F(FeedManagerTest, ZonesOnOneCameraShareOneReceiver)
{
    const ReceiverPtr r = manager->attach("Z1", camera("0a0b", "Cam A"), "home_canvas");
    events->take();
    EXPECT_EQ(manager->attach("Z2", camera(" 0a0b ", "Cam A "), "home_canvas"), r) << "blanks around are trimmed away";
    EXPECT_EQ(events->take(), (Events{"state:Z2:running:1", "source:Z2:1"}));
    EXPECT_EQ(handle("Z2")->generation, 1);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(logs.matching("Created shared local camera runtime").size(), 1u);
    EXPECT_EQ(logs.count("Reusing shared local camera runtime zone=Z2 generation=1 source=" +
                             _source_signature(camera("0a0b", "Cam A")),
                         log::Level::Debug),
              1);
    const ReceiverPtr other = manager->attach("Z3", camera("0a0b", "cam a"), "home_canvas");
    EXPECT_NE(other, r) << "a name in other letters is another camera";
    EXPECT_EQ(Access::camera_runtimes(*manager), 2u);
    events->take();
    // What a shared receiver runs: the two texts of its key and nothing of any zone's other settings.
    const Value blank = Value::parse(R"({"protocol": "camera", "camera": {"device_id": "", "name": ""}})");
    EXPECT_EQ(Access::camera_runtime_cfg(Value()), blank);
    EXPECT_EQ(Access::camera_runtime_cfg(Value{{"protocol", "camera"}}), blank);
    EXPECT_EQ(Access::camera_runtime_cfg(
                  flipped(Value{{"camera", {{"device_id", 5}, {"name", " Cam "}, {"fps", 30}}}})),
              Value::parse(R"({"protocol": "camera", "camera": {"device_id": "5", "name": "Cam"}})"));
    EXPECT_EQ(Access::camera_runtime_cfg(Value{{"camera", {{"device_id", 0}}}}), blank);

    // Flips only: the zone's own record follows, the shared receiver and everyone else do not.
    const std::string before = handle("Z1")->cfg_signature;
    EXPECT_EQ(manager->attach("Z1", flipped(camera("0a0b", "Cam A")), "home_canvas"), r);
    EXPECT_TRUE(events->take().empty());
    EXPECT_NE(handle("Z1")->cfg_signature, before);

    // The last zone to leave stops the receiver.
    manager->zone_removed("Z1");
    EXPECT_TRUE(r->isRunning());
    EXPECT_EQ(logs.matching("remaining_zones=1").size(), 1u);
    manager->zone_removed("Z2");
    EXPECT_EQ(logs.count("Stopping shared local camera runtime generation=1 source=" +
                             _source_signature(camera("0a0b", "Cam A")),
                         log::Level::Info),
              1);
    EXPECT_TRUE(ends(r));

    // From NDI to a camera: the NDI receiver stops silently and the camera replaces it; from one
    // camera to another: a new generation, no replacement.
    const ReceiverPtr n = manager->attach("N", ndi("CAM1 (Main)"), "home_canvas");
    events->take();
    const ReceiverPtr c = manager->attach("N", camera("0a0b", "cam a"), "home_canvas");
    EXPECT_EQ(c, other);
    EXPECT_EQ(events->take(), (Events{"state:N:running:2", "source:N:2", "replaced:N"}));
    EXPECT_EQ(handle("N")->consumers, (std::set<std::string>{_consumer_key("N", "home_canvas")}));
    EXPECT_TRUE(ends(n));
    manager->attach("N", camera("0c0d", "Cam B"), "home_canvas");
    EXPECT_EQ(events->take(), (Events{"state:N:running:4", "source:N:4"}));
}

TEST_F(FeedManagerTest, RemovalPruningAndShutdown)
{
    manager->attach("A", ndi("CAM1 (Main)"), "home_canvas");
    manager->attach("A", ndi("CAM1 (Main)"), "dialog");
    events->take();
    manager->zone_removed("A");
    EXPECT_EQ(events->take(), (Events{"state:A:stopping:1", "source:A:0", "state:A:idle:0"}));
    EXPECT_FALSE(manager->attach("A", ndi("CAM1 (Main)"), "home_canvas"));
    EXPECT_EQ(logs.count("attach rejected for removed zone A", log::Level::Warning), 1);
    manager->begin_edit("A", ndi("CAM1 (Main)"));
    EXPECT_FALSE(Access::has_session(*manager, "A"));
    manager->reset_removed_zones();
    ASSERT_TRUE(manager->attach("A", ndi("CAM1 (Main)"), "home_canvas"));

    // Pruning stops warm runtimes of zones that left and refuses nothing later; ids count as text.
    manager->attach("7", ndi("CAM2 (Main)"), "home_canvas");
    manager->attach("B", ndi("CAM2 (Main)"), "home_canvas");
    manager->begin_edit("B", ndi("CAM2 (Main)"));
    manager->prune_zones(Value::array({"A", 7}));
    EXPECT_TRUE(handle("A") && handle("7"));
    EXPECT_FALSE(handle("B"));
    EXPECT_FALSE(Access::has_session(*manager, "B"));
    ASSERT_TRUE(manager->attach("B", ndi("CAM2 (Main)"), "home_canvas"));
    manager->prune_zones(Value());
    EXPECT_TRUE(manager->zone_receivers().empty());

    // Shutdown: two zones on one camera are stopped once in each pass.
    manager->attach("C1", camera("0a0b", "Cam A"), "home_canvas");
    manager->attach("C2", camera("0a0b", "Cam A"), "home_canvas");
    manager->prepare_shutdown();
    EXPECT_TRUE(manager->is_shutting_down());
    EXPECT_FALSE(manager->attach("C3", camera("0a0b", "Cam A"), "home_canvas"));
    EXPECT_EQ(logs.count("attach rejected during shutdown for zone C3 consumer home_canvas", log::Level::Debug), 1);
    const ReceiverPtr cam = handle("C1")->receiver;
    logs.clear();
    events->take();
    manager->shutdown_all();
    EXPECT_TRUE(cam->isFinished());
    EXPECT_EQ(logs.matching("Stopping local camera receiver").size(), 2u);
    EXPECT_EQ(logs.matching("wait=True").size(), 1u);
    EXPECT_EQ(Access::tables(*manager), 0u);
    EXPECT_TRUE(manager->is_shutting_down());
    EXPECT_TRUE(events->take().empty()) << "shutdown tells nobody";
}

}  // namespace
