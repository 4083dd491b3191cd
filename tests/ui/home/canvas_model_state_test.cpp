// The home canvas model: state of a new model, stacking order, hit testing and conversions by
// zone id, the runtime sink and the tracker positions provider, and the mesh proxy.

#include "core/errors.h"
#include "ui/home/canvas/home_canvas_model.h"

#include <QVariant>

#include <gtest/gtest.h>

#include <stdexcept>

namespace bl::home {
namespace {

// The tests give a HomeCanvasModel or a HomeMeshProxy its input through setters, mostly as JSON
// text parsed by a small helper, and read the outcome back through getters. Every test builds its
// own object, so none depends on another. The canvas tests move from the defaults of an empty
// model to zones, hit tests, layout and outside callbacks, and the mesh proxy is tested by itself.
// Where notifications matter, counters are connected to the signals; a counter sees only what is
// emitted after it was connected, so its place among the setup lines decides what is counted.
json::Value zones(const char* text) { return json::Value::parse(text); }

// The lambdas capture this and the connections have no context object, so they last as long as the
// model. The counter must therefore stay at its address, and the model must emit nothing once the
// counter is gone.
struct SignalCount {
    int view = 0;
    int layout = 0;
    int selected = 0;
    explicit SignalCount(HomeCanvasModel& m)
    {
        QObject::connect(&m, &HomeCanvasModel::canvas_view_changed, [this] { ++view; });
        QObject::connect(&m, &HomeCanvasModel::feed_layout_changed, [this] { ++layout; });
        QObject::connect(&m, &HomeCanvasModel::feed_selected, [this](const QString&) { ++selected; });
    }
};

TEST(CanvasModelState, NewModel)
{
    HomeCanvasModel m;
    EXPECT_EQ(m.selected_zone_id(), "");
    EXPECT_EQ(m.property("selected_zone_id").toString(), "");
    EXPECT_EQ(m.viewport_size(), QSize(800, 600));
    EXPECT_EQ(m.layout_mode(), "auto");
    EXPECT_FALSE(m.is_calibration_mode_active());
    EXPECT_FALSE(m.is_mesh_edit_active());
    EXPECT_FALSE(m.is_layout_editing());
    EXPECT_TRUE(m.get_feed_order().empty());
    EXPECT_EQ(m.get_feed_item("zone_1"), nullptr);
    EXPECT_EQ(m.active_feed_item(), nullptr);
    EXPECT_FALSE(m.feed_at_point(0.5, 0.5));
    EXPECT_FALSE(m.nearest_feed(0.5, 0.5));
    EXPECT_TRUE(m.get_tracker_positions().empty());
    // With no feeds at all the check still answers true, so an unknown zone does not count as a
    // refusal.
    EXPECT_TRUE(m.run_transform_validator("zone_1", "crop"));
    // A zone no feed has passes points through, retyped by the free wrappers.
    EXPECT_EQ(m.canvas_to_feed_local("nope", 0.3, 1.7), (std::pair<double, double>{0.3, 1.7}));
    EXPECT_EQ(canvas_to_feed(m, std::string("nope"), CanvasNormPoint{0.2, 0.4}), (FeedNormPoint{0.2, 0.4}));
    // Values outside 0 to 1 come back as they went in: this path clamps nothing.
    EXPECT_EQ(feed_to_canvas(m, std::string("nope"), FeedNormPoint{-1.0, 2.0}), (CanvasNormPoint{-1.0, 2.0}));
}

TEST(CanvasModelState, StackingOrderIsStableByCanvasZ)
{
    HomeCanvasModel m;
    SignalCount count(m);
    m.set_zones(zones(R"([{"id": "A", "canvas_z": 2}, {"id": "B", "canvas_z": 0}, {"id": "C", "canvas_z": 2}])"));
    // A and C tie at 2, so they keep the order in which they were added, above B at 0.
    EXPECT_EQ(m.get_feed_order(), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_EQ(m.feed_at_point(0.5, 0.5), "C");  // all cover the whole canvas; C is on top
    // Three feeds were added, but the whole call announces itself once.
    EXPECT_EQ(count.view, 1);

    // Reordering the records of existing feeds breaks no tie differently; z is cut toward zero.
    m.set_zones(zones(R"([{"id": "C", "canvas_z": 2.9}, {"id": "A", "canvas_z": 2}, {"id": "B", "canvas_z": -1.5}])"));
    // The 2.9 of C becomes 2 and ties with A again. The new records list C first, so following
    // them would give B, C, A.
    EXPECT_EQ(m.get_feed_order(), (std::vector<std::string>{"B", "A", "C"}));
    // Rounding down would have given -2 for -1.5.
    EXPECT_EQ(m.get_feed_item("B")->z_order, -1);

    // Dropped zones go; a surviving feed keeps its mesh.
    m.get_feed_item("A")->mesh.set_points({{0.1, 0.2}});
    m.set_zones(zones(R"([{"id": "A", "name": ""}])"));
    // The list given is the full set: B and C are not in it and are removed.
    EXPECT_EQ(m.get_feed_order(), (std::vector<std::string>{"A"}));
    EXPECT_EQ(m.get_feed_item("A")->mesh.point_count(), 1);
    // A name that is present but empty is kept, not replaced by a default.
    EXPECT_EQ(m.get_feed_item("A")->name, "");
    EXPECT_EQ(count.view, 3);

    // Text where a rect needs a number is an error for the caller, not a silent fallback to a
    // default.
    EXPECT_THROW(m.set_zones(zones(R"([{"id": "A", "canvas_rect": {"x": "left"}}])")), DataError);
}

TEST(CanvasModelState, HitTestsWalkTopFirstAndIncludeEdges)
{
    HomeCanvasModel m;
    m.set_zones(zones(R"([
        {"id": "low", "canvas_rect": {"x": 0.0, "y": 0.0, "w": 0.6, "h": 0.6}},
        {"id": "high", "canvas_z": 1, "canvas_rect": {"x": 0.5, "y": 0.5, "w": 0.5, "h": 0.5}},
        {"id": "twin", "canvas_rect": {"x": 0.0, "y": 0.5, "w": 0.1, "h": 0.1}}])"));
    // The point lies in both "low", which reaches 0.6, and "high", which starts at 0.5; the higher
    // canvas_z decides.
    EXPECT_EQ(m.feed_at_point(0.55, 0.55), "high");
    EXPECT_EQ(m.feed_at_point(0.2, 0.2), "low");
    EXPECT_EQ(m.feed_at_point(0.6, 0.0), "low");  // on the edge
    EXPECT_FALSE(m.feed_at_point(0.9, 0.1));
    // Nearest by rect centre; of equally near feeds the first added wins.
    EXPECT_EQ(m.nearest_feed(0.9, 0.1), "low");
    HomeCanvasModel ties;
    ties.set_zones(zones(R"([
        {"id": "first", "canvas_rect": {"x": 0.0, "y": 0.0, "w": 0.2, "h": 0.2}},
        {"id": "second", "canvas_rect": {"x": 0.8, "y": 0.0, "w": 0.2, "h": 0.2}}])"));
    // The centres are (0.1, 0.1) and (0.9, 0.1), each 0.4 away from the point.
    EXPECT_EQ(ties.nearest_feed(0.5, 0.1), "first");
}

TEST(CanvasModelState, RotatedFeedOnAWidePaneIsFoundWhereItsPictureIs)
{
    HomeCanvasModel m;
    // On this 2:1 pane the 0.2 by 0.2 rect is 320 by 160 pixels, so a quarter turn worked out in
    // canvas fractions would not match one worked out in pixels.
    m.set_viewport_size(1600, 800);
    m.set_zones(zones(R"([{"id": "turned", "rotation_deg": 90,
                          "canvas_rect": {"x": 0.4, "y": 0.1, "w": 0.2, "h": 0.2}}])"));
    m.set_feed_source_aspect("turned", 16.0 / 9.0);
    // Points of the frame as drawn are inside the feed and convert back to where they came from.
    for (const auto& [fx, fy] : std::vector<std::pair<double, double>>{{0.95, 0.5}, {0.1, 0.9}, {0.5, 0.02}}) {
        // The points are off centre, two of them near an edge, so a mix-up of axes or of the
        // turn's direction would show in the round trip.
        const auto [cx, cy] = m.feed_local_to_canvas("turned", fx, fy);
        EXPECT_EQ(m.feed_at_point(cx, cy), "turned") << fx << "," << fy;
        const auto [bx, by] = m.canvas_to_feed_local("turned", cx, cy);
        EXPECT_NEAR(bx, fx, 1e-9);
        EXPECT_NEAR(by, fy, 1e-9);
    }
}

TEST(CanvasModelState, ViewportSizeAndAutomaticLayout)
{
    HomeCanvasModel m;
    m.set_viewport_size(0, -5);
    EXPECT_EQ(m.viewport_size(), QSize(1, 1));

    // The test is handed the zone's video_feed value, not the whole record: "ready" is a key
    // inside it.
    m.set_source_ready_test([](const json::Value& feed) { return feed.contains("ready"); });
    m.set_zones(zones(R"([{"id": "a", "video_feed": {"ready": 1, "flip_horizontal": true}},
                          {"id": "b", "video_feed": {"ready": 1}}, {"id": "dark"}])"));
    EXPECT_TRUE(m.get_feed_item("a")->flip_h);
    EXPECT_EQ(m._renderable_feed_ids(), (std::vector<std::string>{"a", "b"}));
    // Connected after the zones are set, so that only the resizes below are counted.
    SignalCount count(m);
    m.set_viewport_size(1920, 1080);
    // Two ready feeds share the width: half of 1920 by half of 1080 is 960 by 540, which is 16:9,
    // and the free height is split evenly, (1 - 0.5) / 2 = 0.25.
    EXPECT_EQ(m.get_feed_item("a")->canvas_rect_frac(), QRectF(0.0, 0.25, 0.5, 0.5));
    EXPECT_EQ(m.get_feed_item("b")->canvas_rect_frac(), QRectF(0.5, 0.25, 0.5, 0.5));
    // The feed without a ready source takes no part in the layout and keeps its full-canvas rect.
    EXPECT_EQ(m.get_feed_item("dark")->canvas_rect_frac(), QRectF(0.0, 0.0, 1.0, 1.0));
    EXPECT_EQ(count.view, 1);
    // Setting the size it already has emits nothing.
    m.set_viewport_size(1920, 1080);
    EXPECT_EQ(count.view, 1);
}

TEST(CanvasModelState, TrackerPositionsAreReadFromTheProvider)
{
    HomeCanvasModel m;
    // A, B and C are usable: the extra 9 is ignored, true reads as 1 and "0.5" as a number. D has
    // text that is no number, E has one value and F is no list, so these are left out without
    // spoiling the rest.
    json::Value given = json::Value::parse(R"({"A": [0.1, 0.2], "B": [0.3, 0.4, 9], "C": [true, "0.5"],
                                               "D": ["x", 0.1], "E": [0.2], "F": 7})");
    m.set_tracker_positions_provider([&] { return given; });
    const TrackerPositions p = m.get_tracker_positions();
    EXPECT_EQ(p.keys(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(*p.find("B"), (CanvasPos{0.3, 0.4}));
    EXPECT_EQ(*p.find("C"), (CanvasPos{1.0, 0.5}));

    // An exception in the provider ends as an empty result and does not reach the caller.
    m.set_tracker_positions_provider([]() -> json::Value { throw std::runtime_error("bridge gone"); });
    EXPECT_TRUE(m.get_tracker_positions().empty());
    m.set_tracker_positions_provider([] { return json::Value::array(); });
    EXPECT_TRUE(m.get_tracker_positions().empty());
}

TEST(CanvasModelState, DisplayStateGoesToTheSinkAndItsErrorsStayThere)
{
    HomeCanvasModel m;
    m.set_trackers({"A"});  // no sink: nothing to do
    std::vector<std::pair<std::string, json::Value>> events;
    m.set_runtime_sink([&](const std::string& kind, const json::Value& args) {
        // Recorded before the throw, so the failing call still counts among the five events.
        events.emplace_back(kind, args);
        if (kind == "select_mask")
            throw std::runtime_error("overlay broke");
    });
    intensity_masks::IntensityMask mask;
    mask.id = "abcd1234";
    m.set_tracker_visibility("A", false);
    m.set_tracker_rise("A", -300);
    m.set_masks({mask});
    m.set_mask_selected_index(2);  // the sink throws; the caller never sees it
    m.reset_active_tracker_rise();
    // An assertion that stops the test, because the lines below index up to events[4].
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].second, json::Value::parse(R"(["A", false])"));
    EXPECT_EQ(events[1].second, json::Value::parse(R"(["A", -300])"));
    EXPECT_EQ(events[2].first, "set_intensity_masks");
    // The arguments arrive as one array, so the first [0] is the mask list and the second its
    // first mask.
    EXPECT_EQ(events[2].second[0][0]["id"], "abcd1234");
    EXPECT_EQ(events[3], (std::pair<std::string, json::Value>{"select_mask", json::Value::parse("[2]")}));
    EXPECT_EQ(events[4], (std::pair<std::string, json::Value>{"reset_active_tracker_rise", json::Value::array()}));
    // The model keeps none of it.
    EXPECT_TRUE(m.get_tracker_colors().empty());
    EXPECT_TRUE(m.get_intensity_masks().empty());
}

TEST(CanvasModelState, HooksChangeNothing)
{
    HomeCanvasModel m;
    m.set_zones(zones(R"([{"id": "A"}])"));
    // Connected after set_zones, which itself emits a view change.
    SignalCount count(m);
    m.set_feed_config("A", json::Value::parse(R"({"protocol": "ndi"})"));
    m.cancel_layout_edit_input_state();
    m.set_qml_feed_decorations_active(true);
    m.set_qml_layout_edit_active(true);
    m.set_qml_position_interaction_active(true);
    EXPECT_EQ(count.view + count.layout + count.selected, 0);
    // The QML layout edit flag set above does not switch the model's own editing state.
    EXPECT_FALSE(m.is_layout_editing());
    m.shutdown();
    EXPECT_TRUE(m.get_feed_order().empty());
    EXPECT_EQ(m.get_feed_item("A"), nullptr);
}

TEST(CanvasModelMesh, PointsAndSelection)
{
    HomeMeshProxy mesh;
    EXPECT_EQ(mesh.point_count(), 0);
    EXPECT_EQ(mesh.selected_index(), -1);
    int signalled = 0;
    QObject::connect(&mesh, &HomeMeshProxy::mesh_changed, [&](const QList<QPointF>&) { ++signalled; });
    QObject::connect(&mesh, &HomeMeshProxy::point_selected, [&](int) { ++signalled; });

    // Values after the second in an item are ignored, here the 7.
    mesh.set_points_from_json(json::Value::parse("[[1, 0], [0.25, 0.5, 7]]"));
    EXPECT_EQ(mesh.get_points(), (std::vector<MeshPoint>{{1.0, 0.0}, {0.25, 0.5}}));
    auto copy = mesh.get_points();
    copy.emplace_back(0.0, 0.0);
    EXPECT_EQ(mesh.point_count(), 2);

    // A bad item fails the whole call and keeps the old points.
    EXPECT_THROW(mesh.set_points_from_json(json::Value::parse("[[0.1, 0.1], [0.5]]")), DataError);
    EXPECT_THROW(mesh.set_points_from_json(json::Value::parse(R"([[0.1, "y"]])")), DataError);
    EXPECT_EQ(mesh.point_count(), 2);

    mesh.set_selected_index(5);  // past the end is stored as given
    EXPECT_EQ(mesh.selected_index(), 5);
    mesh.set_selected_index(2);
    mesh.clear_points();
    // Clearing the points leaves the selection alone, so an index can point at nothing; check it
    // against point_count before using it.
    EXPECT_EQ(mesh.selected_index(), 2);
    EXPECT_EQ(mesh.point_count(), 0);
    mesh.set_points({{0.5, 0.5}});
    mesh.set_calibrated_points({0});
    mesh.set_mesh_edit(true);
    mesh.set_calibrating(true);
    EXPECT_EQ(mesh.point_count(), 1);
    EXPECT_EQ(mesh.selected_index(), 2);
    // None of the setters above emits, not even those that changed the points or the selection, so
    // a caller that needs a signal cannot count on them for it.
    EXPECT_EQ(signalled, 0);
}

}  // namespace
}  // namespace bl::home
