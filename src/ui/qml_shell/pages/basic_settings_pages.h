#pragma once

// Stand-ins for the settings page bridges, the external-mappings controller and the feeds dialog
// bridge until their pages are built: each keeps its own copy of its section and gives it back
// through its page's save, so the host, the workspace and the QML around them run end to end.
// GUI thread only.

#include "ui/qml_shell/pages/settings_page_ports.h"

#include <QTimer>

namespace bl {

// The network and patch pages: the section given back as it came.
template <typename Page>
class BasicSectionPage final : public Page {
public:
    explicit BasicSectionPage(const json::Value& section, QObject* parent = nullptr)
        : Page(parent), _section(section.is_object() ? section : json::Value::object())
    {}
    const json::Value& section() const { return _section; }
    void save() override { emit this->saved(_section); }
    void cancel() override { emit this->cancelled(); }

private:
    json::Value _section;
};

using BasicNetworkBridge = BasicSectionPage<NetworkBridge>;
using BasicPatchBridge = BasicSectionPage<PatchBridge>;

// Refreshes the diagnostics at once and then every 800 ms until stop() or its end.
class BasicRemoteSettingsBridge final : public RemoteSettingsBridge {
    Q_OBJECT
public:
    BasicRemoteSettingsBridge(const json::Value& cfg, DiagnosticsSupplier diagnostics_supplier,
                              QObject* parent = nullptr);

    void stop() override;
    bool refreshing() const { return _refresh_timer.isActive(); }
    const json::Value& diagnostics() const { return _diagnostics; }
    QString video_preset() const { return _video_preset; }

public slots:
    void save();
    void cancel();
    // Trimmed and lower-cased; one of the four presets that differs from the current one is taken
    // and previewed, anything else refused with a warning.
    void setVideoPreset(const QString& preset);

private:
    void _refresh_diagnostics();

    json::Value _section;
    DiagnosticsSupplier _diagnostics_supplier;
    json::Value _diagnostics = json::Value::object();
    QString _video_preset;
    QTimer _refresh_timer;
};

// No learn ever runs here, so there is none to cancel.
class BasicExternalMappingsController final : public ExternalMappingsController {
    Q_OBJECT
public:
    using ExternalMappingsController::ExternalMappingsController;
    void cancel_learn() override {}
    void cancel_dmx_learn() override {}
};

class BasicExternalMappingsBridge final : public ExternalMappingsBridge {
    Q_OBJECT
    Q_PROPERTY(int dmxMappingUniverse READ dmxMappingUniverse NOTIFY _dmxMappingUniverseChanged)
    Q_PROPERTY(QString dmxMappingProtocol READ dmxMappingProtocol NOTIFY _dmxMappingProtocolChanged)
public:
    // Keeps the section's "midi" and "dmx_in" objects (empty where absent).
    BasicExternalMappingsBridge(const json::Value& section, ExternalMappingsController* controller,
                                QObject* parent = nullptr);

    void set_targets(const json::Value& targets) override;
    void set_mapping_universe(int universe, const QString& protocol) override;

    const json::Value& targets() const { return _targets; }
    int dmxMappingUniverse() const { return _mapping_universe; }
    QString dmxMappingProtocol() const { return _mapping_protocol; }

public slots:
    void saveMidi();
    void saveDmx();
    void cancelMidi();
    void cancelDmx();

signals:
    void _dmxMappingUniverseChanged();
    void _dmxMappingProtocolChanged();

private:
    json::Value _whole_section() const;
    void _cancel_learn(void (ExternalMappingsController::*cancel)(), const char* failure);

    json::Value _midi = json::Value::object();
    json::Value _dmx_in = json::Value::object();
    ExternalMappingsController* _controller;
    json::Value _targets = json::Value::array();
    int _mapping_universe = 0;
    QString _mapping_protocol;
};

class BasicVideoFeedBridge final : public VideoFeedBridge {
    Q_OBJECT
public:
    using VideoFeedBridge::VideoFeedBridge;
};

class BasicSettingsPageFactory final : public SettingsPageFactory {
public:
    std::unique_ptr<NetworkBridge> make_network_bridge(const json::Value& section, QObject* parent) override;
    std::unique_ptr<PatchBridge> make_patch_bridge(const json::Value& section, QObject* parent) override;
    std::unique_ptr<RemoteSettingsBridge> make_remote_bridge(const json::Value& section,
                                                             RemoteSettingsBridge::DiagnosticsSupplier diagnostics,
                                                             QObject* parent) override;
    std::unique_ptr<ExternalMappingsBridge>
    make_external_bridge(const json::Value& section, ExternalMappingsController* controller, QObject* parent) override;
};

}  // namespace bl
