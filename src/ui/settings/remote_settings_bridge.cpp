/*
 * Holds the editable copy of a remote-control section for a settings page, along with a live
 * status that a timer refreshes from a diagnostics supplier. The constructor normalises the stored
 * values, shows the cached interfaces at once and starts a fetch whose result replaces that list
 * later. Setters normalise their input, return early when nothing changes, and otherwise emit
 * their signal and refresh the status. Nothing leaves the page as a section until save() assembles
 * one from the current fields and emits it.
 */
#include "ui/settings/remote_settings_bridge.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/loose.h"
#include "core/product_identity.h"
#include "core/project_io.h"
#include "ui/settings/interface_list_fetcher.h"
#include "ui/settings/remote_rules.h"

#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <exception>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.remote_settings_bridge"); }

// Missing members come back as a reference to one shared null. A reference to a found member
// points into `map`, which has to outlive it.
const json::Value& member(const json::Value& map, std::string_view key)
{
    static const json::Value none;
    if (!map.is_object())
        return none;
    const auto it = map.find(key);
    return it == map.end() ? none : *it;
}

// The text of a member; an absent or false value takes the fallback.
std::string text_or(const json::Value& map, std::string_view key, std::string_view fallback)
{
    // Unlike a plain lookup this also replaces an empty text, so a stored "" gets the fallback
    // too.
    const json::Value& v = member(map, key);
    return loose::truthy(v) ? loose::text_form(v) : std::string(fallback);
}

std::string preset_label(const std::string& key)
{
    std::string label = key;
    // Shifts an ASCII lower-case first letter to upper case, "mid" to "Mid". It relies on keys
    // starting with a to z, as the preset table's do.
    if (!label.empty())
        label[0] = static_cast<char>(label[0] - 'a' + 'A');
    return label;
}

// The default when the value is absent or empty; throws when it is there and does not read.
std::int64_t diag_int(const json::Value& diag, const char* key, std::int64_t fallback)
{
    const json::Value& v = member(diag, key);
    // A reported 0 counts as empty and takes the fallback as well, which makes no difference to
    // callers here because they pass 0.
    if (!loose::truthy(v))
        return fallback;
    const auto n = loose::to_int(v);
    if (!n)
        throw DataError(std::string("Diagnostics value '") + key + "' is not a whole number: " + loose::repr(v));
    return *n;
}

}  // namespace

// ---------------------------------------------------------------- clients model

int RemoteClientsModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent means a view is asking for the children of a row; a flat list has none and
    // has to answer 0.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant RemoteClientsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const Row& r = _rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case IdRole: return r.id;
    case TrackerRole: return r.tracker;
    case AuthRole: return r.auth;
    default: return {};
    }
}

QHash<int, QByteArray> RemoteClientsModel::roleNames() const
{
    // These names are what a QML delegate reads the roles by, so renaming one breaks the page
    // without a compile error.
    return {{IdRole, "id"}, {TrackerRole, "tracker"}, {AuthRole, "auth"}};
}

