// The patch page's model and bridge: the section read and written, conflict flags told to exactly
// the rows whose flag changed, the picker catalog, adding blocks with automatic addressing (bounded,
// one insertion per block), re-addressing with the parser's texts, type and mode changes, and save;
// and the channels every row takes from the mode the real DMX engine drives for it.

#include "ui/settings/patch_fixture_model.h"
#include "ui/settings/patch_page_bridge.h"

#include "core/errors.h"
#include "dmx/engine/dmx_engine.h"
#include "ui/settings/shell_host.h"
#include "ui/settings/shell_settings_pages.h"

#include "support/log_capture.h"

#include <QAbstractItemModelTester>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

using bl::PatchedFixtureModel;
using bl::PatchPageBridge;
using bl::dmx::PatchedFixture;
using bl::json::Value;

namespace {

// None of these modes lists attributes, so their declared channel counts are the ones the tests
// below work with. "bare" has no modes at all and "anon" has a mode without a name or count, which
// covers the fallbacks to "Default" and 0.
bl::fixture_catalog::FixtureCatalog catalog()
{
    bl::fixture_catalog::FixtureCatalog c;
    c["spot"] = Value::parse(R"({"manufacturer": "acme", "model": "Spot \u2014 X",
                                 "modes": [{"name": "Basic", "channels": 16}, {"name": "Ext", "channels": 24}]})");
    c["bare"] = Value::parse(R"({"model": "Bare"})");
    c["anon"] = Value::parse(R"({"modes": [{}]})");
    c["wash"] =
        Value::parse(R"({"manufacturer": "Acme", "model": "Wash", "modes": [{"name": "Std", "channels": 200}]})");
    return c;
}

std::unique_ptr<PatchPageBridge> open(const Value& section = Value::object())
{
    return std::make_unique<PatchPageBridge>(section, nullptr, catalog());
}

// A page whose catalog holds one type "t" with one mode "M" of that many channels.
std::unique_ptr<PatchPageBridge> open_with_mode(int channels)
{
    // The catalog type and mode must match the "t" and "M" that the callers pass to addFixtures. A
    // new catalog per call lets each case pick its own channel count.
    bl::fixture_catalog::FixtureCatalog c;
    c["t"] = Value{{"modes", Value::array({Value{{"name", "M"}, {"channels", channels}}})}};
    return std::make_unique<PatchPageBridge>(Value::object(), nullptr, c);
}

// Addresses come out in row order as universe.channel with three channel digits, so universe 1,
// channel 17 reads "1.017".
std::vector<std::string> addresses(const PatchedFixtureModel& model)
{
    std::vector<std::string> out;
    for (const PatchedFixture& r : model.to_list())
        out.push_back(bl::dmx::fmt_u_ch(r.patch_universe, r.patch_channel));
    return out;
}

// Counts a dataChanged signal if its role list is exactly HasConflictRole, which leaves out the
// signals sent for an edited row's own fields. It reads the top-left index alone, so a signal
// spanning several rows would show as its first row. Sorting keeps the order of emission out of
// the comparison.
std::vector<int> flag_notices(const QSignalSpy& spy)
{
    std::vector<int> out;
    for (const auto& args : spy)
        if (args.at(2).value<QList<int>>() == QList<int>{PatchedFixtureModel::HasConflictRole})
            out.push_back(args.at(0).toModelIndex().row());
    std::sort(out.begin(), out.end());
    return out;
}

// Mind the order: the channel count comes last here but sits before the universe and channel in
// PatchedFixture. fx(2, "Wash", 1, 2, 1) is fixture 2 at 1.002 taking one channel.
PatchedFixture fx(std::int64_t id, const std::string& name, std::int64_t u, std::int64_t ch, std::int64_t n)
{
    return {id, name, "spot", "Basic", n, u, ch, ""};
}

