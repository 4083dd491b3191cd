// The tracker rows under Qt's model tester: loading from project data, every edit, and the moves
// with the destinations Qt is told.

#include "tracker_panels_rig.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace bl::test {
namespace {

using home::Rgb;

// Exercises the tracker row model through loads, adds, renames, recolouring, removals and moves,
// checking both the rows left behind and the signals sent. ModelRig pairs a model with Qt's model
// tester, which watches the signals while a test edits the rows. A test attaches a QSignalSpy
// before the edit it measures, so the counts cover only what follows. Refused edits are checked
// twice, by their return value and by the signal count staying put.
struct ModelRig {
    HomeTrackersModel model;
    // Declared after the model because it takes the model's address: it is built on a live model
    // and destroyed before it. Fatal mode ends the run at the first broken model rule, not just
    // the current test.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};

    std::vector<std::string> names() const { return model.names(); }
    QVariant role(int row, int role) const { return model.data(model.index(row, 0), role); }
};

TEST(TrackerListModel, LoadCleansNamesAndTakesColoursAndVisibilityByExactName)
{
    ModelRig rig;
    QSignalSpy reset(&rig.model, &QAbstractItemModel::modelReset);
    // Of eleven entries seven rows remain: "alpha" repeats "Alpha", the two blanks and null are
    // dropped, and the number 7 becomes the name "7".
    rig.model.load_items(
        Value::parse(R"([" Alpha ", "alpha", "", "  ", null, "Beta", 7, "Gamma", "Delta", "Straße", "STRASSE"])"),
        Value::parse(R"({"Alpha": [1, 2, 3, 4], "Beta": "red", "7": [300, -5, 7.9],
                                          "Gamma": [1, "x", 3], "Delta": [1, 2], " Straße": [9, 9, 9]})"),
        Value::parse(R"({"Beta": false, "gamma": false, "Delta": 0})"));
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(rig.names(), (std::vector<std::string>{"Alpha", "Beta", "7", "Gamma", "Delta", "Straße", "STRASSE"}))
        << "first of a name wins; plain lower-casing keeps the sharp s apart";
    // Components are truncated but not clamped, so [300, -5, 7.9] gives {300, -5, 7}, and a fourth
    // component is ignored. A word, a non-numeric component or a list that is too short gives the
    // default 200 grey. So does Straße, because the key " Straße" is not trimmed to match.
    const home::TrackerColors want_colors{{"Alpha", {1, 2, 3}},        {"Beta", {200, 200, 200}},
                                          {"7", {300, -5, 7}},         {"Gamma", {200, 200, 200}},
                                          {"Delta", {200, 200, 200}},  {"Straße", {200, 200, 200}},
                                          {"STRASSE", {200, 200, 200}}};
    EXPECT_EQ(rig.model.colors(), want_colors) << "an unreadable colour costs only its own tracker";
    // "gamma" does not match "Gamma", which therefore stays visible, while the 0 for "Delta"
    // counts as false.
    const home::TrackerVisibility want_vis{{"Alpha", true},  {"Beta", false},  {"7", true},      {"Gamma", true},
                                           {"Delta", false}, {"Straße", true}, {"STRASSE", true}};
    EXPECT_EQ(rig.model.visibility_map(), want_vis);

    EXPECT_EQ(rig.role(0, HomeTrackersModel::NameRole), "Alpha");
    EXPECT_EQ(rig.role(2, HomeTrackersModel::RedRole), 300);
    EXPECT_EQ(rig.role(1, HomeTrackersModel::VisibleRole), false);
    EXPECT_FALSE(rig.role(0, Qt::DisplayRole).isValid());
    // The rows run from 0 to 6, so row 7 is the first one out of range.
    EXPECT_FALSE(rig.model.data(rig.model.index(7, 0), HomeTrackersModel::NameRole).isValid());
    // A row has no children: a flat list must report zero rows under any valid parent.
    EXPECT_EQ(rig.model.rowCount(rig.model.index(0, 0)), 0);
    const auto roles = rig.model.roleNames();
    EXPECT_EQ(roles.size(), 5);
    EXPECT_EQ(roles.value(HomeTrackersModel::NameRole), "name");
    EXPECT_EQ(roles.value(HomeTrackersModel::VisibleRole), "visible");
    EXPECT_EQ(HomeTrackersModel::NameRole, Qt::UserRole + 1);

    // No list at all still announces the reset.
    rig.model.load_items(Value());
    EXPECT_EQ(reset.count(), 2);
    EXPECT_EQ(rig.model.rowCount(), 0);
}

