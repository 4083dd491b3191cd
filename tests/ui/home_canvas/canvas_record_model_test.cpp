// The list models the canvas QML draws from: a new list announces only what changed (the rows and
// roles updated in place, rows moved with their key, rows that came or went), and the rows read
// back as handed in, so the items QML made for a row stay with it.

#include "ui/home_canvas/home_canvas_record_model.h"

#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <gtest/gtest.h>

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

}  // namespace
