// The home canvas model's behaviour: selection and its signal order, feed views and canvas
// transforms, mode flags, source aspects, transforms with the drag snapshot, stacking, layout
// mode, zone loading that applies all records or none, and hit tests and conversions against the
// real feed geometry. Signal order is recorded by direct connections (this test target links no QtTest).

#include "core/errors.h"
#include "ui/home/canvas/home_canvas_model.h"
#include "ui/home/canvas/layouts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace bl::home {
namespace {

json::Value parse(const char* text) { return json::Value::parse(text); }

// Every model signal of interest, in the order it arrived.
struct Recorder {
    std::vector<std::string> events;
    // The lambdas hold this, so a recorder must not be copied or moved. The connections last as
    // long as the model, so declare the recorder after it and let no signal fire once the recorder
    // is gone.
    explicit Recorder(HomeCanvasModel& m)
    {
        QObject::connect(&m, &HomeCanvasModel::canvas_view_changed, [this] { events.push_back("view"); });
        QObject::connect(&m, &HomeCanvasModel::feed_layout_changed, [this] { events.push_back("layout"); });
        QObject::connect(&m, &HomeCanvasModel::feed_selected,
                         [this](const QString& id) { events.push_back("selected:" + id.toStdString()); });
        QObject::connect(&m, &HomeCanvasModel::feed_geometry_changed,
                         [this](const QString& id) { events.push_back("geometry:" + id.toStdString()); });
        // The two digits are the horizontal and vertical flags: "flip:B:10" means flipped
        // horizontally only.
        QObject::connect(&m, &HomeCanvasModel::feed_flip_changed, [this](const QString& id, bool h, bool v) {
            events.push_back("flip:" + id.toStdString() + ":" + (h ? "1" : "0") + (v ? "1" : "0"));
        });
    }
    // Handing the list over also empties it, so each check covers just the signals since the
    // previous take().
    std::vector<std::string> take() { return std::exchange(events, {}); }
};

using Events = std::vector<std::string>;

// Feeds whose video_feed holds "src" count as ready.
void ready_when_src(HomeCanvasModel& m)
{
    // Only the presence of the key counts, not its value, so a test turns a feed dark by loading
    // its zone again without "src".
    m.set_source_ready_test([](const json::Value& feed) { return feed.contains("src"); });
}

TEST(CanvasModelSelection, SignalOrderAndHighlight)
{
    HomeCanvasModel m;
    ready_when_src(m);
    m.set_zones(parse(R"([{"id": "A", "video_feed": {"src": 1}}, {"id": "B", "video_feed": {"src": 1}},
                          {"id": "dark"}])"));
    // Connected after the load, so the signals of set_zones stay out of the expected lists.
    Recorder rec(m);

    m.select_feed("");  // nothing selected and nothing asked: only a refresh
    EXPECT_EQ(rec.take(), (Events{"view"}));
    m.select_feed("dark");  // no source: ignored
    // An unknown id is ignored in the same way as a feed without a source: no signal, and no
    // change to the selection.
    m.select_feed("missing");
    EXPECT_EQ(rec.take(), Events{});

    m.select_feed("A");
    m.select_feed("B");
    // feed_selected comes before the view refresh, and moving from A to B sends no separate
    // deselection in between.
    EXPECT_EQ(rec.take(), (Events{"selected:A", "view", "selected:B", "view"}));
    EXPECT_FALSE(m.get_feed_item("A")->selected());
    EXPECT_TRUE(m.get_feed_item("B")->selected());
    EXPECT_EQ(m.selected_zone_id(), "B");

    // Suppressed: the selection stays, only the views stop showing it.
    m.set_selection_highlight_suppressed(true);
    // The repeated call changes nothing and must stay silent, so a single "view" is expected for
    // the two calls.
    m.set_selection_highlight_suppressed(true);
    EXPECT_EQ(rec.take(), (Events{"view"}));
    EXPECT_EQ(m.active_feed_item(), m.get_feed_item("B"));
    for (const FeedView& v : m.export_feed_views())
        EXPECT_FALSE(v.selected) << v.zone_id;

    // Re-selecting the selected feed brings the highlight back without a feed_selected.
    m.select_feed("B");
    EXPECT_EQ(rec.take(), (Events{"view"}));
    EXPECT_FALSE(m.is_selection_highlight_suppressed());
    // Index 1 is B: views run from the bottom of the stack up, and "dark" has none.
    EXPECT_TRUE(m.export_feed_views()[1].selected);

    m.set_selection_highlight_suppressed(true);
    // Drops the "view" caused by suppressing again, so that the next check sees deselect_all
    // alone.
    rec.take();
    m.deselect_all();  // the reverse order of select_feed
    EXPECT_EQ(rec.take(), (Events{"view", "selected:"}));
    EXPECT_FALSE(m.is_selection_highlight_suppressed());
    EXPECT_EQ(m.active_feed_item(), nullptr);
    // With nothing selected this says nothing, unlike select_feed(""), which still refreshes the
    // view.
    m.deselect_all();
    EXPECT_EQ(rec.take(), Events{});
}

TEST(CanvasModelViews, OnlyReadyFeedsAreDrawnAndAllAreSaved)
{
    HomeCanvasModel m;
    ready_when_src(m);
    // Set before the zones, so that the rects in the records stand and are not replaced by an
    // automatic layout.
    m.set_layout_mode("custom");
    m.set_zones(parse(R"([
        {"id": "top", "name": "Top", "canvas_z": 2, "video_feed": {"src": 1, "flip_vertical": true},
         "canvas_rect": {"x": 0, "y": 0, "w": 0.5, "h": 0.5}, "crop": {"left": 0.1, "right": 0.2}},
        {"id": "mid", "canvas_z": 1},
        {"id": "bottom", "canvas_z": 0, "rotation_deg": 15, "video_feed": {"src": 1},
         "canvas_rect": {"x": 0.5, "y": 0.5, "w": 0.5, "h": 0.5}}])"));

    // "mid" has no source and gets no view, yet it keeps its place in the stack and shows up in
    // the transforms further down.
    const std::vector<FeedView> views = m.export_feed_views();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].zone_id, "bottom");  // bottom of the stack first
    EXPECT_FALSE(views[0].has_crop);
    EXPECT_EQ(views[0].visible_x, 0.5);
    EXPECT_EQ(views[0].rotation_deg, 15.0);
    const FeedView& top = views[1];
    EXPECT_EQ(top.name, "Top");
    EXPECT_TRUE(top.has_crop);
    EXPECT_TRUE(top.flip_v);
    // A crop is a fraction of the feed's own side, not of the canvas: x is 0 + 0.1 * 0.5 = 0.05
    // and the width is 0.5 * (1 - 0.1 - 0.2) = 0.35.
    EXPECT_NEAR(top.visible_x, 0.05, 1e-12);
    EXPECT_NEAR(top.visible_w, 0.35, 1e-12);
    EXPECT_EQ(top.visible_h, 0.5);
    EXPECT_EQ(top.crop_top, 0.0);
    EXPECT_EQ(top.z_order, 2);

    // The JSON form must list its views in the same sequence, so j[1] is "top" again. The key
    // order is compared too, which means that adding or moving a key has to be matched here.
    const json::Value j = m.export_feed_views_json();
    std::vector<std::string> keys;
    for (const auto& [k, v] : j[1].items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"zone_id", "name", "x", "y", "w", "h", "visible_x", "visible_y",
                                              "visible_w", "visible_h", "selected", "z_order", "has_crop",
                                              "rotation_deg", "flip_h", "flip_v", "crop_left", "crop_top",
                                              "crop_right", "crop_bottom"}));
    EXPECT_EQ(j[1]["crop_right"], 0.2);

    // Opposite crops past the whole keep 1 % of the side.
    m.apply_feed_crop("top", FeedCrop{0.6, 0.0, 0.6, 0.0});
    // Left and right take 0.6 each, so 1 - 1.2 is negative and is raised to 0.01; 0.01 * 0.5 gives
    // 0.005.
    EXPECT_NEAR(m.export_feed_views()[1].visible_w, 0.005, 1e-12);

    // Transforms cover every feed, in load order, and the crop is a copy.
    json::Value t = m.get_canvas_transforms();
    EXPECT_EQ(t.size(), 3u);
    EXPECT_EQ(t.begin().key(), "top");
    // "bottom" was loaded without a crop, yet all four sides are written out as zeros.
    EXPECT_EQ(t["bottom"], parse(R"({"x": 0.5, "y": 0.5, "w": 0.5, "h": 0.5,
        "crop": {"left": 0.0, "top": 0.0, "right": 0.0, "bottom": 0.0}, "rotation_deg": 15.0, "z_order": 0})"));
    t["top"]["crop"]["left"] = 0.0;
    // Editing the returned JSON must not reach the model. The stored crop is also still 0.6 as
    // given, because the 1 % minimum applies to the visible size and not to the crop itself.
    EXPECT_EQ(m.get_feed_item("top")->crop.left, 0.6);
}

