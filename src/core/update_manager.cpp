/*
 * Runs the update check as one asynchronous round. _check starts the request, the redirect and
 * size handlers may abort it, and _finish takes the reply once it ends, whether it succeeded or
 * not. The outcome goes into snapshot_, then into the state file, then out as stateChanged, on
 * which the property getters are read again. The constructor fills snapshot_ from that same file,
 * so the last outcome shows before any new check. Manifest addresses must pass
 * _validated_external_url before they are stored, and its list of hosts comes from the
 * configuration alone.
 */
#include "core/update_manager.h"

#include "core/app_paths.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/loose.h"
#include "core/product_identity.h"
#include "core/version_order.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimeZone>
#include <QUrl>

#include <algorithm>
#include <cctype>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("core.update_manager"); }

QString qs(const std::string& s) { return QString::fromStdString(s); }

std::string trimmed(std::string_view s)
{
    // Takes unsigned char because std::isspace is undefined for negative values, which the bytes
    // of non-ASCII text can be where char is signed.
    const auto not_space = [](unsigned char c) { return !std::isspace(c); };
    auto b = std::find_if(s.begin(), s.end(), not_space);
    // The backward search stops at b, so a text of blanks only gives e == b and an empty result
    // instead of a reversed range.
    auto e = std::find_if(s.rbegin(), std::string_view::reverse_iterator(b), not_space).base();
    return std::string(b, e);
}

// A manifest or state value as text: falsy values are empty, strings themselves, others their text form.
std::string value_text(const json::Value& map, const char* key)
{
    // The order matters: at() is reached only once the value is known to be a map holding the key,
    // so a document of another type or a missing key reads as empty.
    if (!map.is_object() || !map.contains(key) || !loose::truthy(map.at(key)))
        return {};
    return loose::text_form(map.at(key));
}

// The host of an address's authority, lower case; empty without one; nullopt when Qt refuses it.
std::optional<std::string> host_of(std::string_view raw)
{
    const QUrl url(qs(std::string(raw)), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    // _validated_external_url decodes and lower-cases its host in the same way; if the two
    // differed, equal hosts would no longer match.
    return url.host(QUrl::FullyDecoded).toLower().toStdString();
}

// Names of dynamic properties that mark why a reply was aborted. The handlers in _check set them
// and _finish reads them, since the reply's own error only says that it was cancelled.
const char* const PROP_TOO_LARGE = "blManifestTooLarge";
const char* const PROP_BAD_REDIRECT = "blRedirectRefused";

}  // namespace

// ---------------------------------------------------------------- free rules

namespace update {

std::string _utc_now()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The clock gives milliseconds, so the last three of the six digits are zeros: 7 ms becomes
    // 7000 and is written ".007000". On a whole second the fraction is left out.
    const qint64 micros = (now.toMSecsSinceEpoch() % 1000) * 1000;
    std::string text = now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString();
    if (micros != 0)
        text += QStringLiteral(".%1").arg(micros, 6, 10, QLatin1Char('0')).toStdString();
    return text + "+00:00";
}

