// The preset list panel without its QML: the rows under Qt's model tester, the naming rules, the
// questions asked before a rename or a delete and what the answers act on, and the signals the
// home page hears.

#include "selected_fixture_rig.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace bl::test {
namespace {

using Trail = std::vector<std::string>;

// Each row is given number 0, so the 1, 2, 3 that the tests later expect in "numbers" entries can
// only come from a preset's place in the list.
Value presets_of(std::initializer_list<std::pair<const char*, const char*>> rows)
{
    Value out = Value::array();
    for (const auto& [id, name] : rows)
        out.push_back(Value{{"preset_id", id}, {"name", name}, {"number", 0}, {"mapping", Value::object()}});
    return out;
}

// Everything the bridge says, in order, as text.
struct PresetTrail {
    Trail trail;
    // The slots reach this object through the pointer captured in note, so it must stay at its
    // address and outlive the last signal it is meant to record. The tests create it after the
    // first load_data, which keeps anything that load might emit out of the trail.
    explicit PresetTrail(HomePresetsBridge& b)
    {
        auto note = [this](std::string s) { trail.push_back(std::move(s)); };
        auto q = [](const QString& s) { return s.toStdString(); };
        QObject::connect(&b, &HomePresetsBridge::snapshotRequested, [=](const QString& n) { note("store " + q(n)); });
        QObject::connect(&b, &HomePresetsBridge::presetApplied, [=](const QString& n) { note("apply " + q(n)); });
        QObject::connect(&b, &HomePresetsBridge::presetRenamed,
                         [=](const QString& o, const QString& n) { note("renamed " + q(o) + ">" + q(n)); });
        QObject::connect(&b, &HomePresetsBridge::presetDeleted, [=](const QString& n) { note("deleted " + q(n)); });
        QObject::connect(&b, &HomePresetsBridge::presetUpdateRequested,
                         [=](const QString& n) { note("update " + q(n)); });
        QObject::connect(&b, &HomePresetsBridge::presetNumbersChanged,
                         [=](const Value& m) { note("numbers " + m.dump()); });
        // Order is recorded by preset id while the other entries use names: ids n, b, c become
        // "order n b c".
        QObject::connect(&b, &HomePresetsBridge::presetOrderChanged, [=](const std::vector<std::string>& ids) {
            std::string s = "order";
            for (const auto& id : ids)
                s += " " + id;
            note(s);
        });
        QObject::connect(&b, &HomePresetsBridge::alertRequested,
                         [=](const QString& t, const QString& body, const QString& s) {
                             note("alert " + q(t) + "/" + q(body) + "/" + q(s));
                         });
        QObject::connect(&b, &HomePresetsBridge::confirmRequested,
                         [=](const QString& t, const QString& body, const QString& label, const QString& s) {
                             note("confirm " + q(t) + "/" + q(body) + "/" + q(label) + "/" + q(s));
                         });
        // An empty field still leaves its slash, so a prompt without a placeholder reads "input
        // Rename Preset/Preset name//Outro".
        QObject::connect(&b, &HomePresetsBridge::inputRequested,
                         [=](const QString& t, const QString& label, const QString& ph, const QString& cur) {
                             note("input " + q(t) + "/" + q(label) + "/" + q(ph) + "/" + q(cur));
                         });
    }
    // Hands over the entries and leaves the trail empty, so each check sees only what was said
    // since the last call. Calling it without using the result drops a question the test does not
    // care about.
    Trail take() { return std::exchange(trail, {}); }
};

TEST(HomePresetsModel, RowsAreUsablePresetsAndMovesTellQtTheRightDestination)
{
    HomePresetsModel model;
    // Attached before the first load so that it watches the reset, the moves and the removals too;
    // in Fatal mode a broken model contract ends the run at once.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy moving(&model, &QAbstractItemModel::rowsAboutToBeMoved);

    // Eight entries leave four rows: the blank name is dropped, " a " is trimmed and kept as
    // Intro, the second "a" is a duplicate, and the entry without an id and the plain string are
    // skipped.
    model.load_items(Value::parse(R"([{"preset_id": "a", "name": "  "}, {"preset_id": " a ", "name": " Intro "},
        {"preset_id": "a", "name": "Other"}, {"name": "No id"}, "no map", {"preset_id": "b", "name": "Outro"},
        {"preset_id": "c", "name": "Bridge"}, {"preset_id": "d", "name": "Coda"}])"));
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model.ordered_ids(), (std::vector<std::string>{"a", "b", "c", "d"}))
        << "a blank name does not claim its id";
    EXPECT_EQ(model.name_at(0), "Intro");
    EXPECT_EQ(model.name_at(-1), "");
    EXPECT_EQ(model.preset_id_at(4), "");
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::DisplayRole).isValid());
    EXPECT_EQ(model.roleNames().size(), 2);

    EXPECT_TRUE(model.contains_name(" intro "));
    // The second argument leaves a row out of the search, so Intro does not clash with itself.
    EXPECT_FALSE(model.contains_name("intro", 0));
    EXPECT_FALSE(model.contains_name("   "));
    // The pair is success and the former name. Row 1 cannot take Intro's name in other letter
    // case, and a refusal returns an empty name.
    EXPECT_EQ(model.rename_preset(1, " INTRO "), (std::pair<bool, std::string>{false, ""}));
    EXPECT_EQ(model.rename_preset(0, "INTRO"), (std::pair<bool, std::string>{true, "Intro"}))
        << "only the case changes";
    // Repeating the rename returns "INTRO" as the former name, which proves the previous call
    // stored it.
    EXPECT_EQ(model.rename_preset(0, "INTRO"), (std::pair<bool, std::string>{true, "INTRO"}));

    // Rows A B C D: Qt hears the row before which the moved one goes, counted before the move.
    const struct {
        // dst is the row where the preset ends up. Moving down, Qt's destination is one more,
        // because the moved row still counts: 0 to 2 is announced as 3. Moving up, both are equal.
        int src, dst, qt_dst;
        // The moves run on one model without a reload, so each order here is the starting point of
        // the next move.
        std::vector<std::string> after;
    } moves[] = {{0, 2, 3, {"b", "c", "a", "d"}},
                 {3, 1, 1, {"b", "d", "c", "a"}},
                 {3, 0, 0, {"a", "b", "d", "c"}},
                 {0, 3, 4, {"b", "d", "c", "a"}}};
    for (const auto& m : moves) {
        moving.clear();
        ASSERT_TRUE(model.moveRow(m.src, m.dst));
        ASSERT_EQ(moving.count(), 1);
        // Argument 4 of rowsAboutToBeMoved is the destination row.
        EXPECT_EQ(moving[0][4].toInt(), m.qt_dst) << m.src << ">" << m.dst;
        EXPECT_EQ(model.ordered_ids(), m.after);
    }
    moving.clear();
    // A move onto itself or outside rows 0 to 3 must be refused before Qt is told anything.
    for (const auto& [src, dst] : std::vector<std::pair<int, int>>{{1, 1}, {-1, 0}, {0, 4}, {4, 0}})
        EXPECT_FALSE(model.moveRow(src, dst)) << src << ">" << dst;
    EXPECT_EQ(moving.count(), 0);

    EXPECT_EQ(model.remove_preset(4), (std::pair<std::string, std::string>{}));
    EXPECT_EQ(model.remove_preset(0), (std::pair<std::string, std::string>{"b", "Outro"}));
    model.load_items(Value());
    // Only the two loads reset the model; renames, moves and the removal did not.
    EXPECT_EQ(reset.count(), 2);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(HomePresetsBridge, NamingRulesForStoreAndRename)
{
    HomePresetsBridge b;
    b.load_data(presets_of({{"1", "Intro"}, {"2", "Outro"}}));
    PresetTrail t(b);
    const std::string dup = "alert Duplicate Preset/Preset name must be unique./warning";

    b.setDraftName("   ");
    EXPECT_FALSE(b.addPreset());
    b.setDraftName(" intro ");
    EXPECT_FALSE(b.addPreset());
    EXPECT_EQ(b.draftName(), " intro ") << "a refused name stays typed";
    b.setDraftName("  Verse  ");
    EXPECT_TRUE(b.addPreset());
    EXPECT_EQ(b.draftName(), "");
    EXPECT_EQ(b.model().rowCount(), 2) << "the page stores it and hands the list back";
    // Two refusals but one alert: a blank name is turned down silently, a taken one with the
    // warning.
    EXPECT_EQ(t.take(), (Trail{dup, "store Verse"}));

    // The bridge refuses a name that is unchanged after trimming, without a signal, although the
    // model's own rename accepts it.
    EXPECT_FALSE(b.renamePresetTo(0, " Intro "));
    EXPECT_FALSE(b.renamePresetTo(0, "outro"));
    EXPECT_FALSE(b.renamePresetTo(5, "Else"));
    EXPECT_TRUE(b.renamePresetTo(0, "INTRO"));
    // Numbers are keyed by name, so a rename must send them again even though no row moved.
    EXPECT_EQ(t.take(), (Trail{dup, "renamed Intro>INTRO", R"(numbers {"INTRO":1,"Outro":2})"}));

    b.renamePreset(1);
    EXPECT_EQ(t.take(), (Trail{"input Rename Preset/Preset name//Outro"}));
    b.handleInputConfirmed("  Finale ");
    EXPECT_EQ(t.take(), (Trail{"renamed Outro>Finale", R"(numbers {"INTRO":1,"Finale":2})"}));
    b.handleInputConfirmed("Again");
    EXPECT_TRUE(t.take().empty()) << "an answer with nothing pending does nothing";

    EXPECT_EQ(b.rowForName(" Finale "), 1);
    // Unlike the uniqueness check, this lookup trims but respects letter case.
    EXPECT_EQ(b.rowForName("finale"), -1);
    b.setSelectedName(" Finale ");
    EXPECT_EQ(b.selectedName(), "Finale");
    b.applyPresetRow(1);
    b.updatePreset(0);
    b.applyPresetRow(2);
    EXPECT_EQ(t.take(), (Trail{"apply Finale", "update INTRO"}));
}

