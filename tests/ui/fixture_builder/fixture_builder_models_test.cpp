// The mode editor's attribute rows and the list of modes, under Qt's model tester: the editing
// slots with their refusals, the moves with Qt's destinations, and the conflict marks announced
// role by role to the rows whose marks changed, also after a removal or a move.

#include "ui/fixture_builder/fixture_attr_editor_model.h"
#include "ui/fixture_builder/fixture_modes_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace {

using bl::AttrEditorModel;
using bl::FixtureModesModel;
using bl::fixture_builder::AttrDef;
using bl::fixture_builder::FixtureDef;
using bl::fixture_builder::ModeDef;

// Builds one attribute row with a default of 0. Leaving out `fine` gives an 8-bit attribute, and
// std::nullopt for a channel means it is unassigned.
AttrDef row(const char* name, std::optional<std::int64_t> coarse, std::optional<std::int64_t> fine = std::nullopt)
{
    return AttrDef{name, coarse, fine, 0};
}

// Reads the names through index() and data(), as a view would, so the order checked after a move
// is the one the model shows.
QStringList names(const AttrEditorModel& m)
{
    QStringList out;
    for (int i = 0; i < m.rowCount(); ++i)
        out << m.data(m.index(i), AttrEditorModel::AttrRole).toString();
    return out;
}

// row -> the conflict roles announced for it by the last edit.
std::map<int, std::set<int>> announced(QSignalSpy& spy)
{
    // Several signals for one row merge into one set, so the tests compare which roles were told,
    // not how often or in what order.
    std::map<int, std::set<int>> out;
    for (const auto& args : spy) {
        const auto roles = args.at(2).value<QList<int>>();
        // The row is taken from the signal's top-left index alone, so the expected maps rely on
        // marks being announced row by row.
        const int r = args.at(0).toModelIndex().row();
        // A signal listing eight roles, as many as roleNames() has, refreshes a whole row and is
        // left out. Without this limit, such a refresh would count as news about marks.
        for (int role : roles)
            if (AttrEditorModel::_CONFLICT_ROLES.contains(role) && roles.size() < 8)
                out[r].insert(role);
    }
    return out;
}

// ANY is true when either of the other two is, so it can stay the same while NAME or CHANNEL
// flips.
constexpr int ANY = AttrEditorModel::HasConflictRole;
constexpr int NAME = AttrEditorModel::HasNameConflictRole;
constexpr int CHANNEL = AttrEditorModel::HasChannelConflictRole;