TEST(CanvasModelModes, FlagsAnnounceEveryCall)
{
    HomeCanvasModel m;
    ready_when_src(m);
    m.set_zones(parse(R"([{"id": "dark"}])"));
    Recorder rec(m);
    // Calibration is already off, and the call is announced all the same. These setters do not
    // compare with the old value, unlike the highlight suppression.
    m.set_calibration_mode(false);
    m.set_mesh_edit_active(true);
    m.set_mesh_edit_active(true);
    m.set_layout_editing(true);  // nothing drawn: stays off, still announced
    EXPECT_EQ(rec.take(), (Events{"view", "view", "view", "view"}));
    EXPECT_FALSE(m.is_calibration_mode_active());
    EXPECT_TRUE(m.is_mesh_edit_active());
    EXPECT_FALSE(m.is_layout_editing());

    m.set_zones(parse(R"([{"id": "lit", "video_feed": {"src": 1}}])"));
    m.set_layout_editing(true);
    EXPECT_TRUE(m.is_layout_editing());
    m.set_zones(parse(R"([{"id": "lit"}])"));  // its source went: layout editing ends
    EXPECT_FALSE(m.is_layout_editing());
}

TEST(CanvasModelAspect, AutoRelaysOutAndCustomSnapsPendingFeedsOnce)
{
    // No viewport size is given here, so both models in this test work with the starting shape of
    // 4:3, which the expected numbers depend on.
    HomeCanvasModel m;
    ready_when_src(m);
    m.set_zones(parse(R"([{"id": "a", "video_feed": {"src": 1}}])"));
    Recorder rec(m);
    m.set_feed_source_aspect("a", 1.5);
    EXPECT_EQ(rec.take(), (Events{"view"}));  // never feed_layout_changed in auto
    const QRectF laid = m.get_feed_item("a")->canvas_rect_frac();
    m.set_feed_source_aspect("a", 1.50005);  // within the tolerance: no layout, nothing said
    EXPECT_EQ(rec.take(), Events{});
    EXPECT_EQ(m.get_feed_item("a")->canvas_rect_frac(), laid);
    m.set_feed_source_aspect("a", std::nullopt);  // cleared: laid out as 16:9 again
    EXPECT_EQ(rec.take(), (Events{"view"}));
    // A 16:9 feed on a 4:3 pane has a normalised aspect of (16/9) / (4/3) = 4/3. At full width it
    // is 3/4 high, which puts its top at (1 - 0.75) / 2 = 0.125.
    EXPECT_EQ(m.get_feed_item("a")->canvas_rect_frac(), QRectF(0.0, 0.125, 1.0, 0.75));
    m.set_feed_source_aspect("nobody", 2.0);
    EXPECT_EQ(rec.take(), Events{});

    HomeCanvasModel c;
    ready_when_src(c);
    c.set_layout_mode("custom");
    // A feed waits for its snap only if its loaded rect is the centred rect of a new feed, with y
    // at 0.359375. "new" is off by 0.000025 and counts as a match; "placed" is off by 0.000225 and
    // is taken as positioned by hand.
    c.set_zones(parse(R"([
        {"id": "new", "video_feed": {"src": 1}, "canvas_rect": {"x": 0.25, "y": 0.35935, "w": 0.5, "h": 0.28125}},
        {"id": "placed", "video_feed": {"src": 1}, "canvas_rect": {"x": 0.25, "y": 0.3596, "w": 0.5, "h": 0.28125}}])"));
    Recorder crec(c);
    c.set_feed_source_aspect("placed", 16.0 / 9.0);
    EXPECT_EQ(crec.take(), Events{});
    c.set_feed_source_aspect("new", 16.0 / 9.0);
    EXPECT_EQ(crec.take(), (Events{"view", "layout"}));
    // The feed is fitted inside the box it already had. The height stays at 0.28125, the width
    // becomes 0.28125 * 4/3 = 0.375, and centring moves x from 0.25 to 0.25 + (0.5 - 0.375) / 2 =
    // 0.3125.
    EXPECT_EQ(c.get_feed_item("new")->canvas_rect_frac(), QRectF(0.3125, 0.35935, 0.375, 0.28125));
    c.set_feed_source_aspect("new", 4.0 / 3.0);  // fitted once only
    EXPECT_EQ(crec.take(), Events{});
}

