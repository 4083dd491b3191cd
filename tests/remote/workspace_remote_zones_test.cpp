// What a remote client is told of the zones and trackers of the running workspace, in a random run
// of the edits that change them: after a zone edit from the feeds page (name, placement, crop,
// rotation, feed) or a project load the next server_state carries the new zone records; after a
// tracker rename the next tracker_list and server_state carry the new name; after a calibration
// change the next move drives the fixture by the new calibration while server_state stays, byte
// for byte, as it was.

#include "remote_test_client.h"
#include "workspace_rig.h"

#include "core/sections.h"
#include "support/fixture_catalogs.h"
#include "support/free_port.h"
#include "ui/home/home_page.h"
#include "ui/home/panel_hosts.h"

#include <random>

using bl::test::RemoteTestClient;
using namespace workspace_test;
using namespace std::chrono_literals;

namespace {

// Fixture A's aims at the zone's four corners: pan from `pan_left` to `pan_left` + 40000.
Value calibration(int pan_left)
{
    Value c = bl::json::parse(R"({"mesh_points": [[0, 0], [1, 0], [0, 1], [1, 1]], "completed_fixtures": ["A"]})");
    c["calib_data"]["A"] = Value{{"0", {pan_left, 10000}},
                                 {"1", {pan_left + 40000, 10000}},
                                 {"2", {pan_left, 50000}},
                                 {"3", {pan_left + 40000, 50000}}};
    return c;
}

Value zone(const std::string& id, const std::string& name, double x, int pan_left)
{
    return Value{{"id", id},
                 {"name", name},
                 {"canvas_rect", {{"x", x}, {"y", 0.0}, {"w", 0.5}, {"h", 1.0}}},
                 {"canvas_z", 0},
                 {"crop", bl::sections::zero_crop()},
                 {"rotation_deg", 0.0},
                 {"video_feed", {{"flip_horizontal", false}, {"flip_vertical", false}}},
                 {"calibration", calibration(pan_left)}};
}

// Fixture A, a 16-bit head on tracker T, calibrated in both zones; trackers T and U.
Value show(int control_port, const Value& zones)
{
    Value tracking = bl::sections::default_tracking_section();
    tracking["trackers"] = Value::array({"T", "U"});
    tracking["assignments"] = {{"A", "T"}};
    tracking["calibration"] = calibration(10000);
    return Value{{"fixture_library", bl::test::moving_head_library()},
                 {"patch", bl::test::moving_head_patch()},
                 {"tracking", tracking},
                 {"zones", zones},
                 {"remote", bl::test::loopback_remote_section(control_port)}};
}

// The client's lines as they come, read while the event loop runs as the GUI thread's does; the
// last server_state read is kept.
struct Listener {
    RemoteTestClient& client;
    std::string last_state;

    std::optional<std::string> read()
    {
        // A few milliseconds: the client rounds its wait down, and 1 ms would never poll.
        auto line = client.read_line(3ms);
        if (line && bl::json::parse(*line).value("type", "") == "server_state")
            last_state = *line;
        return line;
    }
    // Everything sent so far, once the workspace has been idle a moment.
    void drain()
    {
        bl::test::spin(100ms);
        while (read()) {
        }
    }
    // The next line of `type`, undecoded; none within the timeout.
    std::optional<std::string> next(const std::string& type)
    {
        std::optional<std::string> found;
        bl::test::wait_until(
            [&] {
                while (auto line = read())
                    if (bl::json::parse(*line).value("type", "") == type) {
                        found = std::move(line);
                        return true;
                    }
                return false;
            },
            10s);
        return found;
    }
};

std::vector<std::string> names_of(const Value& trackers)
{
    std::vector<std::string> out;
    for (const auto& t : trackers)
        out.push_back(t.get<std::string>());
    return out;
}

}  // namespace