std::optional<QDateTime> _parse_dt(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    QString s = qs(std::string(text));
    // Turns the short UTC mark into a numeric offset, so the pattern needs only one offset form:
    // "10:00Z" is matched as "10:00+00:00".
    s.replace(QLatin1Char('Z'), QStringLiteral("+00:00"));
    // Groups 1 to 3 are the date, 4 to 7 the time with its fraction, 8 the offset's sign and 9 to
    // 12 its parts. Minutes need hours, seconds need minutes, and an offset needs at least the
    // hours of a time. Being static, the pattern is compiled once.
    static const QRegularExpression re(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})"
                       "(?:[\\s\\S]([0-9]{2})(?::([0-9]{2})(?::([0-9]{2})(?:\\.([0-9]{6}|[0-9]{3}))?)?)?"
                       "(?:([+-])([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\\.([0-9]{6}))?)?)?)?$"));
    const QRegularExpressionMatch m = re.match(s);
    if (!m.hasMatch())
        return std::nullopt;
    // A part that was not given counts as 0, so a bare date means midnight and "T10" means
    // 10:00:00.
    const auto num = [&](int i) { return m.captured(i).isEmpty() ? 0 : m.captured(i).toInt(); };
    const QDate date(num(1), num(2), num(3));
    // The pattern checks digits only; a day that does not exist, such as 30 February, is refused
    // here.
    if (!date.isValid())
        return std::nullopt;
    int usec = 0;
    // A fraction has three or six digits and both end up in microseconds: "250" gives 250000, as
    // does "250000". QTime below keeps whole milliseconds, so the rest is cut off.
    if (const QString frac = m.captured(7); !frac.isEmpty())
        usec = frac.size() == 3 ? frac.toInt() * 1000 : frac.toInt();
    if (num(4) > 23 || num(5) > 59 || num(6) > 59)
        return std::nullopt;
    const QTime time(num(4), num(5), num(6), usec / 1000);
    if (m.captured(8).isEmpty())
        return QDateTime(date, time, Qt::LocalTime);
    // Only minutes and seconds are bounded here; the hours are covered by the limit on the total
    // below.
    if (num(10) > 59 || num(11) > 59)
        return std::nullopt;
    // "+05:30" gives 5 * 3600 + 30 * 60 = 19800 seconds. A total of a full day or more is refused,
    // and the sign is applied only when the result is built.
    const int offset = num(9) * 3600 + num(10) * 60 + num(11);
    if (offset >= 24 * 3600)
        return std::nullopt;
    // Whole seconds are all Qt keeps of an offset; a fraction of one does not move the minute shown.
    return QDateTime(date, time, Qt::OffsetFromUTC, m.captured(8) == QLatin1String("-") ? -offset : offset);
}

std::string _fmt_dt(const std::optional<QDateTime>& value)
{
    // Both a missing value and one Qt holds invalid end here, so callers can pass on the result of
    // _parse_dt unchecked.
    if (!value || !value->isValid())
        return "Never";
    const QDateTime local = value->timeSpec() == Qt::LocalTime ? *value : value->toLocalTime();
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
}

std::vector<std::string> _parse_version(std::string_view text) { return version_pieces(trimmed(text)); }

void _write_json(const std::filesystem::path& file, const json::Value& data)
{
    // The folder must exist first, because the temporary file is created beside the target.
    app_paths::make_dirs(file.parent_path());
    json::WriteOptions form = json::ascii_file_form();
    form.sort_keys = true;
    const std::string text = json::dump(data, form);
    QSaveFile out(QString::fromStdString(file.string()));
    // The chain stops at the first failure, so commit, which replaces the old file, is reached
    // only after the whole text was accepted. Without a commit, QSaveFile discards the temporary
    // file.
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !out.commit())
        throw FileError("Cannot write " + file.string() + ": " + out.errorString().toStdString(), file.string());
}

}  // namespace update

// ---------------------------------------------------------------- manager

UpdateManager::UpdateManager(ReleaseConfig config, const std::string& channel, QObject* parent)
    : QObject(parent), config_(std::move(config))
{
    // A blank channel name falls back to "server", the same value as the default argument.
    channel_ = trimmed(channel);
    if (channel_.empty())
        channel_ = "server";
    // Must be set before _load_state, which asks _updates_configured for the wording of a missing
    // message. state_path_ is needed there too.
    manifest_url_ = _resolve_manifest_url();
    // Owned through the QObject parent, so the destructor has nothing to delete.
    network_ = new QNetworkAccessManager(this);
    state_path_ = app_paths::get_update_state_path();
    _load_state();
}

UpdateManager::~UpdateManager() = default;

void UpdateManager::_load_state()
{
    const json::Value data = app_paths::load_optional_json(state_path_);
    UpdateSnapshot s;
    s.latest_version = value_text(data, "latest_version");
    s.release_date = value_text(data, "release_date");
    s.download_url = value_text(data, "download_url");
    s.notes_url = value_text(data, "notes_url");
    s.last_checked_at = value_text(data, "last_checked_at");
    s.message = value_text(data, "message");
    // A first run has no stored message, so the text tells apart "not checked yet" and "not
    // configured".
    if (s.message.empty())
        s.message = _updates_configured() ? "No update check performed yet." : "Update checks are not configured.";
    s.severity = value_text(data, "severity");
    if (s.severity.empty())
        s.severity = "info";
    // A flag stored by an older program says nothing about this one: the stored version decides.
    s.update_available =
        loose::member_truthy(data, "update_available", false) && !s.latest_version.empty() &&
        compare_versions(update::_parse_version(s.latest_version), update::_parse_version(APP_VERSION)) > 0;
    // The snapshot is built aside and moved in whole, so an exception while reading leaves the
    // member's defaults untouched.
    snapshot_ = std::move(s);
}