TEST(CanvasModelTransforms, DragSnapshotRevertAndCustomMode)
{
    HomeCanvasModel m;
    m.set_zones(parse(R"([{"id": "A"}, {"id": "B"}, {"id": "C"}])"));
    // Has to run before the edits below: the snapshot holds the state that a revert goes back to,
    // for each of the three feeds.
    m.take_pre_drag_snapshot();
    EXPECT_EQ(m.pre_drag_snapshot().size(), 3u);
    Recorder rec(m);

    m.apply_feed_rect("A", QRectF(0.1, 0.1, 0.2, 0.2));
    m.apply_feed_rotation("A", 370.0);
    m.apply_feed_crop("A", FeedCrop{0.1, 0.0, 0.0, 0.0});
    m.apply_feed_rect("B", QRectF(0.5, 0.5, 0.1, 0.1));
    // An unknown id is dropped without a signal, so the list below ends with B.
    m.apply_feed_rect("ghost", QRectF());
    EXPECT_EQ(rec.take(), (Events{"view", "geometry:A", "view", "geometry:A", "view", "geometry:A", "view",
                                  "geometry:B"}));
    EXPECT_EQ(m.layout_mode(), "custom");  // switched directly: no re-layout ran
    // The angle is kept as given and not wrapped to 10.
    EXPECT_EQ(m.get_feed_item("A")->rotation_deg, 370.0);

    m.revert_last_transform("A");
    // Reverting twice must give the same signals twice, which would fail if the first call used up
    // the snapshot.
    m.revert_last_transform("A");  // the snapshot stays
    EXPECT_EQ(rec.take(), (Events{"view", "layout", "view", "layout"}));
    const HomeFeedItem& a = *m.get_feed_item("A");
    EXPECT_EQ(a.canvas_rect_frac(), QRectF(0, 0, 1, 1));
    EXPECT_EQ(a.rotation_deg, 0.0);
    EXPECT_EQ(a.crop, FeedCrop{});
    EXPECT_EQ(m.get_feed_item("B")->canvas_rect_frac(), QRectF(0.5, 0.5, 0.1, 0.1));  // only A reverted
    // A revert restores rect, rotation and crop, but not the mode: the snapshot was taken in auto,
    // and the model stays in custom.
    EXPECT_EQ(m.layout_mode(), "custom");

    m.set_zones(parse(R"([{"id": "A"}, {"id": "B"}, {"id": "C"}, {"id": "late"}])"));
    rec.take();
    m.revert_last_transform("late");  // added after the drag began
    EXPECT_EQ(rec.take(), Events{});

    // Flips announce only themselves and leave the layout mode.
    m.set_layout_mode("auto");
    // Clears whatever the switch to auto announced, so that only the flips are judged.
    rec.take();
    m.set_feed_flip("B", true, false);
    m.set_feed_flip("ghost", true, true);
    // One entry for two calls: the flip of the unknown "ghost" is not announced.
    EXPECT_EQ(rec.take(), (Events{"flip:B:10"}));
    EXPECT_EQ(m.layout_mode(), "auto");
    EXPECT_TRUE(m.get_feed_item("B")->flip_h);
}