// Types as library files may hold them: "short" declares 4 channels and drives channel 7; "twice"
// holds two modes named Basic, of which the engine drives the first; "outside" has offsets outside
// 1..512 (zoom at 0, color at 513), which the engine does not drive; "sound" is as it should be.
bl::fixture_catalog::FixtureCatalog footprint_catalog()
{
    bl::fixture_catalog::FixtureCatalog c;
    c["short"] = Value::parse(R"({"modes": [{"name": "Basic", "channels": 4, "attributes": [
        {"attr": "pan", "coarse": 1}, {"attr": "tilt", "coarse": 2}, {"attr": "color", "coarse": 3},
        {"attr": "intensity", "coarse": 7}]}]})");
    c["twice"] = Value::parse(R"({"modes": [
        {"name": "Basic", "channels": 7, "attributes": [{"attr": "pan", "coarse": 1}, {"attr": "tilt", "coarse": 2},
         {"attr": "color", "coarse": 3}, {"attr": "zoom", "coarse": 5}, {"attr": "intensity", "coarse": 7}]},
        {"name": "Basic", "channels": 3, "attributes": [{"attr": "pan", "coarse": 1}, {"attr": "tilt", "coarse": 2},
         {"attr": "intensity", "coarse": 3}]}]})");
    c["outside"] = Value::parse(R"({"modes": [{"name": "Std", "channels": 3, "attributes": [
        {"attr": "pan", "coarse": 1}, {"attr": "tilt", "coarse": 2}, {"attr": "intensity", "coarse": 3},
        {"attr": "zoom", "coarse": 0}, {"attr": "color", "coarse": 513}]}]})");
    c["sound"] = Value::parse(R"({"modes": [{"name": "Std", "channels": 5, "attributes": [
        {"attr": "pan", "coarse": 1}, {"attr": "tilt", "coarse": 2}, {"attr": "intensity", "coarse": 5}]}]})");
    return c;
}

// footprint_catalog() returns a new map each time, so operator[] works on a temporary, and an
// unknown type would yield an empty value rather than an error.
std::size_t type_mode_count(const std::string& type) { return footprint_catalog()[type]["modes"].size(); }

// An attribute's position here goes into own_value. Fixtures 1 to 3 get 17..21, 33..37 and 49..53,
// so no two values are equal, none is zero and all fit a DMX byte. A slot left unwritten or
// written by a neighbour therefore cannot pass for the right one.
const std::vector<std::string> CONTROLLED = {"pan", "tilt", "color", "zoom", "intensity"};

// A value of its own for every attribute of every fixture.
int own_value(int fixture_id, std::size_t attr) { return 16 * fixture_id + static_cast<int>(attr) + 1; }

// The slots of universe 1 that a real engine, handed the saved patch and every fixture's own
// values, does not set to the value of the fixture whose channel it is: "fixture/attribute".
std::vector<std::string> slots_not_their_own(const Value& patch, const std::vector<std::pair<std::string, int>>& driven)
{
    bl::dmx::DmxEngine engine(nullptr, footprint_catalog);
    engine.set_show_mode(Value{{"enabled", false}});
    engine.set_patch(patch);
    Value controls = Value::object();
    // Every fixture gets a value for all five attributes, even those its type lacks or places at
    // an offset that is not driven. A stray write onto another fixture's channel then shows up as
    // a wrong value.
    for (const Value& row : patch["fixtures"])
        for (std::size_t a = 0; a < CONTROLLED.size(); ++a)
            controls[std::to_string(row["fixture_id"].get<int>())]["attrs"][CONTROLLED[a]] = {
                {"value", own_value(row["fixture_id"].get<int>(), a)}};
    engine.set_fixture_controls(controls);
    // Building the frames directly gives the result at once, with no network output or timer to
    // wait for.
    const auto frames = engine._build_local_frames();
    std::vector<std::string> wrong;
    for (const Value& row : patch["fixtures"]) {
        const int id = row["fixture_id"].get<int>();
        // Each name in `driven` must also be in CONTROLLED. Otherwise the search ends at position
        // 5 and the check looks for a value that was not sent.
        for (const auto& [attr, offset] : driven) {
            const auto a =
                static_cast<std::size_t>(std::find(CONTROLLED.begin(), CONTROLLED.end(), attr) - CONTROLLED.begin());
            // Patch channel and offset both count from 1 while frame slots count from 0, hence the
            // 2. A fixture at channel 8 with an attribute at offset 7 uses DMX channel 14, which
            // is slot 13.
            const auto slot = static_cast<std::size_t>(row["patch_channel"].get<int>() + offset - 2);
            // Looking at universe 1 alone is enough as long as the three fixtures stay in it; the
            // widest block tested is 3 x 7 = 21 channels.
            if (frames.at(1)[slot] != own_value(id, a))
                wrong.push_back(std::to_string(id) + "/" + attr);
        }
    }
    return wrong;
}

