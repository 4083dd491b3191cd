#pragma once

// The remote settings page: an editable copy of the remote section (enabled, instance name,
// interface, client limit, password, relay video preset), the host's interfaces fetched off the GUI
// thread, and the remote server's live status and clients, refreshed every 800 ms. The bind host
// and control port are not edited: a save always writes "0.0.0.0" and CONTROL_PORT. GUI thread only.

#include "dmx/nic/nic_info.h"
#include "ui/settings/interface_choice.h"
#include "ui/shell/settings_page_ports.h"

#include <QAbstractListModel>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bl {

class InterfaceListFetcher;

// The client table: one row per connected client, roles from Qt::UserRole itself ("id",
// "tracker", "auth"); every change is one model reset.
class RemoteClientsModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole, TrackerRole, AuthRole };
    struct Row {
        QString id;
        QString tracker;
        QString auth;
        bool operator==(const Row&) const = default;
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Nothing when the rows are equal to the current ones.
    void reset(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return _rows; }

private:
    std::vector<Row> _rows;
};

// Where the page lists interfaces: the cached list at construction and the source of the
// background fetch.
struct RemoteSettingsInterfaces {
    std::function<std::vector<dmx::NicInfo>()> cached = [] { return dmx::ipv4_nics(); };
    std::shared_ptr<dmx::InterfaceSource> source = dmx::host_interface_source();
};

class RemoteSettingsPageBridge final : public RemoteSettingsBridge {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled NOTIFY _enabledChanged)
    Q_PROPERTY(QString name READ name NOTIFY _nameChanged)
    Q_PROPERTY(int maxClients READ maxClients NOTIFY _maxClientsChanged)
    Q_PROPERTY(QString password READ password NOTIFY _passwordChanged)
    Q_PROPERTY(QString videoPreset READ videoPreset NOTIFY _videoPresetChanged)
    Q_PROPERTY(QVariant nicNames READ nicNames NOTIFY _nicListChanged)
    Q_PROPERTY(int selectedNicIndex READ selectedNicIndex NOTIFY _selectedNicChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY _statusTextChanged)
    Q_PROPERTY(QString summaryText READ summaryText NOTIFY _summaryTextChanged)
    Q_PROPERTY(QVariant clientsModel READ clientsModel CONSTANT)
    Q_PROPERTY(QVariant videoPresets READ videoPresets CONSTANT)
public:
    RemoteSettingsPageBridge(const json::Value& cfg, DiagnosticsSupplier diagnostics_supplier,
                             QObject* parent = nullptr, RemoteSettingsInterfaces interfaces = {});
    ~RemoteSettingsPageBridge() override;

    void stop() override;

    bool enabled() const { return _enabled; }
    QString name() const { return QString::fromStdString(_name); }
    int maxClients() const { return _max_clients; }
    QString password() const { return QString::fromStdString(_password); }
    QString videoPreset() const { return QString::fromStdString(_video_preset); }
    QVariant nicNames() const { return _nic_choice.names(); }
    int selectedNicIndex() const { return _nic_choice.selected_index(); }
    QString statusText() const { return _status_text; }
    QString summaryText() const { return _summary_text; }
    QVariant clientsModel() const { return QVariant::fromValue(static_cast<QObject*>(_clients_model)); }
    // [{"key", "label"}] of the four presets, in order.
    QVariant videoPresets() const;

    RemoteClientsModel* clients() const { return _clients_model; }
    bool fetching() const;
    const std::vector<dmx::NicInfo>& nics() const { return _nic_choice.listed(); }

public slots:
    void refreshNics();
    void selectNic(int index);
    void setEnabled(bool enabled);
    void setName(const QString& name);
    void setMaxClients(int value);
    void setPassword(const QString& password);
    void setVideoPreset(const QString& preset);
    void save();
    void cancel();

signals:
    void _enabledChanged();
    void _nameChanged();
    void _maxClientsChanged();
    void _passwordChanged();
    void _videoPresetChanged();
    void _statusTextChanged();
    void _summaryTextChanged();
    void _nicListChanged();
    void _selectedNicChanged();

private:
    void _on_nics_fetched(const std::vector<dmx::NicInfo>& nics, const QString& error);
    void _refresh_diagnostics();
    void _refresh_diagnostics_guarded();

    bool _enabled = false;
    std::string _name;
    std::string _bind_host;
    std::int64_t _control_port = 0;
    int _max_clients = 4;
    std::string _password;
    std::string _video_preset;

    InterfaceChoice _nic_choice;
    InterfaceListFetcher* _fetcher = nullptr;

    DiagnosticsSupplier _diagnostics_supplier;
    QString _status_text = QStringLiteral("Status: -");
    QString _summary_text = QStringLiteral("Clients: -");
    RemoteClientsModel* _clients_model;
    QTimer _diag_timer;
};

}  // namespace bl