TEST(TrackerListModel, NamesAreUniqueIgnoringCaseForAddAndRename)
{
    ModelRig rig;
    EXPECT_TRUE(rig.model.add_tracker("  Beta  ", {1, 2, 3}));
    EXPECT_FALSE(rig.model.add_tracker("beta", {1, 2, 3}));
    EXPECT_FALSE(rig.model.add_tracker(" \t", {1, 2, 3}));
    EXPECT_TRUE(rig.model.add_tracker("alpha", {4, 5, 6}));
    EXPECT_EQ(rig.names(), (std::vector<std::string>{"Beta", "alpha"}));
    EXPECT_EQ(rig.role(1, HomeTrackersModel::VisibleRole), true);

    EXPECT_TRUE(rig.model.contains_name("ALPHA"));
    // The second argument leaves that row out of the search. Row 1 holds "alpha" itself, so
    // nothing else matches; this is what lets a row change only the case of its own name.
    EXPECT_FALSE(rig.model.contains_name("ALPHA", 1));
    EXPECT_FALSE(rig.model.contains_name("   "));

    QSignalSpy changed(&rig.model, &QAbstractItemModel::dataChanged);
    // The string returned is the name the row held before the call, not the new spelling.
    EXPECT_EQ(rig.model.rename_tracker(1, " ALPHA "), (std::pair<bool, std::string>{true, "alpha"}));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][2].value<QList<int>>(),
              (QList<int>{HomeTrackersModel::NameRole, HomeTrackersModel::RedRole, HomeTrackersModel::GreenRole,
                          HomeTrackersModel::BlueRole, HomeTrackersModel::VisibleRole}));
    EXPECT_EQ(rig.model.rename_tracker(1, "beta"), (std::pair<bool, std::string>{false, ""}));
    EXPECT_EQ(rig.model.rename_tracker(5, "Gamma"), (std::pair<bool, std::string>{false, ""}));
    EXPECT_EQ(rig.model.rename_tracker(0, ""), (std::pair<bool, std::string>{false, ""}));
    // The three refusals (a name taken by row 0, a row that does not exist, an empty name)
    // announce nothing.
    EXPECT_EQ(changed.count(), 1);
}

TEST(TrackerListModel, ColourVisibilityAndRemovalAnswerWithTheName)
{
    ModelRig rig;
    rig.model.load_items(Value::parse(R"(["A", "B", "C"])"));
    QSignalSpy changed(&rig.model, &QAbstractItemModel::dataChanged);
    EXPECT_EQ(rig.model.set_color(1, {10, 20, 30}), "B");
    EXPECT_EQ(rig.model.set_visible(2, false), "C");
    EXPECT_EQ(rig.model.set_visible(2, false), "C") << "announced also when unchanged";
    EXPECT_EQ(rig.model.set_color(3, {1, 1, 1}), "");
    EXPECT_EQ(rig.model.set_visible(-1, true), "");
    // One colour change and two visibility calls, the repeated one included; the two out-of-range
    // rows add none.
    ASSERT_EQ(changed.count(), 3);
    EXPECT_EQ(changed[0][2].value<QList<int>>(),
              (QList<int>{HomeTrackersModel::RedRole, HomeTrackersModel::GreenRole, HomeTrackersModel::BlueRole}));
    EXPECT_EQ(changed[2][2].value<QList<int>>(), (QList<int>{HomeTrackersModel::VisibleRole}));

    QSignalSpy removed(&rig.model, &QAbstractItemModel::rowsRemoved);
    EXPECT_EQ(rig.model.remove_tracker(3), "");
    EXPECT_EQ(rig.model.remove_tracker(-1), "");
    EXPECT_EQ(rig.model.remove_tracker(0), "A");
    EXPECT_EQ(removed.count(), 1);
    // B keeps its colour although its row moved from 1 to 0, and C still has the default.
    EXPECT_EQ(rig.model.colors(), (home::TrackerColors{{"B", {10, 20, 30}}, {"C", {200, 200, 200}}}));
}

TEST(TrackerListModel, MovesLandTheRowAtItsDestination)
{
    struct Case {
        int src, dst;
        bool moved;
        // Qt counts the destination in the list as it stands before the row is taken out, so a
        // downward move is announced as dst + 1: 0 to 2 gives 3, while 2 to 0 stays 0. Refused
        // moves leave this field unread.
        int qt_dst;
        std::vector<std::string> after;
    } cases[] = {
        {0, 2, true, 3, {"B", "C", "A"}},   {2, 0, true, 0, {"C", "A", "B"}},  {0, 1, true, 2, {"B", "A", "C"}},
        {1, 0, true, 0, {"B", "A", "C"}},   {1, 1, false, 0, {"A", "B", "C"}}, {0, 3, false, 0, {"A", "B", "C"}},
        {-1, 0, false, 0, {"A", "B", "C"}},
    };
    for (const auto& c : cases) {
        ModelRig rig;
        rig.model.load_items(Value::parse(R"(["A", "B", "C"])"));
        QSignalSpy about(&rig.model, &QAbstractItemModel::rowsAboutToBeMoved);
        EXPECT_EQ(rig.model.moveRow(c.src, c.dst), c.moved) << c.src << "->" << c.dst;
        EXPECT_EQ(rig.names(), c.after) << c.src << "->" << c.dst;
        // Must stop the test on a mismatch, since the next check indexes the first recorded
        // signal; its argument 4 is the destination row.
        ASSERT_EQ(about.count(), c.moved ? 1 : 0) << c.src << "->" << c.dst;
        if (c.moved)
            EXPECT_EQ(about[0][4].toInt(), c.qt_dst) << c.src << "->" << c.dst;
    }

    // The base class's form stays callable beside the slot.
    ModelRig rig;
    rig.model.load_items(Value::parse(R"(["A", "B"])"));
    // Destination 2 is a valid end position for two rows in Qt's counting, so the false does not
    // come from a range check.
    EXPECT_FALSE(rig.model.moveRow(QModelIndex(), 0, QModelIndex(), 2)) << "no moveRows of the base kind";
}

}  // namespace
}  // namespace bl::test
