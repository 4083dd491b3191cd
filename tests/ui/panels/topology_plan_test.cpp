// The topology panel without its QML: the fixture rows under Qt's model tester, the selection and
// what it tells QML and the home page, the assignments, the views QML reads, and where the nodes
// sit and how their positions are stored.

#include "selected_fixture_rig.h"

#include "core/loose.h"
#include "support/log_capture.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QSignalSpy>

#include <cmath>
#include <functional>
#include <limits>

namespace bl::test {
namespace {

using Trail = std::vector<std::string>;
using topology_layout::Pos;

// The bridge's notifications and selection signals, in order.
struct SelectionTrail {
    // Signals are appended as they arrive, so comparing the whole vector checks their order and
    // their number as well as their presence.
    Trail trail;
    // The lambdas hold this and are connected without a context object, so they stay connected for
    // as long as the bridge lives. Keep the struct where it was built: a copy would receive
    // nothing, since the lambdas go on writing to the first one.
    explicit SelectionTrail(TopologyBridge& b)
    {
        QObject::connect(&b, &TopologyBridge::_selectedFixtureIdChanged, [this] { trail.push_back("fixtureId"); });
        QObject::connect(&b, &TopologyBridge::_selectedTrackerNameChanged, [this] { trail.push_back("trackerName"); });
        // The signal carries the whole fixture record, or null when no fixture is shown. Only the
        // id goes into the trail, as text, so fixture A reads "selected:A".
        QObject::connect(&b, &TopologyBridge::selectedFixtureChanged, [this](const Value& f) {
            trail.push_back("selected:" + (f.is_null() ? std::string("null") : loose::text_form(f["fixture_id"])));
        });
    }
    // Taking the trail also empties it, so each check covers just the signals since the one
    // before.
    Trail take() { return std::exchange(trail, {}); }
};

TEST(HomeTopologyModel, RowsAreUniqueTrimmedFixturesWithTheirTrackers)
{
    HomeTopologyModel model;
    // The tester watches the model's signals as well as its data, so it has to be attached before
    // the first load. Fatal mode aborts the run on a broken model rule.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Six entries make three rows. " 12 " is trimmed to "12", the empty id and the plain string
    // are dropped, and the number 12 is the same id as the text, so "dup" loses to the first
    // entry. 7 and 8 remain, one without a name and one with a blank name.
    model.load_items(Value::parse(R"([{"fixture_id": " 12 ", "name": " Spot A "}, {"fixture_id": ""},
                                      {"fixture_id": 12, "name": "dup"}, "no map", {"fixture_id": 7},
                                      {"fixture_id": 8, "name": "   "}])"),
                     Value::parse(R"({"12": " Follow 1 ", " 7": "Lead"})"));
    EXPECT_EQ(reset.count(), 1);
    ASSERT_EQ(model.rowCount(), 3);
    const auto role = [&](int row, int r) { return model.data(model.index(row, 0), r).toString().toStdString(); };
    EXPECT_EQ(role(0, HomeTopologyModel::FixtureIdRole), "12");
    EXPECT_EQ(role(0, HomeTopologyModel::NameRole), "Spot A");
    EXPECT_EQ(role(0, HomeTopologyModel::TrackerRole), "Follow 1");
    EXPECT_EQ(role(1, HomeTopologyModel::NameRole), "7") << "no name shows the id";
    EXPECT_EQ(role(1, HomeTopologyModel::TrackerRole), "") << "an assignment key with a blank is another id";
    EXPECT_EQ(role(2, HomeTopologyModel::NameRole), "8");
    // The model answers its own three roles and not the standard display role, so a plain Qt view
    // would show no text.
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::DisplayRole).isValid());
    EXPECT_EQ(model.roleNames().size(), 3);
    // The list is flat: a row has no children, which list models must report for a valid parent.
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);

    // The lookup trims its argument as the load trims the ids. An empty or unknown id gives -1,
    // and a row out of range gives an empty id.
    EXPECT_EQ(model.index_of_fixture(" 12 "), 0);
    EXPECT_EQ(model.index_of_fixture(""), -1);
    EXPECT_EQ(model.index_of_fixture("13"), -1);
    EXPECT_EQ(model.fixture_id_at(5), "");
    // With three rows, -1 and 3 lie just outside either end. Both are refused without a
    // dataChanged.
    EXPECT_FALSE(model.set_assignment(-1, "X"));
    EXPECT_FALSE(model.set_assignment(3, "X"));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(model.set_assignment(0, "Follow 1")) << "the same tracker again still reports the row";
    ASSERT_EQ(changed.count(), 1);
    // The third signal argument is the list of changed roles, so views need to read only the
    // tracker again.
    EXPECT_EQ(changed[0][2].value<QList<int>>(), QList<int>{HomeTopologyModel::TrackerRole});
    EXPECT_TRUE(model.set_assignment(0, "   "));
    // The key is removed, not stored with an empty value. The " 7" entry from the load is missing
    // too, since it matched no row.
    EXPECT_EQ(model.assignment_map(), Value::object()) << "a blank tracker unassigns";
    EXPECT_EQ(model.fixture_list(),
              Value::parse(R"([{"fixtureId": "12", "name": "Spot A"}, {"fixtureId": "7", "name": "7"},
                                                     {"fixtureId": "8", "name": "8"}])"));

    // A null list counts as an empty one, and it still goes through a model reset.
    model.load_items(Value());
    EXPECT_EQ(reset.count(), 2);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(TopologyBridge, SelectionTellsQmlOfEveryChangeAndThePageOfTheFixture)
{
    TopologyBridge b;
    b.set_data(Value::parse(R"([{"fixture_id": "A", "name": "Alpha"}, {"fixture_id": "B"}])"), {"T", "U"},
               Value::object());
    SelectionTrail t(b);

    b.selectFixtureId(" A ");
    // Both notifications come before the page's signal. The tracker name is announced even though
    // no tracker was selected before.
    EXPECT_EQ(t.take(), (Trail{"fixtureId", "trackerName", "selected:A"}));
    EXPECT_EQ(b.selectedFixtureId(), "A");
    b.selectFixtureId("A");
    EXPECT_EQ(t.take(), (Trail{"selected:A"})) << "again: only the fixture, no notification";

    b.selectTrackerName("T");
    // Fixture and tracker selection exclude each other, so choosing a tracker drops fixture A and
    // hands the page a null fixture.
    EXPECT_EQ(t.take(), (Trail{"trackerName", "fixtureId", "selected:null"}));
    EXPECT_EQ(b.selectedFixtureId(), "");
    EXPECT_TRUE(b.assignments().empty()) << "selecting a tracker assigns nothing";
    // Unlike a fixture selected again, a tracker selected again is silent.
    b.selectTrackerName("T");
    EXPECT_TRUE(t.take().empty());

    // With a tracker selected, selecting no fixture empties the tracker selection: QML must hear it.
    b.selectFixtureId("");
    EXPECT_EQ(t.take(), (Trail{"trackerName", "selected:null"}));
    EXPECT_EQ(b.selectedTrackerName(), "");

    b.selectTrackerName("U");
    t.take();
    b.selectTrackerName("");
    // No fixture was selected before this, so the page gets no signal. Selecting an empty fixture
    // id above did send it null.
    EXPECT_EQ(t.take(), (Trail{"trackerName"}));

    b.clearSelection();
    EXPECT_TRUE(t.take().empty()) << "nothing selected: nothing to say";
    // The id is stored without being looked up first. That is why the clearSelection after it has
    // something to clear and announces it all again.
    b.selectFixtureId("nobody");
    EXPECT_EQ(t.take(), (Trail{"fixtureId", "trackerName", "selected:null"})) << "stored, but no fixture has it";
    b.clearSelection();
    EXPECT_EQ(t.take(), (Trail{"fixtureId", "trackerName", "selected:null"}));

    // False withholds the page's signal but not the QML notifications. This setter does not test
    // for a repeat either: the second and third calls notify again although B is already selected.
    b.set_selected_fixture("B", false);
    b.set_selected_fixture("B", false);
    EXPECT_EQ(t.take(), (Trail{"fixtureId", "trackerName", "fixtureId", "trackerName"}));
    b.set_selected_fixture("B");
    EXPECT_EQ(t.take(), (Trail{"fixtureId", "trackerName", "selected:B"}));

    EXPECT_TRUE(b.fixture_by_id("  ").is_null());
    EXPECT_EQ(b.fixture_by_id(" A "), Value::parse(R"({"fixture_id": "A", "name": "Alpha"})"));
}