// Three fixtures as stored, `channels` apart and each claiming `channels`.
Value stored_three(const std::string& type, const std::string& mode, int channels)
{
    // The rows carry the same keys that to_section writes, because a later check compares the two
    // dumps as text. With 4 channels the rows start at 1, 5 and 9.
    Value fixtures = Value::array();
    for (int i = 0; i < 3; ++i)
        fixtures.push_back(Value{{"fixture_id", i + 1},
                                 {"name", "Fixture " + std::to_string(i + 1)},
                                 {"fixture_type_id", type},
                                 {"mode_name", mode},
                                 {"channels", channels},
                                 {"patch_universe", 1},
                                 {"patch_channel", 1 + i * channels}});
    return Value{{"fixtures", fixtures}};
}

std::vector<std::int64_t> channel_counts(const PatchedFixtureModel& model)
{
    std::vector<std::int64_t> out;
    for (const PatchedFixture& r : model.to_list())
        out.push_back(r.channels);
    return out;
}

}  // namespace

TEST(PatchedFixtureModel, ReadsAndWritesTheSection)
{
    PatchedFixtureModel model;
    // The tester checks the model's signals and indexes on each change and aborts the run on a
    // violation, so every load and edit in this test is also a check of the item model rules.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto roles = model.roleNames();
    // The eight roles run from 257, the first after Qt::UserRole, to 264. QML reaches them by
    // name, so renaming one breaks the page without a build error.
    ASSERT_EQ(roles.size(), 8);
    EXPECT_EQ(roles.value(257), "fixtureId");
    EXPECT_EQ(roles.value(264), "hasConflict");

    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // The first row gives its id as text and leaves out all but the type; the second has a
    // fractional id and a channel of 0, which is outside 1..512.
    model.load_section(Value::parse(R"({"fixtures": [{"fixture_id": "7", "fixture_type_id": "spot"},
        {"fixture_id": 7.9, "fixture_type_id": "spot", "name": "Lead", "channels": 16, "patch_universe": 2,
         "patch_channel": 0}]})"));
    EXPECT_EQ(reset.count(), 1);
    ASSERT_EQ(model.rowCount(), 2);
    // The text "7" becomes the number 7, the missing name falls back to the id, and the other
    // fields take their defaults: mode "Default", 0 channels, address 1.001.
    EXPECT_EQ(model.to_list()[0], (PatchedFixture{7, "7", "spot", "Default", 0, 1, 1, ""}));
    EXPECT_EQ(model.data(model.index(1, 0), PatchedFixtureModel::FixtureIdRole).typeId(), QMetaType::LongLong);
    EXPECT_FALSE(model.data(model.index(1, 0), Qt::DisplayRole).isValid());
    // Row 2 is one past the end, so index() gives an invalid index and data() must answer it with
    // an empty value.
    EXPECT_FALSE(model.data(model.index(2, 0), 257).isValid());
    // Comparing dumps checks the number types as well: the ids must be written as 7, not "7" or
    // 7.9. The channel 0 is written back as it was read, not corrected.
    EXPECT_EQ(model.to_section().dump(), Value::parse(R"({"fixtures": [
        {"fixture_id": 7, "name": "7", "fixture_type_id": "spot", "mode_name": "Default", "channels": 0,
         "patch_universe": 1, "patch_channel": 1},
        {"fixture_id": 7, "name": "Lead", "fixture_type_id": "spot", "mode_name": "Default", "channels": 16,
         "patch_universe": 2, "patch_channel": 0}]})")
                                             .dump());
    // The two rows are on different universes, so no overlap between them can be behind this flag.
    EXPECT_TRUE(model.has_address_conflicts());

    // A bad third row leaves the first two, their conflicts computed, and the reset ended.
    EXPECT_THROW(model.load_section(Value::parse(R"({"fixtures": [{"fixture_id": 1, "fixture_type_id": "a"},
        {"fixture_id": 2, "fixture_type_id": "a", "patch_channel": 9}, {"fixture_id": 3}]})")),
                 bl::DataError);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_FALSE(model.has_conflicts());
    // An id may be a number or a text; a list is refused.
    EXPECT_THROW(model.load_section(Value::parse(R"({"fixtures": [{"fixture_id": [1], "fixture_type_id": "a"}]})")),
                 bl::DataError);
    // A null section reads as an empty patch and clears the rows left by the failed load.
    model.load_section(Value());
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(PatchPageBridge, FixturesNamedByTextIdsAreKeptAsWritten)
{
    // Shows made elsewhere name fixtures "F1": the page opens them, numbers new ones past the
    // numbered ids only, names them in its messages and saves them as written.
    auto bridge = open(Value::parse(R"({"fixtures": [
        {"fixture_id": "F1", "fixture_type_id": "spot", "channels": 16, "patch_universe": 1, "patch_channel": 1},
        {"fixture_id": 4, "fixture_type_id": "spot", "channels": 16, "patch_universe": 2, "patch_channel": 1}]})"));
    // The role's type follows the id: a numeric id is a LongLong, while a text id comes out as a
    // string.
    EXPECT_EQ(bridge->model()->data(bridge->model()->index(0, 0), PatchedFixtureModel::FixtureIdRole), QVariant("F1"));
    EXPECT_EQ(bridge->model()->to_list()[0].name, "F1");
    // The given start is used even if it is taken: 1.010 lies within F1's channels 1 to 16, so the
    // new row is added and reported as a conflict.
    bridge->addFixtures("spot", "Basic", 16, 1, "", 1, 10);
    EXPECT_EQ(bridge->model()->to_list()[2].fixture_id, 5);
    EXPECT_EQ(bridge->errorText(), "Fixtures F1 and 5: patch overlap on universe 1.");
    // The first argument is the row, not the fixture id. Channel 17 is the first one after F1,
    // which clears the overlap and lets save() go through.
    bridge->setPatch(2, "1.017");
    QSignalSpy saved(bridge.get(), &PatchPageBridge::saved);
    bridge->save();
    ASSERT_EQ(saved.count(), 1);
    const Value fixtures = saved.at(0).at(0).value<Value>()["fixtures"];
    EXPECT_EQ(fixtures[0]["fixture_id"], "F1");
    EXPECT_EQ(fixtures[1]["fixture_id"], 4);
    EXPECT_EQ(fixtures[2]["fixture_id"], 5);
}

