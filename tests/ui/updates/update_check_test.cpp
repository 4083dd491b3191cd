// The manifest check against a local HTTPS server of the test's own: each kind of answer ends in
// its outcome, in the state file and in the one notification of a manual check; the certificate is
// verified, a stalled server times out, redirects are followed only to trusted addresses, and a
// state file that cannot be written is logged while the outcome still shows. Pages open only
// through the desktop's url handler, and only for trusted addresses.

#include "manifest_server.h"

#include "core/app_paths.h"
#include "core/json_text.h"
#include "core/update_manager.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QDesktopServices>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using bl::UpdateManager;
using bl::test::HttpAnswer;
using bl::test::ManifestServer;
using bl::test::UrlCatcher;
using bl::test::wait_until;

// The configured fallback: it is expected as the download address when a readable manifest gives
// none.
const char* const TRUSTED_DOWNLOADS = "https://127.0.0.1/files";

// Only the stalled answer is meant to time out: the others keep the program's own bound, so a
// loaded machine cannot turn them into time-outs.
std::unique_ptr<UpdateManager> manager_for(const ManifestServer& server, const std::string& path)
{
    bl::ReleaseConfig config;
    config.update_manifest_url = server.url(path);
    config.downloads_url = TRUSTED_DOWNLOADS;
    auto m = std::make_unique<UpdateManager>(config);
    m->set_tls_configuration(server.tls());
    // Shortened before the check starts, so the case that never gets an answer ends after 300 ms.
    if (path == "/slow")
        m->set_transfer_timeout(std::chrono::milliseconds(300));
    return m;
}

// Runs one manual check to its end; the notifications it gave.
QList<QList<QVariant>> run_check(UpdateManager& m)
{
    // The spy must exist before the check, because a check that is refused at once notifies within
    // manualCheck() itself.
    QSignalSpy notes(&m, &UpdateManager::operationFinished);
    m.manualCheck();
    // Waits for both conditions, as the end of the work and the notification are separate events.
    // EXPECT is used because ASSERT cannot return from a function that has a result.
    EXPECT_TRUE(wait_until([&] { return !m.busy() && !notes.isEmpty(); }));
    return notes;
}

// Reads the file afresh on each call, so it shows what is on disk and not what a manager holds in
// memory.
bl::json::Value state_file() { return bl::json::parse(bl::test::read_file(bl::app_paths::get_update_state_path())); }

