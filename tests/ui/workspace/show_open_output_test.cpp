// A show opened in the running program reaches the DMX output whole. Standalone output, heads aimed
// by trackers: show A is open, then show B with the same fixture ids, whose stored controls hold
// only an intensity (the aims come from its trackers on the open), or whose patch puts those ids at
// other addresses. The workspace's engine runs on the test kit's fake transports, and its pacer runs
// one slot after every publication of the output's inputs, so every state a build could have read
// during the Open is kept; each must be, byte for byte, the last frame before the Open or the first
// after it.

#include "workspace_rig.h"

#include "dmx/engine_test_support.h"
#include "support/artnet_capture.h"
#include "support/fixture_catalogs.h"

#include <sstream>

namespace {

using namespace workspace_test;
using bl::dmx::test::FakeSenderRecord;
using bl::dmx::test::FakeTransports;

constexpr int ARTNET_UNIVERSE = 4;
using Frames = std::map<std::int64_t, bl::dmx::Frame>;

// Both heads calibrated alike over the whole canvas: pan follows x, tilt follows y.
Value calibration()
{
    return bl::json::parse(R"({"mesh_points": [[0, 0], [1, 0], [0, 1], [1, 1]],
        "calib_data": {"A": {"0": [10000, 12000], "1": [50000, 12000], "2": [10000, 52000], "3": [50000, 52000]},
                       "B": {"0": [10000, 12000], "1": [50000, 12000], "2": [10000, 52000], "3": [50000, 52000]}},
        "completed_fixtures": ["A", "B"]})");
}

struct ShowSpec {
    int first_channel = 1;  // A there, B ten channels on
    double t1_x = 0.3, t1_y = 0.35, t2_x = 0.7, t2_y = 0.6;
    int intensity = 200;
    bool show_mode = false;
};

// Two heads, A following T1 and B following T2, no smoothing, deadzone or cross-fade. The stored
// controls hold an intensity only, as a file written by hand or by another tool: the aims come from
// the trackers when the show opens.
Value show(const ShowSpec& s)
{
    Value patch = Value::object();
    patch["fixtures"] = Value::array();
    for (const auto& [id, offset] : {std::pair{"A", 0}, std::pair{"B", 10}})
        patch["fixtures"].push_back(Value{{"fixture_id", id},
                                          {"name", std::string("Spot ") + id},
                                          {"fixture_type_id", "mh"},
                                          {"mode_name", "16bit"},
                                          {"channels", 5},
                                          {"patch_universe", 1},
                                          {"patch_channel", s.first_channel + offset}});
    Value tracking = bl::sections::default_tracking_section();
    tracking["trackers"] = Value::array({"T1", "T2"});
    tracking["assignments"] = {{"A", "T1"}, {"B", "T2"}};
    tracking["calibration"] = calibration();
    tracking["calibration"]["tracker_positions"] = {{"T1", {s.t1_x, s.t1_y}}, {"T2", {s.t2_x, s.t2_y}}};
    tracking["calibration"]["global_settings"] = {{"deadzone", 0}, {"smoothing", 0}, {"crossfade_time", 0}};
    for (const char* id : {"A", "B"})
        tracking["fixture_controls"][id]["attrs"]["intensity"] = {{"value", s.intensity}, {"invert", false}};
    return Value{{"network", bl::test::loopback_artnet_output(ARTNET_UNIVERSE)},
                 {"show_mode",
                  {{"enabled", s.show_mode}, {"mode", "standalone"}, {"allowed_attrs", {"pan", "tilt", "intensity"}}}},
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

// Pan and tilt (coarse bytes) and intensity of the head patched at `channel`.
std::string head(const bl::dmx::Frame& f, int channel)
{
    const int at = channel - 1;
    std::ostringstream out;
    out << "pan " << int(f[at]) << " tilt " << int(f[at + 2]) << " dim " << int(f[at + 4]);
    return out.str();
}

std::string describe(const Frames& frames, int first_channel)
{
    const auto it = frames.find(ARTNET_UNIVERSE);
    if (it == frames.end())
        return "no frame";
    return "A " + head(it->second, first_channel) + ", B " + head(it->second, first_channel + 10);
}

TEST(ShowOpenOutput, EveryFrameDuringAnOpenIsTheLastOneBeforeItOrTheFirstAfterIt)
{
    TempDir tmp;
    auto transports = std::make_shared<FakeTransports>();
    transports->timed_pacer = false;
    bl::WorkspaceParts parts;
    parts.make_dmx_transports = [transports] { return transports; };
    parts.after_dmx_publication = [transports] { transports->run_slot(); };
    WorkspaceRig rig(true, std::move(parts));

    struct Open {
        const char* what;
        ShowSpec spec;
    };
    const ShowSpec a;
    // Its trackers elsewhere, so that its aims are not A's.
    const ShowSpec b{1, 0.65, 0.2, 0.15, 0.85, 255, false};
    ShowSpec b_elsewhere = b;
    b_elsewhere.first_channel = 101;
    ShowSpec a_show_mode = a;
    a_show_mode.show_mode = true;
    ShowSpec b_show_mode = b;
    b_show_mode.show_mode = true;
    const Open opens[] = {
        {"A", a},
        {"B: the same ids, aimed by its trackers", b},
        {"A again", a},
        {"B with the ids at other addresses", b_elsewhere},
        {"A in show mode", a_show_mode},
        {"B in show mode", b_show_mode},
    };

    std::shared_ptr<FakeSenderRecord> out;
    for (std::size_t k = 0; k < std::size(opens); ++k) {
        const ShowSpec& spec = opens[k].spec;
        SCOPED_TRACE(opens[k].what);
        const fs::path file = tmp / ("show" + std::to_string(k) + ".blm");
        bl::test::write_show(file, show(spec));
        Frames before;
        std::size_t kept = 0;
        if (out) {
            ASSERT_TRUE(transports->run_slot());
            before = out->at_flush.back();
            kept = out->at_flush.size();
        }
        ASSERT_TRUE(rig.open(file));
        ASSERT_TRUE(transports->run_slot()) << "the show's network runs the output";
        if (!out) {
            out = transports->sender("artnet");
            ASSERT_TRUE(out);
            continue;
        }
        ASSERT_EQ(transports->sender("artnet"), out) << "the same network keeps its senders";
        const ShowSpec& was = opens[k - 1].spec;
        const Frames after = out->at_flush.back();
        const std::string aimed = describe(after, spec.first_channel);
        EXPECT_NE(aimed, describe(before, spec.first_channel)) << "the shows aim their heads apart";
        EXPECT_EQ(aimed.find("pan 0 "), std::string::npos) << "both heads aimed: " << aimed;
        EXPECT_NE(aimed.find("dim " + std::to_string(spec.intensity)), std::string::npos) << aimed;
        // The slots the publications inside the Open ran, the last of them the end's.
        ASSERT_GT(out->at_flush.size(), kept + 1) << "the Open published";
        std::vector<std::string> neither;
        for (std::size_t i = kept; i + 1 < out->at_flush.size(); ++i)
            if (out->at_flush[i] != before && out->at_flush[i] != after)
                neither.push_back(describe(out->at_flush[i], spec.first_channel) + " / at the old addresses " +
                                  describe(out->at_flush[i], was.first_channel));
        EXPECT_TRUE(neither.empty()) << neither.size() << " frames of neither show, the first: " << neither.front()
                                     << "\n  before: " << describe(before, was.first_channel) << "\n  after: " << aimed;
    }
}

}  // namespace
