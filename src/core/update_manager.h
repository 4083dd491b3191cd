#pragma once

// The update check: an HTTPS manifest fetched on request or once at start-up, its version compared
// with the running one, the outcome kept in update_state.json and offered to QML as read-only
// properties under one notify signal. Only addresses whose host one of the configured release
// addresses names are stored, followed as redirects or handed to the browser. Nothing is
// downloaded or installed. GUI thread only.

#include "core/json_text.h"
#include "core/release_config.h"

#include <QDateTime>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace bl {

// What the workspace asks of the update check.
class UpdateCheckPort {
public:
    virtual ~UpdateCheckPort() = default;
    // Without notifying the user by itself.
    virtual void startupCheck() = 0;
    // Tells the user the outcome.
    virtual void manualCheck() = 0;
};

namespace update {

// Now, in UTC, as "YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00".
std::string _utc_now();
// A stored time: a date, optionally a time after one separator, optionally an offset. A value
// without an offset is local time (Qt::LocalTime); no value for anything that does not match.
std::optional<QDateTime> _parse_dt(std::string_view text);
// Local "%Y-%m-%d %H:%M", or "Never".
std::string _fmt_dt(const std::optional<QDateTime>& value);
// The version key of a text, trimmed: one number per dot-separated piece, as digit strings
// (version_pieces), ordered by compare_versions.
std::vector<std::string> _parse_version(std::string_view text);
// Sorted keys, indent 2, pure ASCII; written through a temporary file and renamed into place, so a
// failed write leaves the old file whole. Failures throw FileError.
void _write_json(const std::filesystem::path& file, const json::Value& data);

}  // namespace update

struct UpdateSnapshot {
    std::string latest_version;
    std::string release_date;
    std::string download_url;
    std::string notes_url;
    std::string message = "Update checks are not configured.";
    std::string severity = "info";
    std::string last_checked_at;
    bool update_available = false;
};

class UpdateManager : public QObject, public UpdateCheckPort {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool backendConfigured READ backendConfigured NOTIFY stateChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(QString latestVersion READ latestVersion NOTIFY stateChanged)
    Q_PROPERTY(QString lastCheckedText READ lastCheckedText NOTIFY stateChanged)
    Q_PROPERTY(QString releaseDateText READ releaseDateText NOTIFY stateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY stateChanged)
    Q_PROPERTY(QString notesUrl READ notesUrl NOTIFY stateChanged)
    Q_PROPERTY(QString downloadUrl READ downloadUrl NOTIFY stateChanged)
public:
    // Hands a trusted address to the desktop's browser; the UI side supplies it.
    using UrlOpener = std::function<void(const QString&)>;

    static constexpr qint64 MAX_MANIFEST_BYTES = 64 * 1024;
    static constexpr int MAX_REDIRECTS = 5;

    // Reads the state file; no traffic, no timer, no signal.
    explicit UpdateManager(ReleaseConfig config, const std::string& channel = "server", QObject* parent = nullptr);
    ~UpdateManager() override;

    bool busy() const { return busy_; }
    bool backendConfigured() const { return _updates_configured(); }
    QString currentVersion() const;
    QString latestVersion() const;
    QString lastCheckedText() const;
    QString releaseDateText() const;
    QString statusText() const;
    bool updateAvailable() const { return snapshot_.update_available; }
    QString notesUrl() const;
    QString downloadUrl() const;

    const UpdateSnapshot& snapshot() const { return snapshot_; }
    const std::string& channel() const { return channel_; }
    const std::filesystem::path& state_path() const { return state_path_; }

    void set_url_opener(UrlOpener opener) { open_url_ = std::move(opener); }
    // The trust roots of the manifest request (the system's by default); verification stays on.
    void set_tls_configuration(const QSslConfiguration& tls) { tls_ = tls; }
    // A stalled request ends with a network error after this long without progress.
    void set_transfer_timeout(std::chrono::milliseconds timeout) { transfer_timeout_ = timeout; }

    std::string _resolve_manifest_url() const;
    bool _updates_configured() const { return !manifest_url_.empty(); }
    std::vector<std::string> _allowed_hosts() const;
    std::string _validated_external_url(std::string_view raw) const;
    std::string _download_page_url() const;
    void _set_busy(bool busy);
    // Throws FileError when the file cannot be written.
    void _persist_state();
    // Takes in a manifest that arrived whole as a map: the snapshot, the state file, stateChanged.
    void _finalize_manifest(const json::Value& payload);

public slots:
    void manualCheck() override;
    void startupCheck() override;
    void openDownloadPage();
    void openReleaseNotes();

signals:
    void stateChanged();
    void operationFinished(const QString& title, const QString& body, const QString& severity);

private:
    void _load_state();
    void _check(bool notify_user, const std::string& reason);
    void _finish(QNetworkReply* reply, bool notify_user, const std::string& reason);
    void _persist_logged();
    void _notify(bool notify_user, const std::string& title, const std::string& body, const std::string& severity);
    std::string _status_body() const;
    void _open(const std::string& url);

    ReleaseConfig config_;
    std::string channel_;
    std::string manifest_url_;
    QNetworkAccessManager* network_;
    bool busy_ = false;
    UpdateSnapshot snapshot_;
    std::filesystem::path state_path_;
    UrlOpener open_url_;
    QSslConfiguration tls_ = QSslConfiguration::defaultConfiguration();
    std::chrono::milliseconds transfer_timeout_{15000};
};

}  // namespace bl