TEST(PatchedFixtureModel, FlagsAreToldToTheRowsWhoseOwnFlagChanged)
{
    PatchedFixtureModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Two blank rows share id 0 and one address, so the second arrival puts both in conflict. The
    // first row must be told as well, although nothing in it was edited.
    model.add_row();
    model.add_row();
    EXPECT_EQ(model.conflict_message(), "Fixtures 0 and 0: patch overlap on universe 1.");
    EXPECT_EQ(flag_notices(changed), (std::vector<int>{0, 1}));

    // Moving row 1 off the overlap tells both rows.
    changed.clear();
    model.update_row(1, Value{{"patch_channel", 2}});
    EXPECT_EQ(flag_notices(changed), (std::vector<int>{0, 1}));
    EXPECT_FALSE(model.has_conflicts());
    // A field outside the conflicts recomputes nothing.
    changed.clear();
    // The unknown key "bogus" is ignored without an error, and the one signal names all eight
    // roles for the edited row.
    model.update_row(1, Value{{"mode_name", "Ext"}, {"bogus", 1}});
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(2).value<QList<int>>().size(), 8);

    // Rows 0 and 2 share a name; row 1 stands apart. Removing row 0 clears the former row 2, now
    // row 1, which is told so (the positions are not just compared as numbers).
    model.reset_rows({fx(1, "Spot", 1, 1, 1), fx(2, "Wash", 1, 2, 1), fx(3, "SPOT", 1, 3, 1)});
    // Names are compared without regard to case, so "Spot" and "SPOT" clash although their
    // addresses do not.
    ASSERT_TRUE(model.has_name_conflicts());
    changed.clear();
    model.remove_row(0);
    EXPECT_EQ(flag_notices(changed), (std::vector<int>{1}));
    EXPECT_FALSE(model.has_conflicts());
    EXPECT_EQ(model.data(model.index(1, 0), PatchedFixtureModel::HasConflictRole), false);

    changed.clear();
    // After the removal the rows are 0 and 1, so 2 and -1 are both out of range. Such calls change
    // nothing and emit nothing.
    model.update_row(2, Value{{"name", "x"}});
    model.remove_row(-1);
    EXPECT_EQ(changed.count(), 0);
}

