// The presets list model: the rows it keeps of a preset list, its two roles, and one reset per
// refill, checked by Qt's model tester throughout.

#include "ui/feeds/ptz_presets_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using bl::PtzPresetsModel;
using bl::json::Value;

TEST(PtzPresetsModel, RowsRolesAndResets)
{
    PtzPresetsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.token_at(0), "");

    model.reset_presets(Value::array({
        Value{{"token", " 7 "}, {"name", ""}},
        "not a map",
        Value{{"token", "  "}, {"name", "Blank"}},
        Value{{"name", "No token"}},
        Value{{"token", "a"}, {"name", "  Wide  "}},
        Value{{"token", 3}},
        Value{{"token", "a"}, {"name", "Again"}},
    }));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model.names(), (QStringList{"Preset 7", "  Wide  ", "Preset 3", "Again"}));
    EXPECT_EQ(model.token_at(0), "7");
    EXPECT_EQ(model.token_at(2), "3");
    EXPECT_EQ(model.token_at(-1), "");
    EXPECT_EQ(model.token_at(4), "");
    EXPECT_EQ(model.roleNames(), (QHash<int, QByteArray>{{257, "token"}, {258, "name"}}));
    EXPECT_EQ(model.data(model.index(0), 258).toString(), "Preset 7");
    EXPECT_EQ(model.data(model.index(0), 257).toString(), "7");
    EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(4), 258).isValid());
    EXPECT_EQ(model.rowCount(model.index(0)), 0);

    model.reset_presets(Value());
    model.reset_presets(Value::array());
    EXPECT_EQ(resets.count(), 3);
    EXPECT_EQ(model.rowCount(), 0);
}
