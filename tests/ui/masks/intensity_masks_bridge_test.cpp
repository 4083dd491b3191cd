// The masks window's list model and bridge with the real home canvas model as their overlay: what
// the window's edits hand the canvas (its events recorded where the canvas bridge would take them),
// the clamps and selection rules, and the canvas's drags and picks coming back into the rows.

#include "core/json_text.h"
#include "ui/home/canvas/home_canvas_model.h"
#include "ui/masks/intensity_masks_bridge.h"
#include "ui/masks/intensity_masks_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using bl::IntensityMaskModel;
using bl::IntensityMasksBridge;
using bl::intensity_masks::IntensityMask;
using bl::json::Value;

// Sets only id, name, width and feather; everything else keeps the struct's defaults. Values go in
// unclamped, so a test can hand over a width of 3.0 or a feather of 1.5 and see what the bridge
// makes of it.
IntensityMask mask(const std::string& id, double width, double feather = 0.3)
{
    IntensityMask m;
    m.id = id;
    m.name = "M" + id;
    m.width = width;
    m.feather = feather;
    return m;
}

// The canvas model with its events recorded: mask lists (as sizes) and selections, in order.
struct Canvas {
    bl::home::HomeCanvasModel model;
    std::vector<std::string> events;
    Value last_masks;
    Canvas()
    {
        // The sink holds this object's address, so a Canvas has to stay where it was built for as
        // long as its model can report.
        model.set_runtime_sink([this](const std::string& kind, const Value& args) {
            if (kind == "set_intensity_masks") {
                last_masks = args.at(0);
                events.push_back("masks " + std::to_string(last_masks.size()));
            } else if (kind == "select_mask") {
                events.push_back("select " + std::to_string(args.at(0).get<int>()));
            } else {
                // Any other kind is recorded by its bare name, so an unexpected event upsets the
                // exact comparisons and the counts below.
                events.push_back(kind);
            }
        });
    }
};

