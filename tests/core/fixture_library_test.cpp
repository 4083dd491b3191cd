/*
 * Exercises loading, saving and exporting fixture definition files against a real directory tree.
 * Every test starts with HOME and XDG_DATA_HOME pointed into a temporary directory, and the
 * library folder is looked up only after that. Input is raw JSON text or the definition built by
 * sample(); results are checked by listing the folder, comparing bytes, or loading the written
 * file again. Bad input and unusable names must surface as DataError, a write that breaks off as
 * FileError, and the save tests then also check what is left on disk. The last test carries a
 * saved file on into the fixture catalog.
 */
#include "core/app_paths.h"
#include "core/errors.h"
#include "core/fixture_builder/library_files.h"
#include "core/fixture_builder/safe_file_name.h"
#include "core/fixture_builder/validation.h"
#include "core/fixture_catalog/catalog.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace json = bl::json;
namespace fb = bl::fixture_builder;
using bl::test::read_file;
using bl::test::ScopedEnv;
using bl::test::TempDir;
using bl::test::write_file;
using fb::AttrDef;
using fb::FixtureDef;
using fb::ModeDef;

namespace {

const char* const MAP_A = R"({"fixture_type_id": "a", "model": "A", "modes": [{"name": "M", "channels": 2}]})";
// Has no "modes" at all, yet loads as an entry of a list. A lone top-level object without "modes"
// or "fixtures" is not taken for a definition, as ImportErrors shows.
const char* const MAP_B = R"({"fixture_type_id": "b", "model": "B"})";
const char* const MAP_BAD = R"({"fixture_type_id": "bad", "modes": [{"attributes": [{"attr": "pan", "coarse": "7.5"}]}]})";

// The text is deliberately not ASCII: one two-byte letter and one character beyond U+FFFF, which
// JSON can escape only as a surrogate pair. Pan on 1 and 2 and tilt on 3 and 4 fill the four
// declared channels exactly.
FixtureDef sample(const std::string& id = "acme_spot")
{
    return FixtureDef{id, "D\u00fcsseldorf Licht", "Spot \U0001F526",
                      {ModeDef{"Basic", 4, {AttrDef{"pan", 1, 2, 128}, AttrDef{"tilt", 3, 4, 128}}}}};
}

// Sorted because directory iteration has no defined order. Every entry is listed, so a leftover
// temporary file makes a comparison fail.
std::vector<std::string> folder_names(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The user data folders of these tests lie in a folder of their own.
class FixtureLibraryTest : public ::testing::Test {
protected:
    // Declaration order matters here: the directory must exist before the variables point into it,
    // and both variables must be set before user_dir_ is looked up. Destruction runs in reverse,
    // so the directory goes last.
    TempDir td_;
    ScopedEnv home_{"HOME", (td_ / "home").string()};
    ScopedEnv xdg_{"XDG_DATA_HOME", (td_ / "share").string()};
    // Some tests call fs::is_empty on this folder without having saved anything. That call throws
    // for a missing path, so the folder has to exist once this lookup is done.
    fs::path user_dir_ = bl::app_paths::get_user_fixtures_dir();

    // Every call overwrites the same file, so a returned path is good only until the next call.
    fs::path picked(const std::string& text)
    {
        const fs::path p = td_ / "picked.json";
        write_file(p, text);
        return p;
    }
};

}  // namespace

TEST_F(FixtureLibraryTest, ImportAcceptsItsShapesInOrder)
{
    struct Case {
        std::string text;
        std::vector<std::string> ids;
    };
    // Copied into std::string because two C string pointers or literals cannot be joined with +.
    const std::string a = MAP_A, b = MAP_B;
    // Entries that are not objects (3, null, "x") are dropped silently and the rest keep their
    // order. A "fixtures" member that is no list does not count, so that object is read as a
    // single definition, "self".
    const Case cases[] = {
        {R"({"fixtures": [)" + a + ", 3, " + b + "]}", {"a", "b"}},
        // "fixtures" wins over "modes" whenever it is a list.
        {R"({"fixture_type_id": "self", "modes": [], "fixtures": [)" + b + "]}", {"b"}},
        {R"({"fixture_type_id": "self", "modes": [], "fixtures": "none"})", {"self"}},
        {R"({"fixture_type_id": "self", "modes": []})", {"self"}},
        {"[" + a + ", null, \"x\", " + b + "]", {"a", "b"}},
        // The reader takes NaN and infinities as numbers; unknown members are ignored.
        {R"({"fixtures": [{"fixture_type_id": "n", "weight": NaN, "size": -Infinity}]})", {"n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> ids;
        for (const FixtureDef& f : fb::load_fixture_defs_from_file(picked(c.text)))
            ids.push_back(f.fixture_type_id);
        EXPECT_EQ(ids, c.ids);
    }
}

TEST_F(FixtureLibraryTest, ImportErrors)
{
    const std::string a = MAP_A, bad = MAP_BAD;
    struct Case {
        std::string text;
        std::string message;  // exact, or a prefix when it ends in "..."
    };
    // An empty "fixtures" list is still a list: the second case does not fall back to its "modes"
    // and ends with nothing found. In the index case "a" is 1, the 7 is skipped and the bad entry
    // becomes 2; modes and attributes are counted from 1 too. A cut-off text, a byte order mark
    // and invalid UTF-8 all count as read errors.
    const Case cases[] = {
        {R"({"fixtures": []})", "No fixture definitions found in selected file."},
        {R"({"fixtures": [1, "x"], "modes": []})", "No fixture definitions found in selected file."},
        {R"({"model": "no modes"})", "No fixture definitions found in selected file."},
        {R"("text")", "No fixture definitions found in selected file."},
        {"5", "No fixture definitions found in selected file."},
        {"null", "No fixture definitions found in selected file."},
        // Skipped entries are not counted.
        {R"({"fixtures": [)" + a + ", 7, " + bad + "]}",
         "Invalid fixture definition at index 2: Invalid whole number for 'coarse' (mode 1, attribute 1): '7.5'"},
        {"{\"fixtures\": [", "Cannot read fixture file: ..."},
        {"\xEF\xBB\xBF{\"fixtures\": []}", "Cannot read fixture file: ..."},
        {"{\"model\": \"\xFF\", \"modes\": []}", "Cannot read fixture file: ..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            fb::load_fixture_defs_from_file(picked(c.text));
            ADD_FAILURE() << "no error";
        } catch (const bl::DataError& e) {
            const std::string& m = c.message;
            if (m.size() > 3 && m.compare(m.size() - 3, 3, "...") == 0) {
                // rfind with position 0 can match only at the very start, so a result of 0 means
                // "starts with".
                EXPECT_EQ(std::string(e.what()).rfind(m.substr(0, m.size() - 3), 0), 0u) << e.what();
                EXPECT_GT(std::string(e.what()).size(), m.size() - 3) << "the reason is missing";
                EXPECT_FALSE(e.cause().empty());
            } else {
                EXPECT_EQ(e.what(), m);
            }
        }
    }
    try {
        fb::load_fixture_defs_from_file(td_ / "missing.json");
        ADD_FAILURE() << "no error";
    } catch (const bl::DataError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot read fixture file: No such file or directory", 0), 0u) << e.what();
    }
    // On Linux a folder can be opened for reading and fail only at the read itself, so a check of
    // the open alone would not catch this.
    EXPECT_THROW(fb::load_fixture_defs_from_file(td_.path()), bl::DataError);  // a folder
}

TEST_F(FixtureLibraryTest, SaveWritesOneAsciiEntryAndReplacesTheFile)
{
    // Neither entry in the old file is the one being saved. Without a source path the save
    // replaces the whole file, so both must be gone afterwards.
    write_file(user_dir_ / "acme_spot.json", std::string("{\"fixtures\": [") + MAP_A + ", " + MAP_B + "]}");
    write_file(user_dir_ / "other.json", "{}");

    const FixtureDef f = sample();
    // The file name comes from the definition's own id; the former id passed here must neither
    // name the file nor disturb other.json.
    const fs::path written = fb::save_fixture_file(f, std::nullopt, std::string("old_id"));
    EXPECT_EQ(written, user_dir_ / "acme_spot.json");
    EXPECT_EQ(folder_names(user_dir_), (std::vector<std::string>{"acme_spot.json", "other.json"}));

    const std::string text = read_file(written);
    json::Value expected = json::Value::object();
    expected["fixtures"] = json::Value::array({f.to_dict()});
    EXPECT_EQ(text, json::dump(expected, json::ascii_file_form()));
    EXPECT_NE(text.find("\"manufacturer\": \"D\\u00fcsseldorf Licht\""), std::string::npos);
    // U+1F526 less 0x10000 is 0xF526. Its upper ten bits, 0x3D, give d83d and its lower ten,
    // 0x126, give dd26.
    EXPECT_NE(text.find("Spot \\ud83d\\udd26"), std::string::npos);
    EXPECT_EQ(text.rfind("{\n  \"fixtures\": [\n    {\n      \"fixture_type_id\": \"acme_spot\",", 0), 0u);
    EXPECT_EQ(text.back(), '}');
    // Read as unsigned char because plain char may be signed; a byte of 0x80 or more would then be
    // negative and not be seen as too large.
    for (unsigned char ch : text)
        ASSERT_LT(ch, 0x80u);

    const auto back = fb::load_fixture_defs_from_file(written);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], f);
    EXPECT_EQ(read_file(user_dir_ / "other.json"), "{}");
}

// The id with a NUL inside is built with an explicit length, since a plain literal would end at
// the NUL and become the acceptable name "a".
TEST_F(FixtureLibraryTest, SaveRefusesIdsThatAreNoPlainFileName)
{
    // A fixture type id comes from files anyone may hand over; none of these may write outside the
    // library folder or onto a hidden name.
    const std::string ids[] = {"../release_config", "../../evil", "a/b", "/etc/x", "a\\b", "..", ".", ".hidden",
                               "", "a\nb", std::string("a\0b", 3), "tab\there", "del\x7f", std::string(300, 'x')};
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        try {
            fb::save_fixture_file(sample(id));
            ADD_FAILURE() << "no error";
        } catch (const bl::DataError& e) {
            // Only the start is compared because the reason after it differs with the kind of id.
            EXPECT_EQ(std::string(e.what()).rfind("Cannot use ", 0), 0u) << e.what();
        }
    }
    EXPECT_TRUE(fs::is_empty(user_dir_));
    // An empty library folder alone would not prove much: the first two ids, if followed, would
    // land one and two levels above it.
    EXPECT_FALSE(fs::exists(user_dir_.parent_path() / "release_config.json"));
    EXPECT_FALSE(fs::exists(user_dir_.parent_path().parent_path() / "evil.json"));
}

