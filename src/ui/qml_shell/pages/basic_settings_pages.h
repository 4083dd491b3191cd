#pragma once

// Stand-ins for the settings page bridges and the feeds dialog bridge until their pages are built
// (the network, patch and mappings pages' bridges are the real ones): each keeps its own copy of its
// section and gives it back through its page's save, so the host, the workspace and the QML around
// them run end to end. GUI thread only.

#include "ui/qml_shell/pages/settings_page_ports.h"


namespace bl {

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