TEST(HomePresetsBridge, DeletingManyAsksOnceAndRemovesFromTheBottomUp)
{
    HomePresetsBridge b;
    b.load_data(presets_of({{"a", "A"}, {"b", "B"}, {"c", "C"}}));
    PresetTrail t(b);

    // The repeated 2 and the rows -1 and 99 drop out, leaving two presets to ask about.
    b.deletePresetRows({2, 0, 2, -1, 99});
    EXPECT_EQ(t.take(), (Trail{"confirm Delete Presets/Delete 2 presets?/Delete/danger"}));
    b.handleConfirmAccepted();
    // Order and numbers follow once, after the last deletion, not after each one.
    EXPECT_EQ(t.take(), (Trail{"deleted C", "deleted A", "order b", R"(numbers {"B":1})"}));

    b.load_data(presets_of({{"a", "A"}, {"b", "B"}}));
    // 1.9 is cut to row 1; rounding would give row 2, which does not exist.
    b.deletePresetRows({1.9});
    EXPECT_EQ(t.take(), (Trail{"confirm Delete Preset/Delete preset 'B'?/Delete/danger"}));
    b.handleConfirmRejected();
    EXPECT_EQ(b.model().rowCount(), 2);
    // An out-of-range row is merely skipped, but one unreadable entry cancels the whole request,
    // even beside a valid 0.
    for (const QVariantList& rows : {QVariantList{}, QVariantList{-1}, QVariantList{7}, QVariantList{0, "x"}})
        b.deletePresetRows(rows);
    EXPECT_TRUE(t.take().empty()) << "nothing to delete, or an unreadable row: no question";

    // A newer question replaces the older one.
    b.deletePreset(0);
    b.deletePreset(1);
    t.take();
    b.handleConfirmAccepted();
    EXPECT_EQ(t.take(), (Trail{"deleted B", "order a", R"(numbers {"A":1})"}));
}