TEST(IntensityMaskModel, RolesRowsAndChangeNotices)
{
    IntensityMaskModel model({mask("a", 0.2), mask("b", 0.3), mask("c", 0.4)});
    // Qt::UserRole is 256, so the roles run from the first number after it. The mask's centre has
    // no role of its own.
    EXPECT_EQ(
        model.roleNames(),
        (QHash<int, QByteArray>{
            {257, "maskId"}, {258, "name"}, {259, "width"}, {260, "height"}, {261, "rotation"}, {262, "feather"}}));
    EXPECT_EQ(model.data(model.index(1), 257).toString(), "b");
    EXPECT_EQ(model.data(model.index(2), 259).toDouble(), 0.4);
    EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
    EXPECT_EQ(model.rowCount(model.index(0)), 0);

    QSignalSpy changed(&model, &IntensityMaskModel::dataChanged);
    // One call with several keys gives one notice. "cx" is stored although no role exposes it,
    // while "maskId" is ignored.
    model.update_row(0, Value{{"cx", 0.25}, {"width", 0.5}, {"maskId", "x"}});
    ASSERT_EQ(changed.size(), 1);
    // The third argument of dataChanged is the role list: all six are named, though width is the
    // only one of them that was edited.
    EXPECT_EQ(changed[0][2].value<QList<int>>(), (QList<int>{257, 258, 259, 260, 261, 262}));
    EXPECT_EQ(model.to_list()[0].cx, 0.25);
    EXPECT_EQ(model.to_list()[0].width, 0.5);
    EXPECT_EQ(model.to_list()[0].id, "a") << "the id is never edited";
    // With three rows, 3 is the first index past the end.
    model.update_row(3, Value{{"cx", 0.1}});
    model.update_row(-1, Value{{"cx", 0.1}});
    EXPECT_EQ(changed.size(), 1) << "rows out of range: nothing";

    QSignalSpy removed(&model, &IntensityMaskModel::rowsRemoved);
    model.remove_row(1);
    ASSERT_EQ(removed.size(), 1);
    // rowsRemoved carries parent, first and last, so argument 1 is the first row removed; "c" then
    // moves up from row 2 to row 1.
    EXPECT_EQ(removed[0][1].toInt(), 1);
    EXPECT_EQ(model.to_list()[1].id, "c");
    QSignalSpy reset(&model, &IntensityMaskModel::modelReset);
    // Two rows are still there, and they go by a model reset: the removal count stays at the one
    // from before.
    model.reset_rows({});
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(removed.size(), 1);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(IntensityMasksBridge, CopiesTheMasksAndHandsThemToTheCanvasAtOnce)
{
    // Declared ahead of the bridge, so it is destroyed after it: the bridge is handed a bare
    // pointer to this model.
    Canvas canvas;
    const std::vector<IntensityMask> given{mask("a", 3.0), mask("b", 0.2, 1.5), mask("c", 0.1)};
    IntensityMasksBridge bridge(given, &canvas.model);
    // Construction alone sends both events, the list ahead of the selection, with -1 standing for
    // no mask selected.
    EXPECT_EQ(canvas.events, (std::vector<std::string>{"masks 3", "select -1"}));
    EXPECT_EQ(bridge.selectedIndex(), -1);
    EXPECT_EQ(bridge.widthForIndex(0), 3.0) << "sizes are not limited by the copy";
    EXPECT_EQ(bridge.featherForIndex(1), 1.0) << "the feather is";
    EXPECT_EQ(bridge.nameForIndex(2), "Mc");
    // Reading a row that does not exist gives 0.0 or an empty name instead of failing.
    EXPECT_EQ(bridge.widthForIndex(3), 0.0);
    EXPECT_EQ(bridge.nameForIndex(-1), "");

    bridge.setWidth(0, 0.5);
    EXPECT_EQ(given[0].width, 3.0) << "the records handed in stay as they were";
    EXPECT_EQ(canvas.last_masks[0]["width"], 0.5);
}

TEST(IntensityMasksBridge, EditsAreClampedAndEachReachesTheCanvas)
{
    Canvas canvas;
    IntensityMasksBridge bridge({}, &canvas.model);
    // Counts from here to the end of the test: adding the mask announces a selection once, and
    // none of the later edits or renames does so again.
    QSignalSpy sel(&bridge, &IntensityMasksBridge::_selectedIndexChanged);
    bridge.addMask();
    EXPECT_EQ(bridge.selectedIndex(), 0);
    EXPECT_EQ(sel.size(), 1);
    const IntensityMask added = bridge.result_masks().at(0);
    EXPECT_EQ(added.id.size(), 8u);
    EXPECT_EQ(added.name, "");
    EXPECT_EQ(added.width, 0.15);
    EXPECT_EQ(canvas.events.back(), "select 0");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        void (IntensityMasksBridge::*set)(int, double);
        double (IntensityMasksBridge::*get)(int) const;
        double in, out;
    };
    // NaN ends at the upper bound, 1.0 for a width and 180 for a rotation. Rotations are cut off,
    // not wrapped: 270 becomes 180, not -90.
    const std::vector<Case> cases = {
        {&IntensityMasksBridge::setWidth, &IntensityMasksBridge::widthForIndex, 0.0, 0.02},
        {&IntensityMasksBridge::setWidth, &IntensityMasksBridge::widthForIndex, 1.7, 1.0},
        {&IntensityMasksBridge::setWidth, &IntensityMasksBridge::widthForIndex, nan, 1.0},
        {&IntensityMasksBridge::setHeight, &IntensityMasksBridge::heightForIndex, 0.01, 0.02},
        {&IntensityMasksBridge::setRotation, &IntensityMasksBridge::rotationForIndex, 270.0, 180.0},
        {&IntensityMasksBridge::setRotation, &IntensityMasksBridge::rotationForIndex, -200.0, -180.0},
        {&IntensityMasksBridge::setRotation, &IntensityMasksBridge::rotationForIndex, nan, 180.0},
        {&IntensityMasksBridge::setFeather, &IntensityMasksBridge::featherForIndex, -0.2, 0.0},
        {&IntensityMasksBridge::setFeather, &IntensityMasksBridge::featherForIndex, 0.55, 0.55},
    };
    for (const Case& c : cases) {
        // Taken afresh for each case. The NaN width follows 1.7, which already left 1.0 in the
        // row, so that edit changes no value and must still send two events.
        const std::size_t pushed = canvas.events.size();
        (bridge.*c.set)(0, c.in);
        EXPECT_EQ((bridge.*c.get)(0), c.out) << c.in;
        EXPECT_EQ(canvas.events.size(), pushed + 2) << "the list and the selection, every time";
    }
    // Blanks are trimmed at both ends while the inner one stays; a name of nothing but blanks is
    // accepted as empty.
    bridge.renameMask(0, "  Stage left  ");
    EXPECT_EQ(bridge.nameForIndex(0), "Stage left");
    EXPECT_EQ(canvas.last_masks[0]["name"], "Stage left");
    bridge.renameMask(0, "   ");
    EXPECT_EQ(bridge.nameForIndex(0), "");

    const std::size_t pushed = canvas.events.size();
    bridge.setWidth(1, 0.5);
    bridge.setWidth(-1, 0.5);
    bridge.removeMask(4);
    EXPECT_EQ(canvas.events.size(), pushed) << "rows out of range: nothing changes, nothing is sent";
    EXPECT_EQ(sel.size(), 1);
}