TEST(TopologyBridge, AFixtureThatLeavesThePatchTakesTheSelectionAndThePanelWithIt)
{
    FixturePanelsPage p;
    p.page.set_project_sections(two_spots_patch(), Value::object());
    p.plan().selectFixtureId("2");
    ASSERT_TRUE(p.fixture().hasFixture());
    ASSERT_EQ(p.fixture().fixtureName(), "Right");
    // The trail is attached after the selection, so it holds just what the new patch causes.
    SelectionTrail t(p.plan());

    Value patch = two_spots_patch();
    // Index 1 is the second spot, id "2", which is the selected one.
    patch["fixtures"].erase(1);
    p.page.set_project_sections(patch, Value::object());
    EXPECT_EQ(p.plan().selectedFixtureId(), "");
    // No trackerName here, unlike clearSelection: only the fixture half of the selection changes
    // when its record goes.
    EXPECT_EQ(t.take(), (Trail{"fixtureId", "selected:null"}));
    EXPECT_FALSE(p.fixture().hasFixture()) << "the selected-fixture panel no longer shows the fixture that went";
}

TEST(TopologyBridge, OnlyThePlanViewsOwnAssignmentsAreAnnouncedAndAlwaysWhole)
{
    TopologyBridge b;
    std::vector<Value> announced;
    QObject::connect(&b, &TopologyBridge::assignmentsChanged, [&](const Value& a) { announced.push_back(a); });
    int resets = 0;
    QObject::connect(&b, &TopologyBridge::viewReset, [&] { ++resets; });

    // The 5 is no fixture and makes no row. Of the assignments, the blank key and the empty
    // tracker are dropped, while fx3 stays although the patch has no such fixture.
    b.set_data(Value::parse(R"([{"fixture_id": "fx1"}, 5, {"fixture_id": "fx2"}])"), {"T1", " ", " T2 ", "T1"},
               Value::parse(R"({"fx1": "T1", " ": "T2", "fx2": "", "fx3": " T9 "})"));
    EXPECT_EQ(b.trackerNames(), (QStringList{"T1", "T2", "T1"})) << "trimmed, blanks dropped, repeats kept";
    EXPECT_EQ(b.assignments(), Value::parse(R"({"fx1": "T1", "fx3": " T9 "})")) << "kept in the form given";
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(announced.empty());

    b.assignFixture(" fx1 ", " T2 ");
    // A tracker name is not checked against the list: "Nobody" is taken as it is.
    b.assignFixture("fx2", "Nobody");
    b.assignFixture("fx2", "Nobody");
    b.assignFixture("  ", "T1");
    b.assignFixture("fx1", " ");
    ASSERT_EQ(announced.size(), 4u) << "a blank fixture is ignored; a repeat is announced again";
    // The announcement is the full map, including fx3, which has no row. A receiver can replace
    // its own map with it and need not merge.
    EXPECT_EQ(announced[0], Value::parse(R"({"fx1": "T2", "fx3": " T9 "})"));
    EXPECT_EQ(announced[1], announced[2]);
    EXPECT_EQ(announced[3], Value::parse(R"({"fx3": " T9 ", "fx2": "Nobody"})"));
    // Row 1 is fx2, because the 5 between the two fixtures made no row. The model follows the same
    // change as the map.
    EXPECT_EQ(b.model().data(b.model().index(1, 0), HomeTopologyModel::TrackerRole), "Nobody");

    b.set_trackers_only({"T2"});
    EXPECT_TRUE(b.assignments().contains("fx2")) << "assignments outlive their tracker";
    // A push from the page replaces the whole map, so an empty object clears every assignment.
    b.apply_assignments(Value::object());
    EXPECT_EQ(b.model().assignment_map(), Value::object());
    EXPECT_EQ(announced.size(), 4u) << "what the page pushes in is never echoed";

    Value copy = b.assignments();
    copy["fx1"] = "X";
    EXPECT_TRUE(b.assignments().empty());

    // Names are trimmed and channels clamped to 0..255, so 300 becomes 255 and -5 becomes 0. T1
    // has a colour but is no longer in the tracker list, so only T2 is listed.
    b.set_tracker_colors({{" T2 ", {300, -5, 12}}, {"T1", {1, 2, 3}}, {" ", {9, 9, 9}}});
    const QVariantList colors = b.trackerColorList();
    ASSERT_EQ(colors.size(), 1);
    EXPECT_EQ(colors[0].toMap(), (QVariantMap{{"name", "T2"}, {"r", 255}, {"g", 0}, {"b", 12}}));
    b.set_trackers_only({"T2", "T3"});
    EXPECT_EQ(b.trackerColorList()[1].toMap()["r"], 200) << "no colour stored: the default";
}