TEST(CanvasModelTransforms, StackingRenumbersFromZero)
{
    struct Case {
        const char* zone;
        const char* mode;
        std::vector<std::string> order;
    };
    // The order lists run from bottom to top. An unknown mode such as "sideways" moves nothing,
    // but it still counts as an edit: the view is announced and the layout becomes custom.
    const std::vector<Case> cases = {
        {"C", "back", {"C", "A", "B"}},
        {"A", "front", {"B", "C", "A"}},
        {"C", "front", {"A", "B", "C"}},  // already on top
        {"B", "sideways", {"A", "B", "C"}},
    };
    for (const Case& c : cases) {
        HomeCanvasModel m;
        m.set_zones(parse(R"([{"id": "A"}, {"id": "B"}, {"id": "C"}])"));
        Recorder rec(m);
        m.apply_feed_z_order(c.zone, c.mode);
        EXPECT_EQ(m.get_feed_order(), c.order) << c.zone << " " << c.mode;
        // After each call the numbers must be 0, 1, 2 from the bottom, without gaps or duplicates,
        // even when the order did not change.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(m.get_feed_item(c.order[i])->z_order, i) << c.zone << " " << c.mode;
        EXPECT_EQ(rec.take(), (Events{"view"}));
        EXPECT_EQ(m.layout_mode(), "custom");
    }
    HomeCanvasModel empty;
    Recorder rec(empty);
    // With no feeds to stack the call does nothing at all, and the mode must not switch to custom
    // either.
    empty.apply_feed_z_order("A", "front");
    EXPECT_EQ(rec.take(), Events{});
    EXPECT_EQ(empty.layout_mode(), "auto");
}

