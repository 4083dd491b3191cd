/*
 * Tests how the release settings are resolved from three sources: values built into the program,
 * environment variables and a JSON file in the user's data directory. A fixture gives the tests a
 * private directory tree, unsets the related variables and captures log records, so a test sets up
 * its layers, calls load_release_config and compares both the result and the warnings. Most
 * combinations sit in one table whose rows run in turn against the same fixture, so leftovers from
 * one row have to be removed before the next. The on/off conversion is also tested directly,
 * without the fixture, because it needs no file or environment.
 */
#include "core/release_config.h"

#include "core/app_paths.h"
#include "core/log.h"
#include "support/test_env.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using bl::ReleaseConfig;
using bl::test::ScopedEnv;
using bl::test::TempDir;
using bl::test::write_file;
namespace rc = bl::release_config;
namespace json = bl::json;

namespace {

// Passed to the loader as its built-in values, so the table's results do not depend on the
// addresses compiled into the build. The table also uses an upper-case copy of this one to show
// that comparison is case-sensitive.
constexpr const char* DL = "https://dl.example/get";
constexpr const char* WEB = "https://www.example/";

struct Record {
    bl::log::Level level;
    std::string logger;
    std::string message;
};

// Collects every record that reaches the root's handlers.
class CaptureHandler : public bl::log::Handler {
public:
    // The Debug threshold lets low-level records in too, so an unexpected one shows up in the list
    // and fails the level check in warnings(). The list is shared because the logger takes
    // ownership of the handler while the fixture still has to read what it stored.
    explicit CaptureHandler(std::shared_ptr<std::vector<Record>> out)
        : Handler(bl::log::Level::Debug), out_(std::move(out))
    {}
    void write(bl::log::Level level, const std::string& logger, const std::string& message, const bl::log::ErrorInfo*,
               std::int64_t) override
    {
        out_->push_back({level, logger, message});
    }

private:
    std::shared_ptr<std::vector<Record>> out_;
};

// Variables unset before each fixture test, so that settings on the developer's machine cannot
// change a result. A further variable read by the loader has to be added here as well.
const char* const ENV_NAMES[] = {"BRIGHTLOOM_WEBSITE_URL", "BRIGHTLOOM_DOWNLOADS_URL", "BRIGHTLOOM_UPDATE_MANIFEST_URL",
                                 "BRIGHTLOOM_SUPPORT_URL", "BRIGHTLOOM_AUTOMATIC_UPDATE_CHECKS"};

class ReleaseConfigTest : public ::testing::Test {
protected:
    // Puts the process-wide state into a known condition. The Qt names are saved before they are
    // overwritten, and existing log handlers are removed first so that the capturing one is the
    // sole receiver.
    void SetUp() override
    {
        for (const char* name : ENV_NAMES)
            cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        old_app_ = QCoreApplication::applicationName();
        old_org_ = QCoreApplication::organizationName();
        QCoreApplication::setApplicationName("Brightloom");
        QCoreApplication::setOrganizationName("Brightloom");
        bl::log::clear_handlers();
        bl::log::add_handler(std::make_unique<CaptureHandler>(records_));
    }
    // Undoes the process-wide changes made through static calls. The environment guards are
    // members, so they end later, when the fixture itself is destroyed.
    void TearDown() override
    {
        bl::log::clear_handlers();
        QCoreApplication::setApplicationName(old_app_);
        QCoreApplication::setOrganizationName(old_org_);
    }

    // Has to match the path the loader works out from XDG_DATA_HOME and the application names set
    // in SetUp. If the two drift apart, rows with a file behave as if there were none.
    fs::path config_file() const { return td_ / "share" / "Brightloom" / "release_config.json"; }
    // Creates the directories on demand, so a test that never calls this runs without a config
    // directory. Calling it again replaces the earlier content.
    void write_config(const std::string& text)
    {
        fs::create_directories(config_file().parent_path());
        write_file(config_file(), text);
    }
    // Returns the captured messages in the order they were logged. The level and logger checks are
    // non-fatal, so a record that fails them is still listed and appears in the caller's
    // comparison too.
    std::vector<std::string> warnings() const
    {
        std::vector<std::string> out;
        for (const auto& r : *records_) {
            EXPECT_EQ(r.level, bl::log::Level::Warning) << r.message;
            EXPECT_EQ(r.logger, "core.release_config");
            out.push_back(r.message);
        }
        return out;
    }

