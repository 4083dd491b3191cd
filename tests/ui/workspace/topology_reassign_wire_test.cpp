// A fixture moved to another tracker on the Topology tab of the running main window aims where that
// tracker stands at once: the show has two heads calibrated alike over one zone, A following T1 and
// B following T2, no smoothing and no cross-fade; the trackers are dragged on the canvas, then A is
// dragged onto T2 on the plan. From the second Art-Net packet a capture node on 127.0.0.2 receives
// after the edit, A's pan and tilt are B's, and they stay so; the show saved with Ctrl+S and opened
// again with Ctrl+O holds that aim in the file and on the wire.

#include "workspace_rig.h"

#include "support/artnet_capture.h"
#include "support/fixture_catalogs.h"
#include "ui/home/home_page.h"

#include <QQuickItem>

#include <cmath>
#include <functional>
#include <optional>
#include <sstream>

namespace {

using namespace workspace_test;
using namespace std::chrono_literals;

constexpr int ARTNET_UNIVERSE = 4;
// A at channel 1 (slots 0..4), B at channel 11 (slots 10..14): pan coarse/fine, tilt coarse/fine.
constexpr int A_SLOT = 0;
constexpr int B_SLOT = 10;

struct Aim {
    int pan = -1;
    int tilt = -1;
    bool operator==(const Aim&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Aim& a) { return out << a.pan << "/" << a.tilt; }

Aim aim_at(const bl::dmx::Frame& f, int slot)
{
    return Aim{f[slot] * 256 + f[slot + 1], f[slot + 2] * 256 + f[slot + 3]};
}

// Both heads calibrated alike over the whole canvas (pan follows x, tilt follows y): wherever they
// follow one tracker, their bytes are the same.
Value calibration()
{
    return bl::json::parse(R"({"mesh_points": [[0, 0], [1, 0], [0, 1], [1, 1]],
        "calib_data": {"A": {"0": [10000, 12000], "1": [50000, 12000], "2": [10000, 52000], "3": [50000, 52000]},
                       "B": {"0": [10000, 12000], "1": [50000, 12000], "2": [10000, 52000], "3": [50000, 52000]}},
        "completed_fixtures": ["A", "B"]})");
}

Value two_heads_show()
{
    Value patch = bl::test::moving_head_patch();
    patch["fixtures"].push_back(bl::json::parse(R"({"fixture_id": "B", "name": "Spot B", "fixture_type_id": "mh",
        "mode_name": "16bit", "channels": 5, "patch_universe": 1, "patch_channel": 11})"));
    Value tracking = bl::sections::default_tracking_section();
    tracking["trackers"] = Value::array({"T1", "T2"});
    tracking["assignments"] = {{"A", "T1"}, {"B", "T2"}};
    tracking["calibration"] = calibration();
    tracking["calibration"]["tracker_positions"] = {{"T1", {0.3, 0.35}}, {"T2", {0.7, 0.6}}};
    tracking["calibration"]["global_settings"] = {{"deadzone", 0}, {"smoothing", 0}, {"crossfade_time", 0}};
    return Value{{"network", bl::test::loopback_artnet_output(ARTNET_UNIVERSE)},
                 {"fixture_library", bl::test::moving_head_library()},
                 {"patch", patch},
                 {"tracking", tracking},
                 {"home_canvas", {{"layout_mode", "custom"}}},
                 {"zones", Value::array({Value{{"id", "stage"},
                                               {"name", "Stage"},
                                               {"canvas_rect", {{"x", 0.0}, {"y", 0.0}, {"w", 1.0}, {"h", 1.0}}},
                                               {"canvas_z", 0},
                                               {"rotation_deg", 0.0},
                                               {"calibration", calibration()}}})}};
}

QPoint centre_of(QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// A press, moves in small steps with the event loop between them, and a release, as a hand drags.
void drag(QQuickWindow* window, QPoint from, QPoint to, const std::function<void()>& before_release = {})
{
    constexpr int steps = 10;
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= steps; ++i) {
        QTest::mouseMove(window, from + (to - from) * i / steps);
        bl::test::spin(10ms);
    }
    if (before_release)
        before_release();
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to);
}

class TopologyReassignOnLoopback : public ::testing::Test {
protected:
    void SetUp() override { BL_REQUIRE_PRIVATE_NETWORK(); }

    // The next `count` packets of the universe to arrive, counted by packet, not by time.
    std::vector<bl::test::ArtNetCaptureNode::Packet> next_packets(std::size_t count)
    {
        std::vector<bl::test::ArtNetCaptureNode::Packet> got;
        wait_until([&] {
            for (auto& p : node.arrived(ARTNET_UNIVERSE))
                if (got.size() < count)
                    got.push_back(p);
            return got.size() >= count;
        });
        return got;
    }
    // A's and B's aims once the wire has stopped changing for a few packets.
    std::optional<std::pair<Aim, Aim>> settled_aims()
    {
        std::optional<std::pair<Aim, Aim>> last;
        int same = 0;
        wait_until([&] {
            for (const auto& p : node.arrived(ARTNET_UNIVERSE)) {
                const std::pair now{aim_at(p.frame, A_SLOT), aim_at(p.frame, B_SLOT)};
                same = last == now ? same + 1 : 0;
                last = now;
            }
            return same >= 5;
        });
        return same >= 5 ? last : std::nullopt;
    }

    bl::test::ArtNetCaptureNode node;
};

std::string describe(const std::vector<bl::test::ArtNetCaptureNode::Packet>& packets)
{
    std::ostringstream out;
    for (const auto& p : packets)
        out << " [seq " << int(p.sequence) << ": A " << aim_at(p.frame, A_SLOT) << ", B " << aim_at(p.frame, B_SLOT)
            << "]";
    return out.str();
}