TEST(CanvasModelLayoutMode, NormalisesAndLaysOutOnEnteringAuto)
{
    // Letter case is ignored but blanks are not trimmed, so " custom" is an unknown name, and
    // unknown names mean auto.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"CUSTOM", "custom"}, {"custom", "custom"}, {" custom", "auto"}, {"grid", "auto"}, {"", "auto"}};
    for (const auto& [given, stored] : cases) {
        HomeCanvasModel m;
        m.set_layout_mode(given);
        EXPECT_EQ(m.layout_mode(), stored) << given;
    }

    HomeCanvasModel m;
    ready_when_src(m);
    m.set_viewport_size(1920, 1080);
    m.set_zones(parse(R"([{"id": "a", "video_feed": {"src": 1}}, {"id": "b", "video_feed": {"src": 1}}])"));
    Recorder rec(m);
    m.set_layout_mode("custom");
    // Moves the feed off its automatic place, so that the return to auto has something visible to
    // undo.
    m.apply_feed_rect("a", QRectF(0.1, 0.1, 0.1, 0.1));
    rec.take();
    m.set_viewport_size(800, 600);  // custom: stored only
    EXPECT_EQ(rec.take(), Events{});
    m.set_layout_mode("auto");
    EXPECT_EQ(rec.take(), (Events{"view"}));
    // The layout must use the 800 x 600 stored while in custom. Feeds of unknown aspect count as
    // 16:9, so each normalises to 4/3. Side by side they would cover 0.375 of the pane, stacked
    // 2/3, so stacking wins: each is 0.5 high and 2/3 wide, with x at (1 - 2/3) / 2 = 1/6.
    EXPECT_NEAR(m.get_feed_item("a")->canvas_rect_frac().x(), 1.0 / 6.0, 1e-9);
    EXPECT_NEAR(m.get_feed_item("b")->canvas_rect_frac().y(), 0.5, 1e-9);
    // Already in auto: setting the same mode again neither lays out nor announces anything.
    m.set_layout_mode("auto");
    EXPECT_EQ(rec.take(), Events{});
}