// One table covers the answers. Each row gets a new manager and no previous state, and is followed
// from the notification through the snapshot to the file and a second manager that reads it.
TEST(UpdateCheck, EachAnswerEndsInItsOutcome)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    ManifestServer server;
    ASSERT_TRUE(server.ok());
    const QByteArray newer =
        R"({"version": "99.1", "release_date": "2026-01-02", "download_url": "https://127.0.0.1/get",)"
        R"( "notes_url": "https://127.0.0.1/notes"})";
    server.answer("/newer", HttpAnswer::body_of(200, newer));
    // The version is not newer than the running one, and the notes address lies on a foreign host,
    // so it is expected to be dropped while the check itself succeeds.
    server.answer("/same", HttpAnswer::body_of(200, R"({"version": "1.0.0", "notes_url": "https://evil.example/n"})"));
    // The version is a bare number instead of text and must still be compared. The plain http
    // download address is dropped and not replaced by the fallback, so this row expects an empty
    // one.
    server.answer("/older", HttpAnswer::body_of(200, R"({"version": 0.9, "download_url": "http://127.0.0.1/get"})"));
    // An empty body and the array below are taken as a manifest without a version, not as an
    // error: both rows end in the "latest version" message.
    server.answer("/empty", HttpAnswer::body_of(200, ""));
    server.answer("/array", HttpAnswer::body_of(200, "[1]"));
    server.answer("/malformed", HttpAnswer::body_of(200, "{\"version\": "));
    // The byte 0xff cannot occur in UTF-8, so the text is refused as invalid JSON although its
    // brackets and quotes are in order.
    server.answer("/latin1", HttpAnswer::body_of(200, "{\"version\": \"9\xff\"}"));
    // The padding alone is 300 * 1024 = 307200 bytes. The JSON is well formed and names a newer
    // version, so only the size limit can turn it down.
    server.answer("/huge", HttpAnswer::body_of(200, "{\"version\": \"99.0\", \"pad\": \"" +
                                                        QByteArray(300 * 1024, 'x') + "\"}"));
    server.answer("/error", HttpAnswer::body_of(500, "oops"));
    server.answer("/slow", HttpAnswer::stalled());
    // Three redirects to the same resource: one keeps scheme, host and port, one names the host
    // differently, and one drops to plain http. Only the first may be followed.
    server.answer("/hop", HttpAnswer::redirect_to(server.url("/newer")));
    server.answer("/away", HttpAnswer::redirect_to("https://localhost:" + server.port() + "/newer"));
    server.answer("/plain", HttpAnswer::redirect_to("http://127.0.0.1:" + server.port() + "/newer"));

    const std::string latest = "You are running the latest version available to this channel.";
    const std::string invalid = "Update manifest returned invalid JSON.";
    // The expected outcome of one path. The two addresses are compared only in rows of severity
    // "info", so in the warning rows they are mere placeholders.
    struct Case {
        const char* path;
        std::string message;  // a prefix for failures
        std::string severity;
        bool available;
        std::string download;
        std::string notes;
    };
    const std::vector<Case> cases = {
        {"/newer", "Version 99.1 is available.", "info", true, "https://127.0.0.1/get", "https://127.0.0.1/notes"},
        {"/same", latest, "info", false, TRUSTED_DOWNLOADS, ""},
        {"/older", latest, "info", false, "", ""},
        {"/empty", latest, "info", false, TRUSTED_DOWNLOADS, ""},
        {"/array", latest, "info", false, TRUSTED_DOWNLOADS, ""},
        {"/malformed", invalid, "warning", false, "", ""},
        {"/latin1", invalid, "warning", false, "", ""},
        {"/huge", "Update check failed: Update manifest is larger than", "warning", false, "", ""},
        {"/error", "Update check failed: ", "warning", false, "", ""},
        {"/slow", "Update check failed: ", "warning", false, "", ""},
        {"/hop", "Version 99.1 is available.", "info", true, "https://127.0.0.1/get", "https://127.0.0.1/notes"},
        {"/away", "Update check failed: Update manifest redirected to an untrusted address.", "warning", false, "", ""},
        {"/plain", "Update check failed: ", "warning", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Removed for each row, or the result of the row before would be loaded as the previous
        // state and its check time would show up in the invalid ones.
        std::filesystem::remove(bl::app_paths::get_update_state_path());
        auto m = manager_for(server, c.path);
        const auto notes = run_check(*m);
        ASSERT_EQ(notes.size(), 1);
        const std::string message = m->snapshot().message;
        // rfind with position 0 matches only at the start, so this is a prefix test. It lets a row
        // leave out the network library's wording, which is not fixed here.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_EQ(m->snapshot().severity, c.severity);
        EXPECT_EQ(m->updateAvailable(), c.available);
        // The notification carries title, message and severity in that order, and must agree with
        // the snapshot.
        EXPECT_EQ(notes[0][1].toString().toStdString(), message);
        EXPECT_EQ(notes[0][2].toString().toStdString(), c.severity);
        // Severity "info" stands for a manifest that could be used, whether or not it names a
        // newer version; it decides the title and whether the addresses are compared.
        const bool parsed = c.severity == "info";
        EXPECT_EQ(notes[0][0].toString(), parsed ? "Updates" : "Update check failed");
        if (parsed) {
            EXPECT_EQ(m->snapshot().download_url, c.download);
            EXPECT_EQ(m->snapshot().notes_url, c.notes);
        }
        // Every completed request is kept, with the eight keys in order; an invalid manifest
        // keeps the previous check time (none here).
        const bl::json::Value state = state_file();
        std::vector<std::string> keys;
        for (const auto& [k, v] : state.items())
            keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"download_url", "last_checked_at", "latest_version", "message",
                                                  "notes_url", "release_date", "severity", "update_available"}));
        EXPECT_EQ(state["message"], message);
        // The time is empty exactly for invalid JSON. A failed request such as /error or /slow
        // does record when it was tried.
        EXPECT_EQ(state["last_checked_at"].get<std::string>().empty(), message == invalid);
        // What was stored reads back the same in the next run.
        const auto again = manager_for(server, c.path);
        EXPECT_EQ(again->statusText(), m->statusText());
        EXPECT_EQ(again->updateAvailable(), c.available);
    }
    // Its own case and the trusted redirect; the refused redirects never reached a server.
    EXPECT_EQ(server.requests("/newer"), 2);
}

// The server and its answer are as good as in the other tests, but the client is not given the
// certificate. The check must fail in the handshake, and the count of 0 shows that no request was
// sent first.
TEST(UpdateCheck, TheCertificateIsVerified)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    ManifestServer server;
    ASSERT_TRUE(server.ok());
    server.answer("/m", HttpAnswer::body_of(200, R"({"version": "99.0"})"));
    bl::ReleaseConfig config;
    config.update_manifest_url = server.url("/m");
    UpdateManager m(config);  // the system's trust only
    const auto notes = run_check(m);
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(m.snapshot().message.rfind("Update check failed: ", 0), 0u);
    EXPECT_FALSE(m.updateAvailable());
    EXPECT_EQ(server.requests("/m"), 0);
}