// The file is replaced through a temporary file seven bytes longer in name: an id is refused
// unless that one fits as well, and every id accepted can be saved again and again.
TEST_F(FixtureLibraryTest, LongIdsAreSavedAgainOrRefusedAtOnce)
{
    ASSERT_EQ(fb::MAX_FILE_NAME_BYTES, 248u);
    // 248 less the five bytes of ".json" leaves 243 for the id. With the temporary file's seven
    // extra bytes the longest name comes to 255, the usual limit for one name on Linux file
    // systems.
    const std::size_t longest = fb::MAX_FILE_NAME_BYTES - std::string(".json").size();
    for (const std::size_t length : {longest - 1, longest}) {
        SCOPED_TRACE(length);
        const std::string id(length, 'x');
        // The first round creates the file and the later ones replace it. The model changes each
        // time, so reading it back proves that the new content arrived.
        for (int round = 0; round < 3; ++round) {
            FixtureDef f = sample(id);
            f.model = "Spot " + std::to_string(round);
            ASSERT_EQ(fb::save_fixture_file(f), user_dir_ / (id + ".json"));
            const auto back = fb::load_fixture_defs_from_file(user_dir_ / (id + ".json"));
            ASSERT_EQ(back.size(), 1u);
            EXPECT_EQ(back[0].model, f.model);
        }
    }
    // Names that would fit on their own but leave the temporary file no room (244 to 250 bytes
    // of id) are refused before anything is written, also in multi-byte characters.
    const std::string u_umlaut = "\u00fc";  // two bytes
    // The last id has 242 letters plus one two-byte character: 243 characters but 244 bytes, so a
    // limit counted in characters would let it through.
    for (const std::string& id : {std::string(longest + 1, 'x'), std::string(250, 'x'), std::string(255, 'x'),
                                  std::string(longest - 1, 'x') + u_umlaut}) {
        SCOPED_TRACE(id.size());
        try {
            fb::save_fixture_file(sample(id));
            ADD_FAILURE() << "no error";
        } catch (const bl::DataError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot use '" + id + "' as a fixture file name: the name is too long.");
        }
        // With ".json" added, some of these names exceed what the file system accepts, and the
        // overload without an error code would throw instead of returning false.
        std::error_code ec;
        EXPECT_FALSE(fs::exists(user_dir_ / (id + ".json"), ec));
    }
    // Just the ids of 242 and 243 bytes have left a file, and no temporary file remains beside
    // them.
    EXPECT_EQ(folder_names(user_dir_).size(), 2u);
}