TEST(AttrEditorModel, RowsAreCopiedLowerCasedAndTheRequiredOnesAreLocked)
{
    // Mixed case and a second "pan" are given on purpose: the required check must work on the
    // lowered name and lock both pan rows, 0 and 3.
    std::vector<AttrDef> given{row("Pan", 1), row("TILT", 3), row("Dimmer", 5), row("pan", 7)};
    AttrEditorModel m(given);
    // In Fatal mode the tester aborts the run as soon as the model breaks Qt's item model
    // contract. It must exist before the edits, because it checks the signals they send.
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(names(m), (QStringList{"pan", "tilt", "dimmer", "pan"}));
    EXPECT_EQ(given[0].attr, "Pan") << "the caller's rows stay as given";
    EXPECT_EQ(m.roleNames().size(), 8);
    EXPECT_EQ(m.roleNames().value(AttrEditorModel::DefaultRole), "defaultVal");
    EXPECT_TRUE(m.isRowRequired(0));
    EXPECT_TRUE(m.isRowRequired(1));
    EXPECT_FALSE(m.isRowRequired(2));
    EXPECT_TRUE(m.isRowRequired(3));
    // Row 4 is one past the end, so the answer is a plain false.
    EXPECT_FALSE(m.isRowRequired(4));
    EXPECT_FALSE(m.data(m.index(0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(m.data(m.index(9), AttrEditorModel::AttrRole).isValid());
    // A flat list has no children under a valid index, and the tester would fault a model that
    // returned its row count here.
    EXPECT_EQ(m.rowCount(m.index(0)), 0);
    EXPECT_TRUE(m.has_conflicts()) << "two rows named pan";

    EXPECT_FALSE(m.removeAttr(0));
    EXPECT_FALSE(m.removeAttr(-1));
    EXPECT_FALSE(m.removeAttr(4));
    // A locked row refuses setAttrName even when the new name equals the present one.
    EXPECT_EQ(m.setAttrName(1, "tilt"), "Cannot rename required attribute");
    EXPECT_EQ(m.rowCount(), 4);
}

TEST(AttrEditorModel, EditsAreTakenOrRefusedWithTheirMessage)
{
    AttrEditorModel m({row("pan", 1, 2), row("tilt", 3, 4)});
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // This spy gathers errors until the `sent` comparison below, so a refusal added in between
    // must also be added to that list, in order.
    QSignalSpy errors(&m, &AttrEditorModel::editError);

    ASSERT_TRUE(m.addAttr());
    const QModelIndex added = m.index(2);
    EXPECT_EQ(added.data(AttrEditorModel::AttrRole).toString(), "");
    // An unset channel or default is kept as an empty optional and read out as -1.
    for (int role : {AttrEditorModel::CoarseRole, AttrEditorModel::FineRole, AttrEditorModel::DefaultRole})
        EXPECT_EQ(added.data(role).toInt(), -1);
    EXPECT_FALSE(added.data(AttrEditorModel::IsRequiredRole).toBool());
    EXPECT_EQ(m.conflict_message(), "Missing attribute name");

    // `stored` is what the row holds after the edit. The cases run in order on the same row, so a
    // refused name leaves the previous case's value in place.
    struct Case {
        const char* typed;
        QString answer;
        QString stored;
    };
    // Names are trimmed and inner runs of spaces become one underscore before they are checked,
    // which is why the refusal quotes '2nd_dimmer'. Case is kept here, unlike for rows given to
    // the constructor. A name holding a single quote is quoted with double quotes in the message,
    // and a blank name is accepted and clears the field.
    for (const Case& c : std::vector<Case>{
             {"  Gobo   Rot  ", "", "Gobo_Rot"},
             {"Gobo/Rot-1", "", "Gobo/Rot-1"},
             {"2nd dimmer", "Invalid attribute name: '2nd_dimmer'", "Gobo/Rot-1"},
             {"it's", "Invalid attribute name: \"it's\"", "Gobo/Rot-1"},
             {"   ", "", ""},
         }) {
        EXPECT_EQ(m.setAttrName(2, c.typed), c.answer) << c.typed;
        EXPECT_EQ(m.index(2).data(AttrEditorModel::AttrRole).toString(), c.stored) << c.typed;
    }
    EXPECT_EQ(m.setAttrName(5, "x"), "Invalid row");

    // 512 is the last channel allowed. The refused 513 leaves it in place, while 0 is accepted and
    // clears the channel to -1.
    EXPECT_EQ(m.setCoarse(2, 512), "");
    EXPECT_EQ(m.setCoarse(2, 513), "Coarse out of range (1..512)");
    EXPECT_EQ(m.index(2).data(AttrEditorModel::CoarseRole).toInt(), 512);
    EXPECT_EQ(m.setCoarse(2, 0), "");
    EXPECT_EQ(m.index(2).data(AttrEditorModel::CoarseRole).toInt(), -1);
    EXPECT_EQ(m.setFine(2, 600), "Fine out of range (1..512)");
    // A negative channel counts as clearing, like 0, and gives no message, whereas 600 is refused.
    EXPECT_EQ(m.setFine(2, -3), "");

    // Created only now, so that it counts nothing from the name and channel edits above.
    QSignalSpy conflicts(&m, &AttrEditorModel::conflictsChanged);
    EXPECT_EQ(m.setDefault(2, 300), "");
    // Defaults are clamped, not refused: 300 becomes 255. 0 is a real default, and only a negative
    // value unsets it.
    EXPECT_EQ(m.index(2).data(AttrEditorModel::DefaultRole).toInt(), 255);
    EXPECT_EQ(m.setDefault(2, 0), "");
    EXPECT_EQ(m.index(2).data(AttrEditorModel::DefaultRole).toInt(), 0);
    EXPECT_EQ(m.setDefault(2, -1), "");
    EXPECT_EQ(m.index(2).data(AttrEditorModel::DefaultRole).toInt(), -1);
    EXPECT_EQ(conflicts.count(), 0) << "defaults take no part in conflicts";

    QStringList sent;
    for (const auto& args : errors)
        sent << args.at(0).toString();
    EXPECT_EQ(sent, (QStringList{"Invalid attribute name: '2nd_dimmer'", "Invalid attribute name: \"it's\"",
                                 "Invalid row", "Coarse out of range (1..512)", "Fine out of range (1..512)"}));

    // A row named pan later is not required.
    EXPECT_EQ(m.setAttrName(2, "pan"), "");
    // The lock belongs to rows that were pan or tilt when the model was built, so this added row
    // can still be removed after taking the name.
    EXPECT_FALSE(m.isRowRequired(2));
    EXPECT_TRUE(m.removeAttr(2));
}

TEST(AttrEditorModel, MovesAnnounceQtsDestinationAndCarryTheLock)
{
    AttrEditorModel m({row("a", 1), row("pan", 2), row("c", 3), row("d", 4)});
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy moved(&m, &QAbstractItemModel::rowsMoved);
    ASSERT_TRUE(m.moveRow(0, 2));
    EXPECT_EQ(names(m), (QStringList{"pan", "c", "a", "d"}));
    // moveRow takes the final index, but Qt counts the destination before the row is taken out.
    // Moving 0 to 2 is therefore announced as 3, while the upward move 3 to 1 below is announced
    // as 1.
    EXPECT_EQ(moved.last().at(4).toInt(), 3);
    ASSERT_TRUE(m.moveRow(3, 1));
    EXPECT_EQ(names(m), (QStringList{"pan", "d", "c", "a"}));
    EXPECT_EQ(moved.last().at(4).toInt(), 1);
    // The lock must follow pan through the moves: it sits at row 0 here and at row 3 after the
    // next one.
    EXPECT_TRUE(m.isRowRequired(0));
    ASSERT_TRUE(m.moveRow(0, 3));
    EXPECT_TRUE(m.isRowRequired(3));
    EXPECT_FALSE(m.isRowRequired(0));
    const int before = moved.count();
    // A move onto itself, from a negative row or past the last row is refused before any signal,
    // since beginMoveRows does not accept a no-op move.
    EXPECT_FALSE(m.moveRow(1, 1));
    EXPECT_FALSE(m.moveRow(-1, 0));
    EXPECT_FALSE(m.moveRow(0, 4));
    EXPECT_EQ(moved.count(), before);
}

// Rows as (name, coarse); the edit; the roles each row is told afterwards; whether the banner
// state is announced.
struct MarkCase {
    const char* what;
    std::vector<AttrDef> rows;
    std::function<void(AttrEditorModel&)> edit;
    // The whole map is compared, so a row missing from it must not be told anything.
    std::map<int, std::set<int>> told;
    bool conflicts_changed;
};

TEST(AttrEditorModel, ConflictMarksAreAnnouncedPerRoleToEveryRowWhoseMarksChanged)
{
    // Only differences are announced. When zoom joins channel 1, pan and tilt are already marked
    // and the wording stays "ch 1", so just row 2 is told and the banner is silent. When two rows
    // named x also come to share channel 1, ANY was already true for both, so only CHANNEL is
    // told.
    const std::vector<MarkCase> cases = {
        {"rename clears a duplicate name",
         {row("x", 1), row("x", 2)},
         [](AttrEditorModel& m) { m.setAttrName(1, "tilt"); },
         {{0, {ANY, NAME}}, {1, {ANY, NAME}}},
         true},
        {"a third row joins a shared channel",
         {row("pan", 1), row("tilt", 1), row("zoom", 5)},
         [](AttrEditorModel& m) { m.setCoarse(2, 1); },
         {{2, {ANY, CHANNEL}}},
         false},
        {"one pair of a shared channel leaves",
         {row("pan", 1), row("tilt", 1), row("zoom", 2), row("iris", 2)},
         [](AttrEditorModel& m) { m.setCoarse(3, 3); },
         {{2, {ANY, CHANNEL}}, {3, {ANY, CHANNEL}}},
         true},
        {"only the kind of conflict changes",
         {row("x", 1), row("x", 2)},
         [](AttrEditorModel& m) { m.setCoarse(1, 1); },
         {{0, {CHANNEL}}, {1, {CHANNEL}}},
         true},
        {"removal: the rows that moved up keep their marks",
         {row("pan", 1), row("tilt", 2), row("zoom", 2)},
         [](AttrEditorModel& m) { m.removeAttr(2); },
         {{1, {ANY, CHANNEL}}},
         true},
        {"removal: a row that moved up into a marked place is told",
         {row("a", 1), row("b", 1), row("c", 9), row("pan", 3), row("tilt", 4)},
         [](AttrEditorModel& m) { m.removeAttr(1); },
         {{0, {ANY, CHANNEL}}},
         true},
        {"move: marks travel with their rows",
         {row("pan", 1), row("tilt", 1), row("zoom", 5)},
         [](AttrEditorModel& m) { m.moveRow(2, 0); },
         {},
         false},
        {"move that ends a conflict",
         {row("pan", 1), row("tilt", 1, 2), row("zoom", 2)},
         [](AttrEditorModel& m) {
             // At first pan and tilt share channel 1, and tilt's fine channel 2 meets zoom's
             // coarse. The move puts zoom at row 0, and giving it channel 7 ends its clash. Tilt
             // still clashes with pan, so zoom alone is told.
             m.moveRow(2, 0);
             m.setCoarse(0, 7);
         },
         {{0, {ANY, CHANNEL}}},
         true},
    };
    for (const auto& c : cases) {
        AttrEditorModel m(c.rows);
        QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // The spies are attached after construction, so the marks worked out for the starting rows
        // are not counted.
        QSignalSpy data(&m, &QAbstractItemModel::dataChanged);
        QSignalSpy conflicts(&m, &AttrEditorModel::conflictsChanged);
        c.edit(m);
        EXPECT_EQ(announced(data), c.told) << c.what;
        // Only whether the banner was announced matters here, as an edit may consist of several
        // calls.
        EXPECT_EQ(conflicts.count() > 0, c.conflicts_changed) << c.what;
        // What each row reads is what its marks are.
        for (int i = 0; i < m.rowCount(); ++i) {
            EXPECT_EQ(m.index(i).data(NAME).toBool(), m.conflicts().name_rows.count(i) > 0) << c.what;
            EXPECT_EQ(m.index(i).data(CHANNEL).toBool(), m.conflicts().channel_rows.count(i) > 0) << c.what;
        }
    }
}

TEST(AttrEditorModel, ABannerThatOnlyChangesItsWordingIsAnnounced)
{
    // Tilt first meets pan's coarse channel 1, then pan's fine channel 2. Both rows stay marked
    // throughout, so no row is told anything, yet the banner text changes and must be announced.
    AttrEditorModel m({row("pan", 1, 2), row("tilt", 1)});
    QSignalSpy data(&m, &QAbstractItemModel::dataChanged);
    QSignalSpy conflicts(&m, &AttrEditorModel::conflictsChanged);
    EXPECT_EQ(m.conflict_message(), "Duplicate channel(s): ch 1");
    m.setCoarse(1, 2);
    EXPECT_EQ(m.conflict_message(), "Duplicate channel(s): ch 2");
    EXPECT_EQ(conflicts.count(), 1);
    EXPECT_TRUE(announced(data).empty());
    m.setCoarse(1, 2);
    EXPECT_EQ(conflicts.count(), 1) << "the same result announces nothing";
}

TEST(FixtureModesModel, ShowsTheLiveRecordOfTheFixture)
{
    FixtureModesModel m;
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
    EXPECT_EQ(m.rowCount(), 0);
    // With no fixture set there is no row 0, so the notification must be dropped.
    m.notify_row_changed(0);
    EXPECT_EQ(changed.count(), 0);

    FixtureDef f{"acme_spot", "Acme", "Spot", {}};
    m.set_fixture(&f);
    EXPECT_EQ(m.rowCount(), 0);
    f.modes.push_back(ModeDef{"Basic", 9, {row("pan", 1), row("", std::nullopt)}});
    // Adding a mode changes the number of rows, which notify_row_changed does not cover, so the
    // fixture is set again.
    m.set_fixture(&f);
    ASSERT_EQ(m.rowCount(), 1);
    EXPECT_EQ(m.rowCount(m.index(0)), 0);
    EXPECT_EQ(m.index(0).data(FixtureModesModel::NameRole).toString(), "Basic");
    // The mode stores 9 channels although only channel 1 is assigned, which shows that the count
    // is not worked out from the rows. The attribute count does include the nameless row.
    EXPECT_EQ(m.index(0).data(FixtureModesModel::ChannelsRole).toInt(), 9) << "the stored count";
    EXPECT_EQ(m.index(0).data(FixtureModesModel::AttrCountRole).toInt(), 2);
    EXPECT_FALSE(m.index(0).data(Qt::DisplayRole).isValid());
    EXPECT_EQ(m.roleNames(), (QHash<int, QByteArray>{{FixtureModesModel::NameRole, "name"},
                                                     {FixtureModesModel::ChannelsRole, "channels"},
                                                     {FixtureModesModel::AttrCountRole, "attrCount"}}));

    // The record is changed behind the model's back. The model reads through its pointer, so the
    // new name is there at once and the call below only tells the views.
    f.modes[0].name = "Extended";
    m.notify_row_changed(0);
    ASSERT_EQ(changed.count(), 1);
    // QList equality depends on order, so the roles must be sent in exactly this sequence.
    EXPECT_EQ(changed.last().at(2).value<QList<int>>(),
              (QList<int>{FixtureModesModel::NameRole, FixtureModesModel::ChannelsRole,
                          FixtureModesModel::AttrCountRole}));
    EXPECT_EQ(m.index(0).data(FixtureModesModel::NameRole).toString(), "Extended");
    m.notify_row_changed(-1);
    m.notify_row_changed(1);
    EXPECT_EQ(changed.count(), 1);
    // Null detaches the model. `f` is declared after `m` and so destroyed before it, and this
    // drops the pointer while `f` is still alive.
    m.set_fixture(nullptr);
    EXPECT_EQ(m.rowCount(), 0);
}

}  // namespace