// Three managers in turn: a startup check that fails without a notification, a check with no
// address, and one whose address is refused. The last two must answer a manual check at once.
TEST(UpdateCheck, StartupCheckIsSilentAndUnconfiguredOrPlainAddressesSendNothing)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    ManifestServer server;
    ASSERT_TRUE(server.ok());
    server.answer("/m", HttpAnswer::body_of(200, "{bad"));
    std::filesystem::remove(bl::app_paths::get_update_state_path());
    auto m = manager_for(server, "/m");
    QSignalSpy notes(m.get(), &UpdateManager::operationFinished);
    m->startupCheck();
    // Waits on busy() alone, as there is no notification to wait for. The file read below then
    // proves that the check really ran and was not skipped.
    ASSERT_TRUE(wait_until([&] { return !m->busy(); }));
    EXPECT_EQ(notes.size(), 0);
    EXPECT_EQ(state_file()["message"], "Update manifest returned invalid JSON.");

    // Clears the result of the startup check, both for the two managers that follow and for the
    // check at the end that no file was written.
    std::filesystem::remove(bl::app_paths::get_update_state_path());
    UpdateManager none{bl::ReleaseConfig{}};
    QSignalSpy none_notes(&none, &UpdateManager::operationFinished);
    none.manualCheck();
    // Asserted without running the event loop: the notification is given inside manualCheck().
    ASSERT_EQ(none_notes.size(), 1);
    EXPECT_EQ(none_notes[0][1].toString(), "Update checks are not configured yet.");
    EXPECT_EQ(none.statusText(), "Update manifest URL is not configured.");

    bl::ReleaseConfig plain;
    // The scheme in capitals is turned down with the same message as an address without HTTPS, so
    // the comparison heeds case. Nothing is sent, which is why busy() is already false.
    plain.update_manifest_url = "HTTPS://127.0.0.1:1/m";
    UpdateManager upper(plain);
    QSignalSpy upper_notes(&upper, &UpdateManager::operationFinished);
    upper.manualCheck();
    EXPECT_FALSE(upper.busy());
    ASSERT_EQ(upper_notes.size(), 1);
    EXPECT_EQ(upper.statusText(), "Update manifest URL must use HTTPS.");
    // Neither of the last two managers may leave a file: only a check that sent a request stores
    // its outcome.
    EXPECT_FALSE(std::filesystem::exists(bl::app_paths::get_update_state_path()));
}