void UpdateManager::_persist_state()
{
    // Starts from an empty map, so keys the file held before and that are not set here disappear
    // with the next save.
    json::Value data = json::Value::object();
    data["download_url"] = snapshot_.download_url;
    data["last_checked_at"] = snapshot_.last_checked_at;
    data["latest_version"] = snapshot_.latest_version;
    data["message"] = snapshot_.message;
    data["notes_url"] = snapshot_.notes_url;
    data["release_date"] = snapshot_.release_date;
    data["severity"] = snapshot_.severity;
    data["update_available"] = snapshot_.update_available;
    update::_write_json(state_path_, data);
}

void UpdateManager::_persist_logged()
{
    try {
        _persist_state();
    } catch (const std::exception& e) {
        // The outcome stays in memory and on screen; the next check writes again.
        logger().error("Update state could not be saved: %s", e.what());
    }
}

void UpdateManager::_set_busy(bool busy)
{
    // Signals only on a real change, so clearing the flag again, as the error path of _check may
    // do, costs nothing.
    if (busy == busy_)
        return;
    busy_ = busy;
    emit stateChanged();
}

QString UpdateManager::currentVersion() const { return QString::fromUtf8(APP_VERSION); }

QString UpdateManager::latestVersion() const
{
    return snapshot_.latest_version.empty() ? currentVersion() : qs(snapshot_.latest_version);
}

QString UpdateManager::lastCheckedText() const
{
    // An empty or unreadable stored time shows as "Never", since _parse_dt then yields no value.
    return qs(update::_fmt_dt(update::_parse_dt(snapshot_.last_checked_at)));
}

QString UpdateManager::releaseDateText() const
{
    return qs(update::_fmt_dt(update::_parse_dt(snapshot_.release_date)));
}

std::string UpdateManager::_status_body() const
{
    if (manifest_url_.empty())
        return "Update manifest URL is not configured.";
    // Comes before the message because a failed check changes the message but not
    // update_available: a version found earlier stays on show instead of the failure text.
    if (snapshot_.update_available)
        return "Version " + snapshot_.latest_version + " is available.";
    return snapshot_.message;
}

QString UpdateManager::statusText() const { return qs(_status_body()); }

QString UpdateManager::notesUrl() const { return qs(snapshot_.notes_url); }

QString UpdateManager::downloadUrl() const
{
    // Covers both a manifest that was never read and a download address that was refused and
    // stored as empty.
    return qs(snapshot_.download_url.empty() ? config_.downloads_url : snapshot_.download_url);
}

// ---------------------------------------------------------------- addresses

std::string UpdateManager::_resolve_manifest_url() const { return trimmed(config_.update_manifest_url); }

std::vector<std::string> UpdateManager::_allowed_hosts() const
{
    std::vector<std::string> hosts;
    for (const std::string& raw : {manifest_url_, config_.downloads_url, config_.website_url}) {
        const std::optional<std::string> host = host_of(trimmed(raw));
        // Addresses that are unset, malformed or without a host add nothing, and a host named
        // twice is listed once. If none is usable the list is empty and _validated_external_url
        // refuses every address.
        if (host && !host->empty() && std::find(hosts.begin(), hosts.end(), *host) == hosts.end())
            hosts.push_back(*host);
    }
    return hosts;
}