TEST_F(TopologyReassignOnLoopback, AFixtureDraggedOntoAnotherTrackerAimsThereWithinTwoFramesAndAfterReopen)
{
    TempDir tmp;
    const fs::path file = tmp / "two_heads.blm";
    bl::test::write_show(file, two_heads_show());
    WorkspaceRig rig;
    QQuickWindow* w = rig.window;
    w->resize(1280, 800);
    ASSERT_TRUE(bl::test::expose(w));
    ASSERT_TRUE(rig.open(file));
    bl::home::HomePage& page = *rig.workspace->home();
    ASSERT_TRUE(settled_aims()) << "no steady Art-Net from the show";

    // ---- Both trackers dragged on the canvas, as an operator places them before the cue.
    const struct {
        const char* name;
        double x, y;
    } places[] = {{"T1", 0.25, 0.3}, {"T2", 0.75, 0.65}};
    for (const auto& at : places) {
        SCOPED_TRACE(at.name);
        const std::string cross_name = std::string("trackerCross_") + at.name;
        ASSERT_TRUE(bl::test::at_rest(w, cross_name.c_str()));
        QQuickItem* cross = bl::test::find_item(w, cross_name.c_str());
        QQuickItem* layer = cross->parentItem();
        ASSERT_TRUE(layer);
        drag(w, centre_of(cross), layer->mapToScene(QPointF(at.x * layer->width(), at.y * layer->height())).toPoint());
        ASSERT_TRUE(wait_until([&] {
            const auto positions = page.canvas_surface()->get_tracker_positions();
            const auto* now = positions.find(at.name);
            return now && std::abs(now->first - at.x) < 0.01 && std::abs(now->second - at.y) < 0.01;
        })) << "the cross was not dragged there";
    }
    const auto before = settled_aims();
    ASSERT_TRUE(before);
    // Named copies, not structured bindings: the lambdas below capture them.
    const auto t1_aim = before->first;
    const auto t2_aim = before->second;
    ASSERT_NE(t1_aim, t2_aim) << "the trackers stand apart, so their aims differ";
    ASSERT_GT(t2_aim.pan, 40000) << "B follows T2 where it was dragged: " << t2_aim;
    // The numbers, from 1, of the packets from the second on whose A or B is not at T2's aim.
    const auto packets_off_t2 = [&](const std::vector<bl::test::ArtNetCaptureNode::Packet>& packets) {
        std::vector<std::size_t> off;
        for (std::size_t i = 1; i < packets.size(); ++i)
            if (aim_at(packets[i].frame, A_SLOT) != t2_aim || aim_at(packets[i].frame, B_SLOT) != t2_aim)
                off.push_back(i + 1);
        return off;
    };

    // ---- A dragged onto T2 on the Topology tab.
    ASSERT_TRUE(bl::test::click(w, "topologyTabButton"));
    ASSERT_TRUE(bl::test::at_rest(w, "fixtureNode_A"));
    ASSERT_TRUE(bl::test::at_rest(w, "trackerNode_T2"));
    const QPoint from = centre_of(bl::test::find_item(w, "fixtureNode_A"));
    const QPoint to = centre_of(bl::test::find_item(w, "trackerNode_T2"));
    drag(w, from, to,
         [&] { EXPECT_EQ(page.tracking()["assignments"]["A"], "T1") << "nothing is assigned before the drop"; });
    ASSERT_EQ(page.tracking()["assignments"], (Value{{"A", "T2"}, {"B", "T2"}})) << "the drop is the assignment edit";
    // The first packet may have been made before the drop; the second is made after it.
    node.forget();
    const auto after_edit = next_packets(12);
    ASSERT_EQ(after_edit.size(), 12u);
    EXPECT_EQ(packets_off_t2(after_edit), std::vector<std::size_t>{})
        << "packets after the edit not carrying T2's aim " << t2_aim << " for A and B (T1's aim is " << t1_aim
        << "):" << describe(after_edit);

    // ---- Ctrl+S into the show's file, then Ctrl+O of it, as the operator would.
    w->requestActivate();
    ASSERT_TRUE(wait_until([&] { return w->isActive(); }));
    const auto saved_at = fs::last_write_time(file);
    QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(wait_until([&] { return fs::last_write_time(file) != saved_at && !rig.workspace->project().dirty(); }));
    const Value saved = bl::test::read_show_independently(file)["tracking"];
    EXPECT_EQ(saved["assignments"], (Value{{"A", "T2"}, {"B", "T2"}}));
    const Value& stored = saved["fixture_controls"]["A"]["attrs"];
    EXPECT_EQ((Aim{stored["pan"]["value"].get<int>(), stored["tilt"]["value"].get<int>()}), t2_aim)
        << "the file stores A's controls as they are sent";

    rig.dialogs->open_answers.push_back(qpath(file));
    QTest::keyClick(w, Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(wait_until([&] { return rig.dialogs->open_answers.empty(); })) << "Ctrl+O asked for no file";
    ASSERT_TRUE(wait_until([&] { return rig.workspace->project().file_path() == file; }));
    EXPECT_TRUE(rig.alerts.empty()) << rig.alerts.front().title << ": " << rig.alerts.front().body;
    EXPECT_EQ(rig.workspace->home()->tracking()["assignments"], (Value{{"A", "T2"}, {"B", "T2"}}));
    node.forget();
    const auto reopened = next_packets(6);
    ASSERT_EQ(reopened.size(), 6u);
    EXPECT_EQ(packets_off_t2(reopened), std::vector<std::size_t>{})
        << "packets after the reopen not carrying T2's aim " << t2_aim << " for A and B:" << describe(reopened);
}

}  // namespace