void RemoteClientsModel::reset(std::vector<Row> rows)
{
    // A model reset makes views rebuild their items. The refresh calls this on each completed
    // pass, so an unchanged client list has to return before that.
    if (rows == _rows)
        return;
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

// ---------------------------------------------------------------- bridge

RemoteSettingsPageBridge::RemoteSettingsPageBridge(const json::Value& cfg, DiagnosticsSupplier diagnostics_supplier,
                                                   QObject* parent, RemoteSettingsInterfaces interfaces)
    : RemoteSettingsBridge(parent), _diagnostics_supplier(std::move(diagnostics_supplier)),
      _clients_model(new RemoteClientsModel(this))
{
    // Anything but a map is read as an empty section, so each field below falls to its default and
    // the page still opens.
    const json::Value section = cfg.is_object() ? cfg : json::Value::object();
    _enabled = loose::truthy(member(section, "enabled"));
    _name = loose::strip_copy(text_or(section, "name", DEFAULT_REMOTE_INSTANCE_NAME));
    // The fallback in text_or covers a missing or empty name; this second test catches one made of
    // blanks, which is empty only after trimming.
    if (_name.empty())
        _name = DEFAULT_REMOTE_INSTANCE_NAME;
    _bind_host = loose::strip_copy(text_or(section, "bind_host", "0.0.0.0"));
    if (_bind_host.empty())
        _bind_host = "0.0.0.0";
    _control_port = loose::to_int(member(section, "control_port")).value_or(CONTROL_PORT);
    // A count that does not read becomes 4, and the result is held to 1..64, so a stored 0 gives 1
    // and 100 gives 64.
    _max_clients =
        static_cast<int>(std::clamp<std::int64_t>(loose::to_int(member(section, "max_clients")).value_or(4), 1, 64));
    _password = text_or(section, "password", "");
    const std::string preset = remote_rules::preset_key(json::Value(text_or(section, "video_preset", "")));
    // Only a key that the preset table knows is kept, so later lookups by _video_preset find their
    // parameters.
    _video_preset = remote_rules::preset(preset) ? preset : "mid";

    // A listing that fails leaves the page without interfaces rather than without a page.
    std::vector<dmx::NicInfo> cached;
    try {
        cached = interfaces.cached();
    } catch (...) {
        logger().log_error(log::Level::Warning, std::current_exception(), "Interface listing failed");
        cached.clear();
    }
    // Made from the cached list before the fetch starts, so the page has the stored interface name
    // and address to work from without waiting.
    _nic_choice = InterfaceChoice(std::move(cached), loose::strip_copy(text_or(section, "nic_name", "")),
                                  loose::strip_copy(text_or(section, "bind_ip", "")));

    _fetcher = new InterfaceListFetcher(this, std::move(interfaces.source));
    // Connected before refreshNics() below starts the first fetch, so its result cannot be missed.
    connect(_fetcher, &InterfaceListFetcher::fetched, this,
            [this](const std::vector<dmx::NicInfo>& nics, const QString& error) { _on_nics_fetched(nics, error); });
    refreshNics();

    connect(this, &QObject::destroyed, &_diag_timer, &QTimer::stop);
    // The timer first fires after 800 ms; the direct call at the end fills the status lines
    // without that wait.
    _diag_timer.setInterval(800);
    connect(&_diag_timer, &QTimer::timeout, this, [this] { _refresh_diagnostics_guarded(); });
    _diag_timer.start();
    _refresh_diagnostics_guarded();
}

// The fetcher, a child, waits for or leaves behind a fetch still running: it is never destroyed running.
RemoteSettingsPageBridge::~RemoteSettingsPageBridge() = default;

void RemoteSettingsPageBridge::stop()
{
    try {
        _diag_timer.stop();
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "RemoteSettingsBridge.stop failed");
    }
}

QVariant RemoteSettingsPageBridge::videoPresets() const
{
    // QML gets each preset as a map of key and label. The key is what setVideoPreset takes back,
    // while the label is for display only; the order is that of the table.
    QVariantList out;
    for (const auto& [key, params] : remote_rules::video_presets())
        out.push_back(
            QVariantMap{{"key", QString::fromStdString(key)}, {"label", QString::fromStdString(preset_label(key))}});
    return out;
}

// The pointer test covers the time before the constructor has made the fetcher.
bool RemoteSettingsPageBridge::fetching() const { return _fetcher && _fetcher->running(); }

// ---------------------------------------------------------------- interfaces

void RemoteSettingsPageBridge::refreshNics()
{
    // One fetch at a time; a request meanwhile is served by the one running.
    if (_fetcher)
        _fetcher->start();
}

void RemoteSettingsPageBridge::_on_nics_fetched(const std::vector<dmx::NicInfo>& nics, const QString& error)
{
    if (!error.isEmpty())
        return;  // the list stands; the fetcher has logged why
    // Both signals follow, since the index or the details of the selected interface may differ in
    // the new list even if the user chose nothing.
    _nic_choice.relist(nics);
    emit _nicListChanged();
    emit _selectedNicChanged();
}