TEST(IntensityMasksBridge, RemovingSelectsTheMaskThatTookThePlace)
{
    struct Case {
        int selected, removed, after;
    };
    // Five masks each time. Removing 2 selects the old 3, now at 2; removing 4, the last, falls
    // back to 3; removing 1 while 4 is selected moves the selection to 1, although the selected
    // mask is still there.
    for (const Case c : {Case{2, 2, 2}, Case{0, 4, 3}, Case{4, 1, 1}}) {
        IntensityMasksBridge bridge;
        for (int i = 0; i < 5; ++i)
            bridge.addMask();
        // The id of the mask after the removed one, read before the removal shifts the rows. For
        // the last row the index is held at 4, which names the removed mask itself, hence the
        // check on c.removed further down.
        const std::string taking_place = bridge.result_masks()[std::min(c.removed + 1, 4)].id;
        bridge.selectMask(c.selected);
        // Created after selectMask, so it counts the removal's announcement alone.
        QSignalSpy sel(&bridge, &IntensityMasksBridge::_selectedIndexChanged);
        bridge.removeMask(c.removed);
        EXPECT_EQ(bridge.selectedIndex(), c.after) << c.removed;
        EXPECT_EQ(sel.size(), 1) << "announced also when the number stays";
        if (c.removed < 4) {
            EXPECT_EQ(bridge.result_masks()[c.after].id, taking_place);
        }
    }
    IntensityMasksBridge one;
    one.addMask();
    // With nothing selected, removing the only mask leaves -1 as it was, and the change is
    // announced all the same.
    one.selectMask(-1);
    QSignalSpy sel(&one, &IntensityMasksBridge::_selectedIndexChanged);
    one.removeMask(0);
    EXPECT_EQ(one.selectedIndex(), -1);
    EXPECT_EQ(sel.size(), 1);
}

