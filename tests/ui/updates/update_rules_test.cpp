// The update check's exact rules: version order (pieces of any length), stored times, the state
// file written whole with sorted keys and pure ASCII, the trusted-address rule, and the state read
// back with its fallbacks and with the availability flag checked against the running version.

#include "core/app_paths.h"
#include "core/json_text.h"
#include "core/product_identity.h"
#include "core/update_manager.h"
#include "core/version_order.h"
#include "support/test_env.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using bl::ReleaseConfig;
using bl::UpdateManager;
namespace update = bl::update;

// Parses both texts into lists of digit strings and compares the lists. The tests rely on the
// result being exactly -1, 0 or 1, since it is matched for equality and negated.
int order(const char* a, const char* b)
{
    return bl::compare_versions(update::_parse_version(a), update::_parse_version(b));
}

TEST(UpdateRules, VersionsCompareByValueWithoutSizeLimit)
{
    // Only dots split a version, and other characters that are not digits are dropped inside a
    // piece. So "2-rc3" becomes "23", and 1.2-rc3 ranks above 1.2.22 in the table below because 23
    // beats 2.
    EXPECT_EQ(update::_parse_version("1.2-rc3"), (std::vector<std::string>{"1", "23"}));
    EXPECT_EQ(update::_parse_version("01.002"), (std::vector<std::string>{"1", "2"}));
    // An empty piece counts as "0" rather than being skipped, which keeps the later pieces in
    // their positions.
    EXPECT_EQ(update::_parse_version("1..2"), (std::vector<std::string>{"1", "0", "2"}));
    EXPECT_EQ(update::_parse_version(" v1.2 \n"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(update::_parse_version(""), (std::vector<std::string>{"0"}));
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // When the shared pieces are equal, the longer list wins, so a missing piece is not the same
    // as zero: 1.2.0 is above 1.2, and 1.0 is below 1.0.0.
    const Case cases[] = {
        {"1.2.10", "1.2.9", 1},
        {"1.2.0", "1.2", 1},
        {"1.2", "v1.2", 0},
        {"1.2-beta", "1.2", 0},
        {"1.2-rc3", "1.2.22", 1},
        {"1.0", "1.0.0", -1},
        {"1.0.0", "1.0.0", 0},
        // Beyond 64 bits, and leading zeros do not make a piece larger.
        {"1.123456789012345678901", "1.99999999999999999999", 1},
        {"1.00000000000000000000000009", "1.10", -1},
        {"18446744073709551616", "18446744073709551615", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(order(c.a, c.b), c.expected);
        // Swapping the sides must flip the sign, which catches a comparison that is right in one
        // direction only.
        EXPECT_EQ(order(c.b, c.a), -c.expected);
    }
}

TEST(UpdateRules, StoredTimesParseExactlyAndShowInLocalTime)
{
    // Times are shown in local time, so the zone is fixed to make the expected texts the same on
    // every machine. The tzset call must follow, as the C library may otherwise keep the zone it
    // read earlier.
    bl::test::ScopedEnv tz("TZ", "UTC");
    tzset();
    struct Case {
        const char* text;
        const char* shown;
    };
    // Seconds are cut off, not rounded, so 10:59:59.999999 shows as 10:59. An offset is converted:
    // 23:30 at -02:00 is 01:30 UTC on the next day. Fractions of three or six digits are read but
    // two digits are refused, as is an offset without its colon.
    const Case cases[] = {
        {"", "Never"},
        {"2026-03-04", "2026-03-04 00:00"},
        {"2026-03-04T10:59:59.999999Z", "2026-03-04 10:59"},
        {"2026-03-04T10:59:59+00:00", "2026-03-04 10:59"},
        {"2026-03-04 23:30-02:00", "2026-03-05 01:30"},
        {"2026-03-04T10:59:59.123", "2026-03-04 10:59"},
        {"2026-03-04T10", "2026-03-04 10:00"},
        {"2026-03-04t10:59z", "Never"},
        {" 2026-03-04", "Never"},
        {"2026-03-04T10:59:59.12", "Never"},
        {"2026-03-04T10:59+0000", "Never"},
        {"2026-02-30", "Never"},
        {"2026-03-04T24:00", "Never"},
        {"2026-03-04T10:00+24:00", "Never"},
        {"next tuesday", "Never"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Empty and refused texts both come out as "Never"; no error is raised for either.
        EXPECT_EQ(update::_fmt_dt(update::_parse_dt(c.text)), c.shown);
    }
    const auto aware = update::_parse_dt("2026-03-04T10:00:00Z");
    ASSERT_TRUE(aware);
    EXPECT_EQ(*aware, *update::_parse_dt("2026-03-04T10:00:00+00:00"));
    // With the zone set to UTC, a time with an offset and one without would show the same text, so
    // the kind of time is checked directly: only a text without an offset is taken as local.
    EXPECT_NE(aware->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(update::_parse_dt("2026-03-04")->timeSpec(), Qt::LocalTime);
    // Our own stamps read back.
    EXPECT_NE(update::_fmt_dt(update::_parse_dt(update::_utc_now())), "Never");
}

TEST(UpdateRules, StateFileIsWrittenWholeSortedAndAscii)
{
    bl::test::TempDir dir;
    // The folders a and b are not made here, so the write has to create them.
    const auto file = dir / "a/b/update_state.json";
    bl::json::Value one = bl::json::Value::object();
    // The last character lies beyond 16 bits, so pure ASCII JSON needs two escapes for it, d83d
    // followed by de00.
    one["zeta"] = "Gr\u00fc\u00dfe \U0001F600";
    one["alpha"] = true;
    // Holds the same entries as the first object, added in the opposite order. Identical bytes
    // after the second write show that the order of insertion does not matter and that the old
    // content is replaced, not appended to.
    bl::json::Value two = bl::json::Value::object();
    two["alpha"] = true;
    two["zeta"] = one["zeta"];
    update::_write_json(file, one);
    const std::string first = bl::test::read_file(file);
    EXPECT_EQ(first, "{\n  \"alpha\": true,\n  \"zeta\": \"Gr\\u00fc\\u00dfe \\ud83d\\ude00\"\n}");
    update::_write_json(file, two);
    EXPECT_EQ(bl::test::read_file(file), first);

    // A folder in the file's place: the failure reaches the caller and nothing else is touched.
    const auto blocked = dir / "blocked.json";
    std::filesystem::create_directories(blocked);
    EXPECT_THROW(update::_write_json(blocked, one), std::exception);
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
}

ReleaseConfig config(std::string manifest, std::string downloads = {}, std::string website = {})
{
    ReleaseConfig c;
    c.update_manifest_url = std::move(manifest);
    c.downloads_url = std::move(downloads);
    c.website_url = std::move(website);
    return c;
}

TEST(UpdateRules, OnlyHttpsAddressesOfConfiguredHostsAreTrusted)
{
    const UpdateManager m(
        config("  http://updates.example:8443/m.json ", "https://dl.example/files", "https://www.example/"));
    // The manifest address is trimmed but may be plain http; the https rule applies to the links
    // checked below.
    EXPECT_EQ(m._resolve_manifest_url(), "http://updates.example:8443/m.json");
    struct Case {
        const char* raw;
        const char* result;
    };
    // The host alone is compared, whole and without regard to case: a port or user name does not
    // matter, but the subdomain cdn.dl.example does not match. An accepted link comes back trimmed
    // and otherwise unchanged, a refused one as an empty string. An unclosed bracket or a missing
    // "//" also leads to refusal.
    const Case cases[] = {
        {"", ""},
        {"http://dl.example/x", ""},
        {"HTTPS://DL.example/X", "HTTPS://DL.example/X"},
        {"https://user@dl.example:99/x", "https://user@dl.example:99/x"},
        {"https://updates.example/notes", "https://updates.example/notes"},
        {"https://evil.example/x", ""},
        {"https://cdn.dl.example/x", ""},
        {"  https://www.example/a  ", "https://www.example/a"},
        {"https://[::1/x", ""},
        {"javascript:alert(1)", ""},
        {"https:dl.example/x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(m._validated_external_url(c.raw), c.result);
    }
    // Trailing slashes are removed before "/download" is appended, so the result has no doubled
    // slash.
    EXPECT_EQ(UpdateManager(config("", "", " https://www.example/// "))._download_page_url(),
              "https://www.example/download");
    EXPECT_EQ(UpdateManager(config(""))._download_page_url(), "");
}

// Stores the text as it stands, valid JSON or not. Call it before building the manager that is to
// start from that state.
void write_state(const std::string& text) { bl::test::write_file(bl::app_paths::get_update_state_path(), text); }

TEST(UpdateRules, StateIsReadBackWithFallbacks)
{
    // Clears any state left by an earlier run, as the defaults below hold only without one. A file
    // that does not exist is no error here.
    std::filesystem::remove(bl::app_paths::get_update_state_path());
    {
        const UpdateManager m(config(""), "  ");
        EXPECT_EQ(m.channel(), "server");
        EXPECT_FALSE(m.backendConfigured());
        EXPECT_EQ(m.statusText(), "Update manifest URL is not configured.");
        EXPECT_EQ(m.snapshot().message, "Update checks are not configured.");
        EXPECT_EQ(m.latestVersion(), m.currentVersion());
        EXPECT_EQ(m.lastCheckedText(), "Never");
        EXPECT_EQ(m.releaseDateText(), "Never");
        EXPECT_EQ(m.downloadUrl(), "");
        EXPECT_EQ(UpdateManager(config("", "https://dl.example/")).downloadUrl(), "https://dl.example/");
        EXPECT_EQ(UpdateManager(config(""), " beta ").channel(), "beta");
    }
    struct Case {
        const char* state;
        bool available;
        const char* status;
    };
    // The stored flag is read by truthiness: the non-empty string "false" counts as true, while 0
    // and null count as false. An update is then offered only if the stored version is also newer
    // than the running one. With an empty message the status is built from the version, whereas a
    // stored message is shown even when the flag is overruled.
    const Case cases[] = {
        {"[1, 2]", false, "No update check performed yet."},
        {"{not json", false, "No update check performed yet."},
        {R"({"latest_version": "99.0", "update_available": "false", "message": ""})", true,
         "Version 99.0 is available."},
        {R"({"latest_version": "99.0", "update_available": 0, "message": "old"})", false, "old"},
        {R"({"latest_version": "99.0", "update_available": null, "message": null})", false,
         "No update check performed yet."},
        // Stored by an older program: the running version is that one now, or newer.
        {R"({"latest_version": "1.0.0", "update_available": true, "message": "m"})", false, "m"},
        {R"({"latest_version": "0.9", "update_available": true, "message": "m"})", false, "m"},
        {R"({"latest_version": "", "update_available": true, "message": "m"})", false, "m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        write_state(c.state);
        const UpdateManager m(config("https://u.example/m.json"));
        EXPECT_EQ(m.updateAvailable(), c.available);
        EXPECT_EQ(m.statusText().toStdString(), c.status);
        EXPECT_EQ(m.snapshot().severity, "info");
    }
    // Each unusable field falls back by itself: the empty version to the running one, the
    // unreadable time to "Never". The number 5 is turned into text instead of being dropped.
    write_state(R"({"latest_version": "", "last_checked_at": "yesterday", "severity": "", "notes_url": 5})");
    const UpdateManager m(config("https://u.example/m.json"));
    EXPECT_EQ(m.latestVersion().toStdString(), bl::APP_VERSION);
    EXPECT_EQ(m.lastCheckedText(), "Never");
    EXPECT_EQ(m.notesUrl(), "5");
}

TEST(UpdateRules, BusyAnnouncesOnlyChanges)
{
    UpdateManager m(config(""));
    // The spy counts only signals sent after it is created, so it must come before the first call.
    // A new manager is already idle, so setting false sends nothing, and the repeated true adds no
    // second signal.
    QSignalSpy changed(&m, &UpdateManager::stateChanged);
    m._set_busy(false);
    EXPECT_EQ(changed.size(), 0);
    m._set_busy(true);
    m._set_busy(true);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(m.busy());
}

}  // namespace