TEST(HomePresetsBridge, AnAnswerActsOnThePresetsAskedAboutWhereverTheyMovedMeanwhile)
{
    HomePresetsBridge b;
    b.load_data(presets_of({{"a", "A"}, {"b", "B"}, {"c", "C"}}));
    PresetTrail t(b);

    // Delete A is asked; before the answer the page reloads the list with A further down.
    b.deletePreset(0);
    // Row 0 now holds New, so an answer that remembered the row would delete the wrong preset.
    b.load_data(presets_of({{"n", "New"}, {"b", "B"}, {"a", "A"}, {"c", "C"}}));
    t.take();
    b.handleConfirmAccepted();
    EXPECT_EQ(t.take(), (Trail{"deleted A", "order n b c", R"(numbers {"New":1,"B":2,"C":3})"}));

    // Rename C is asked; C is moved to the top before the name is given.
    b.renamePreset(2);
    b.movePresetRow(2, 0);
    t.take();
    b.handleInputConfirmed("Coda");
    EXPECT_EQ(t.take(), (Trail{"renamed C>Coda", R"(numbers {"Coda":1,"New":2,"B":3})"}));

    // Many rows asked about; one of them is gone by the answer.
    b.deletePresetRows({1, 2});
    b.load_data(presets_of({{"c", "Coda"}, {"b", "B"}}));
    t.take();
    b.handleConfirmAccepted();
    EXPECT_EQ(t.take(), (Trail{"deleted B", "order c", R"(numbers {"Coda":1})"}));

    // A preset gone before the answer: nothing is renamed or deleted.
    b.renamePreset(0);
    b.load_data(presets_of({{"z", "Zed"}}));
    b.handleInputConfirmed("Other");
    b.deletePreset(0);
    // Why now sits in row 0, where Zed was when the question was asked, and must survive the
    // answer.
    b.load_data(presets_of({{"y", "Why"}}));
    t.take();
    b.handleConfirmAccepted();
    EXPECT_TRUE(t.take().empty());
    EXPECT_EQ(b.model().name_at(0), "Why");
}