TEST(TopologyLayout, DefaultGridsClampAndStoredSections)
{
    using namespace topology_layout;
    // A row holds six columns, spread from 0.1 to 0.9. Index 13 of 14 is row 2, column 1: 0.1 +
    // 0.8 / 5 = 0.26, so a short last row keeps the spacing of a full one. Rows start at 0.64 and
    // step by 0.14, but the third stops at 0.88 instead of 0.92. A total of 0 must not divide by
    // zero.
    const struct {
        int index, total;
        Pos fixture;
    } fixtures[] = {{0, 1, {0.1, 0.64}},   {0, 0, {0.1, 0.64}},    {1, 2, {0.9, 0.64}}, {6, 7, {0.1, 0.78}},
                    {12, 14, {0.1, 0.88}}, {13, 14, {0.26, 0.88}}, {1, 3, {0.5, 0.64}}};
    for (const auto& c : fixtures) {
        const Pos got = default_fixture_xy(c.index, c.total);
        EXPECT_NEAR(got.first, c.fixture.first, 1e-12) << c.index << "/" << c.total;
        EXPECT_NEAR(got.second, c.fixture.second, 1e-12) << c.index << "/" << c.total;
    }
    // Trackers stand five to a row from 0.16 to 0.84, with rows 0.12 apart down to 0.46 at most.
    // Index 15 is row 3, which would be 0.52 and is held at 0.46; index 20, row 4, lands on the
    // same cell.
    const struct {
        int index, total;
        Pos tracker;
    } trackers[] = {{0, 1, {0.16, 0.16}},
                    {5, 6, {0.16, 0.28}},
                    {15, 21, {0.16, 0.46}},
                    {20, 21, {0.16, 0.46}},
                    {1, 4, {0.16 + 0.68 / 3, 0.16}}};
    for (const auto& c : trackers) {
        const Pos got = default_tracker_xy(c.index, c.total);
        EXPECT_NEAR(got.first, c.tracker.first, 1e-12) << c.index << "/" << c.total;
        EXPECT_NEAR(got.second, c.tracker.second, 1e-12) << c.index << "/" << c.total;
    }

    // NaN compares false with everything, so its result depends on the order of the comparisons
    // inside clamp01. It must come out as 0.98, and swapping operands there could let NaN through.
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& [in, out] : std::vector<std::pair<double, double>>{
             {-0.5, 0.02}, {-inf, 0.02}, {0.5, 0.5}, {1.7, 0.98}, {inf, 0.98}, {std::nan(""), 0.98}})
        EXPECT_EQ(clamp01(in), out) << in;

    LogCapture log({"ui.qml_shell.bridge.home_topology_bridge"});
    // Text is read as a number, a third element is ignored, and 2 is not clamped at this stage.
    // Entries of the wrong shape are dropped silently; "word" has the right shape but no number in
    // it, so it is logged. The key " 7 " keeps its blanks.
    const auto cleaned = clean_pos_map(Value::parse(R"({"12": [2, "0.5", 9], "one": [1], "bare": 3, "map": {"x": 1},
                                                        "word": ["left", 1], " 7 ": [0.1, 0.2]})"));
    EXPECT_EQ(cleaned, (std::map<std::string, Pos>{{"12", {2.0, 0.5}}, {" 7 ", {0.1, 0.2}}}));
    std::size_t lines = 0;
    // rfind from position 0 is a prefix test, so whatever the message says after these words is
    // left open.
    for (const auto& r : log.records())
        lines += r.message.rfind("Could not parse position for key 'word', skipping", 0) == 0;
    EXPECT_EQ(lines, 1u) << "only the unreadable entry is logged";
    EXPECT_TRUE(clean_pos_map(Value::array()).empty());
}

