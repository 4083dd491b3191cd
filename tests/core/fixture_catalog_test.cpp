/*
 * Exercises the fixture catalog against real files in temporary folders: how built-in files, user
 * files and the session overlay merge into one catalog, how a session fixture is saved to the user
 * folder, how built-in files are copied there, and how labels are built. Each test writes its
 * input files or sets the overlay, calls the catalog functions, then compares the resulting keys,
 * folder contents and captured log messages. The overlay and the logger are process-wide, so the
 * test class resets both around every test. The last test instead runs over the fixture files in
 * the source tree and checks them against the library's own reader, validator and writer.
 */
#include "core/app_paths.h"
#include "core/errors.h"
#include "core/fixture_builder/records.h"
#include "core/fixture_builder/validation.h"
#include "core/fixture_catalog/catalog.h"
#include "core/fixture_catalog/seeding.h"
#include "core/log.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace json = bl::json;
namespace fc = bl::fixture_catalog;
namespace fb = bl::fixture_builder;
namespace lg = bl::log;
using bl::test::read_file;
using bl::test::ScopedEnv;
using bl::test::TempDir;
using bl::test::write_file;
using json::Value;

namespace {

// One captured log call. The error details are reduced to has_error, since the tests only ask
// whether a warning came with an error.
struct Record {
    lg::Level level;
    std::string logger;
    std::string message;
    bool has_error;
};

// Appends each log call to a vector it shares with the test object. The logger owns the handler
// through a unique_ptr, so the shared_ptr is what lets the test read the records without holding
// on to the handler.
class CaptureHandler : public lg::Handler {
public:
    // The Debug level matters because the overlay messages the tests compare are logged at Debug.
    explicit CaptureHandler(std::shared_ptr<std::vector<Record>> out) : Handler(lg::Level::Debug), out_(std::move(out)) {}
    void write(lg::Level level, const std::string& logger, const std::string& message, const lg::ErrorInfo* error,
               std::int64_t) override
    {
        // Records stay in call order, and the tests that compare whole message lists rely on that
        // to check order as well as wording.
        out_->push_back({level, logger, message, error != nullptr});
    }

private:
    std::shared_ptr<std::vector<Record>> out_;
};

// The entries are pasted in as raw text separated by commas, so a test can mix in numbers, strings
// or nothing at all; an empty argument gives an empty list.
std::string fixtures_text(const std::string& entries) { return "{\"fixtures\": [" + entries + "]}"; }

// Neither value is escaped. A backslash in an id must therefore arrive already doubled for JSON,
// which in an ordinary C++ literal means four of them.
std::string fixture_json(const std::string& id, const std::string& model)
{
    return R"({"fixture_type_id": ")" + id + R"(", "manufacturer": "Acme", "model": ")" + model + R"("})";
}

// Lists the direct children of any kind, so a dangling symlink or an unexpected folder shows up
// too. A directory iterator has no defined order, hence the sort.
std::vector<std::string> folder_names(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps the catalog's own iteration order, so comparing with a literal list checks that order as
// well.
std::vector<std::string> keys(const fc::FixtureCatalog& catalog)
{
    std::vector<std::string> out;
    for (const auto& [id, _] : catalog)
        out.push_back(id);
    return out;
}

// Built-in and user folders of their own, the session overlay empty, and every record captured.
class FixtureCatalogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(builtin_);
        // Runs before the capturing handler is installed, because clearing the overlay logs a
        // Debug message and SessionOverlay expects exactly one Debug message after its first call.
        fc::clear_session_fixtures();
        // Must be read before the next line changes it, so that TearDown can restore it.
        old_root_level_ = lg::root().level();
        lg::root().set_level(lg::Level::Debug);
        lg::clear_handlers();
        lg::add_handler(std::make_unique<CaptureHandler>(records_));
    }
    void TearDown() override
    {
        // Drops the capturing handler before the overlay is cleared. The overlay outlives the test
        // object, so leaving it filled would add fixtures to the next test's catalog.
        lg::clear_handlers();
        lg::root().set_level(old_root_level_);
        fc::clear_session_fixtures();
    }