TEST(PatchPageBridge, ThePickerCatalogIsLabelledSortedAndWrittenOnce)
{
    auto bridge = open();
    // Entries are sorted by label without regard to case; a case-sensitive sort would put "Acme —
    // Wash" ahead of "acme — Spot — X". A missing manufacturer or model is left out of the label,
    // so "anon" has an empty one and comes first.
    EXPECT_EQ(
        bridge->fixtureCatalog().toStdString(),
        R"([{"fixture_type_id": "anon", "label": "", "modes": [{"name": "Default", "channels": 0}]}, )"
        R"({"fixture_type_id": "spot", "label": "acme — Spot — X", "modes": [{"name": "Basic", "channels": 16}, {"name": "Ext", "channels": 24}]}, )"
        R"({"fixture_type_id": "wash", "label": "Acme — Wash", "modes": [{"name": "Std", "channels": 200}]}, )"
        R"({"fixture_type_id": "bare", "label": "Bare", "modes": []}])");
    auto bad = catalog();
    bad["odd"] = Value::parse(R"({"modes": [{"name": "M", "channels": "many"}]})");
    // A channel count that is not a number already fails in the constructor, so no page opens with
    // a broken catalog.
    EXPECT_THROW(PatchPageBridge(Value::object(), nullptr, bad), bl::DataError);
}

TEST(PatchPageBridge, AddingBlocksAddressesThemAndIsBounded)
{
    struct Case {
        int channels, qty;
        const char* prefix;
        int universe, channel;
        std::vector<std::string> expected;
    };
    // A fixture whose last channel would pass 512 starts the next universe. With 200 channels the
    // third would end at 401 + 199 = 600, so it goes to 2.001; with 16 from 481 the second ends
    // exactly at 512 and stays. A 600-channel mode fits no universe, yet placing it still ends. A
    // mode of 0 channels does not advance the address, and a quantity, universe or channel of 0
    // counts as 1.
    const std::vector<Case> cases = {
        {200, 4, "", 1, 1, {"1.001", "1.201", "2.001", "2.201"}},
        {16, 3, "", 1, 481, {"1.481", "1.497", "2.001"}},
        {16, 3, "", 1, 500, {"2.001", "2.017", "2.033"}},
        {512, 2, "", 1, 2, {"2.001", "3.001"}},
        {600, 2, "", 1, 1, {"2.001", "4.001"}},
        {0, 2, "", 3, 40, {"3.040", "3.040"}},
        {16, 0, "", 0, 0, {"1.001"}},
    };
    for (const Case& c : cases) {
        auto bridge = open_with_mode(c.channels);
        bridge->addFixtures("t", "M", c.channels, c.qty, c.prefix, c.universe, c.channel);
        EXPECT_EQ(addresses(*bridge->model()), c.expected) << c.channels << "x" << c.qty;
        EXPECT_EQ(bridge->model()->to_list()[0].name, "Fixture 1");
    }

    // Ids follow the largest one; the prefix is trimmed; the whole block is one insertion.
    auto bridge = open(Value::parse(R"({"fixtures": [{"fixture_id": 3, "fixture_type_id": "x", "patch_channel": 100},
                                                     {"fixture_id": 7, "fixture_type_id": "x", "patch_channel": 200}]})"));
    QSignalSpy inserted(bridge->model(), &QAbstractItemModel::rowsInserted);
    bridge->addFixtures("spot", "Basic", 16, 3, "  Spot ", 1, 500);
    ASSERT_EQ(inserted.count(), 1);
    const auto rows = bridge->model()->to_list();
    // The largest id is 7, so the block starts at 8. From 1.500 a 16-channel fixture would end at
    // 515, so it moves to 2.001.
    EXPECT_EQ(rows[2], (PatchedFixture{8, "Spot 8", "spot", "Basic", 16, 2, 1, ""}));
    EXPECT_EQ(rows[4].name, "Spot 10");
    // A prefix of nothing but spaces is treated like an empty one and gives the "Fixture" name.
    bridge->addFixtures("spot", "Basic", 16, 1, "   ", 1, 1);
    EXPECT_EQ(bridge->model()->to_list().back().name, "Fixture 11");

    // A mistyped quantity adds the most one add places, not millions.
    auto big = open_with_mode(1);
    big->addFixtures("t", "M", 1, 2'000'000'000, "", 1, 1);
    EXPECT_EQ(big->model()->rowCount(), PatchPageBridge::MAX_ADD_QUANTITY);
    // One-channel rows from 1.001 that end at 1.512 mean the bound is 512 rows, just enough to
    // fill one universe.
    EXPECT_EQ(addresses(*big->model()).back(), "1.512");
    EXPECT_FALSE(big->hasConflicts());
}