TEST_F(FixtureLibraryTest, SafeChildPathKeepsNamesInsideTheFolder)
{
    // Dots are fine inside or at the end of a name; a leading one is refused, as the ids in the
    // test above show.
    for (const char* ok : {"acme_spot", "My Spot", "spot.v2", "\u00fcn\u00f6", "a..b", "x."}) {
        SCOPED_TRACE(ok);
        EXPECT_EQ(fb::safe_child_path(user_dir_, ok, ".json"), user_dir_ / (std::string(ok) + ".json"));
    }
    try {
        fb::safe_child_path(user_dir_, "../release_config", ".json");
        FAIL() << "no error";
    } catch (const bl::DataError& e) {
        EXPECT_STREQ(e.what(), "Cannot use '../release_config' as a fixture file name: it must not contain \"/\" or \"\\\".");
    }

    // An entry of that name that is a link out of the folder is refused as well: writing through it
    // would land elsewhere.
    const fs::path outside = td_ / "outside.json";
    write_file(outside, "keep");
    fs::create_symlink(outside, user_dir_ / "linked.json");
    EXPECT_THROW(fb::safe_child_path(user_dir_, "linked", ".json"), bl::DataError);
    EXPECT_THROW(fb::save_fixture_file(sample("linked")), bl::DataError);
    EXPECT_EQ(read_file(outside), "keep");

    // Nor may a dangling one, which the write would follow to create the file out there.
    fs::create_symlink(td_ / "created_outside.json", user_dir_ / "dangling.json");
    EXPECT_THROW(fb::save_fixture_file(sample("dangling")), bl::DataError);
    EXPECT_FALSE(fs::exists(td_ / "created_outside.json"));

    // A link that stays inside is no escape.
    fs::create_symlink(user_dir_ / "real.json", user_dir_ / "alias.json");
    EXPECT_NO_THROW(fb::safe_child_path(user_dir_, "alias", ".json"));
}