TEST(TopologyLayout, PositionsAreKeptExactAndStoredToFourPlacesWithHalvesToEven)
{
    FixturePanelsPage p;
    p.page.set_project_sections(two_spots_patch(), Value::parse(R"({"trackers": ["Lead"]})"));
    TopologyBridge& b = p.plan();
    Trail trail;
    QObject::connect(&b, &TopologyBridge::_fixtureNodeListChanged, [&] { trail.push_back("fixtures"); });
    QObject::connect(&b, &TopologyBridge::_trackerNodeListChanged, [&] { trail.push_back("trackers"); });
    QObject::connect(&b, &TopologyBridge::layoutPositionsChanged, [&](const Value&) { trail.push_back("layout"); });

    EXPECT_EQ(p.page.tracking()["topology_layout"],
              Value::parse(R"({"fixtures": {"1": [0.1, 0.64], "2": [0.9, 0.64]}, "trackers": {"Lead": [0.16, 0.16]}})"))
        << "the default cells, stored back after the load";

    // 0.03125 is exact in binary and lies halfway between 0.0312 and 0.0313, so it shows the rule:
    // the even last digit wins. 0.123456 simply rounds up to 0.1235.
    b.setFixtureNodePos(" 1 ", 0.03125, 0.123456);
    b.setFixtureNodePos("  ", 0.3, 0.3);
    b.setFixtureNodePos("gone", 0.3, 0.3);
    // Out of range on both axes, this ends at the clamp limits, 0.98 and 0.02.
    b.setTrackerNodePos("Lead", 1.5, -1);
    EXPECT_TRUE(trail.empty()) << "a move alone announces nothing";
    // The commit makes one announcement for all moves since the last one. Both node lists are
    // announced before the layout.
    b.commitPositions();
    EXPECT_EQ(trail, (Trail{"fixtures", "trackers", "layout"}));
    const Value want =
        Value::parse(R"({"fixtures": {"1": [0.0312, 0.1235], "2": [0.9, 0.64]}, "trackers": {"Lead": [0.98, 0.02]}})");
    EXPECT_EQ(p.page.tracking()["topology_layout"], want) << "rounded as the file shows them; 'gone' dropped";
    const QVariantMap node = b.fixtureNodeList()[0].toMap();
    // QML reads the same rounded number that the section stores.
    EXPECT_EQ(node["x"].toDouble(), 0.0312);
    EXPECT_EQ(node["y"].toDouble(), 0.1235);

    // A payload moves only the nodes it names and survives the reload of the show.
    b.set_layout_positions(Value::parse(R"({"fixtures": {"2": [0.4, "0.45"]}})"));
    // Fixture 1 keeps its place because the payload does not name it, and the text "0.45" is read
    // as a number.
    EXPECT_EQ(b.layout_positions()["fixtures"], Value::parse(R"({"1": [0.0312, 0.1235], "2": [0.4, 0.45]})"));
    const Value saved = p.page.export_tracking_section();
    FixturePanelsPage reopened;
    reopened.page.set_project_sections(two_spots_patch(), saved);
    EXPECT_EQ(reopened.plan().layout_positions()["fixtures"]["1"], Value::parse("[0.0312, 0.1235]"));
}