TEST(PatchPageBridge, ReAddressingShowsTheParsersTextUntilTheNextChange)
{
    auto bridge = open();
    bridge->addFixtures("spot", "Basic", 16, 2, "", 1, 1);
    QSignalSpy conflicts(bridge.get(), &PatchPageBridge::_hasConflictsChanged);
    QSignalSpy can_save(bridge.get(), &PatchPageBridge::_canSaveChanged);

    // The channel is out of range, so the row keeps its old address 1.017 and the parser's text is
    // shown instead.
    bridge->setPatch(1, "2.513");
    EXPECT_EQ(bridge->errorText(), "Channel must be 1..512");
    // The signal fires though hasConflicts stays false, because the error text changed. The same
    // mistake typed again brings the same text and no further signal.
    EXPECT_EQ(conflicts.count(), 1);
    bridge->setPatch(1, "2.513");
    EXPECT_EQ(conflicts.count(), 1);
    EXPECT_EQ(addresses(*bridge->model())[1], "1.017");
    // A rejected text does not block saving, as the row still holds its last valid address.
    EXPECT_TRUE(bridge->canSave());

    // Into a conflict: the message of the overlap replaces the parser's.
    bridge->setPatch(1, " 1.010 ");
    // Spaces around the address are ignored. Channel 10 falls inside fixture 1's channels 1 to 16.
    EXPECT_EQ(addresses(*bridge->model())[1], "1.010");
    EXPECT_TRUE(bridge->hasConflicts());
    EXPECT_FALSE(bridge->canSave());
    EXPECT_EQ(bridge->errorText(), "Fixtures 1 and 2: patch overlap on universe 1.");
    bridge->setPatch(1, "1.505");
    // 505 + 16 - 1 = 520, which passes 512. Unlike adding a block, a typed address is kept as
    // given and reported, not moved to the next universe.
    EXPECT_EQ(bridge->errorText(), "Fixture 2: patch 1.505 does not fit 16 channels within one universe.");
    // The name is trimmed and then matches "Fixture 2" whatever its case. Messages are joined by
    // line breaks, addresses before names.
    bridge->setName(0, "  fixture 2 ");
    EXPECT_EQ(bridge->errorText(), "Fixture 2: patch 1.505 does not fit 16 channels within one universe.\n"
                                   "Duplicate fixture name \"fixture 2\".");
    // The parser's text hides the conflict messages while it is shown, but canSave still follows
    // the conflicts themselves.
    bridge->setPatch(0, "0.1");
    EXPECT_EQ(bridge->errorText(), "Universe must be >= 1");
    EXPECT_FALSE(bridge->canSave()) << "the conflicts still stand";
    // The next successful edit drops the parser's text, and the new name ends the duplicate, so
    // the message about the address is left alone.
    bridge->setName(0, "Lead");
    EXPECT_EQ(bridge->errorText(), "Fixture 2: patch 1.505 does not fit 16 channels within one universe.");
}

TEST(PatchPageBridge, TypeAndModeChangesSuggestionsAndRemoval)
{
    auto bridge = open();
    bridge->addFixtures("spot", "Basic", 16, 3, "", 1, 1);
    // A new type brings its first mode and that mode's count, while id, name and address stay. The
    // 200 channels now run over the next rows, which is allowed and left to the conflict check.
    bridge->setFixtureType(0, "wash");
    EXPECT_EQ(bridge->model()->to_list()[0], (PatchedFixture{1, "Fixture 1", "wash", "Std", 200, 1, 1, ""}));
    // A type without modes falls back to "Default" with 0 channels.
    bridge->setFixtureType(0, "bare");
    EXPECT_EQ(bridge->model()->to_list()[0].mode_name, "Default");
    EXPECT_EQ(bridge->model()->to_list()[0].channels, 0);
    // A type that is not in the catalog leaves the row as it was.
    bridge->setFixtureType(0, "nothing");
    EXPECT_EQ(bridge->getFixtureTypeId(0), "bare");
    // Row 2 is listed twice, which must do no harm.
    bridge->setModeMulti({2, 1, 2}, "Ext", 24);
    EXPECT_EQ(bridge->model()->to_list()[2].channels, 24);
    // One entry that is not a row number rejects the whole list, so row 1 keeps its type although
    // its own index is valid.
    bridge->setFixtureTypeMulti({1, "x"}, "wash");
    EXPECT_EQ(bridge->getFixtureTypeId(1), "spot");
    EXPECT_EQ(bridge->getFixtureTypeId(-1), "");
    EXPECT_EQ(bridge->getFixtureTypeId(3), "");

    // Row 1 holds channels 17 to 40 and row 2 holds 33 to 56. The 24 channels of "Ext" do not fit
    // below 17, so the suggestion is 57, right after the last row.
    EXPECT_EQ(bridge->suggestPatch("spot", "Ext", 1), "1.057");
    EXPECT_EQ(bridge->suggestPatch("spot", "nope", 2), "1.057");
    // With an unknown type there is no footprint to place, and the answer is the start address
    // 1.001.
    EXPECT_EQ(bridge->suggestPatch("unknown", "", 1), "1.001");

    {
        bl::test::LogCapture log;
        // As with the type change, one bad entry means that nothing is removed, not even row 0.
        bridge->removeRows({0, "zero"});
        EXPECT_EQ(bridge->model()->rowCount(), 3);
    }
    // The indexes mean the rows as they stand before the call, in whatever order and with repeats.
    // If row 0 went first without adjusting the rest, index 2 would point past the end.
    bridge->removeRows({2, 0, 2});
    ASSERT_EQ(bridge->model()->rowCount(), 1);
    EXPECT_EQ(bridge->model()->to_list()[0].fixture_id, 2);
}