TEST_F(FixtureLibraryTest, ExportCreatesTheFolderAndLeavesTheLibraryAlone)
{
    // Neither "exports" nor "deep" exists yet, and the odd extension must be kept without ".json"
    // being added.
    const fs::path target = td_ / "exports" / "deep" / "copy.any";
    const FixtureDef f = sample("../not/a/file/name");  // the path is the user's choice; the id plays no part
    EXPECT_EQ(fb::export_fixture_file(f, target), target);
    const std::string text = read_file(target);
    EXPECT_NE(text.find("D\\u00fcsseldorf"), std::string::npos);
    const auto back = fb::load_fixture_defs_from_file(target);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], f);
    EXPECT_TRUE(fs::is_empty(user_dir_));
}

TEST_F(FixtureLibraryTest, FailedWriteLeavesTheOldFileWhole)
{
    const fs::path file = user_dir_ / "acme_spot.json";
    const std::string old_text = std::string("{\"fixtures\": [") + MAP_A + "]}";
    write_file(file, old_text);

    // A file-size limit makes the write fail part-way, as a full disk would.
    FixtureDef big = sample();
    // 64 KiB of model text is well past the 8 KiB limit set below, so the write is certain to hit
    // it.
    big.model = std::string(64 * 1024, 'm');
    struct rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Crossing the limit raises SIGXFSZ, which kills the process by default. Ignored, it turns
    // into an ordinary write error that the code can report.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 8 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // EXPECT rather than ASSERT, because a failed ASSERT would leave the function before the limit
    // and the handler are restored.
    EXPECT_THROW(fb::save_fixture_file(big), bl::FileError);
    EXPECT_THROW(fb::export_fixture_file(big, file), bl::FileError);
    // Both settings apply to the whole process, so they are put back before anything else is
    // checked. The limit goes first, while the signal is still ignored.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(read_file(file), old_text);
    EXPECT_EQ(folder_names(user_dir_), std::vector<std::string>{"acme_spot.json"});  // no temporary left behind
}

