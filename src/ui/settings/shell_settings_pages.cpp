/*
 * Ties each settings page to its concrete bridge class. The makers keep no state, so each call
 * gives a new, independent bridge, which the caller sees only as its abstract port type.
 */
#include "ui/settings/shell_settings_pages.h"

#include "ui/settings/external_mappings_bridge.h"
#include "ui/settings/network_page_bridge.h"
#include "ui/settings/patch_page_bridge.h"
#include "ui/settings/remote_settings_bridge.h"

namespace bl {

std::unique_ptr<NetworkBridge> ShellSettingsPageFactory::make_network_bridge(const json::Value& section,
                                                                             QObject* parent)
{
    return std::make_unique<NetworkPageBridge>(section, parent);
}

std::unique_ptr<PatchBridge> ShellSettingsPageFactory::make_patch_bridge(const json::Value& section, QObject* parent)
{
    return std::make_unique<PatchPageBridge>(section, parent);
}

std::unique_ptr<RemoteSettingsBridge>
ShellSettingsPageFactory::make_remote_bridge(const json::Value& section,
                                             RemoteSettingsBridge::DiagnosticsSupplier diagnostics, QObject* parent)
{
    // The supplier is moved on into the bridge, since a std::function copy would also copy
    // everything it captured.
    return std::make_unique<RemoteSettingsPageBridge>(section, std::move(diagnostics), parent);
}

std::unique_ptr<ExternalMappingsBridge>
ShellSettingsPageFactory::make_external_bridge(const json::Value& section, ExternalMappingsController* controller,
                                               QObject* parent)
{
    // The controller travels as a raw pointer: no ownership is taken here, and null is not
    // checked.
    return std::make_unique<ExternalMappingsPageBridge>(section, controller, parent);
}

}  // namespace bl