// Saving is secondary to the result: when the write fails, the user still gets the one
// notification and the new version, and the failure goes to the log.
TEST(UpdateCheck, AStateFileThatCannotBeWrittenIsLoggedAndTheOutcomeStillShows)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    ManifestServer server;
    ASSERT_TRUE(server.ok());
    server.answer("/m", HttpAnswer::body_of(200, R"({"version": "99.0"})"));
    const auto path = bl::app_paths::get_update_state_path();
    std::filesystem::remove(path);
    // A folder under the file's name makes the write fail on any platform, without touching
    // permissions.
    std::filesystem::create_directories(path);  // a folder in its place
    auto m = manager_for(server, "/m");
    // Starts after the manager is built, so the records looked at belong to the check and not to
    // the loading of the state.
    bl::test::LogCapture logs;
    const auto notes = run_check(*m);
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(m->statusText(), "Version 99.0 is available.");
    bool logged = false;
    for (const auto& r : logs.records())
        logged |= r.logger == "core.update_manager" && r.message.find("could not be saved") != std::string::npos;
    EXPECT_TRUE(logged);
    // Takes away the folder, which would otherwise stand in the way of the state file in later
    // tests.
    std::filesystem::remove(path);
}

// Addresses are checked at the moment of opening, whether they come from the stored state or from
// the configuration. The catcher shows what was opened and the spies show what was refused.
TEST(UpdateCheck, PagesOpenOnlyForTrustedAddresses)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    // Plain http is caught too, so an address that ought to be refused would show up in the list
    // instead of starting a browser.
    QDesktopServices::setUrlHandler("http", &catcher, "open");
    // Stored by someone else: the notes address is checked again before it is opened.
    bl::test::write_file(bl::app_paths::get_update_state_path(), R"({"notes_url": "https://evil.example/n"})");
    bl::ReleaseConfig config;
    config.update_manifest_url = "https://u.example/m.json";
    // Ends in two slashes to show that all of them are cut before the page name is added: the
    // result has a single one.
    config.website_url = "https://www.example//";
    UpdateManager m(config);
    // Sends the manager's pages through QDesktopServices, where the handlers set above pick them
    // up.
    m.set_url_opener([](const QString& url) { QDesktopServices::openUrl(QUrl(url)); });
    QSignalSpy notes(&m, &UpdateManager::operationFinished);
    m.openReleaseNotes();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0][1].toString(), "Release notes URL is not trusted for this release channel.");
    m.openDownloadPage();
    // Checked after both calls: the single entry is the download page, so the refused notes
    // address was not opened.
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0], QUrl("https://www.example/download"));

    bl::test::write_file(bl::app_paths::get_update_state_path(), R"({"notes_url": "https://u.example/notes"})");
    // The second manager has the roles swapped: the stored notes address is now on the manifest's
    // host and opens, while the website is plain http and gives no download page.
    config.website_url = "http://www.example";
    UpdateManager second(config);
    second.set_url_opener([](const QString& url) { QDesktopServices::openUrl(QUrl(url)); });
    QSignalSpy second_notes(&second, &UpdateManager::operationFinished);
    second.openReleaseNotes();
    second.openDownloadPage();
    // The catcher is shared by both managers, so the count goes from 1 to 2 with the notes page
    // alone. The one notification belongs to the refused download page; opening the notes gives
    // none.
    ASSERT_EQ(catcher.opened.size(), 2);
    EXPECT_EQ(catcher.opened[1], QUrl("https://u.example/notes"));
    ASSERT_EQ(second_notes.size(), 1);
    EXPECT_EQ(second_notes[0][1].toString(), "Download page is not available.");
    // The handlers are global and point at the local catcher, so they are removed before it goes
    // out of scope.
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("http");
}

}  // namespace