TEST(RemoteZonesWorkspace, ARandomRunOfZoneTrackerAndCalibrationEditsReachesTheClientsAsEachSays)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    TempDir tmp;
    const int port = bl::test::free_tcp_port();
    Value zones = Value::array({zone("left", "Left", 0.0, 10000), zone("right", "Right", 0.5, 10000)});
    bl::test::write_show(tmp / "a.blm", show(port, zones));
    // The other show: the same remote and trackers, other zones.
    const Value other_zones = Value::array({zone("far", "Far", 0.0, 10000), zone("near", "Near", 0.5, 10000)});
    bl::test::write_show(tmp / "b.blm", show(port, other_zones));

    bl::test::TestFeedHost* feeds = nullptr;
    bl::WorkspaceParts parts;
    parts.make_video_feed_host = [&feeds](QObject* parent) { return feeds = new bl::test::TestFeedHost(parent); };
    WorkspaceRig rig(true, std::move(parts));
    ASSERT_TRUE(bl::test::expose(rig.window));
    ASSERT_TRUE(rig.open(tmp / "a.blm"));
    ASSERT_TRUE(rig.workspace->remote_server()->is_running());
    ASSERT_TRUE(feeds);
    bl::home::HomePage& home = *rig.workspace->home();

    RemoteTestClient client(port);
    Listener listen{client};
    std::vector<std::string> trackers = {"T", "U"};
    std::mt19937 random(11);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const auto unit = [&] { return static_cast<double>(random() % 1001) / 1000.0; };

    // A zone of the client's state as the zones above name it, every field the record carries.
    const auto expect_records = [&](const Value& state, const Value& want, int step) {
        ASSERT_EQ(state["zones"].size(), want.size()) << "step " << step;
        for (std::size_t i = 0; i < want.size(); ++i) {
            const Value& got = state["zones"][i];
            const Value& z = want[i];
            EXPECT_EQ(got["id"], z["id"]) << "step " << step;
            EXPECT_EQ(got["name"], z["name"]) << "step " << step;
            EXPECT_EQ(got["canvas_rect"], z["canvas_rect"]) << "step " << step;
            EXPECT_EQ(got["crop"], z["crop"]) << "step " << step;
            EXPECT_EQ(got["rotation_deg"], z["rotation_deg"]) << "step " << step;
            EXPECT_EQ(got["video_feed"], z["video_feed"]) << "step " << step;
            EXPECT_FALSE(got.contains("calibration")) << "step " << step;
        }
    };
    const auto select = [&] {
        client.send(bl::remote::make_select_tracker_message(trackers[0]));
        return client.read_until("ack").value("message", "") == "tracker:" + trackers[0];
    };
    ASSERT_TRUE(select());
    int pan_left = 10000;
    // A move first, so that the client has been sent a state with a position.
    client.send(bl::remote::make_tracker_move_message(0.25, 0.6));

    for (int step = 0; step < 40; ++step) {
        listen.drain();
        switch (pick(4)) {
        case 0: {
            // The feeds page saves the zones with one field of one zone changed. What moves the left
            // half's aim sideways (crop, a turn) goes to the right zone only: the move below stays
            // in the left one and checks the pan its calibration gives.
            const std::size_t which = pick(zones.size());
            Value& z = zones[which];
            switch (pick(5)) {
            case 0: z["name"] = "Zone " + std::to_string(step); break;
            case 1:
                z["canvas_rect"]["y"] = unit() / 5;
                z["canvas_rect"]["h"] = 1.0 - z["canvas_rect"]["y"].get<double>();
                break;
            case 2: zones[1]["crop"]["left"] = unit() / 4; break;
            case 3: zones[1]["rotation_deg"] = double(pick(10)); break;
            default: z["video_feed"]["flip_vertical"] = !z["video_feed"]["flip_vertical"].get<bool>(); break;
            }
            emit feeds->zones_saved(zones);
            const auto line = listen.next("server_state");
            ASSERT_TRUE(line) << "step " << step;
            expect_records(bl::json::parse(*line), zones, step);
            break;
        }
        case 1: {
            // Another show, or the same again; what was edited is saved first.
            ASSERT_TRUE(rig.save_as(tmp / "scratch.blm"));
            const bool other = pick(2) == 0;
            ASSERT_TRUE(rig.open(tmp / (other ? "b.blm" : "a.blm"))) << "step " << step;
            zones = other ? other_zones
                          : Value::array({zone("left", "Left", 0.0, 10000), zone("right", "Right", 0.5, 10000)});
            trackers = {"T", "U"};
            pan_left = 10000;
            const auto line = listen.next("server_state");
            ASSERT_TRUE(line) << "step " << step;
            expect_records(bl::json::parse(*line), zones, step);
            ASSERT_TRUE(select()) << "step " << step;
            break;
        }
        case 2: {
            // The tracker list panel renames the first tracker, as its rename prompt does.
            const std::string name = "Tracker " + std::to_string(step);
            ASSERT_TRUE(QMetaObject::invokeMethod(home.trackers_panel->bridge(), "renameTrackerTo",
                                                  Q_ARG(int, 0), Q_ARG(QString, QString::fromStdString(name))));
            trackers[0] = name;
            const auto list = listen.next("tracker_list");
            ASSERT_TRUE(list) << "step " << step;
            EXPECT_EQ(names_of(bl::json::parse(*list)["trackers"]), trackers) << "step " << step;
            const auto line = listen.next("server_state");
            ASSERT_TRUE(line) << "step " << step;
            EXPECT_EQ(names_of(bl::json::parse(*line)["trackers"]), trackers) << "step " << step;
            ASSERT_TRUE(select()) << "step " << step;
            break;
        }
        default: {
            // A new calibration of fixture A in every zone: the fixture follows it, the clients see no change.
            const std::string before = listen.last_state;
            ASSERT_FALSE(before.empty()) << "step " << step;
            pan_left = pan_left == 10000 ? 20000 : 10000;
            for (auto& z : zones)
                z["calibration"] = calibration(pan_left);
            emit feeds->zones_saved(zones);
            const auto after = listen.next("server_state");
            ASSERT_TRUE(after) << "step " << step;
            EXPECT_EQ(*after, before) << "step " << step;
            break;
        }
        }
        // A move of the client's tracker into the left half: the aim its calibration gives there.
        client.send(bl::remote::make_tracker_move_message(0.25, 0.6));
        const auto pan = [&]() -> std::int64_t {
            const Value& fc = home.drive().state().selected_fixture_controls();
            if (!fc.contains("A") || !fc["A"].contains("attrs") || !fc["A"]["attrs"].contains("pan"))
                return -1;
            const Value& v = fc["A"]["attrs"]["pan"].value("value", Value());
            return v.is_number_integer() ? v.get<std::int64_t>() : -1;
        };
        EXPECT_TRUE(wait_until([&] { return std::abs(pan() - (pan_left + 20000)) <= 1; }, 5s))
            << "step " << step << ": pan " << pan() << ", calibration from " << pan_left;
    }
}