    // Must stay ahead of the guards below, whose initializers build paths from it. Members are
    // destroyed in reverse order, so the variables stop pointing into the directory before it goes
    // away.
    TempDir td_;
    ScopedEnv home_{"HOME", (td_ / "home").string()};
    ScopedEnv xdg_{"XDG_DATA_HOME", (td_ / "share").string()};
    ScopedEnv tmp_{"TMPDIR", (td_ / "tmp").string()};
    std::vector<std::unique_ptr<ScopedEnv>> cleared_;
    std::shared_ptr<std::vector<Record>> records_ = std::make_shared<std::vector<Record>>();
    QString old_app_;
    QString old_org_;
};

// Builds an expected result with the parameters ordered by how often rows vary them, not in the
// field order of ReleaseConfig. The built-in addresses come last as defaults, since they win in
// nearly all rows: expect("", "42") means no manifest, support text "42", checks on, and WEB and
// DL as addresses.
ReleaseConfig expect(std::string manifest, std::string support = "", bool automatic = true, std::string website = WEB,
                     std::string downloads = DL)
{
    return ReleaseConfig{std::move(website), std::move(downloads), std::move(manifest), std::move(support), automatic};
}

const std::string DL_WARNING = "Ignoring on-disk downloads_url; using embedded build value.";
const std::string WEB_WARNING = "Ignoring on-disk website_url; using embedded build value.";

// One table row. An empty optional for the file means that no file is written, and an omitted
// warnings list asserts that nothing is logged. Empty embedded strings stand for a build without
// built-in addresses.
struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> env;
    std::optional<std::string> file;
    ReleaseConfig expected;
    std::vector<std::string> warnings = {};
    const char* embedded_downloads = DL;
    const char* embedded_website = WEB;
};