TEST(QmlHomePresetsHost, RelaysTheSevenSignalsAndReloadsFromMapsOnly)
{
    QmlHomePresetsHost host;
    int relayed = 0;
    // Takes any arguments, so one counter serves signals of different signatures.
    const auto count = [&](auto&&...) { ++relayed; };
    QObject::connect(&host, &home::PresetsHost::snapshot_requested, count);
    QObject::connect(&host, &home::PresetsHost::preset_applied, count);
    QObject::connect(&host, &home::PresetsHost::preset_renamed, count);
    QObject::connect(&host, &home::PresetsHost::preset_deleted, count);
    QObject::connect(&host, &home::PresetsHost::preset_update_requested, count);
    QObject::connect(&host, &home::PresetsHost::preset_numbers_changed, count);
    QObject::connect(&host, &home::PresetsHost::preset_order_changed, count);

    host.set_presets(Value::parse(R"([{"preset_id": "1", "name": "A"}, "junk", {"preset_id": "2", "name": "B"}])"));
    // B is number 2, not 3: the skipped "junk" entry uses up no number.
    EXPECT_EQ(host.get_numbers(), Value::parse(R"({"A": 1, "B": 2})"));
    HomePresetsBridge& b = host.list();
    b.setDraftName("C");
    b.addPreset();
    b.applyPresetRow(0);
    b.renamePresetTo(0, "Z");  // renamed + numbers
    b.updatePreset(0);
    b.movePresetRow(0, 1);  // order + numbers
    b.deletePreset(0);
    b.handleConfirmAccepted();  // deleted + order + numbers
    // Store 1, apply 1, rename 2, update 1, move 2 and delete 3 make 10; the delete question
    // itself is not counted.
    EXPECT_EQ(relayed, 10);
    // The move put B in row 0, so B was deleted and Z is still there to select.
    host.select_preset(" Z ");
    EXPECT_EQ(b.selectedName(), "Z");
    host.select_preset("");
    EXPECT_EQ(b.selectedName(), "");
}

}  // namespace
}  // namespace bl::test
