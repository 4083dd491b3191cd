/*
 * Declares the factory that supplies the real page bridges, so that code using it needs only the
 * abstract ports and none of the concrete page headers.
 */
#pragma once

// The page bridges the program runs with. GUI thread only.

#include "ui/shell/settings_page_ports.h"

#include <memory>

namespace bl {

class ShellSettingsPageFactory final : public SettingsPageFactory {
public:
    // The result is held by the unique_ptr and by its Qt parent at once: release it before the
    // parent is destroyed.
    std::unique_ptr<NetworkBridge> make_network_bridge(const json::Value& section, QObject* parent) override;
    std::unique_ptr<PatchBridge> make_patch_bridge(const json::Value& section, QObject* parent) override;
    std::unique_ptr<RemoteSettingsBridge> make_remote_bridge(const json::Value& section,
                                                             RemoteSettingsBridge::DiagnosticsSupplier diagnostics,
                                                             QObject* parent) override;
    std::unique_ptr<ExternalMappingsBridge>
    make_external_bridge(const json::Value& section, ExternalMappingsController* controller, QObject* parent) override;
};

}  // namespace bl