std::string UpdateManager::_validated_external_url(std::string_view raw) const
{
    const std::string text = trimmed(raw);
    if (text.empty())
        return {};
    // Strict mode refuses a malformed address instead of repairing it, so what was checked is what
    // gets used.
    const QUrl url(qs(text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https"))
        return {};
    const std::string host = url.host(QUrl::FullyDecoded).toLower().toStdString();
    const std::vector<std::string> hosts = _allowed_hosts();
    // The host must equal a listed one exactly; a subdomain of a listed host counts as a different
    // host.
    if (host.empty() || std::find(hosts.begin(), hosts.end(), host) == hosts.end())
        return {};
    // Returns the trimmed input rather than QUrl's rewritten form. An empty result is how callers
    // recognise a refusal.
    return text;
}

std::string UpdateManager::_download_page_url() const
{
    std::string site = trimmed(config_.website_url);
    // Removes every trailing slash, so the join below yields exactly one before "download". A site
    // made of slashes only becomes empty, as if not configured.
    while (!site.empty() && site.back() == '/')
        site.pop_back();
    return site.empty() ? std::string() : site + "/download";
}

void UpdateManager::_open(const std::string& url)
{
    if (open_url_)
        open_url_(qs(url));
    else
        logger().warning("No browser to open %s", url);
}

void UpdateManager::openDownloadPage()
{
    // This is a slot, and exceptions must not pass through Qt's signal delivery, so they end in
    // the log.
    try {
        // The host comes from website_url, which _allowed_hosts includes, so in effect this
        // demands a well-formed https address.
        if (const std::string url = _validated_external_url(_download_page_url()); !url.empty())
            return _open(url);
        emit operationFinished(QStringLiteral("Updates"), QStringLiteral("Download page is not available."),
                               QStringLiteral("warning"));
    } catch (const std::exception& e) {
        logger().error("Opening the download page failed: %s", e.what());
    }
}

void UpdateManager::openReleaseNotes()
{
    try {
        // The stored address is checked again: the state file is outside input.
        if (const std::string url = _validated_external_url(snapshot_.notes_url); !url.empty())
            return _open(url);
        emit operationFinished(QStringLiteral("Updates"),
                               QStringLiteral("Release notes URL is not trusted for this release channel."),
                               QStringLiteral("warning"));
    } catch (const std::exception& e) {
        logger().error("Opening the release notes failed: %s", e.what());
    }
}

// ---------------------------------------------------------------- the check

void UpdateManager::manualCheck() { _check(true, "manual"); }

// Differs from manualCheck in the flag that keeps _notify silent; the snapshot, the state file and
// stateChanged are handled alike.
void UpdateManager::startupCheck() { _check(false, "startup"); }

void UpdateManager::_notify(bool notify_user, const std::string& title, const std::string& body,
                            const std::string& severity)
{
    if (notify_user)
        emit operationFinished(qs(title), qs(body), qs(severity));
}

void UpdateManager::_check(bool notify_user, const std::string& reason)
{
    try {
        if (!_updates_configured()) {
            emit stateChanged();
            return _notify(notify_user, "Updates", "Update checks are not configured yet.", "warning");
        }
        // A search limited to position 0 is a prefix test, and it is case-sensitive. The address
        // was trimmed at construction, so leading blanks cannot fail it. This outcome stays in
        // memory and is not saved.
        if (manifest_url_.rfind("https://", 0) != 0) {
            snapshot_.message = "Update manifest URL must use HTTPS.";
            snapshot_.severity = "warning";
            emit stateChanged();
            return _notify(notify_user, "Update check failed", snapshot_.message, "warning");
        }
        QNetworkRequest request{QUrl(qs(manifest_url_))};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setSslConfiguration(tls_);
        request.setTransferTimeout(static_cast<int>(transfer_timeout_.count()));
        // Each redirect target must pass the same trust test as any address we hand out.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        request.setMaximumRedirectsAllowed(MAX_REDIRECTS);

        _set_busy(true);
        // The reply reports through the event loop, so handlers connected right after get() miss
        // nothing.
        QNetworkReply* reply = network_->get(request);
        connect(reply, &QNetworkReply::redirected, reply, [this, reply](const QUrl& target) {
            if (!_validated_external_url(target.toString().toStdString()).empty()) {
                // Under the user-verified policy the reply waits at each redirect until this
                // signal is emitted.
                emit reply->redirectAllowed();
                return;
            }
            // The mark must be set before abort(), which can emit finished, and so run _finish,
            // before it returns.
            reply->setProperty(PROP_BAD_REDIRECT, true);
            reply->abort();
        });
        connect(reply, &QNetworkReply::readyRead, reply, [reply] {
            // Nothing reads from the reply before _finish, so the bytes available are the whole
            // body so far. Exactly 65536 bytes pass; one more aborts the transfer.
            if (reply->bytesAvailable() > MAX_MANIFEST_BYTES) {
                reply->setProperty(PROP_TOO_LARGE, true);
                reply->abort();
            }
        });
        // With this as context the connection ends with the manager. The flag and the reason are
        // captured by value, because _check has long returned by then.
        connect(reply, &QNetworkReply::finished, this,
                [this, reply, notify_user, reason] { _finish(reply, notify_user, reason); });
    } catch (const std::exception& e) {
        // Without this, an exception after the flag was raised would leave the interface busy with
        // no reply to clear it.
        _set_busy(false);
        logger().error("Update check could not start: %s", e.what());
    }
}

void UpdateManager::_finish(QNetworkReply* reply, bool notify_user, const std::string& reason)
{
    // Deferred because the reply is still emitting the signal that led here, and placed before the
    // try block so that every way out frees it.
    reply->deleteLater();
    try {
        _set_busy(false);
        // The size is tested again for bytes that arrived without the readyRead handler stopping
        // them; an oversized body is never read.
        const bool too_large = reply->property(PROP_TOO_LARGE).toBool() || reply->bytesAvailable() > MAX_MANIFEST_BYTES;
        const QByteArray body = too_large ? QByteArray() : reply->readAll();
        // An aborted reply also carries an error of its own, so the two marks are tested first;
        // otherwise the user would see only a general cancellation text.
        std::string error;
        if (too_large)
            error = "Update manifest is larger than " + std::to_string(MAX_MANIFEST_BYTES) + " bytes.";
        else if (reply->property(PROP_BAD_REDIRECT).toBool())
            error = "Update manifest redirected to an untrusted address.";
        else if (reply->error() != QNetworkReply::NoError)
            error = reply->errorString().toStdString();
        if (!error.empty()) {
            // A failed attempt counts as a check and moves the time. Version, addresses and
            // update_available keep what the last good manifest gave.
            snapshot_.last_checked_at = update::_utc_now();
            snapshot_.message = "Update check failed: " + error;
            snapshot_.severity = "warning";
            logger().warning("Update check network error: %s", error);
            _persist_logged();
            emit stateChanged();
            return _notify(notify_user, "Update check failed", snapshot_.message, "warning");
        }
        json::Value payload;
        try {
            // An empty body is parsed as an empty map and so handled as a manifest without a
            // version.
            payload =
                json::parse(body.isEmpty() ? std::string_view("{}") : std::string_view(body.constData(), body.size()));
        } catch (const std::exception&) {
            snapshot_.message = "Update manifest returned invalid JSON.";
            snapshot_.severity = "warning";
            _persist_logged();
            emit stateChanged();
            return _notify(notify_user, "Update check failed", snapshot_.message, "warning");
        }
        // Valid JSON of another type, such as a list or a number, is likewise treated as an empty
        // map.
        if (!payload.is_object())
            payload = json::Value::object();
        // Must run before the notice below, which takes its text and severity from the snapshot
        // written here.
        _finalize_manifest(payload);
        _notify(notify_user, reason == "manual" ? "Updates" : "Update status", snapshot_.message, snapshot_.severity);
    } catch (const std::exception& e) {
        logger().error("Update check reply could not be handled: %s", e.what());
    }
}

void UpdateManager::_finalize_manifest(const json::Value& payload)
{
    snapshot_.latest_version = value_text(payload, "version");
    snapshot_.release_date = value_text(payload, "release_date");
    const std::string download = value_text(payload, "download_url");
    // A manifest without a download address gets the configured one. Either must pass the host
    // test, and a refused one is stored as empty.
    snapshot_.download_url = _validated_external_url(download.empty() ? config_.downloads_url : download);
    snapshot_.notes_url = _validated_external_url(value_text(payload, "notes_url"));
    snapshot_.last_checked_at = update::_utc_now();
    // Only a strictly newer version counts: "1.10.0" against a running "1.9.5" is newer because 10
    // > 9, while an equal or older one is not.
    snapshot_.update_available =
        !snapshot_.latest_version.empty() &&
        compare_versions(update::_parse_version(snapshot_.latest_version), update::_parse_version(APP_VERSION)) > 0;
    if (snapshot_.update_available)
        snapshot_.message = "Version " + snapshot_.latest_version + " is available.";
    else
        snapshot_.message = "You are running the latest version available to this channel.";
    snapshot_.severity = "info";
    // A failed save is only logged, so stateChanged goes out in either case.
    _persist_logged();
    emit stateChanged();
}

}  // namespace bl