TEST_F(FixtureLibraryTest, SaveIntoItsSourceFileKeepsTheOtherEntries)
{
    const fs::path source = td_ / "pack.json";
    write_file(source, std::string("{\"fixtures\": [") + MAP_A + ", " + MAP_B + "]}");
    FixtureDef f = sample("a2");
    // With a source path the result goes back into that file, not the library. The former id "a"
    // picks the entry to replace, so "a2" takes its place and "b" stays behind it.
    EXPECT_EQ(fb::save_fixture_file(f, source, std::string("a")), source);
    std::vector<std::string> ids;
    for (const FixtureDef& d : fb::load_fixture_defs_from_file(source))
        ids.push_back(d.fixture_type_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a2", "b"}));

    // A source that cannot be parsed gives no entries to keep, so the save must fail and leave its
    // bytes alone, without turning to the library folder instead.
    write_file(source, "{broken");
    EXPECT_THROW(fb::save_fixture_file(f, source), bl::DataError);
    EXPECT_EQ(read_file(source), "{broken");
    EXPECT_TRUE(fs::is_empty(user_dir_));
}

// Repeated names and offsets past the declared count are no reason to refuse a file: it loads,
// saves, and the saved mode's count covers every channel it drives, so the patch leaves them free.
TEST_F(FixtureLibraryTest, AFileWhoseOffsetsRunPastItsCountLoadsSavesAndCoversThem)
{
    const auto loaded = fb::load_fixture_defs_from_file(picked(R"({"fixtures": [{"fixture_type_id": "acme_spot",
        "manufacturer": "Acme", "model": "Spot", "modes": [
        {"name": "Basic", "channels": 4, "attributes": [{"attr": "pan", "coarse": 1, "default": 0},
            {"attr": "tilt", "coarse": 3, "fine": 9, "default": 0}, {"attr": "dimmer", "coarse": 5, "default": 0},
            {"attr": "dimmer", "coarse": 6, "default": 0}]},
        {"name": "Basic", "channels": 2, "attributes": [{"attr": "pan", "coarse": 1, "default": 0},
            {"attr": "tilt", "coarse": 2, "default": 0}]}]}]})"));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(fb::validate_library(loaded[0]), std::nullopt);
    fb::save_fixture_file(loaded[0]);

    // The path for built-in fixtures is never created, so the entry found here can come only from
    // the file just saved.
    const json::Value type = bl::fixture_catalog::build_fixture_catalog(td_ / "no_builtin", user_dir_).at("acme_spot");
    // The first mode declares 4 channels but tilt's fine offset is 9, the highest in use, so the
    // count becomes 9. The second uses no offset above its declared 2 and keeps that count.
    EXPECT_EQ(type["modes"][0]["channels"], 9);
    EXPECT_EQ(type["modes"][1]["channels"], 2);
    // The repeated name is kept as it is: the second mode is neither renamed nor merged into the
    // first.
    EXPECT_EQ(type["modes"][1]["name"], "Basic");
}