    // Reads both folders and the overlay afresh on each call, so a test can change a file and call
    // it again to see the effect.
    fc::FixtureCatalog build() { return fc::build_fixture_catalog(builtin_, user_dir_); }
    void seed() { fc::seed_builtin_fixtures(builtin_, user_dir_); }

    // Filters by logger as well as level, so that messages from other parts of the program cannot
    // upset the exact list comparisons.
    std::vector<std::string> messages(lg::Level level) const
    {
        std::vector<std::string> out;
        for (const Record& r : *records_)
            if (r.level == level && r.logger == "core.fixture_catalog")
                out.push_back(r.message);
        return out;
    }

    // The order of these members matters, since they are initialised from top to bottom: the
    // temporary folder first, then the environment variables that point into it, then the user
    // folder looked up through them. Moving user_dir_ above the variables would resolve it from
    // the real environment, and the tests would write into the developer's own fixture folder.
    TempDir td_;
    ScopedEnv home_{"HOME", (td_ / "home").string()};
    ScopedEnv xdg_{"XDG_DATA_HOME", (td_ / "share").string()};
    fs::path user_dir_ = bl::app_paths::get_user_fixtures_dir();
    fs::path builtin_ = td_ / "builtin";
    std::shared_ptr<std::vector<Record>> records_ = std::make_shared<std::vector<Record>>();
    // Only a placeholder; SetUp overwrites it with the real level.
    lg::Level old_root_level_ = lg::Level::Warning;
};

}  // namespace

// Puts the same id into all three layers and peels them off from the top: session, then user, then
// built-in, then nothing. Each step shows which layer was hidden beneath the one removed.
TEST_F(FixtureCatalogTest, LaterLayersWin)
{
    write_file(builtin_ / "spot.json", fixtures_text(fixture_json("spot", "built-in")));
    write_file(user_dir_ / "spot.json", fixtures_text(fixture_json("spot", "user")));
    fc::set_session_fixtures(Value::array({json::parse(fixture_json("spot", "session"))}));

    EXPECT_EQ(build().at("spot")["model"], "session");
    fc::clear_session_fixtures();
    EXPECT_EQ(build().at("spot")["model"], "user");
    fs::remove(user_dir_ / "spot.json");
    EXPECT_EQ(build().at("spot")["model"], "built-in");
    fs::remove(builtin_ / "spot.json");
    EXPECT_TRUE(build().empty());
    // This form of remove deletes a folder only when it is empty, which holds because spot.json
    // was removed just before.
    fs::remove(builtin_);
    EXPECT_TRUE(build().empty());  // no built-in folder at all
}