// What QML reads of the plan is whole after every kind of change, read straight after it: equal to
// what a new bridge given the same show reports.
TEST(TopologyBridge, EveryViewIsWholeRightAfterEachChange)
{
    const Value patch = Value::parse(R"([{"fixture_id": "A", "name": "Alpha"}, {"fixture_id": "B"},
                                        {"fixture_id": "C", "name": "Gamma"}])");
    // The show as the bridge was last given it.
    Value fixtures = Value::array();
    std::vector<std::string> trackers;
    home::TrackerColors colors;
    TopologyBridge b;
    // All four views are read before anything else is asked of the bridge, so a refresh set off by
    // assignments() or layout_positions() cannot hide a stale one.
    const auto fresh_views = [&](const std::string& step) {
        SCOPED_TRACE(step);
        const QVariantList fixture_nodes = b.fixtureNodeList();
        const QVariantList tracker_nodes = b.trackerNodeList();
        const QVariantList color_list = b.trackerColorList();
        const QVariantMap color_map = b.trackerColorMap();
        TopologyBridge fresh;
        // Assignments and positions come from the bridge under test, so this compares its views
        // with its own state. Whether that state is right is checked elsewhere.
        fresh.set_data(fixtures, trackers, b.assignments());
        fresh.set_tracker_colors(colors);
        // The layout goes in after the data: set_data gives the nodes their default cells, and the
        // payload then moves the ones it names.
        fresh.set_layout_positions(b.layout_positions());
        EXPECT_EQ(fixture_nodes, fresh.fixtureNodeList());
        EXPECT_EQ(tracker_nodes, fresh.trackerNodeList());
        EXPECT_EQ(color_list, fresh.trackerColorList());
        EXPECT_EQ(color_map, fresh.trackerColorMap());
    };
    // Each step reads the views once before it, so a view kept from before the change would show.
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"data", [&] { b.set_data(fixtures = patch, trackers = {"T", "U"}, Value::parse(R"({"A": "T"})")); }},
        {"colours", [&] { b.set_tracker_colors(colors = {{"T", {10, 20, 30}}, {"U", {1, 2, 3}}}); }},
        {"assignment from the plan", [&] { b.assignFixture("B", "U"); }},
        {"assignments from the page", [&] { b.apply_assignments(Value::parse(R"({"C": "U"})")); }},
        {"trackers", [&] { b.set_trackers_only(trackers = {"U", "V"}); }},
        {"colour of a new tracker", [&] { b.set_tracker_colors(colors = {{"V", {90, 80, 70}}}); }},
        {"moves", [&] {
             b.setFixtureNodePos("A", 0.3, 0.4);
             b.setTrackerNodePos("V", 0.7, 0.2);
             b.commitPositions();
         }},
        {"stored layout", [&] { b.set_layout_positions(Value::parse(R"({"fixtures": {"C": [0.5, 0.5]}})")); }},
    };
    for (const auto& [name, step] : steps) {
        fresh_views("before " + name);
        step();
        fresh_views(name);
    }
    // U had the colour 1, 2, 3 until the last set_tracker_colors, which replaces the whole set. It
    // is back at the default grey, and T is gone with its tracker.
    EXPECT_EQ(b.trackerColorMap(), (QVariantMap{{"U", QColor(200, 200, 200)}, {"V", QColor(90, 80, 70)}}));
    // Row 2 is C, whose assignment came from the page and has outlived the tracker, colour and
    // layout steps.
    EXPECT_EQ(b.fixtureNodeList()[2].toMap()["tracker"].toString(), "U");
}