// For manifest, support and switch, a defined variable hides the file even when it is blank: with
// the manifest variable set to "" and a manifest in the file, the result is "". For the two
// addresses the built-in value wins, and the first defined layer is merely compared with it after
// stripping. So a differing website in both variable and file gives one warning, and a blank
// variable gives none. Falsy JSON values, including 0.0 and [], become empty text, while 42
// becomes "42".
TEST_F(ReleaseConfigTest, CombinesEnvironmentFileAndBuiltInValues)
{
    // clang-format off
    const Case cases[] = {
        {"nothing set", {}, std::nullopt, expect("")},
        {"manifest from the environment is stripped",
         {{"BRIGHTLOOM_UPDATE_MANIFEST_URL", "  https://m.example/m.json \t"}},
         std::nullopt,
         expect("https://m.example/m.json")},
        {"a defined but empty variable hides the file",
         {{"BRIGHTLOOM_UPDATE_MANIFEST_URL", ""}, {"BRIGHTLOOM_SUPPORT_URL", "   "}},
         R"({"update_manifest_url": "https://f.example/m", "support_url": "https://f.example/s"})",
         expect("")},
        {"file values are stripped",
         {},
         R"({"update_manifest_url": " https://f.example/m\n", "support_url": "\thttps://f.example/s "})",
         expect("https://f.example/m", "https://f.example/s")},
        {"falsy file values are empty", {}, R"({"update_manifest_url": null, "support_url": false})", expect("")},
        {"zero and empty text are empty", {}, R"({"update_manifest_url": 0, "support_url": ""})", expect("")},
        {"float zero and empty containers are empty", {}, R"({"update_manifest_url": 0.0, "support_url": []})", expect("")},
        {"empty object is empty", {}, R"({"update_manifest_url": {}})", expect("")},
        {"other values are used as text", {}, R"({"support_url": 42})", expect("", "42")},
        {"unknown keys are ignored", {}, R"({"manifest": "https://x", "SUPPORT_URL": "https://y"})", expect("")},
        {"top-level array counts as no file", {}, R"([{"update_manifest_url": "https://f.example/m"}])", expect("")},
        {"invalid JSON counts as no file", {}, R"({"update_manifest_url": "https://f.example/m")", expect("")},

        // Built-in addresses always win; a different value only warns.
        {"other downloads address in the environment",
         {{"BRIGHTLOOM_DOWNLOADS_URL", "https://mirror.example/"}},
         std::nullopt,
         expect(""),
         {DL_WARNING}},
        {"other downloads address in the file",
         {},
         R"({"downloads_url": "https://mirror.example/"})",
         expect(""),
         {DL_WARNING}},
        {"letter case counts when comparing", {{"BRIGHTLOOM_DOWNLOADS_URL", "HTTPS://DL.EXAMPLE/GET"}}, std::nullopt,
         expect(""), {DL_WARNING}},
        {"same address after stripping: no warning",
         {{"BRIGHTLOOM_DOWNLOADS_URL", std::string("  ") + DL + " "}, {"BRIGHTLOOM_WEBSITE_URL", WEB}},
         std::nullopt,
         expect("")},
        {"empty variable: no warning, file not consulted",
         {{"BRIGHTLOOM_DOWNLOADS_URL", ""}},
         R"({"downloads_url": "https://mirror.example/"})",
         expect("")},
        {"website set in both places: one warning",
         {{"BRIGHTLOOM_WEBSITE_URL", "https://env.example/"}},
         R"({"website_url": "https://file.example/"})",
         expect(""),
         {WEB_WARNING}},
        {"downloads warning comes before website warning",
         {},
         R"({"website_url": "https://w.example/", "downloads_url": "https://d.example/"})",
         expect(""),
         {DL_WARNING, WEB_WARNING}},

        // Without built-in values the two addresses follow the other layers.
        {"no built-in values",
         {{"BRIGHTLOOM_WEBSITE_URL", " https://env.example/ "}},
         R"({"downloads_url": "https://file.example/dl", "website_url": "https://file.example/"})",
         expect("", "", true, "https://env.example/", "https://file.example/dl"),
         {},
         "",
         ""},

        // The automatic-update switch.
        {"switch off: No", {{"BRIGHTLOOM_AUTOMATIC_UPDATE_CHECKS", "No"}}, std::nullopt, expect("", "", false)},
        {"switch off: OFF with spaces", {{"BRIGHTLOOM_AUTOMATIC_UPDATE_CHECKS", "  OFF\t"}}, std::nullopt,
         expect("", "", false)},
        {"switch off: 0", {{"BRIGHTLOOM_AUTOMATIC_UPDATE_CHECKS", "0"}}, std::nullopt, expect("", "", false)},
        {"switch off: false", {{"BRIGHTLOOM_AUTOMATIC_UPDATE_CHECKS", "False"}}, std::nullopt, expect("", "", false)},
        {"switch off: empty variable beats the file",
         {{"BRIGHTLOOM_AUTOMATIC_UPDATE_CHECKS", ""}},
         R"({"automatic_update_checks": true})",
         expect("", "", false)},
        {"switch on: any other text beats the file",
         {{"BRIGHTLOOM_AUTOMATIC_UPDATE_CHECKS", "disabled"}},
         R"({"automatic_update_checks": false})",
         expect("", "", true)},
        {"switch on: yes", {{"BRIGHTLOOM_AUTOMATIC_UPDATE_CHECKS", "yes"}}, R"({"automatic_update_checks": 0})",
         expect("", "", true)},
        {"file switch false", {}, R"({"automatic_update_checks": false})", expect("", "", false)},
        {"file switch text off", {}, R"({"automatic_update_checks": " Off "})", expect("", "", false)},
        {"file switch integer 0", {}, R"({"automatic_update_checks": 0})", expect("", "", false)},
        {"file switch float 0.0 is on", {}, R"({"automatic_update_checks": 0.0})", expect("", "", true)},
        {"file switch 1", {}, R"({"automatic_update_checks": 1})", expect("", "", true)},
        {"file switch list", {}, R"({"automatic_update_checks": []})", expect("", "", true)},
        {"file switch null", {}, R"({"automatic_update_checks": null})", expect("", "", true)},
    };
    // clang-format on

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the list in place, because the installed handler holds the same vector. Without
        // this, warnings from earlier rows would be counted again.
        records_->clear();
        std::error_code ec;
        // Removes the file of the previous row, which would otherwise supply values to a row that
        // expects none. The error_code overload reports a failure through ec instead of throwing.
        fs::remove(config_file(), ec);
        if (c.file)
            write_config(*c.file);
        // Lives for one pass of the loop, so the row's variables are undone before the next row,
        // which may rely on them being unset.
        std::vector<std::unique_ptr<ScopedEnv>> env;
        for (const auto& [name, value] : c.env)
            env.push_back(std::make_unique<ScopedEnv>(name, value));

        const ReleaseConfig got = rc::load_release_config(c.embedded_downloads, c.embedded_website);
        EXPECT_EQ(got.website_url, c.expected.website_url);
        EXPECT_EQ(got.downloads_url, c.expected.downloads_url);
        EXPECT_EQ(got.update_manifest_url, c.expected.update_manifest_url);
        EXPECT_EQ(got.support_url, c.expected.support_url);
        EXPECT_EQ(got.automatic_update_checks, c.expected.automatic_update_checks);
        // Depends on the manifest address alone: in the "nothing set" row automatic checks are on,
        // yet updates count as not configured.
        EXPECT_EQ(got.updates_configured(), !c.expected.update_manifest_url.empty());
        // Compares order as well as content, which is how the row with both addresses in the file
        // proves that the downloads warning comes first.
        EXPECT_EQ(warnings(), c.warnings);
    }
}

// Guards against caching: the file is rewritten and then a variable is added within one process,
// and each load must show the latest state.
TEST_F(ReleaseConfigTest, ReadsTheLayersAgainOnEveryCall)
{
    write_config(R"({"update_manifest_url": "https://one.example/m"})");
    EXPECT_EQ(rc::load_release_config(DL, WEB).update_manifest_url, "https://one.example/m");
    write_config(R"({"update_manifest_url": "https://two.example/m", "automatic_update_checks": "no"})");
    const auto second = rc::load_release_config(DL, WEB);
    EXPECT_EQ(second.update_manifest_url, "https://two.example/m");
    EXPECT_FALSE(second.automatic_update_checks);
    // Overrides the file written just above, which stays in place, so this also shows the variable
    // taking precedence.
    ScopedEnv e("BRIGHTLOOM_UPDATE_MANIFEST_URL", "https://env.example/m");
    EXPECT_EQ(rc::load_release_config(DL, WEB).update_manifest_url, "https://env.example/m");
    // No step sets a website or downloads address, so there is nothing to warn about.
    EXPECT_TRUE(records_->empty());
}

TEST_F(ReleaseConfigTest, BuildValuesAreHttpsAddressesThatWin)
{
    const std::string dl = rc::EMBEDDED_DOWNLOADS_URL;
    const std::string web = rc::EMBEDDED_WEBSITE_URL;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(dl.rfind("https://", 0), 0u) << dl;
    EXPECT_EQ(web.rfind("https://", 0), 0u) << web;
    EXPECT_GT(dl.size(), 8u);
    EXPECT_GT(web.size(), 8u);

    const ReleaseConfig plain = rc::load_release_config();
    EXPECT_EQ(plain.downloads_url, dl);
    EXPECT_EQ(plain.website_url, web);
    EXPECT_FALSE(plain.updates_configured());
    EXPECT_TRUE(plain.automatic_update_checks);
    // Also needed by the last check of this test: the records are not cleared in between, so one
    // warning at the end must come from the second load.
    EXPECT_TRUE(records_->empty());

    write_config(R"({"downloads_url": "https://elsewhere.example/"})");
    EXPECT_EQ(rc::load_release_config().downloads_url, dl);
    EXPECT_EQ(warnings(), std::vector<std::string>{DL_WARNING});
}

TEST(ReleaseConfigBool, FollowsTheSwitchTable)
{
    struct BoolCase {
        std::optional<json::Value> value;
        // In rows with a real value this is the opposite of the expected result, so code that
        // wrongly returned the fallback would fail.
        bool fallback;
        bool expected;
    };
    // clang-format off
    const BoolCase cases[] = {
        {std::nullopt, true, true},
        {std::nullopt, false, false},
        {json::Value(nullptr), true, true},
        {json::Value(nullptr), false, false},
        {json::Value(true), false, true},
        {json::Value(false), true, false},
        {json::Value(""), true, false},
        {json::Value(" \t"), true, false},
        {json::Value("0"), true, false},
        {json::Value("FALSE"), true, false},
        {json::Value(" no "), true, false},
        {json::Value("Off"), true, false},
        {json::Value("1"), false, true},
        {json::Value("true"), false, true},
        {json::Value("on"), false, true},
        {json::Value("disabled"), false, true},
        {json::Value("00"), false, true},
        {json::Value(0), true, false},
        {json::Value(-0), true, false},
        {json::Value(0u), true, false},
        {json::Value(2), false, true},
        {json::Value(-1), false, true},
        {json::Value(0.0), false, true},
        {json::Value(0.5), false, true},
        {json::Value::array(), false, true},
        {json::Value::object(), false, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        // An absent value has nothing to dump, so it gets a fixed label.
        SCOPED_TRACE(c.value ? c.value->dump() : std::string("absent"));
        EXPECT_EQ(rc::_bool_value(c.value, c.fallback), c.expected);
    }
}

}  // namespace
