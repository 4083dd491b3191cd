// The list models the canvas QML draws from: a new list announces only what changed (the rows and
// roles updated in place, rows moved with their key, rows that came or went), and the rows read
// back as handed in, so the items QML made for a row stay with it.

#include "ui/home_canvas/home_canvas_record_model.h"

#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bl::HomeCanvasRecordModel;
using Row = HomeCanvasRecordModel::Row;

constexpr int ID = Qt::UserRole;
constexpr int X = Qt::UserRole + 1;
constexpr int Y = Qt::UserRole + 2;

QString id_at(const HomeCanvasRecordModel& m, int row) { return m.data(m.index(row), ID).toString(); }

struct Spies {
    explicit Spies(HomeCanvasRecordModel& m)
        : changed(&m, &QAbstractItemModel::dataChanged), moved(&m, &QAbstractItemModel::rowsMoved),
          inserted(&m, &QAbstractItemModel::rowsInserted), removed(&m, &QAbstractItemModel::rowsRemoved),
          counted(&m, &HomeCanvasRecordModel::countChanged)
    {}
    QSignalSpy changed, moved, inserted, removed, counted;
};

TEST(CanvasRecordModel, KeyedRowsMoveWithTheirKeyAndOnlyChangedRolesAreAnnounced)
{
    HomeCanvasRecordModel m({"zone_id", "x", "y"}, 0);
    m.set_rows({Row{"A", 0.1, 0.5}, Row{"B", 0.2, 0.5}, Row{"C", 0.3, 0.5}});
    ASSERT_EQ(m.count(), 3);
    EXPECT_EQ(m.roleNames().value(X), "x");
    const QPersistentModelIndex b(m.index(1));

    Spies s(m);
    m.set_rows({Row{"A", 0.1, 0.5}, Row{"B", 0.2, 0.5}, Row{"C", 0.3, 0.5}});
    EXPECT_EQ(s.changed.count() + s.moved.count() + s.inserted.count() + s.removed.count(), 0) << "same list";

    // C to the front, A moved along x.
    m.set_rows({Row{"C", 0.3, 0.5}, Row{"A", 0.15, 0.5}, Row{"B", 0.2, 0.5}});
    EXPECT_EQ((std::vector<QString>{id_at(m, 0), id_at(m, 1), id_at(m, 2)}), (std::vector<QString>{"C", "A", "B"}));
    EXPECT_EQ(s.moved.count(), 1);
    EXPECT_EQ(s.inserted.count() + s.removed.count() + s.counted.count(), 0);
    ASSERT_EQ(s.changed.count(), 1);
    EXPECT_EQ(s.changed[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(s.changed[0][1].toModelIndex().row(), 1);
    EXPECT_EQ(s.changed[0][2].value<QList<int>>(), QList<int>{X});
    EXPECT_DOUBLE_EQ(m.data(m.index(1), X).toDouble(), 0.15);
    EXPECT_EQ(b.row(), 2) << "B's items follow B";

    // B goes, D comes between C and A.
    m.set_rows({Row{"C", 0.3, 0.5}, Row{"D", 0.4, 0.6}, Row{"A", 0.15, 0.5}});
    EXPECT_EQ((std::vector<QString>{id_at(m, 0), id_at(m, 1), id_at(m, 2)}), (std::vector<QString>{"C", "D", "A"}));
    EXPECT_EQ(s.inserted.count(), 1);
    EXPECT_EQ(s.removed.count(), 1);
    EXPECT_FALSE(b.isValid());
    EXPECT_EQ(s.counted.count(), 0) << "still three";
    m.set_rows({});
    EXPECT_EQ(m.count(), 0);
    EXPECT_EQ(s.counted.count(), 1);
}

TEST(CanvasRecordModel, RowsByPositionAreUpdatedInPlaceInOneAnnouncement)
{
    HomeCanvasRecordModel m({"index", "x", "y"});
    m.set_rows({Row{0, 0.1, 0.1}, Row{1, 0.2, 0.2}, Row{2, 0.3, 0.3}, Row{3, 0.4, 0.4}});
    Spies s(m);
    // A mesh moved down: every row's y, one signal over the rows that changed.
    m.set_rows({Row{0, 0.1, 0.1}, Row{1, 0.2, 0.25}, Row{2, 0.3, 0.35}, Row{3, 0.4, 0.4}});
    ASSERT_EQ(s.changed.count(), 1);
    EXPECT_EQ(s.changed[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(s.changed[0][1].toModelIndex().row(), 2);
    EXPECT_EQ(s.changed[0][2].value<QList<int>>(), QList<int>{Y});
    EXPECT_DOUBLE_EQ(m.data(m.index(2), Y).toDouble(), 0.35);

    // A short row reads as invalid values; rows past the list go, new ones come at the end.
    m.set_rows({Row{0, 0.1}, Row{1, 0.2, 0.25}});
    EXPECT_EQ(m.count(), 2);
    EXPECT_FALSE(m.data(m.index(0), Y).isValid());
    EXPECT_EQ(s.removed.count(), 1);
    m.set_rows({Row{0, 0.1}, Row{1, 0.2, 0.25}, Row{2, 0.5, 0.5}});
    EXPECT_EQ(s.inserted.count(), 1);
    EXPECT_EQ(m.data(m.index(2), ID).toInt(), 2);
    EXPECT_FALSE(m.data(m.index(3), X).isValid()) << "outside the rows";
    EXPECT_FALSE(m.data(m.index(0), Qt::UserRole + 7).isValid()) << "no such role";
}

// Rows that come side by side come in one announcement: a view pays for each with a pass over
// all its items.
TEST(CanvasRecordModel, RowsThatComeSideBySideComeAsOneRun)
{
    HomeCanvasRecordModel keyed({"zone_id", "x", "y"}, 0);
    keyed.set_rows({Row{"A", 0.1, 0.5}, Row{"B", 0.2, 0.5}});
    Spies k(keyed);
    keyed.set_rows({Row{"A", 0.1, 0.5}, Row{"X", 0.3}, Row{"Y", 0.4}, Row{"B", 0.2, 0.5}, Row{"Z", 0.5}});
    std::vector<QString> ids;
    for (int row = 0; row < keyed.count(); ++row)
        ids.push_back(id_at(keyed, row));
    EXPECT_EQ(ids, (std::vector<QString>{"A", "X", "Y", "B", "Z"}));
    ASSERT_EQ(k.inserted.count(), 2);
    EXPECT_EQ(k.inserted[0][1].toInt(), 1);
    EXPECT_EQ(k.inserted[0][2].toInt(), 2);
    EXPECT_EQ(k.inserted[1][1].toInt(), 4);
    EXPECT_EQ(k.inserted[1][2].toInt(), 4);
    EXPECT_FALSE(keyed.data(keyed.index(1), Y).isValid()) << "a short row comes padded";
    EXPECT_EQ(k.moved.count() + k.changed.count(), 0);

    // A key named twice: the first takes the row that has it, the second comes as a new row.
    keyed.set_rows({Row{"B", 0.2, 0.5}, Row{"B", 0.6, 0.6}});
    ASSERT_EQ(keyed.count(), 2);
    EXPECT_EQ(id_at(keyed, 0), "B");
    EXPECT_DOUBLE_EQ(keyed.data(keyed.index(1), X).toDouble(), 0.6);
    EXPECT_EQ(k.moved.count(), 1);
    EXPECT_EQ(k.inserted.count(), 3);
    EXPECT_EQ(k.removed.count(), 1);

    HomeCanvasRecordModel by_position({"index", "x", "y"});
    by_position.set_rows({Row{0, 0.1, 0.1}});
    Spies p(by_position);
    by_position.set_rows({Row{0, 0.1, 0.1}, Row{1, 0.2, 0.2}, Row{2, 0.3, 0.3}, Row{3, 0.4, 0.4}});
    ASSERT_EQ(p.inserted.count(), 1);
    EXPECT_EQ(p.inserted[0][1].toInt(), 1);
    EXPECT_EQ(p.inserted[0][2].toInt(), 3);
    EXPECT_DOUBLE_EQ(by_position.data(by_position.index(3), Y).toDouble(), 0.4);
}

// Held, the rows read as set at once, but what changed in place goes out once, at the last
// release, over the rows and roles that changed. A new list first sends what was gathered before
// it, at the places it was gathered at, so no announcement lands on a row that has moved since.
TEST(CanvasRecordModel, HeldChangesGoOutOnceAtTheLastRelease)
{
    HomeCanvasRecordModel m({"zone_id", "x", "y"}, 0);
    m.set_rows({Row{"A", 0.1, 0.5}, Row{"B", 0.2, 0.5}, Row{"C", 0.3, 0.5}});
    std::vector<std::string> heard;
    QObject::connect(&m, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& a, const QModelIndex& b, const QList<int>& roles) {
                         std::string keys;
                         for (int r : roles)
                             keys += r == X ? "x" : r == Y ? "y" : "?";
                         heard.push_back("changed " + std::to_string(a.row()) + ".." + std::to_string(b.row()) + " " +
                                         keys);
                     });
    QObject::connect(&m, &QAbstractItemModel::rowsMoved, [&] { heard.push_back("moved"); });

    m.hold();
    m.hold();
    m.set_row(0, Row{"A", 0.15, 0.5});
    m.set_row(2, Row{"C", 0.3, 0.9});
    EXPECT_DOUBLE_EQ(m.data(m.index(2), Y).toDouble(), 0.9) << "read as set";
    m.release();
    EXPECT_TRUE(heard.empty()) << "one hold left";
    m.release();
    EXPECT_EQ(heard, (std::vector<std::string>{"changed 0..2 xy"}));
    m.release();
    EXPECT_EQ(heard.size(), 1u) << "a release without a hold changes nothing";

    // C changes, then C moves to the front and B changes in place.
    heard.clear();
    m.hold();
    m.set_row(2, Row{"C", 0.35, 0.9});
    m.set_rows({Row{"C", 0.35, 0.9}, Row{"A", 0.15, 0.5}, Row{"B", 0.25, 0.5}});
    EXPECT_EQ(heard, (std::vector<std::string>{"changed 2..2 x", "moved"}));
    m.release();
    EXPECT_EQ(heard, (std::vector<std::string>{"changed 2..2 x", "moved", "changed 2..2 x"}));
    EXPECT_EQ(id_at(m, 2), "B");
}

}  // namespace
