/*
 * Swaps the settings page bridges as the project's sections change. Each set call has the factory
 * build a bridge, forwards its signals through the host and ends in take_over, which replaces the
 * member that the getters and context_properties read. context_properties returns a snapshot of
 * pointers, so it has to be read again after a swap; one kept from before dangles once the old
 * bridge is deleted.
 */
#include "ui/settings/shell_host.h"

#include "core/log.h"
#include "ui/shell/app_state_bridge.h"
#include "ui/settings/shell_settings_pages.h"

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.pages.shell_host"); }

// In place: a copy would cost a big show's patch again on every open.
const json::Value& section_or_empty(const json::Value& cfg)
{
    // Static because a reference is returned; a local object would be gone before the factory
    // reads it.
    static const json::Value empty = json::Value::object();
    return cfg.empty() ? empty : cfg;
}

// Anything the old bridge emits until Qt destroys it is still forwarded: it stays connected.
template <typename Bridge>
void take_over(Bridge*& member, std::unique_ptr<Bridge> fresh)
{
    // Deletion waits for the event loop, so a bridge whose own signal led to this rebuild is not
    // destroyed while its code is still on the stack.
    if (member)
        member->deleteLater();
    // Until this release an exception destroys the new bridge through its unique_ptr; afterwards
    // its Qt parent owns it.
    member = fresh.release();
}

}  // namespace

QmlShellHost::QmlShellHost(QObject* parent, std::unique_ptr<SettingsPageFactory> pages)
    : QObject(parent), _pages(pages ? std::move(pages) : std::make_unique<ShellSettingsPageFactory>()),
      _app_state_bridge(new AppStateBridge(this)), _current_page_key(QStringLiteral("network"))
{}

ContextProperties QmlShellHost::context_properties() const
{
    return {
        {QStringLiteral("appStateBridge"), _app_state_bridge},
        {QStringLiteral("networkBridge"), _network_bridge},
        {QStringLiteral("patchBridge"), _patch_bridge},
        {QStringLiteral("remoteSettingsBridge"), _remote_bridge},
        {QStringLiteral("externalMappingsBridge"), _ext_bridge},
        {QStringLiteral("videoFeedBridge"), _video_bridge.data()},
    };
}

// The key is not checked against the known pages; navigate("") after navigate("patch") gives
// "network".
void QmlShellHost::navigate(const QString& key) { _current_page_key = key.isEmpty() ? QStringLiteral("network") : key; }

QString QmlShellHost::current_page_key() const
{
    return _current_page_key.isEmpty() ? QStringLiteral("network") : _current_page_key;
}

// Each rebuild builds and wires the new bridge completely before the old one is retired, so a
// bridge that cannot be built leaves the page with its working bridge instead of a deleted one.

void QmlShellHost::set_network_config(const json::Value& cfg)
{
    auto fresh = _pages->make_network_bridge(section_or_empty(cfg), this);
    // Direct, so the host's signal goes out inside the bridge's own emit, while a section passed
    // by reference is still alive.
    connect(fresh.get(), &NetworkBridge::saved, this, &QmlShellHost::networkSaved, Qt::DirectConnection);
    connect(fresh.get(), &NetworkBridge::cancelled, this, &QmlShellHost::networkCancelled, Qt::DirectConnection);
    take_over(_network_bridge, std::move(fresh));
}

void QmlShellHost::set_patch_config(const json::Value& cfg)
{
    auto fresh = _pages->make_patch_bridge(section_or_empty(cfg), this);
    connect(fresh.get(), &PatchBridge::saved, this, &QmlShellHost::patchSaved, Qt::DirectConnection);
    connect(fresh.get(), &PatchBridge::cancelled, this, &QmlShellHost::patchCancelled, Qt::DirectConnection);
    take_over(_patch_bridge, std::move(fresh));
}

void QmlShellHost::set_remote_config(const json::Value& cfg,
                                     RemoteSettingsBridge::DiagnosticsSupplier diagnostics_supplier)
{
    auto fresh = _pages->make_remote_bridge(section_or_empty(cfg), std::move(diagnostics_supplier), this);
    connect(fresh.get(), &RemoteSettingsBridge::saved, this, &QmlShellHost::remoteSaved, Qt::DirectConnection);
    connect(fresh.get(), &RemoteSettingsBridge::videoPresetPreview, this, &QmlShellHost::remoteVideoPresetPreview,
            Qt::DirectConnection);
    connect(fresh.get(), &RemoteSettingsBridge::cancelled, this, &QmlShellHost::remoteCancelled, Qt::DirectConnection);
    if (_remote_bridge) {
        try {
            // The replaced bridge lives on until its deferred deletion, so it is stopped
            // explicitly, and only once the new one is complete.
            _remote_bridge->stop();
        } catch (...) {
            // A failed stop must not escape: it would skip take_over and destroy the new bridge.
            logger().log_error(log::Level::Debug, std::current_exception(), "RemoteSettingsBridge.stop failed");
        }
    }
    take_over(_remote_bridge, std::move(fresh));
}

void QmlShellHost::set_external_config(const json::Value& section, ExternalMappingsController* controller,
                                       const json::Value& targets, int mapping_universe,
                                       const QString& mapping_protocol)
{
    auto fresh = _pages->make_external_bridge(section_or_empty(section), controller, this);
    // Anything but a list, such as null or an object, becomes an empty list. Targets and mapping
    // go in before the swap, so an exception in either keeps the current bridge.
    fresh->set_targets(targets.is_array() ? targets : json::Value::array());
    fresh->set_mapping_universe(mapping_universe, mapping_protocol);
    connect(fresh.get(), &ExternalMappingsBridge::saved, this, &QmlShellHost::externalSaved, Qt::DirectConnection);
    connect(fresh.get(), &ExternalMappingsBridge::cancelled, this, &QmlShellHost::externalCancelled,
            Qt::DirectConnection);
    take_over(_ext_bridge, std::move(fresh));
}

}  // namespace bl