// Two 16:9 feeds on a 16:9 pane sit on a tie of side by side and one above the other, which pixel
// rounding alone decides: the layout follows the pane only once its shape has moved more than 1%
// from the one the feeds were laid out for, and runs as before when the feeds or the mode change.
TEST(CanvasModelViewport, TheLayoutFollowsAChangeOfShapeNotOfSize)
{
    using Act = std::function<void(HomeCanvasModel&)>;
    // Builds a viewport step to be run later. The sizes are captured by value, since w and h are
    // gone once this call returns.
    const auto report = [](int w, int h) -> Act { return [=](HomeCanvasModel& m) { m.set_viewport_size(w, h); }; };
    const char* const two = R"([{"id": "a", "video_feed": {"src": 1}}, {"id": "b", "video_feed": {"src": 1}}])";
    struct Case {
        const char* name;
        QSize start;
        std::vector<Act> acts;  // the last one is judged
        bool relaid;
        std::vector<double> aspects;  // of the feeds afterwards; relaid for the pane as it is then
    };
    const std::vector<double> sixteen_nine{16.0 / 9.0, 16.0 / 9.0};
    // Shapes are compared as width over height with the one last laid out for, not with the last
    // one reported. From 1600 x 900, a width of 1590 is 0.6% off and 1580 is 1.25% off, so two
    // steps of under 1% together trigger a layout. On a pane slightly narrower than 16:9 stacking
    // covers more, so without the tolerance 1599 x 900 would flip the two feeds from a row to a
    // column.
    const std::vector<Case> cases = {
        {"one pixel narrower", {1600, 900}, {report(1599, 900)}, false, sixteen_nine},
        {"two pixels wider", {1244, 700}, {report(1246, 700)}, false, sixteen_nine},
        {"half the size", {1600, 900}, {report(800, 450)}, false, sixteen_nine},
        {"0.9% wider", {1600, 900}, {report(1600, 892)}, false, sixteen_nine},
        {"2% wider", {1600, 900}, {report(1600, 880)}, true, sixteen_nine},
        {"2% taller", {1600, 900}, {report(1600, 920)}, true, sixteen_nine},
        {"past 1% in small steps", {1600, 900}, {report(1590, 900), report(1580, 900)}, true, sixteen_nine},
        {"1920x1080 to 800x600", {1920, 1080}, {report(800, 600)}, true, sixteen_nine},
        {"the same zones again after a small resize",
         {1600, 900},
         {report(1599, 900), [&](HomeCanvasModel& m) { m.set_zones(parse(two)); }},
         false,
         sixteen_nine},
        {"a feed's aspect",
         {1600, 900},
         {[](HomeCanvasModel& m) { m.set_feed_source_aspect("a", 4.0 / 3.0); }},
         true,
         {4.0 / 3.0, 16.0 / 9.0}},
        {"a third feed",
         {1600, 900},
         {[](HomeCanvasModel& m) {
             // "c" is never given an aspect and counts as 16:9, hence the third 16:9 in the
             // expected list.
             m.set_zones(parse(R"([{"id": "a", "video_feed": {"src": 1}}, {"id": "b", "video_feed": {"src": 1}},
                                   {"id": "c", "video_feed": {"src": 1}}])"));
         }},
         true,
         {16.0 / 9.0, 16.0 / 9.0, 16.0 / 9.0}},
        {"back to auto after a resize in custom",
         {1600, 900},
         {[](HomeCanvasModel& m) { m.set_layout_mode("custom"); }, report(800, 600),
          [](HomeCanvasModel& m) { m.set_layout_mode("auto"); }},
         true,
         sixteen_nine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeCanvasModel m;
        ready_when_src(m);
        // The size comes before the zones, so the first layout is made for the starting shape. The
        // aspects have to follow the zones, because an unknown id is ignored.
        m.set_viewport_size(c.start.width(), c.start.height());
        m.set_zones(parse(two));
        m.set_feed_source_aspect("a", 16.0 / 9.0);
        m.set_feed_source_aspect("b", 16.0 / 9.0);
        for (std::size_t i = 0; i + 1 < c.acts.size(); ++i)
            c.acts[i](m);
        // Taken after the preparatory acts and just before the last one, so the comparison judges
        // that last act alone. The recorder starts here for the same reason.
        const QRectF a = m.get_feed_item("a")->canvas_rect_frac();
        const QRectF b = m.get_feed_item("b")->canvas_rect_frac();
        Recorder rec(m);
        c.acts.back()(m);
        const std::vector<std::string> ids = m._renderable_feed_ids();
        ASSERT_EQ(ids.size(), c.aspects.size());
        if (c.relaid) {
            const QSize vp = m.viewport_size();
            // The expected rects come from the layout function itself, fed with the size the model
            // holds now; its own numbers are checked in the layout tests.
            const auto want = auto_layout_rects(c.aspects, double(vp.width()) / vp.height());
            for (std::size_t i = 0; i < ids.size(); ++i)
                EXPECT_EQ(m.get_feed_item(ids[i])->canvas_rect_frac(),
                          QRectF(want[i].x, want[i].y, want[i].w, want[i].h))
                    << ids[i];
            // Guards the case itself: if the new layout equalled the old one, the check above
            // would pass even without a layout having run.
            EXPECT_NE(std::pair(m.get_feed_item("a")->canvas_rect_frac(), m.get_feed_item("b")->canvas_rect_frac()),
                      std::pair(a, b));
            EXPECT_EQ(rec.take(), (Events{"view"}));
        } else {
            EXPECT_EQ(m.get_feed_item("a")->canvas_rect_frac(), a);
            EXPECT_EQ(m.get_feed_item("b")->canvas_rect_frac(), b);
            // Viewport reports that are ignored say nothing, while the reload of the same zones
            // sends one "view"; both are accepted as long as the rects stay put.
            const Events said = rec.take();
            EXPECT_TRUE(said.empty() || said == Events{"view"}) << "a reload announces the view all the same";
        }
    }
}

TEST(CanvasModelZones, ABadRecordLeavesTheModelAsItWas)
{
    HomeCanvasModel m;
    ready_when_src(m);
    m.set_layout_mode("custom");
    m.set_zones(parse(R"([{"id": "keep", "name": "Keep", "video_feed": {"src": 1}},
                          {"id": "stale", "video_feed": {"src": 1}}])"));
    // Selects the feed that the good load will drop, so that a failed load which touched the
    // selection would show up in the checks.
    m.select_feed("stale");
    Recorder rec(m);

    // Each list starts with a valid record and fails at a later one. A loader that applied records
    // as it read them would already have renamed "keep" or added "new" by the time it threw.
    const std::vector<const char*> bad = {
        R"([{"id": "keep", "name": "Changed", "canvas_z": 5}, {"id": "new"}, 7])",
        R"([{"id": "keep", "name": "Changed"}, {"id": "x", "canvas_rect": {"w": "wide"}}])",
        R"([{"id": "keep", "name": "Changed"}, {"id": "x", "canvas_z": "top"}])",
        R"([{"id": "keep", "name": "Changed"}, {"id": "x", "crop": [0.1]}])",
        R"([{"id": "new", "canvas_rect": {"x": 0.25, "y": 0.359375, "w": 0.5, "h": 0.28125}},
            {"id": "x", "rotation_deg": "left"}])",
    };
    for (const char* text : bad) {
        EXPECT_THROW(m.set_zones(parse(text)), DataError) << text;
        EXPECT_EQ(m.get_feed_order(), (std::vector<std::string>{"keep", "stale"})) << text;
        EXPECT_EQ(m.get_feed_item("keep")->name, "Keep") << text;
        EXPECT_EQ(m.get_feed_item("keep")->z_order, 0) << text;
        EXPECT_EQ(m.get_feed_item("new"), nullptr) << text;
        EXPECT_EQ(m.selected_zone_id(), "stale") << text;
    }
    // None of the failed loads may have sent a signal, not even a view refresh.
    EXPECT_EQ(rec.take(), Events{});

    // The good load then drops the stale feed, clears its selection and queues the new feed's snap.
    m.set_zones(parse(R"([{"id": "keep", "name": "Changed"},
        {"id": "new", "video_feed": {"src": 1}, "canvas_rect": {"x": 0.25, "y": 0.359375, "w": 0.5, "h": 0.28125}}])"));
    // The selection is cleared before the view is announced, and the whole load refreshes the view
    // once.
    EXPECT_EQ(rec.take(), (Events{"selected:", "view"}));
    EXPECT_EQ(m.get_feed_order(), (std::vector<std::string>{"keep", "new"}));
    EXPECT_EQ(m.get_feed_item("stale"), nullptr);
    EXPECT_EQ(m.get_feed_item("keep")->name, "Changed");
    // Shows that the load queued "new" for its snap: its rect is exactly the centred one, so the
    // first aspect refits it and announces the layout.
    m.set_feed_source_aspect("new", 16.0 / 9.0);
    EXPECT_EQ(rec.take(), (Events{"view", "layout"}));

    m.select_feed("new");
    m.set_zones(parse("[]"));
    // An empty list is a valid load. It removes the feeds and clears the selection in the same
    // order of signals as above.
    EXPECT_EQ(rec.take(), (Events{"selected:new", "view", "selected:", "view"}));
    EXPECT_TRUE(m.get_feed_order().empty());
}

