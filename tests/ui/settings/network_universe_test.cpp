// The universe-mapping table: its conflict rules and messages, and the list model that keeps each
// row's conflict flag current, notifying exactly the rows whose own flag changed.

#include "ui/settings/network_universe_conflicts.h"
#include "ui/settings/network_universe_model.h"

#include "core/errors.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using bl::UniverseListModel;
using bl::dmx::UniverseRow;
using bl::json::Value;

namespace {

// Leaves mode, destination_ip, enabled and the remaining fields at the struct's own defaults. The
// cases count on a default row being enabled and needing no destination address, as they expect
// plain rows to clash and to draw no unicast message.
UniverseRow row(const std::string& direction, const std::string& protocol, std::int64_t pu, std::int64_t amount = 1,
                std::int64_t local = 1)
{
    UniverseRow r;
    r.direction = direction;
    r.protocol = protocol;
    r.protocol_universe = pu;
    r.amount = amount;
    r.local_universe = local;
    return r;
}

// The protocol universe is set equal to the local number, so several unicast rows in one list stay
// clear of each other as long as their local numbers differ. Two calls with the same number would
// add a duplicate-output message to what a case expects.
UniverseRow unicast(const std::string& ip, std::int64_t local = 1)
{
    UniverseRow r = row("out", "artnet", local, 1, local);
    r.mode = "unicast";
    r.destination_ip = ip;
    return r;
}

// Takes the row by value, so it can wrap a temporary from row() or unicast() and a caller's own
// row stays as it was.
UniverseRow disabled(UniverseRow r)
{
    r.enabled = false;
    return r;
}

const std::string DUP_OUT_5 =
    "Duplicate output on Art-Net protocol universe 5 \u2014 multiple rows write to the same universe.";

// The rows whose flags the model announced on their own (hasConflict alone).
std::vector<int> flag_notices(const QSignalSpy& spy)
{
    std::vector<int> out;
    for (const auto& args : spy) {
        // Argument 2 of dataChanged is the list of changed roles. A notice listing more roles,
        // such as the one update_row sends for an edited row, is left out even though it may
        // contain HasConflictRole.
        const auto roles = args.at(2).value<QList<int>>();
        // The row number is the one the index held when the signal was emitted, so after a removal
        // it counts in the shortened list. Just the top-left index is read: a notice spanning
        // several rows would show up as its first row.
        if (roles == QList<int>{UniverseListModel::HasConflictRole})
            out.push_back(args.at(0).toModelIndex().row());
    }
    // Sorting frees the expectations from the order of emission. Repeats are kept, so a row told
    // twice would fail the comparison.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(UniverseConflicts, RulesNameTheRowsWithTheirMessagesInOrder)
{
    // The numbers in named are zero-based positions in rows, with disabled rows counted too. The
    // messages are compared as an ordered list, so their sequence is part of the expectation.
    struct Case {
        const char* what;
        std::vector<UniverseRow> rows;
        std::set<int> named;
        std::vector<std::string> messages;
    };
    // Messages about single rows come first, in row order, followed by clashes between rows, with
    // duplicates ahead of loops. A clash gives one message per universe, however many rows share
    // it. Spans include both ends: 10 with amount 3 covers 10 to 12 and 11 with amount 3 covers 11
    // to 13, so 11 and 12 are each reported. An amount of 0 still checks the start universe, as
    // the case with -1 shows.
    const std::vector<Case> cases = {
        {"empty", {}, {}, {}},
        {"all disabled", {disabled(row("out", "artnet", 5)), disabled(unicast(""))}, {}, {}},
        {"duplicate output",
         {row("out", "artnet", 5), row("out", "artnet", 5), row("out", "artnet", 5)},
         {0, 1, 2},
         {DUP_OUT_5}},
        {"one of them disabled", {row("out", "artnet", 5), disabled(row("out", "artnet", 5))}, {}, {}},
        {"spans overlap twice",
         {row("out", "artnet", 10, 3), row("out", "artnet", 11, 3)},
         {0, 1},
         {"Duplicate output on Art-Net protocol universe 11 \u2014 multiple rows write to the same universe.",
          "Duplicate output on Art-Net protocol universe 12 \u2014 multiple rows write to the same universe."}},
        {"art-net loop",
         {row("out", "artnet", 11), row("in", "artnet", 11)},
         {0, 1},
         {"DMX loop on Art-Net universe 11 \u2014 same universe used for output and input."}},
        {"sacn both ways merges", {row("out", "sacn", 11), row("in", "sacn", 11)}, {}, {}},
        {"duplicate sacn input",
         {row("in", "sacn", 7), row("in", "sacn", 7)},
         {0, 1},
         {"Duplicate input on sACN protocol universe 7 \u2014 multiple rows receive from the same universe."}},
        {"protocols are trimmed and lower-cased; any direction but \"out\" receives",
         {row("in", " SACN ", 7), row("IN", "sacn", 7), row("sideways", "sacn", 7)},
         {0, 1, 2},
         {"Duplicate input on sACN protocol universe 7 \u2014 multiple rows receive from the same universe."}},
        {"an upper-case OUT receives, so it loops with an output",
         {row("out", "ArtNet ", 4), row("OUT", "artnet", 4)},
         {0, 1},
         {"DMX loop on Art-Net universe 4 \u2014 same universe used for output and input."}},
        {"any other protocol is mapped, labelled sACN, and loops",
         {row("out", "kinet", 3), row("out", "KiNET", 3), row("in", "kinet", 3)},
         {0, 1, 2},
         {"Duplicate output on sACN protocol universe 3 \u2014 multiple rows write to the same universe.",
          "DMX loop on Art-Net universe 3 \u2014 same universe used for output and input."}},
        {"rows out of range still clash",
         {row("out", "artnet", 40000), row("out", "artnet", 32767, 2, 2), row("out", "artnet", 32768, 1, 3)},
         {0, 1, 2},
         {"Local universe 1: Art-Net protocol universe 40000 out of range 0\u201332767.",
          "Local universe 2: Art-Net protocol universe 32767\u201332768 out of range 0\u201332767.",
          "Local universe 3: Art-Net protocol universe 32768 out of range 0\u201332767.",
          "Duplicate output on Art-Net protocol universe 32768 \u2014 multiple rows write to the same universe."}},
        {"protocols apart", {row("out", "artnet", 3), row("out", "sacn", 3)}, {}, {}},
        {"art-net top", {row("out", "ArtNet", 32767)}, {}, {}},
        {"art-net over",
         {row("out", "artnet", 32768)},
         {0},
         {"Local universe 1: Art-Net protocol universe 32768 out of range 0\u201332767."}},
        {"art-net span over",
         {row("out", "artnet", 32767, 2)},
         {0},
         {"Local universe 1: Art-Net protocol universe 32767\u201332768 out of range 0\u201332767."}},
        {"art-net negative",
         {row("out", "artnet", -1, 0)},
         {0},
         {"Local universe 1: Art-Net protocol universe -1 out of range 0\u201332767."}},
        {"sacn zero",
         {row("out", "sacn", 0)},
         {0},
         {"Local universe 1: sACN protocol universe 0 out of range 1\u201363999."}},
        {"sacn span over",
         {row("out", "sacn", 63998, 3)},
         {0},
         {"Local universe 1: sACN protocol universe 63998\u201364000 out of range 1\u201363999."}},
        {"unicast shapes",
         {unicast("", 1), unicast("10.0.0", 2), unicast("10.0.0.1.5", 3), unicast(" 10.0.0.1", 4),
          disabled(unicast("", 9))},
         {0, 1, 2, 3},
         {"Local universe 1: unicast requires a valid destination IP.",
          "Local universe 2: unicast requires a valid destination IP.",
          "Local universe 3: unicast requires a valid destination IP.",
          "Local universe 4: unicast requires a valid destination IP."}},
        {"unicast fine", {unicast("192.168.1.20"), unicast("0.0.0.255", 2), unicast("255.255.255.255", 3)}, {}, {}},
        {"unicast past 255",
         {unicast("999.1.1.1"), unicast("10.0.0.256", 2)},
         {0, 1},
         {"Local universe 1: unicast requires a valid destination IP.",
          "Local universe 2: unicast requires a valid destination IP."}},
        {"unicast and out of range",
         {[] {
             // The universe is moved after unicast() has built the row, so one row breaks two
             // rules at once. Its address message precedes its range message, and the set still
             // names the row once.
             auto r = unicast("");
             r.protocol_universe = 40000;
             return r;
         }()},
         {0},
         {"Local universe 1: unicast requires a valid destination IP.",
          "Local universe 1: Art-Net protocol universe 40000 out of range 0\u201332767."}},
    };
    // The EXPECT checks let the remaining cases run after a failure, and the streamed label tells
    // which case it was.
    for (const Case& c : cases) {
        const auto got = bl::compute_universe_conflicts(c.rows);
        EXPECT_EQ(got.rows, c.named) << c.what;
        EXPECT_EQ(got.messages, c.messages) << c.what;
    }
}

// At most 1024 universes are held per direction, as many as the engine sends; once they are, a
// row's further universes only join those already held. So a hostile amount stays cheap, and
// clashes on universes past the first 1024 go unreported.
TEST(UniverseConflicts, AtMostTheEnginesLimitOfUniversesIsHeldPerDirection)
{
    const auto dup_out = [](std::int64_t u) {
        return "Duplicate output on Art-Net protocol universe " + std::to_string(u) +
               " \u2014 multiple rows write to the same universe.";
    };
    // The range message gives the full span asked for, 0 + 4000000000 - 1 = 3999999999, although
    // far fewer universes are held.
    const std::string huge_range =
        "Local universe 1: Art-Net protocol universe 0\u20133999999999 out of range 0\u201332767.";
    // A hand-edited amount, before or after the row it covers.
    auto got = bl::compute_universe_conflicts({row("out", "artnet", 3, 1, 2), row("out", "artnet", 0, 4'000'000'000)});
    // Universe 3 is already held by the small row when the huge one arrives, and the huge one
    // joins it there.
    EXPECT_EQ(got.rows, (std::set<int>{0, 1}));
    EXPECT_EQ(got.messages, (std::vector<std::string>{huge_range, dup_out(3)}));
    // With the huge row first, universes 0 to 1023 fill the limit. Universe 3 is among them, so
    // the second row still clashes, while 5000 is new and is not held.
    got = bl::compute_universe_conflicts(
        {row("out", "artnet", 0, 4'000'000'000), row("out", "artnet", 3, 1, 2), row("out", "artnet", 5000, 1, 3)});
    EXPECT_EQ(got.rows, (std::set<int>{0, 1})) << "5000 lies past the first 1024 universes";
    EXPECT_EQ(got.messages, (std::vector<std::string>{huge_range, dup_out(3)}));

    // 1024 outputs fill up within the third row; the fourth row's universe is new and not held,
    // the fifth's is held and clashes. Inputs have their own 1024.
    got = bl::compute_universe_conflicts({row("out", "artnet", 0, 1000), row("out", "artnet", 2020),
                                          row("out", "artnet", 2000, 30), row("out", "artnet", 2025),
                                          row("out", "artnet", 500), row("in", "artnet", 3000, 1000),
                                          row("in", "artnet", 3999)});
    // The first row holds 1000 universes and 2020 makes 1001. The third row adds 2000 to 2019,
    // reaching 1021, joins 2020, then adds 2021 to 2023 and hits 1024. So 2025 is not held and row
    // 3 stays unnamed, while 500 is held from the first row and names row 4.
    EXPECT_EQ(got.rows, (std::set<int>{0, 1, 2, 4, 5, 6}));
    // Duplicates are listed by universe number, not by the row that revealed them: 2020 clashes at
    // the third row and 500 at the fifth, yet 500 comes first. Outputs precede inputs.
    EXPECT_EQ(got.messages,
              (std::vector<std::string>{dup_out(500), dup_out(2020),
                                        "Duplicate input on Art-Net protocol universe 3999 \u2014 multiple rows "
                                        "receive from the same universe."}));

    // A span that ends at the largest number the field holds, and past it.
    got = bl::compute_universe_conflicts({row("out", "artnet", INT64_MAX - 1, 5), row("out", "artnet", INT64_MAX)});
    // The first span would end at INT64_MAX + 3. Its end stops at INT64_MAX instead of wrapping,
    // so it still meets the second row there.
    EXPECT_EQ(got.rows, (std::set<int>{0, 1}));
    // Two range messages and one duplicate are expected. The ASSERT ends the test before
    // messages[2] is read from a shorter list.
    ASSERT_EQ(got.messages.size(), 3u);
    EXPECT_EQ(got.messages[2], dup_out(INT64_MAX));
}

TEST(UniverseListModel, RolesConversionsAndRefusedValues)
{
    UniverseListModel model({row("out", "artnet", 1)});
    // The tester watches the model's signals and indexes while the test runs, and Fatal aborts the
    // program on the first inconsistency.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto names = model.roleNames();
    ASSERT_EQ(names.size(), 11);
    // Role numbers begin at Qt::UserRole + 1, which is 257, and run without a gap to 267 for the
    // eleven names.
    EXPECT_EQ(names.value(257), "name");
    EXPECT_EQ(names.value(266), "priority");
    EXPECT_EQ(names.value(267), "hasConflict");
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(1, 0), 257).isValid());

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Values are converted, not refused, where possible: the text "12" becomes 12, 2.7 is cut to 2
    // and the number 1 counts as true. The text "false" is not read as the boolean, so the row
    // stays enabled.
    model.update_row(0, Value{{"local_universe", "12"}, {"amount", 2.7}, {"enabled", "false"}, {"user_enabled", 1}});
    const UniverseRow& r = model.to_list()[0];
    EXPECT_EQ(r.local_universe, 12);
    EXPECT_EQ(r.amount, 2);
    EXPECT_TRUE(r.enabled);
    EXPECT_TRUE(r.user_enabled);
    ASSERT_EQ(changed.count(), 1);
    // An update sends one notice listing all eleven roles, however few keys it was given.
    EXPECT_EQ(changed.at(0).at(2).value<QList<int>>().size(), 11);

    // Keys are matched by exact case, so "Protocol" is passed over without an error while the
    // number 0 still switches the row off.
    model.update_row(0, Value{{"enabled", 0}, {"Protocol", "sacn"}});
    EXPECT_FALSE(model.to_list()[0].enabled);
    EXPECT_EQ(model.to_list()[0].protocol, "artnet");
    EXPECT_EQ(changed.count(), 2);

    changed.clear();
    // A row number past the end or below zero is ignored: no exception and no notice.
    model.update_row(1, Value{{"name", "x"}});
    model.update_row(-1, Value{{"name", "x"}});
    EXPECT_EQ(changed.count(), 0);
    // The name is stored before the unconvertible number throws, and priority is not reached. The
    // row therefore keeps the new name and its priority of 100, and no dataChanged is sent.
    EXPECT_THROW(model.update_row(0, Value{{"name", "Kept"}, {"local_universe", "abc"}, {"priority", 7}}),
                 bl::DataError);
    EXPECT_EQ(model.to_list()[0].name, "Kept");
    EXPECT_EQ(model.to_list()[0].priority, 100);
    EXPECT_EQ(changed.count(), 0);
}

TEST(UniverseListModel, EachRowWhoseOwnFlagChangedIsToldAlsoAfterARemoval)
{
    UniverseListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy conflicts(&model, &UniverseListModel::conflictsChanged);

    model.add_row();
    EXPECT_FALSE(model.has_conflicts());
    model.add_row();
    EXPECT_TRUE(model.has_conflicts());
    // The second new row lands on the same output universe as the first. Both are told on their
    // own, including the one just inserted.
    EXPECT_EQ(flag_notices(changed), (std::vector<int>{0, 1}));
    // The first add left the conflicts unchanged and sent nothing, so the one signal belongs to
    // the second add.
    EXPECT_EQ(conflicts.count(), 1);
    EXPECT_EQ(model.conflict_message().toStdString(),
              "Duplicate output on Art-Net protocol universe 0 \u2014 multiple rows write to the same universe.");

    changed.clear();
    model.remove_row(1);
    EXPECT_EQ(flag_notices(changed), (std::vector<int>{0}));
    EXPECT_FALSE(model.has_conflicts());
    // This spy is never cleared, so the count is a running total: one for the clash, one for its
    // end.
    EXPECT_EQ(conflicts.count(), 2);

    // Rows 0 and 2 clash; row 1 stands apart. Removing row 0 clears the flag of the former row 2,
    // now row 1, which is told so.
    model.reset_rows({row("out", "artnet", 4), row("out", "artnet", 8), row("out", "artnet", 4)});
    // Checks that the last row really starts out flagged; otherwise the later false would prove
    // nothing.
    ASSERT_EQ(model.data(model.index(2, 0), UniverseListModel::HasConflictRole), true);
    changed.clear();
    model.remove_row(0);
    EXPECT_EQ(flag_notices(changed), (std::vector<int>{1}));
    EXPECT_EQ(model.data(model.index(1, 0), UniverseListModel::HasConflictRole), false);

    // A reworded message for a row that stays flagged: no flag notice, but conflictsChanged.
    model.reset_rows({row("out", "sacn", 0)});
    changed.clear();
    const int before = conflicts.count();
    // Both 0 and 70000 lie outside sACN's 1 to 63999, so the row stays flagged while the number in
    // its message changes.
    model.update_row(0, Value{{"protocol_universe", 70000}});
    EXPECT_TRUE(flag_notices(changed).empty());
    EXPECT_EQ(conflicts.count(), before + 1);

    // Only the first three messages are shown.
    model.reset_rows({unicast("", 1), unicast("", 2), unicast("", 3), unicast("", 4), unicast("", 5)});
    // Five rows give five messages, and the three shown are joined by two line breaks.
    EXPECT_EQ(model.conflict_message().count('\n'), 2);
}