// By code point the files are read as B, Y, a, U+00E9. So x comes from a.json, whose second entry
// beats its first, and y comes from the non-ASCII file. A case-blind or locale order would put a
// before B and the accented e before Y, and both results would change.
TEST_F(FixtureCatalogTest, FilesInCodePointOrderAndLaterEntriesWin)
{
    write_file(user_dir_ / "B.json", fixtures_text(fixture_json("x", "upper-case file")));
    write_file(user_dir_ / "a.json", fixtures_text(fixture_json("x", "first in a") + ", " + fixture_json("x", "last in a")));
    write_file(user_dir_ / "\u00e9.json", fixtures_text(fixture_json("y", "non-ASCII name sorts last")));
    write_file(user_dir_ / "Y.json", fixtures_text(fixture_json("y", "before")));
    // Only "*.json" directly in the folder.
    write_file(user_dir_ / "c.JSON", fixtures_text(fixture_json("skip1", "")));
    write_file(user_dir_ / "d.json.bak", fixtures_text(fixture_json("skip2", "")));
    // Folders whose names match the pattern must be passed over silently; trying to read one as a
    // file would show up in the warning check at the end.
    fs::create_directories(user_dir_ / "dir.json");
    fs::create_directories(user_dir_ / "sub" / "deep.json");
    write_file(user_dir_ / "sub" / "inner.json", fixtures_text(fixture_json("skip3", "")));

    const auto catalog = build();
    EXPECT_EQ(keys(catalog), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(catalog.at("x")["model"], "last in a");
    EXPECT_EQ(catalog.at("y")["model"], "non-ASCII name sorts last");
    EXPECT_TRUE(messages(lg::Level::Warning).empty());
}

// An entry is kept only if it is a map with a non-empty string id. The others are dropped without
// a warning, because the file itself was readable.
TEST_F(FixtureCatalogTest, MapsPassAsReadAndOnlyTextIdsAreKeys)
{
    // The id keeps its outer spaces as a catalog key. Seeding differs: it trims them when it makes
    // a file name.
    const std::string kept = R"({"fixture_type_id": " padded ", "modes": [{"attrs": [1]}], "extra": {"k": [null]}})";
    write_file(user_dir_ / "mix.json",
               fixtures_text(kept + R"(, {"model": "no id"}, {"fixture_type_id": ""}, {"fixture_type_id": 5},)"
                                    R"( {"fixture_type_id": null}, 7, "text", [1])"));
    // Shares its name with the user file, yet b still appears: layers replace each other by
    // fixture id, not by file name.
    write_file(builtin_ / "mix.json", fixtures_text(R"({"fixture_type_id": ["x"]}, {"fixture_type_id": "b"})"));

    const auto catalog = build();
    EXPECT_EQ(keys(catalog), (std::vector<std::string>{" padded ", "b"}));
    EXPECT_EQ(catalog.at(" padded "), json::parse(kept));  // nothing defaulted, renamed or dropped
    EXPECT_TRUE(messages(lg::Level::Warning).empty());
}

// The number and letter prefixes fix the reading order, which the expected warnings repeat with
// built-in files ahead of user files. Each folder has a good file after its broken ones, which
// shows that reading goes on.
TEST_F(FixtureCatalogTest, BrokenFilesAreSkippedWithAWarning)
{
    write_file(user_dir_ / "1_bad.json", "{\"fixtures\": [");
    write_file(user_dir_ / "2_list.json", "[" + fixture_json("in_list", "") + "]");
    // The JSON after the three byte order mark bytes is well formed, so the mark alone causes the
    // warning.
    write_file(user_dir_ / "3_bom.json", "\xEF\xBB\xBF" + fixtures_text(fixture_json("bom", "")));
    // A "fixtures" value that is no list yields no entries but also no warning, unlike a list at
    // the top level.
    write_file(user_dir_ / "4_none.json", R"({"fixtures": {"not": "a list"}})");
    write_file(user_dir_ / "5_good.json", fixtures_text(fixture_json("good", "")));
    write_file(builtin_ / "a_list.json", "[" + fixture_json("builtin_list", "") + "]");
    write_file(builtin_ / "b_bad.json", "nope");
    write_file(builtin_ / "c_good.json", fixtures_text(fixture_json("builtin_good", "")));

    EXPECT_EQ(keys(build()), (std::vector<std::string>{"builtin_good", "good"}));
    EXPECT_EQ(messages(lg::Level::Warning),
              (std::vector<std::string>{"Failed to read fixture file " + (builtin_ / "a_list.json").string(),
                                        "Failed to read fixture file " + (builtin_ / "b_bad.json").string(),
                                        "Failed to load custom fixture file " + (user_dir_ / "1_bad.json").string(),
                                        "Failed to load custom fixture file " + (user_dir_ / "2_list.json").string(),
                                        "Failed to load custom fixture file " + (user_dir_ / "3_bom.json").string()}));
    // Each warning must carry the error that caused it, not just the path.
    for (const Record& r : *records_) {
        if (r.level == lg::Level::Warning) {
            EXPECT_TRUE(r.has_error) << r.message;
        }
    }
}

TEST_F(FixtureCatalogTest, SessionOverlay)
{
    // Eight entries go in, and two ids come out: a and b. The five entries without a usable id are
    // dropped, and the second a replaces the first, so the logged count is 2 and the model of a is
    // "2".
    fc::set_session_fixtures(json::parse("[" + fixture_json("a", "1") + R"(, 3, "x", {"fixture_type_id": ""},)" +
                                         R"( {"fixture_type_id": 9}, {"model": "no id"}, )" + fixture_json("b", "") +
                                         ", " + fixture_json("a", "2") + "]"));
    EXPECT_EQ(messages(lg::Level::Debug), std::vector<std::string>{"Session fixture overlay set: 2 type(s)"});
    ASSERT_TRUE(fc::get_session_fixture("a"));
    EXPECT_EQ((*fc::get_session_fixture("a"))["model"], "2");
    EXPECT_FALSE(fc::get_session_fixture("zzz"));
    EXPECT_EQ(keys(build()), (std::vector<std::string>{"a", "b"}));

    // Replaced as a whole, never merged.
    fc::set_session_fixtures(Value::array({json::parse(fixture_json("c", ""))}));
    EXPECT_EQ(keys(build()), std::vector<std::string>{"c"});
    // Null, an empty list and an empty object each empty the overlay. Setting c first makes sure
    // there is something to remove in every round.
    for (const Value& nothing : {Value(nullptr), Value::array(), Value::object()}) {
        fc::set_session_fixtures(Value::array({json::parse(fixture_json("c", ""))}));
        fc::set_session_fixtures(nothing);
        EXPECT_TRUE(build().empty());
    }
    fc::set_session_fixtures(Value::array({json::parse(fixture_json("c", ""))}));
    fc::clear_session_fixtures();
    EXPECT_TRUE(build().empty());
    // Many Debug messages have piled up by now, so only the last one is compared.
    EXPECT_EQ(messages(lg::Level::Debug).back(), "Session fixture overlay cleared.");
}

// Saving writes a file named after the id that holds just that fixture, replacing any file already
// there. An id missing from the overlay returns an empty result and writes nothing.
TEST_F(FixtureCatalogTest, SaveSessionFixtureToLibrary)
{
    EXPECT_FALSE(fc::save_session_fixture_to_library("absent"));
    EXPECT_TRUE(fs::is_empty(user_dir_));

    const std::string map = R"({"fixture_type_id": "k\u00fchl", "manufacturer": "M\u00fcller", "x": {}, "y": []})";
    fc::set_session_fixtures(Value::array({json::parse(map)}));
    write_file(user_dir_ / "k\u00fchl.json", fixtures_text(fixture_json("old", "") + ", " + fixture_json("older", "")));

    const auto written = fc::save_session_fixture_to_library("k\u00fchl");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, user_dir_ / "k\u00fchl.json");
    // Written with the characters themselves, unlike the library writer.
    EXPECT_EQ(read_file(*written), "{\n  \"fixtures\": [\n    {\n      \"fixture_type_id\": \"k\u00fchl\",\n"
                                   "      \"manufacturer\": \"M\u00fcller\",\n      \"x\": {},\n      \"y\": []\n    }\n  ]\n}");
    EXPECT_EQ(messages(lg::Level::Info),
              std::vector<std::string>{"Imported session fixture 'k\u00fchl' to library: " + written->string()});
    // The overlay still holds this id, so what the check adds is that old and older are gone: the
    // existing file was replaced, not extended.
    EXPECT_EQ(keys(build()), std::vector<std::string>{"k\u00fchl"});
}

