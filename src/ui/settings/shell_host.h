#pragma once

// The main window's settings pages on the application side: the top bar's application state bridge
// and the current bridge of each settings page (network, patch, remote server, and the MIDI and DMX
// remotes, which share one), plus a reference to the feeds dialog's bridge. Each refresh of a page
// builds a new bridge from the page's project section; the host forwards every page bridge's saved
// and cancelled as its own signals, so the workspace connects to it once. GUI thread only.

#include "core/json_text.h"
#include "ui/shell/context_properties.h"
#include "ui/shell/settings_page_ports.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

namespace bl {

class AppStateBridge;

class QmlShellHost : public QObject {
    Q_OBJECT
public:
    // Without a factory the pages run on the program's own (shell_settings_pages.h).
    explicit QmlShellHost(QObject* parent = nullptr, std::unique_ptr<SettingsPageFactory> pages = {});

    // The same object for the host's whole life.
    AppStateBridge* app_state_bridge() const { return _app_state_bridge; }

    // appStateBridge, networkBridge, patchBridge, remoteSettingsBridge, externalMappingsBridge and
    // videoFeedBridge, in that order; a page without a bridge yet maps to null.
    ContextProperties context_properties() const;

    void navigate(const QString& key);
    QString current_page_key() const;
    QStringList page_load_errors() const { return _page_load_errors; }

    // Each builds the page's new bridge over `cfg` (an empty object when null or empty) and only
    // then retires the old one to deferred deletion. A bridge that cannot be built throws, and the
    // page keeps its current bridge.
    void set_network_config(const json::Value& cfg);
    void set_patch_config(const json::Value& cfg);
    void set_remote_config(const json::Value& cfg, RemoteSettingsBridge::DiagnosticsSupplier diagnostics_supplier = {});
    // `targets`: a list of target maps (null for none); the mapping universe and protocol always reach
    // the new bridge, universe 0 included (a valid Art-Net universe).
    void set_external_config(const json::Value& section, ExternalMappingsController* controller,
                             const json::Value& targets = json::Value(), int mapping_universe = 0,
                             const QString& mapping_protocol = QString());
    // Held by reference only: never deleted, reparented or connected.
    void set_video_bridge(VideoFeedBridge* bridge) { _video_bridge = bridge; }

    // The current page bridges, null until first built; the workspace checks and saves them when the
    // settings view closes.
    NetworkBridge* network_bridge() const { return _network_bridge; }
    PatchBridge* patch_bridge() const { return _patch_bridge; }
    RemoteSettingsBridge* remote_bridge() const { return _remote_bridge; }
    ExternalMappingsBridge* ext_bridge() const { return _ext_bridge; }
    VideoFeedBridge* video_bridge() const { return _video_bridge; }

signals:
    void networkSaved(const bl::json::Value& section);
    void networkCancelled();
    void patchSaved(const bl::json::Value& section);
    void patchCancelled();
    void remoteSaved(const bl::json::Value& section);
    void remoteCancelled();
    void remoteVideoPresetPreview(const QString& preset);
    void externalSaved(const bl::json::Value& section);
    void externalCancelled();
    // Declared for the pages' QML; the host itself never emits it.
    void pageRequested(const QString& page, const QString& detail);

private:
    std::unique_ptr<SettingsPageFactory> _pages;
    AppStateBridge* _app_state_bridge;
    NetworkBridge* _network_bridge = nullptr;
    PatchBridge* _patch_bridge = nullptr;
    RemoteSettingsBridge* _remote_bridge = nullptr;
    ExternalMappingsBridge* _ext_bridge = nullptr;
    QPointer<VideoFeedBridge> _video_bridge;
    QString _current_page_key;
    QStringList _page_load_errors;
};

}  // namespace bl