TEST(IntensityMasksBridge, CanvasDragsAndPicksComeBackIntoTheRowsByPosition)
{
    Canvas canvas;
    IntensityMasksBridge bridge({mask("a", 0.2), mask("b", 0.2), mask("c", 0.2)}, &canvas.model);
    const std::size_t pushed = canvas.events.size();

    // Foreign id and name, a width under the 0.02 an edit would allow, and below a rotation past
    // 180: each would show if the bridge matched by id, copied the whole record or clamped.
    IntensityMask moved = mask("other", 0.001);
    moved.name = "other name";
    moved.cx = 0.1;
    moved.rotation = 200;
    emit canvas.model.masks_changed({moved, mask("b", 0.4), mask("c", 0.5), mask("d", 0.6)});
    const auto rows = bridge.result_masks();
    ASSERT_EQ(rows.size(), 3u) << "a canvas entry beyond the rows adds none";
    EXPECT_EQ(rows[0].id, "a");
    EXPECT_EQ(rows[0].name, "Ma") << "only the geometry is taken";
    EXPECT_EQ(rows[0].cx, 0.1);
    EXPECT_EQ(rows[0].width, 0.001) << "taken as it comes, no clamps";
    EXPECT_EQ(rows[0].rotation, 200);
    EXPECT_EQ(rows[2].width, 0.5);
    // One entry reaches row 0 alone; row 1 keeps the 0.4 of the report before.
    emit canvas.model.masks_changed({mask("x", 0.9)});
    EXPECT_EQ(bridge.widthForIndex(1), 0.4) << "rows past a shorter report keep their values";
    // An empty report is valid too and sends nothing back to the canvas.
    emit canvas.model.masks_changed({});

    emit canvas.model.mask_selected(2);
    EXPECT_EQ(bridge.selectedIndex(), 2);
    // An index past the last row clears the selection; it is neither held at 2 nor left as it was.
    emit canvas.model.mask_selected(7);
    EXPECT_EQ(bridge.selectedIndex(), -1);
    EXPECT_EQ(canvas.events.size(), pushed) << "the canvas is not told what it reported";

    // Reloading with the same canvas connects nothing twice: one report, one update per row.
    bridge.reload({mask("a", 0.2)}, &canvas.model);
    bridge.reload({mask("a", 0.2)}, &canvas.model);
    // Created after both reloads, so it sees only the report that follows, which covers the single
    // row.
    QSignalSpy changed(bridge.model(), &IntensityMaskModel::dataChanged);
    emit canvas.model.masks_changed({mask("a", 0.3)});
    EXPECT_EQ(changed.size(), 1);
}

TEST(IntensityMasksBridge, ReloadResetsTheSelectionAndResultsAreTheRows)
{
    Canvas canvas;
    IntensityMasksBridge bridge({}, &canvas.model);
    QSignalSpy sel(&bridge, &IntensityMasksBridge::_selectedIndexChanged);
    bridge.reload({mask("a", 0.2, 1.5)}, &canvas.model);
    EXPECT_EQ(sel.size(), 1) << "re-read by QML though it was -1 already";
    EXPECT_EQ(bridge.featherForIndex(0), 1.0);
    EXPECT_EQ(canvas.events.back(), "select -1");
    bridge.setWidth(0, 0.6);
    auto out = bridge.result_masks();
    EXPECT_EQ(out[0].width, 0.6);
    // The list is the caller's own copy, so the extra entry never reaches the model.
    out.push_back({});
    EXPECT_EQ(bridge.model()->rowCount(), 1);

    // Without a canvas nothing is sent, while the canvas connected before still reports in.
    bridge.reload({mask("a", 0.2), mask("b", 0.2)}, nullptr);
    const std::size_t pushed = canvas.events.size();
    bridge.addMask();
    EXPECT_EQ(canvas.events.size(), pushed);
    // Three rows by now, and a report of one entry updates the first.
    emit canvas.model.masks_changed({mask("a", 0.7)});
    EXPECT_EQ(bridge.widthForIndex(0), 0.7);

    QSignalSpy accepted(&bridge, &IntensityMasksBridge::_accepted);
    QSignalSpy rejected(&bridge, &IntensityMasksBridge::_rejected);
    // Accepting does not use the bridge up: the reject that follows is still announced, each
    // through its own signal.
    bridge.accept();
    bridge.reject();
    EXPECT_EQ(accepted.size(), 1);
    EXPECT_EQ(rejected.size(), 1);
}

}  // namespace