TEST_F(FixtureCatalogTest, SessionIdsThatAreNoFileNameAreNotImported)
{
    // A project file can carry any id; importing it must not write beside the release settings.
    fc::set_session_fixtures(json::parse("[" + fixture_json("../release_config", "") + ", " +
                                         fixture_json("..", "") + ", " + fixture_json("a\\\\b", "") + "]"));
    // All three ids are in the overlay, the last one as a\b after JSON parsing, so a false result
    // means the name was refused and not that the fixture was missing.
    for (const char* id : {"../release_config", "..", "a\\b"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(fc::save_session_fixture_to_library(id));
    }
    EXPECT_TRUE(fs::is_empty(user_dir_));
    // Where "../release_config" plus ".json" would land if it were joined to the user folder
    // unchecked.
    EXPECT_FALSE(fs::exists(user_dir_.parent_path() / "release_config.json"));
    EXPECT_TRUE(messages(lg::Level::Info).empty());
}

// The label is manufacturer, em dash and model, with the outer blanks trimmed when one side is
// missing. If both are blank, or the id is not in the catalog, the id itself is the label.
TEST_F(FixtureCatalogTest, FixtureLabel)
{
    fc::FixtureCatalog catalog;
    catalog["both"] = json::parse(R"({"manufacturer": "Acme", "model": "Spot"})");
    catalog["manu"] = json::parse(R"({"manufacturer": "Acme"})");
    // Two spaces count as no manufacturer, so the label starts with the dash.
    catalog["model"] = json::parse(R"({"manufacturer": "  ", "model": "Spot"})");
    catalog["neither"] = json::parse(R"({"manufacturer": " ", "model": ""})");
    catalog["bare"] = json::parse(R"({"fixture_type_id": "bare"})");
    catalog["empty"] = Value::object();
    // Numbers are turned into text rather than treated as missing, giving 7 and 1.5 around the
    // dash.
    catalog["numbers"] = json::parse(R"({"manufacturer": 7, "model": 1.5})");
    struct Case {
        const char* id;
        const char* label;
    };
    for (const auto& c : {Case{"both", "Acme \u2014 Spot"}, Case{"manu", "Acme \u2014"}, Case{"model", "\u2014 Spot"},
                          Case{"neither", "neither"}, Case{"bare", "bare"}, Case{"empty", "empty"},
                          Case{"numbers", "7 \u2014 1.5"}, Case{"missing", "missing"}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(fc::fixture_label(catalog, c.id), c.label);
    }
}

// The target name comes from the fixture id, so spot.json becomes gen_spot.json. Whether to copy
// depends only on that name being taken, never on what the existing file contains.
TEST_F(FixtureCatalogTest, SeedingCopiesMissingFilesOnlyAndTwiceWritesNothing)
{
    write_file(builtin_ / "spot.json", fixtures_text(fixture_json("gen_spot", "Spot")));
    write_file(builtin_ / "wash.json", fixtures_text(fixture_json("gen_wash", "Wash")));
    write_file(user_dir_ / "gen_wash.json", "user's own, not even JSON");

    seed();
    EXPECT_EQ(folder_names(user_dir_), (std::vector<std::string>{"gen_spot.json", "gen_wash.json"}));
    EXPECT_EQ(read_file(user_dir_ / "gen_wash.json"), "user's own, not even JSON");
    EXPECT_EQ(messages(lg::Level::Info), std::vector<std::string>{"Seeded built-in fixture gen_spot.json"});
    const std::string seeded = read_file(user_dir_ / "gen_spot.json");
    // The copy is the parsed document written out again in the ASCII form, not a byte copy of the
    // source.
    EXPECT_EQ(seeded, json::dump(json::parse(read_file(builtin_ / "spot.json")), json::ascii_file_form()));

    // An edited copy stays; the second run writes nothing at all.
    write_file(user_dir_ / "gen_spot.json", "edited");
    // Taken after the edit and before the second run, so that rewriting the file with the same
    // text would also be noticed.
    const auto stamp = fs::last_write_time(user_dir_ / "gen_spot.json");
    // Emptied so that the later check covers the second run alone, at every level and from every
    // logger.
    records_->clear();
    seed();
    EXPECT_EQ(read_file(user_dir_ / "gen_spot.json"), "edited");
    EXPECT_EQ(fs::last_write_time(user_dir_ / "gen_spot.json"), stamp);
    EXPECT_EQ(folder_names(user_dir_), (std::vector<std::string>{"gen_spot.json", "gen_wash.json"}));
    EXPECT_TRUE(records_->empty());

    // A deleted copy comes back at the next start.
    fs::remove(user_dir_ / "gen_spot.json");
    seed();
    EXPECT_EQ(read_file(user_dir_ / "gen_spot.json"), seeded);
}

// The first entry alone decides the name, even if a later entry has an id. Without a usable id
// there, the source file's own name is used minus its last extension, so notmap.v2.json keeps its
// v2.
TEST_F(FixtureCatalogTest, SeedingNamesTargetsByTheFirstEntry)
{
    write_file(builtin_ / "noid.json", fixtures_text(R"({"model": "no id"}, )" + fixture_json("second", "")));
    write_file(builtin_ / "notmap.v2.json", fixtures_text("7, " + fixture_json("second", "")));
    write_file(builtin_ / "three.json",
               fixtures_text(fixture_json("t1", "") + ", " + fixture_json("t2", "") + ", " + fixture_json("t3", "")));
    // A numeric id is good enough for a file name, giving 42.json, although the catalog does not
    // accept it as a key.
    write_file(builtin_ / "number.json", fixtures_text(R"({"fixture_type_id": 42})"));
    write_file(builtin_ / "spaced.json", fixtures_text(R"({"fixture_type_id": " spaced id "})"));
    write_file(builtin_ / "umlaut.json", fixtures_text(R"({"fixture_type_id": "gl\u00fch", "model": "Gl\u00fch \ud83d\udd26"})"));
    // This file and the next have no entries to name a target by, so they are skipped without a
    // warning; only the top-level list counts as unreadable.
    write_file(builtin_ / "empty.json", fixtures_text(""));
    write_file(builtin_ / "nolist.json", R"({"fixtures": {"fixture_type_id": "x"}})");
    write_file(builtin_ / "toplist.json", "[" + fixture_json("toplist_id", "") + "]");

    seed();
    EXPECT_EQ(folder_names(user_dir_), (std::vector<std::string>{"42.json", "gl\u00fch.json", "noid.json",
                                                                 "notmap.v2.json", "spaced id.json", "t1.json"}));
    const Value three = json::parse(read_file(user_dir_ / "t1.json"));
    // All three entries travel in the one file named after t1.
    EXPECT_EQ(three["fixtures"].size(), 3u);
    EXPECT_EQ(three["fixtures"][2]["fixture_type_id"], "t3");
    const std::string umlaut = read_file(user_dir_ / "gl\u00fch.json");
    // Looks for the escape sequences as plain text, since the raw literal leaves them undecoded.
    // The character beyond the basic plane must appear as a surrogate pair.
    EXPECT_NE(umlaut.find(R"("model": "Gl\u00fch \ud83d\udd26")"), std::string::npos) << umlaut;
    EXPECT_EQ(json::parse(read_file(user_dir_ / "notmap.v2.json"))["fixtures"][0], 7);  // copied unchanged
    EXPECT_EQ(messages(lg::Level::Warning),
              std::vector<std::string>{"Failed to read fixture file " + (builtin_ / "toplist.json").string()});
}

// Four of the five files must be refused: a path that climbs out, the parent folder name, a
// leading dot, and a target that is a symlink. The fixture named fine is still copied, so one
// refusal does not stop the run.
TEST_F(FixtureCatalogTest, SeedingNeverWritesOutsideTheUserFolder)
{
    write_file(builtin_ / "a.json", fixtures_text(fixture_json("../release_config", "")));
    write_file(builtin_ / "b.json", fixtures_text(fixture_json("..", "")));
    write_file(builtin_ / "c.json", fixtures_text(fixture_json(".hidden", "")));
    write_file(builtin_ / "d.json", fixtures_text(fixture_json("fine", "")));
    const fs::path outside = td_ / "outside.json";
    // fs::exists follows links and reports false for a dangling one. A seeder relying on it would
    // write through the link and create the file outside.
    fs::create_symlink(outside, user_dir_ / "linked.json");  // dangling, so "nothing exists" would be wrong
    write_file(builtin_ / "e.json", fixtures_text(fixture_json("linked", "")));

    seed();
    // linked.json is the link itself, still in place; the listing does not need its target to
    // exist.
    EXPECT_EQ(folder_names(user_dir_), (std::vector<std::string>{"fine.json", "linked.json"}));
    EXPECT_FALSE(fs::exists(user_dir_.parent_path() / "release_config.json"));
    EXPECT_FALSE(fs::exists(outside));
    const auto warnings = messages(lg::Level::Warning);
    ASSERT_EQ(warnings.size(), 4u);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test.
    for (const std::string& w : warnings)
        EXPECT_EQ(w.rfind("Failed to seed built-in fixture ", 0), 0u) << w;
}

// Both writes fail because the target folder does not exist. The second warning shows that the
// loop carried on, and the last check that seeding does not create the folder.
TEST_F(FixtureCatalogTest, SeedingGoesOnAfterAFailedWrite)
{
    write_file(builtin_ / "a.json", fixtures_text(fixture_json("one", "")));
    write_file(builtin_ / "b.json", fixtures_text(fixture_json("two", "")));
    const fs::path missing = td_ / "no" / "such" / "folder";
    fc::seed_builtin_fixtures(builtin_, missing);
    EXPECT_EQ(messages(lg::Level::Warning),
              (std::vector<std::string>{"Failed to seed built-in fixture " + (missing / "one.json").string(),
                                        "Failed to seed built-in fixture " + (missing / "two.json").string()}));
    EXPECT_FALSE(fs::exists(missing));
}

// Holds the fixture files in the source tree to the exact form the program writes, then seeds them
// and looks each one up in the catalog.
TEST_F(FixtureCatalogTest, ShippedBuiltInFixturesAreValidAndSeedable)
{
    const fs::path shipped = fs::path(BL_SOURCE_DIR) / "assets" / "fixtures_builtin";
    const auto files = fc::_list_fixture_files(shipped);
    // Without a minimum count, a wrong path would give an empty list and the loop would pass
    // having checked nothing.
    ASSERT_GE(files.size(), 3u);
    std::vector<std::string> ids;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string text = read_file(file);
        // The unsigned type matters: where char is signed, a byte of 0x80 or more would be
        // negative and slip under the limit.
        for (unsigned char ch : text)
            ASSERT_LT(ch, 0x80u);
        const Value doc = json::parse(text);
        // Compares the whole text, so indentation, key order and the file's ending count as well
        // as the values.
        EXPECT_EQ(text, json::dump(doc, json::ascii_file_form()));
        ASSERT_EQ(doc["fixtures"].size(), 1u);
        const Value& map = doc["fixtures"][0];
        const fb::FixtureDef f = fb::FixtureDef::from_dict(map);
        EXPECT_EQ(f.to_dict(), map);  // already in the form the library writer produces
        // With one entry per file and the file named after its id, the seeded copy keeps the
        // source file's name.
        EXPECT_EQ(file.filename().string(), f.fixture_type_id + ".json");
        EXPECT_EQ(fb::validate_library(f), std::nullopt);
        for (const fb::ModeDef& m : f.modes) {
            SCOPED_TRACE(m.name);
            // The stored count must equal the one computed from the attributes, so editing an
            // attribute in a shipped file may mean updating its channel count too.
            EXPECT_EQ(m.channels, fb::_compute_channels_from_attrs(m.attrs));
            for (const char* axis : {"pan", "tilt"}) {
                const auto it = std::find_if(m.attrs.begin(), m.attrs.end(), [&](const auto& a) { return a.attr == axis; });
                // Stops the test here, because the next line dereferences the iterator.
                ASSERT_NE(it, m.attrs.end());
                EXPECT_TRUE(it->fine) << axis << " is 16-bit";
            }
        }
        ids.push_back(f.fixture_type_id);
    }

    fc::seed_builtin_fixtures(shipped, user_dir_);
    const auto catalog = fc::build_fixture_catalog(shipped, user_dir_);
    for (const std::string& id : ids) {
        EXPECT_TRUE(fs::exists(user_dir_ / (id + ".json")));
        EXPECT_EQ(catalog.count(id), 1u);
    }
}