void RemoteSettingsPageBridge::selectNic(int index)
{
    if (_nic_choice.select(index))
        emit _selectedNicChanged();
}

// ---------------------------------------------------------------- edits

void RemoteSettingsPageBridge::setEnabled(bool enabled)
{
    // Returning on an equal value keeps a page that writes back what it has just read from setting
    // off another round of signals.
    if (enabled == _enabled)
        return;
    _enabled = enabled;
    emit _enabledChanged();
    // Refreshes at once, so the status word follows the switch without waiting for the next tick.
    _refresh_diagnostics_guarded();
}

void RemoteSettingsPageBridge::setName(const QString& name)
{
    // Normalised before the comparison, so adding blanks around the current name counts as no
    // change, and clearing the field brings back the default name.
    std::string n = loose::strip_copy(name.toStdString());
    if (n.empty())
        n = DEFAULT_REMOTE_INSTANCE_NAME;
    if (n == _name)
        return;
    _name = std::move(n);
    emit _nameChanged();
    _refresh_diagnostics_guarded();
}

void RemoteSettingsPageBridge::setMaxClients(int value)
{
    // Compared after limiting: entering 80 while 64 is set changes nothing and emits nothing.
    const int v = std::clamp(value, 1, 64);
    if (v == _max_clients)
        return;
    _max_clients = v;
    emit _maxClientsChanged();
    _refresh_diagnostics_guarded();
}

void RemoteSettingsPageBridge::setPassword(const QString& password)
{
    // Taken exactly as typed. Unlike the name it is not trimmed, so blanks at either end are part
    // of the password.
    const std::string p = password.toStdString();
    if (p == _password)
        return;
    _password = p;
    emit _passwordChanged();
    _refresh_diagnostics_guarded();
}

void RemoteSettingsPageBridge::setVideoPreset(const QString& preset)
{
    // The name is matched trimmed and in lower case, so " High " selects "high". An unknown name
    // is logged and the current preset stays.
    const std::string key = remote_rules::preset_key(json::Value(preset.toStdString()));
    if (!remote_rules::preset(key)) {
        logger().warning("RemoteSettingsBridge.setVideoPreset: unknown preset %r", preset.toStdString());
        return;
    }
    if (key == _video_preset)
        return;
    _video_preset = key;
    emit _videoPresetChanged();
    // Announces the choice before any save, so a listener can show the preset's effect while the
    // page is still open.
    emit videoPresetPreview(QString::fromStdString(key));
    _refresh_diagnostics_guarded();
}

// Host and port are written as fixed values, not as the ones loaded, which serve only the status
// line. The chosen interface travels in nic_name and bind_ip instead.
void RemoteSettingsPageBridge::save()
{
    const dmx::NicInfo nic = _nic_choice.chosen();
    json::Value section = json::Value::object();
    section["enabled"] = _enabled;
    section["name"] = _name;
    section["bind_host"] = "0.0.0.0";
    section["control_port"] = CONTROL_PORT;
    section["max_clients"] = _max_clients;
    section["password"] = _password;
    section["video_preset"] = _video_preset;
    section["nic_name"] = nic.name;
    section["bind_ip"] = nic.ip;
    emit saved(section);
}

void RemoteSettingsPageBridge::cancel() { emit cancelled(); }

// ---------------------------------------------------------------- live status

void RemoteSettingsPageBridge::_refresh_diagnostics_guarded()
{
    try {
        _refresh_diagnostics();
    } catch (...) {
        // The lines keep their last values; the next tick tries again.
        logger().log_error(log::Level::Debug, std::current_exception(), "Diagnostics refresh abandoned");
    }
}