// A name the lists no longer hold loses its place and its selection, whether or not names repeat:
// back in the list, it takes its default cell.
TEST(TopologyBridge, ANameThatLeavesDropsItsPlaceAndSelectionWhateverRepeats)
{
    const auto fixtures_of = [](const std::vector<std::string>& ids) {
        Value out = Value::array();
        for (const auto& id : ids)
            out.push_back(Value{{"fixture_id", id}});
        return out;
    };
    // Stored positions are rounded to four places, so the expected cell must be too, or the exact
    // comparison could fail on a last binary digit.
    const auto cell = [](const Pos& p) {
        return Value::array({topology_layout::round4(p.first), topology_layout::round4(p.second)});
    };
    // In each case both lists are equally long, so comparing lengths would not notice that B has
    // left. The repeats catch a comparison that relies on counting names.
    const struct {
        std::vector<std::string> first, second;  // `gone` is in the first and not the second
        std::string gone;
    } cases[] = {
        {{"A", "B"}, {"A", "C"}, "B"},
        {{"A", "A", "B"}, {"A", "A", "C"}, "B"},
        {{"A", "B", "B"}, {"A", "C", "C"}, "B"},
        {{"A", "A", "B", "B"}, {"A", "C", "C", "D"}, "B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.first) + " -> " + ::testing::PrintToString(c.second));
        const QString gone = QString::fromStdString(c.gone);
        TopologyBridge b;
        b.set_data(fixtures_of(c.first), c.first, Value::object());
        // Neither place is a default cell, so one that wrongly survived would show in the checks
        // below.
        b.setTrackerNodePos(gone, 0.3, 0.3);
        b.setFixtureNodePos(gone, 0.4, 0.4);
        b.commitPositions();
        b.selectFixtureId(gone);
        ASSERT_EQ(b.selectedFixtureId(), gone);

        b.set_data(fixtures_of(c.second), c.second, Value::object());
        EXPECT_EQ(b.selectedFixtureId(), "");

        // The name returns at the end of a list of at most five, which fits one row. Its default
        // cell is therefore the right end of the first row: 0.84, 0.16 as a tracker and 0.9, 0.64
        // as a fixture.
        std::vector<std::string> back = c.second;
        back.push_back(c.gone);
        const int n = static_cast<int>(back.size());
        b.set_data(fixtures_of(back), back, Value::object());
        EXPECT_EQ(b.layout_positions()["trackers"][c.gone], cell(topology_layout::default_tracker_xy(n - 1, n)));
        EXPECT_EQ(b.layout_positions()["fixtures"][c.gone], cell(topology_layout::default_fixture_xy(n - 1, n)));

        // The same again by the other route: set_trackers_only changes the tracker list without
        // set_data and must forget the place as well.
        b.setTrackerNodePos(gone, 0.3, 0.3);
        b.commitPositions();
        b.set_trackers_only(c.second);
        b.set_trackers_only(back);
        EXPECT_EQ(b.layout_positions()["trackers"][c.gone], cell(topology_layout::default_tracker_xy(n - 1, n)))
            << "through the trackers alone";
    }
}

// The selection's label names the fixture as its record does now, and QML hears of each change.
TEST(TopologyBridge, TheSelectedFixturesNameFollowsTheSelectionAndThePatch)
{
    TopologyBridge b;
    int told = 0;
    QObject::connect(&b, &TopologyBridge::_selectedFixtureNameChanged, [&] { ++told; });
    b.set_data(Value::parse(R"([{"fixture_id": "A", "name": "Alpha"}, {"fixture_id": "B", "name": " "}])"), {}, {});
    EXPECT_EQ(b.selectedFixtureName(), "");
    b.selectFixtureId("A");
    EXPECT_EQ(b.selectedFixtureName(), "Alpha");
    b.selectFixtureId("B");
    // The model's rows fall back to the id when a name is blank. This label does not, so QML gets
    // an empty text.
    EXPECT_EQ(b.selectedFixtureName(), "") << "a blank name is none";
    b.selectFixtureId("A");
    // Counting starts afresh so that only the rename is measured. The selected id stays A, so a
    // label that listened for id changes alone would go on showing "Alpha".
    told = 0;
    b.set_data(Value::parse(R"([{"fixture_id": "A", "name": "Left"}])"), {}, {});
    // At least one notification is required; how many set_data sends is left open.
    EXPECT_GE(told, 1);
    EXPECT_EQ(b.selectedFixtureName(), "Left") << "renamed in the patch";
    b.clearSelection();
    EXPECT_EQ(b.selectedFixtureName(), "");
}

}  // namespace
}  // namespace bl::test