TEST(CanvasModelGeometry, HitTestTable)
{
    HomeCanvasModel m;
    m.set_viewport_size(600, 600);  // square: turning in pixels and in canvas units agree
    ready_when_src(m);
    m.set_layout_mode("custom");
    m.set_zones(parse(R"([
        {"id": "base", "video_feed": {"src": 1}, "canvas_rect": {"x": 0.0, "y": 0.0, "w": 0.5, "h": 0.5}},
        {"id": "dark", "canvas_z": 1, "canvas_rect": {"x": 0.25, "y": 0.25, "w": 0.5, "h": 0.5}},
        {"id": "turned", "canvas_z": 2, "rotation_deg": 90, "video_feed": {"src": 1},
         "crop": {"left": 0.4}, "canvas_rect": {"x": 0.8, "y": 0.25, "w": 0.1, "h": 0.5}}])"));
    struct Case {
        double x, y;
        std::optional<std::string> hit;
    };
    // "turned" is 0.1 x 0.5 around (0.85, 0.5), and 90 degrees swap its sides. So (0.95, 0.5),
    // outside the unturned rect, hits it, while (0.85, 0.3), inside the unturned rect, misses.
    // Edges count as inside, and a point on no feed gives no id.
    const std::vector<Case> cases = {
        {0.0, 0.0, "base"},     // corner
        {0.1, 0.3, "base"},
        {0.3, 0.3, "dark"},     // an undrawn feed above still wins
        {0.75, 0.75, "dark"},   // far edge
        {0.95, 0.5, "turned"},  // turned: x 0.6..1.1, y 0.45..0.55
        {0.62, 0.5, "turned"},  // in the cropped strip, still the feed
        {0.85, 0.3, std::nullopt},
        {0.76, 0.76, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m.feed_at_point(c.x, c.y), c.hit) << c.x << "," << c.y;

    m.apply_feed_z_order("dark", "back");
    // The hit follows the stacking order, so with "dark" at the bottom the same point now finds
    // "base".
    EXPECT_EQ(m.feed_at_point(0.3, 0.3), "base");
}

TEST(CanvasModelGeometry, ConversionTable)
{
    struct Case {
        const char* zone;  // JSON of the one zone
        int vw, vh;
        std::optional<double> aspect;
        std::pair<double, double> canvas;
        std::pair<double, double> local;  // canvas -> local (clamped)
    };
    // In the first three rows the feed's box is the right half of the pane, and a 16:9 picture
    // fits it at full width and half the height, so y runs from 0.25 to 0.75. The point (0.6, 0.4)
    // becomes (0.1 / 0.5, 0.15 / 0.5) = (0.2, 0.3), and y = 0.1 lies above the picture and is
    // clamped to 0. A turn of 90 degrees brings the picture's top edge to the right. The crop in
    // the last row does not shift the centre.
    const std::vector<Case> cases = {
        {R"({"canvas_rect": {"x": 0.5, "y": 0, "w": 0.5, "h": 1}})", 1600, 900, 16.0 / 9.0, {0.75, 0.5}, {0.5, 0.5}},
        {R"({"canvas_rect": {"x": 0.5, "y": 0, "w": 0.5, "h": 1}})", 1600, 900, 16.0 / 9.0, {0.75, 0.1}, {0.5, 0.0}},
        {R"({"canvas_rect": {"x": 0.5, "y": 0, "w": 0.5, "h": 1}})", 1600, 900, 16.0 / 9.0, {0.6, 0.4}, {0.2, 0.3}},
        {R"({"rotation_deg": 90, "canvas_rect": {"x": 0.25, "y": 0.25, "w": 0.5, "h": 0.5}})", 600, 600,
         std::nullopt, {0.75, 0.5}, {0.5, 0.0}},
        {R"({"rotation_deg": 90, "canvas_rect": {"x": 0.25, "y": 0.25, "w": 0.5, "h": 0.5}})", 600, 600,
         std::nullopt, {0.75, 0.25}, {0.0, 0.0}},
        {R"({})", 800, 600, 16.0 / 9.0, {0.5, 0.125}, {0.5, 0.0}},
        {R"({"crop": {"left": 0.3, "bottom": 0.2}})", 800, 600, 16.0 / 9.0, {0.5, 0.5}, {0.5, 0.5}},
    };
    for (const Case& c : cases) {
        HomeCanvasModel m;
        m.set_layout_mode("custom");
        m.set_viewport_size(c.vw, c.vh);
        json::Value zone = parse(c.zone);
        // The table leaves the id out, so it is added here for the calls below to find the feed.
        zone["id"] = "z";
        m.set_zones(json::Value::array({zone}));
        m.set_feed_source_aspect("z", c.aspect);
        const auto [lx, ly] = m.canvas_to_feed_local("z", c.canvas.first, c.canvas.second);
        EXPECT_NEAR(lx, c.local.first, 1e-9) << c.zone;
        EXPECT_NEAR(ly, c.local.second, 1e-9) << c.zone;
        // A clamped point has no way back: (0.75, 0.1) becomes (0.5, 0.0), which stands for y =
        // 0.25 on the canvas and not 0.1. Rows with a local y of 0 are therefore skipped.
        if (c.local.second > 0.0) {  // inside the picture the way back is exact
            const auto [cx, cy] = m.feed_local_to_canvas("z", c.local.first, c.local.second);
            EXPECT_NEAR(cx, c.canvas.first, 1e-9) << c.zone;
            EXPECT_NEAR(cy, c.canvas.second, 1e-9) << c.zone;
        }
        // The crop passed in must not change the result: local coordinates refer to the whole
        // picture, not to the part left visible.
        const auto with_crop = m.feed_local_to_canvas_with_crop("z", 0.2, 0.7, FeedCrop{0.25, 0.1, 0.0, 0.3});
        EXPECT_EQ(with_crop, m.feed_local_to_canvas("z", 0.2, 0.7)) << c.zone;
    }
}

}  // namespace
}  // namespace bl::home