// Works in two stages: both lines and the client rows are built in local variables, then compared
// and published at the end. An exception on the way therefore leaves the shown values complete and
// unchanged. Without a supplier the initial texts and an empty client list are published.
void RemoteSettingsPageBridge::_refresh_diagnostics()
{
    QString status = QStringLiteral("Status: unavailable");
    QString summary = QStringLiteral("Clients: -");
    std::vector<RemoteClientsModel::Row> rows;
    if (_diagnostics_supplier) {
        json::Value diag = json::Value::object();
        try {
            json::Value got = _diagnostics_supplier();
            // Thrown into the handler just below, so a result of the wrong kind is treated like a
            // failing supplier: a warning is logged and `diag` stays an empty map. The status is
            // then built from the page's own fields.
            if (!got.is_null() && !got.is_object())
                throw DataError("diagnostics are not a map");
            if (got.is_object())
                diag = std::move(got);
        } catch (...) {
            logger().log_error(log::Level::Warning, std::current_exception(), "Diagnostics supplier failed");
        }
        const bool running = loose::truthy(member(diag, "running"));
        // A count that does not read throws past this method to the guarded caller, unlike a
        // supplier failure, and the whole refresh is dropped.
        const std::int64_t clients = diag_int(diag, "client_count", 0);
        const std::string host =
            loose::truthy(member(diag, "bind_host")) ? loose::text_form(diag["bind_host"]) : _bind_host;
        std::int64_t port = diag_int(diag, "control_port", 0);
        // Until diagnostics report a port, the line shows the one loaded from the section.
        if (port == 0)
            port = _control_port;
        const std::int64_t measured = diag_int(diag, "video_fps", 0);
        const std::string key = remote_rules::preset(_video_preset) ? _video_preset : "mid";
        const auto params = *remote_rules::preset(key);
        // A measured rate is shown when there is one; a missing or zero measurement gives the
        // preset's nominal rate.
        const std::int64_t fps = measured != 0 ? measured : params.fps;
        // The page's own switch comes first, so turning it off reads "disabled" even while the
        // server still reports that it is running.
        const QString word = !_enabled ? QStringLiteral("disabled")
                             : running ? QStringLiteral("listening")
                                       : QStringLiteral("starting\u2026");
        // Joined, not formatted: a name may hold "%1" itself.
        status = QStringLiteral("Status: ") + word + QStringLiteral(" as '") + QString::fromStdString(_name) +
                 QStringLiteral("' on ") + QString::fromStdString(host) + QStringLiteral(":") + QString::number(port);
        // Each arg() fills the lowest markers left, so the calls have to follow the numbering. Two
        // clients of four with no password and the "mid" preset, before any measurement, give
        // "Clients: 2/4 | Auth: off | Video: Mid (Q:78% W:960 FPS:25)".
        summary = QStringLiteral("Clients: %1/%2 | Auth: %3 | Video: %4 (Q:%5% W:%6 FPS:%7)")
                      .arg(clients)
                      .arg(_max_clients)
                      .arg(_password.empty() ? QStringLiteral("off") : QStringLiteral("on"),
                           QString::fromStdString(preset_label(key)))
                      .arg(params.quality)
                      .arg(params.max_width)
                      .arg(fps);
        const json::Value& list = member(diag, "clients");
        if (list.is_array())
            for (const auto& entry : list) {
                // An entry that is not a map is skipped, so one bad record does not cost the other
                // clients their rows.
                if (!entry.is_object())
                    continue;
                const std::string tracker = text_or(entry, "tracker", "");
                rows.push_back(
                    {QString::fromStdString(text_or(entry, "client_id", "")),
                     QString::fromStdString(tracker.empty() ? "-" : tracker),
                     loose::truthy(member(entry, "authenticated")) ? QStringLiteral("ok") : QStringLiteral("pending")});
            }
    }
    // The timer comes by again and again with mostly the same text, so a signal goes out only when
    // a line really differs.
    if (status != _status_text) {
        _status_text = status;
        emit _statusTextChanged();
    }
    if (summary != _summary_text) {
        _summary_text = summary;
        emit _summaryTextChanged();
    }
    _clients_model->reset(std::move(rows));
}

}  // namespace bl