// Each shape of type: the count the page passes (read off the mode as declared), the footprint the
// rows take, and the conflicts of three rows stored at the passed count's spacing.
TEST(PatchPageBridge, EveryRowTakesTheChannelsItsModeDrives)
{
    const std::vector<std::pair<std::string, int>> short_basic = {
        {"pan", 1}, {"tilt", 2}, {"color", 3}, {"intensity", 7}};
    const std::vector<std::pair<std::string, int>> first_basic = {
        {"pan", 1}, {"tilt", 2}, {"color", 3}, {"zoom", 5}, {"intensity", 7}};
    struct Case {
        const char* shape;
        const char* type;
        const char* mode;
        int passed;
        std::int64_t footprint;
        std::vector<std::pair<std::string, int>> driven;  // attribute and offset, as the engine drives them
        std::vector<std::string> stored_conflicts;
    };
    // Overlaps are judged by the driven footprint, not the stored count. "short" stored 4 apart
    // covers 1..7, 5..11 and 9..15, so neighbours overlap but the first and third do not. The
    // second "twice" mode stored 3 apart covers 1..7, 4..10 and 7..13, so the first and third also
    // meet, at channel 7.
    const std::vector<Case> cases = {
        {"a count below the highest channel used",
         "short",
         "Basic",
         4,
         7,
         short_basic,
         {"Fixtures 1 and 2: patch overlap on universe 1.", "Fixtures 2 and 3: patch overlap on universe 1."}},
        {"a repeated name, the first picked", "twice", "Basic", 7, 7, first_basic, {}},
        {"a repeated name, the second picked",
         "twice",
         "Basic",
         3,
         7,
         first_basic,
         {"Fixtures 1 and 2: patch overlap on universe 1.", "Fixtures 1 and 3: patch overlap on universe 1.",
          "Fixtures 2 and 3: patch overlap on universe 1."}},
        {"offsets outside 1..512", "outside", "Std", 3, 3, {{"pan", 1}, {"tilt", 2}, {"intensity", 3}}, {}},
        {"a sound type", "sound", "Std", 5, 5, {{"pan", 1}, {"tilt", 2}, {"intensity", 5}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        const std::int64_t f = c.footprint;

        // Added by the page: the catalog's footprint is stored and spaces the block.
        PatchPageBridge added(Value::object(), nullptr, footprint_catalog());
        // The count passed in gives way to the catalog's: for "short" 4 is passed, 7 is stored,
        // and the block lands on 1.001, 1.008 and 1.015.
        added.addFixtures(c.type, c.mode, c.passed, 3, "", 1, 1);
        EXPECT_EQ(channel_counts(*added.model()), (std::vector<std::int64_t>{f, f, f}));
        EXPECT_EQ(addresses(*added.model()),
                  (std::vector<std::string>{bl::dmx::fmt_u_ch(1, 1), bl::dmx::fmt_u_ch(1, 1 + f),
                                            bl::dmx::fmt_u_ch(1, 1 + 2 * f)}));
        EXPECT_FALSE(added.hasConflicts()) << added.errorText().toStdString();
        // The next free address follows the whole block, so a footprint of 7 gives 1 + 3 x 7 = 22.
        EXPECT_EQ(added.suggestPatch(c.type, c.mode, 1).toStdString(), bl::dmx::fmt_u_ch(1, 1 + 3 * f));
        // The page offers every mode with the count its rows take.
        std::vector<Value> offered;
        for (const Value& type : Value::parse(added.fixtureCatalog().toStdString()))
            if (type["fixture_type_id"] == c.type)
                for (const Value& m : type["modes"])
                    offered.push_back(m["channels"]);
        // Both "Basic" modes of "twice" must be offered with 7, since a row stores just the mode's
        // name and that name leads to the first of them.
        EXPECT_EQ(offered, std::vector<Value>(type_mode_count(c.type), Value(f)));

        // The engine drives every fixture on channels of its own.
        QSignalSpy saved(&added, &PatchPageBridge::saved);
        added.save();
        ASSERT_EQ(saved.count(), 1);
        // An empty list means that every listed attribute of all three fixtures reached its own
        // slot with its own value.
        EXPECT_EQ(slots_not_their_own(saved.at(0).at(0).value<Value>(), c.driven), std::vector<std::string>{});

        // Stored at the passed count's spacing: an old overlap shows, and opening rewrites nothing.
        const Value stored = stored_three(c.type, c.mode, c.passed);
        PatchPageBridge opened(stored, nullptr, footprint_catalog());
        EXPECT_EQ(opened.model()->conflict_messages(), c.stored_conflicts);
        // The stored count stays as it was even where the conflicts are worked out from a larger
        // footprint, so opening and saving does not alter an untouched row.
        EXPECT_EQ(opened.model()->to_section().dump(), stored.dump());
        // Each edit rewrites the count of the rows it edits alone.
        const std::int64_t p = c.passed;
        // Setting the type a row already has still refreshes its count; an early return for "no
        // change" would break this.
        opened.setFixtureType(0, c.type);
        EXPECT_EQ(channel_counts(*opened.model()), (std::vector<std::int64_t>{f, p, p}));
        opened.setMode(1, c.mode, c.passed);
        EXPECT_EQ(channel_counts(*opened.model()), (std::vector<std::int64_t>{f, f, p}));
        opened.setModeMulti({2}, c.mode, c.passed);
        EXPECT_EQ(channel_counts(*opened.model()), (std::vector<std::int64_t>{f, f, f}));
        // The conflicts are the same as on opening, since the edits changed neither the addresses
        // nor the footprint behind the check.
        EXPECT_EQ(opened.model()->conflict_messages(), c.stored_conflicts);
    }
}

TEST(PatchPageBridge, SavesOnlyWithoutConflictsKeepingUnknownKeys)
{
    auto bridge = open(Value::parse(R"({"version": 3, "fixtures": []})"));
    QSignalSpy saved(bridge.get(), &PatchPageBridge::saved);
    QSignalSpy cancelled(bridge.get(), &PatchPageBridge::cancelled);
    bridge->addFixtures("spot", "Basic", 16, 2, "", 1, 1);
    // Channel 2 lies within the first fixture's 1 to 16, so the save() that follows must emit
    // nothing.
    bridge->setPatch(1, "1.002");
    bridge->save();
    EXPECT_EQ(saved.count(), 0);
    bridge->setPatch(1, "1.100");
    bridge->save();
    ASSERT_EQ(saved.count(), 1);
    const Value section = saved.at(0).at(0).value<Value>();
    // The "version" key means nothing to the fixture rows, but it has to come back, or saving
    // would drop data the page does not know.
    EXPECT_EQ(section["version"], 3);
    EXPECT_EQ(section["fixtures"].size(), 2u);
    EXPECT_EQ(section["fixtures"][1]["patch_channel"], 100);
    bridge->cancel();
    EXPECT_EQ(cancelled.count(), 1);
}

TEST(PatchPageBridge, ASectionItCannotReadIsRefusedAndTheHostKeepsItsBridge)
{
    // A row without an id makes the constructor throw, so no half-read bridge is left behind.
    EXPECT_THROW(open(Value::parse(R"({"fixtures": [{"fixture_type_id": "spot"}]})")), bl::DataError);
    bl::QmlShellHost host(nullptr, std::make_unique<bl::ShellSettingsPageFactory>());
    host.set_patch_config(Value::object());
    // A QPointer turns null once its object is destroyed, so the test can tell a living bridge
    // from a deleted one without touching freed memory.
    QPointer<bl::PatchBridge> working = host.patch_bridge();
    EXPECT_THROW(host.set_patch_config(Value{{"fixtures", "not a list"}}), bl::DataError);
    // An object given to deleteLater() is destroyed when its DeferredDelete event is delivered.
    // Without this line a bridge already queued for deletion would still look alive in the next
    // check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(working.isNull());
    EXPECT_EQ(host.patch_bridge(), working.data());
    // The entry is found by position, so changing the order of the host's context properties means
    // changing this index too.
    EXPECT_EQ(host.context_properties()[2].second, working.data());
}
