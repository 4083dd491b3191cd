/*
 * Holds the working state behind the settings pages and builds their bridges. The remote and
 * external-mappings bridges copy their config section when built, change only that state, and hand
 * a section back through the saved signal, so storing it is up to the receiver. The remote bridge
 * also polls a diagnostics supplier on a timer until stop is called. Config values of the wrong
 * kind are replaced by empty maps on the way in.
 */
#include "ui/qml_shell/pages/basic_settings_pages.h"

#include "core/log.h"
#include "core/loose.h"

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.pages.settings"); }

json::Value object_or_empty(const json::Value& v) { return v.is_object() ? v : json::Value::object(); }

// The key is checked before at(), which throws for a missing one.
json::Value member_object(const json::Value& section, const char* key)
{
    return section.is_object() && section.contains(key) ? object_or_empty(section.at(key)) : json::Value::object();
}

constexpr std::string_view VIDEO_PRESETS[] = {"low", "mid", "high", "extreme"};

// The comparison is exact, so the caller must pass a key already trimmed and lower-cased.
bool known_preset(const std::string& key)
{
    for (auto p : VIDEO_PRESETS)
        if (key == p)
            return true;
    return false;
}

}  // namespace

// _video_preset is read from _section, and members are initialised in the order of their
// declaration, so _section has to be declared first. The direct refresh at the end gives the page
// diagnostics at once instead of after the first 800 ms.
BasicRemoteSettingsBridge::BasicRemoteSettingsBridge(const json::Value& cfg, DiagnosticsSupplier diagnostics_supplier,
                                                     QObject* parent)
    : RemoteSettingsBridge(parent), _section(object_or_empty(cfg)),
      _diagnostics_supplier(std::move(diagnostics_supplier)),
      _video_preset(QString::fromStdString(loose::lower(loose::member_text(_section, "video_preset", "mid"))))
{
    _refresh_timer.setInterval(800);
    connect(&_refresh_timer, &QTimer::timeout, this, [this] { _refresh_diagnostics(); });
    _refresh_timer.start();
    _refresh_diagnostics();
}

// The timer no longer calls the supplier after this, and the last diagnostics stay readable.
// Whatever the supplier refers to must live until then.
void BasicRemoteSettingsBridge::stop() { _refresh_timer.stop(); }

void BasicRemoteSettingsBridge::_refresh_diagnostics()
{
    if (!_diagnostics_supplier)
        return;
    // The assignment happens only once the supplier has returned, so a failed refresh keeps the
    // previous diagnostics. Catching here also keeps the exception out of the Qt event loop that
    // runs the timer.
    try {
        _diagnostics = _diagnostics_supplier();
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "Remote diagnostics refresh failed");
    }
}

void BasicRemoteSettingsBridge::save()
{
    // Works on a copy, so the section's other members travel along unchanged and _section stays as
    // it was loaded. A later save starts from that section again with the preset of that moment.
    json::Value edited = _section;
    edited["video_preset"] = _video_preset.toStdString();
    emit saved(edited);
}

void BasicRemoteSettingsBridge::cancel() { emit cancelled(); }

void BasicRemoteSettingsBridge::setVideoPreset(const QString& preset)
{
    // " HIGH " is taken as "high"; an unknown name leaves the current preset in place.
    const std::string key = loose::lower(loose::strip(preset.toStdString()));
    if (!known_preset(key)) {
        logger().warning("RemoteSettingsBridge.setVideoPreset: unknown preset %r", preset);
        return;
    }
    const QString taken = QString::fromStdString(key);
    // Choosing the current preset again sends no preview. A real change is announced at once,
    // before any save.
    if (taken == _video_preset)
        return;
    _video_preset = taken;
    emit videoPresetPreview(taken);
}

BasicExternalMappingsBridge::BasicExternalMappingsBridge(const json::Value& section,
                                                         ExternalMappingsController* controller, QObject* parent)
    : ExternalMappingsBridge(parent), _midi(member_object(section, "midi")), _dmx_in(member_object(section, "dmx_in")),
      _controller(controller)
{}

// Anything but a list is taken as an empty one, so _targets is an array after every call.
void BasicExternalMappingsBridge::set_targets(const json::Value& targets)
{
    _targets = targets.is_array() ? targets : json::Value::array();
}

void BasicExternalMappingsBridge::set_mapping_universe(int universe, const QString& protocol)
{
    const QString normalised = QString::fromStdString(loose::lower(loose::strip(protocol.toStdString())));
    // Universe and protocol are compared separately, so only the one that changed is announced.
    // Each value is stored before its signal, so a handler reads the new one.
    if (universe != _mapping_universe) {
        _mapping_universe = universe;
        emit _dmxMappingUniverseChanged();
    }
    if (normalised != _mapping_protocol) {
        _mapping_protocol = normalised;
        emit _dmxMappingProtocolChanged();
    }
}

// Both halves go out whichever page is saved, so saving the MIDI page also hands over dmx_in as it
// stands, and the receiver can replace the section as a whole.
json::Value BasicExternalMappingsBridge::_whole_section() const
{
    json::Value section = json::Value::object();
    section["midi"] = _midi;
    section["dmx_in"] = _dmx_in;
    return section;
}

void BasicExternalMappingsBridge::saveMidi() { emit saved(_whole_section()); }
void BasicExternalMappingsBridge::saveDmx() { emit saved(_whole_section()); }

void BasicExternalMappingsBridge::cancelMidi()
{
    _cancel_learn(&ExternalMappingsController::cancel_learn, "cancel_learn failed");
}

void BasicExternalMappingsBridge::cancelDmx()
{
    _cancel_learn(&ExternalMappingsController::cancel_dmx_learn, "cancel_dmx_learn failed");
}

// The page is left whether or not the learn could be ended.
void BasicExternalMappingsBridge::_cancel_learn(void (ExternalMappingsController::*cancel)(), const char* failure)
{
    try {
        // The controller may be null, in which case there is no learn to end.
        if (_controller)
            (_controller->*cancel)();
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "%s", failure);
    }
    emit cancelled();
}

std::unique_ptr<NetworkBridge> BasicSettingsPageFactory::make_network_bridge(const json::Value& section,
                                                                             QObject* parent)
{
    return std::make_unique<BasicNetworkBridge>(section, parent);
}

std::unique_ptr<PatchBridge> BasicSettingsPageFactory::make_patch_bridge(const json::Value& section, QObject* parent)
{
    return std::make_unique<BasicPatchBridge>(section, parent);
}

// The returned pointer owns the bridge even when a parent is given, so it must be destroyed or
// released before that parent is.
std::unique_ptr<RemoteSettingsBridge>
BasicSettingsPageFactory::make_remote_bridge(const json::Value& section,
                                             RemoteSettingsBridge::DiagnosticsSupplier diagnostics, QObject* parent)
{
    return std::make_unique<BasicRemoteSettingsBridge>(section, std::move(diagnostics), parent);
}

// The controller is kept as a plain pointer and not owned: it may be null, otherwise it must
// outlive the bridge's cancel calls.
std::unique_ptr<ExternalMappingsBridge>
BasicSettingsPageFactory::make_external_bridge(const json::Value& section, ExternalMappingsController* controller,
                                               QObject* parent)
{
    return std::make_unique<BasicExternalMappingsBridge>(section, controller, parent);
}

}  // namespace bl
