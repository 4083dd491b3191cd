// The project and the running objects kept in step both ways; show mode, release and the state the
// top bar shows.

#include "ui/workspace/workspace.h"

#include "core/intensity_masks/intensity_masks.h"
#include "dmx/engine/dmx_engine.h"
#include "external/mappings_section.h"
#include "ui/home/home_page.h"
#include "ui/shell/app_state_bridge.h"
#include "ui/shell/server_runtime_bridge.h"
#include "ui/shell/server_workspace_bridge.h"
#include "ui/settings/shell_host.h"
#include "ui/workspace/workspace_basic_parts.h"
#include "ui/workspace/workspace_internal.h"

namespace bl {

namespace {

// Every member but show_mode, in the map's order.
json::Value without_show_mode(const json::Value& section)
{
    json::Value out = json::Value::object();
    if (section.is_object())
        for (const auto& [key, value] : section.items())
            if (key != "show_mode")
                out[key] = value;
    return out;
}

// A flag that clears itself however the scope ends.
class SyncGuard {
public:
    explicit SyncGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~SyncGuard() { flag_ = false; }
    SyncGuard(const SyncGuard&) = delete;
    SyncGuard& operator=(const SyncGuard&) = delete;

private:
    bool& flag_;
};

}  // namespace

// ---------------------------------------------------------------- whole-project pushes

void ServerQmlWorkspace::_sync_ui_from_project(bool force_reload_video_bridge)
{
    // Every section reaches the output together, at the end.
    const dmx::DmxEngine::Operation op(_dmx_engine);
    _release_control = false;
    {
        SyncGuard guard(_syncing_project);
        for (const char* page : {"network", "patch", "remote", "midi"})
            _refresh_shell_page(QString::fromLatin1(page));
        _sync_home_from_project(force_reload_video_bridge);
    }
    // The home page holds the show in its complete form (defaults filled in, zones placed); the project
    // takes that form, so that only a real edit marks it changed when the home sections are stored.
    _project.adopt_section("zones", _home->flush_zones_to_project());
    _project.adopt_section("tracking", _home->export_tracking_section());
    _project.adopt_section("home_canvas", _home->export_home_canvas_section());
    _push_dmx_network();
    _push_dmx_patch();
    _push_dmx_show_mode();
    // A show's mappings run once it is open, not only after one of their pages is saved.
    _mappings_runtime->set_runtime_section(
        external::normalize_external_mappings_section(_project.get_section("external_mappings", json::Value())));
    _sync_remote_runtime();
    _dmx_engine->set_release_control(false);
    _update_app_state();
}

void ServerQmlWorkspace::_sync_home_from_project(bool force_reload_video_bridge, bool after_save)
{
    const dmx::DmxEngine::Operation op(_dmx_engine);
    {
        SyncGuard guard(_syncing_project);
        // What the home page held is replaced by what the project holds.
        _tracking_store->drop();
        // The big sections in place: nothing stores to the project while the home page takes them in
        // (its handlers wait out the sync).
        _home->set_project_sections(section_ref(_project, "patch"), section_ref(_project, "tracking"),
                                    section_or(_project, "zones", json::Value::array()),
                                    section_or(_project, "home_canvas", json::Value::object()),
                                    after_save ? home::SectionsApply::SaveReload : home::SectionsApply::Open);
        const json::Value masks_section = section_or(_project, "intensity_masks", json::Value::object());
        const auto masks = intensity_masks::masks_from_json(member_or(masks_section, "masks", json::Value::array()));
        _home->set_intensity_masks(masks);
        _home->canvas_surface()->set_intensity_masks(masks);
        if (force_reload_video_bridge || _workspace_bridge->currentView() != QStringLiteral("setup"))
            _video_feed->set_zones(section_or(_project, "zones", json::Value::array()));
    }
    _refresh_remote_zones();
    _push_remote_runtime_state();
    _runtime_bridge->refresh();
    emit menuStateChanged();
}

// ---------------------------------------------------------------- DMX pushes

void ServerQmlWorkspace::_push_dmx_network()
{
    _dmx_engine->set_network_cfg(without_show_mode(section_or(_project, "network", json::Value::object())));
}

void ServerQmlWorkspace::_push_dmx_patch()
{
    const dmx::DmxEngine::Operation op(_dmx_engine);
    // In place: the engine takes what it needs and stores nothing to the project on the way. The
    // tracking section holds the calibration and an entry per patched fixture, the bulk of a large show.
    _dmx_engine->set_patch(section_ref(_project, "patch"));
    const json::Value none = json::Value::object();
    const json::Value* tracking = _project.find_section("tracking");
    const auto member = [&](std::string_view key) -> const json::Value& {
        if (tracking && tracking->is_object())
            if (auto it = tracking->find(key); it != tracking->end() && loose::truthy(*it))
                return *it;
        return none;
    };
    _dmx_engine->set_fixture_controls(member("fixture_controls"));
    _dmx_engine->set_mask_attenuation(member("mask_attenuation"));
}

void ServerQmlWorkspace::_push_dmx_show_mode() { _dmx_engine->set_show_mode(_show_mode_cfg); }

// ---------------------------------------------------------------- what the pages and the home page hand back

void ServerQmlWorkspace::_store_page_section(const std::string& key, const json::Value& value)
{
    if (!json::equal(value, section_or(_project, key, json::Value::object())))
        _project.set_section(key, value);
}

void ServerQmlWorkspace::_store_tracking_now()
{
    _tracking_store->drop();
    // What export_tracking_section gives, stored without copying the section first: during a
    // stream of moves only the fixtures' controls change, and the calibration is the bulk of it.
    _project.set_section("tracking", _home->tracking());
}

void ServerQmlWorkspace::_on_network_saved(const json::Value& cfg)
{
    // The senders, the show mode and the reload of the home page reach the output together.
    const dmx::DmxEngine::Operation op(_dmx_engine);
    _store_home_state();
    const json::Value show_part = member_or(cfg, "show_mode", json::Value::object());
    _store_page_section("network", without_show_mode(cfg));
    json::Value next = json::Value::object();
    next["enabled"] = loose::member_truthy(_show_mode_cfg, "enabled", false);
    next["mode"] = show_part.is_object() && show_part.contains("mode") ? show_part["mode"] : json::Value("standalone");
    next["allowed_attrs"] = member_or(show_part, "allowed_attrs", json::Value::array());
    _show_mode_cfg = std::move(next);
    _project.set_section("show_mode", _show_mode_cfg);
    _push_dmx_network();
    _push_dmx_show_mode();
    _show_mapping_universe();
    _sync_home_from_project(false, true);
    _sync_remote_runtime();
    _update_app_state();
    _runtime_bridge->refresh();
}

void ServerQmlWorkspace::_on_patch_saved(const json::Value& sec)
{
    // The new patch, the catalog and the reload of the home page reach the output together.
    const dmx::DmxEngine::Operation op(_dmx_engine);
    _store_home_state();
    _store_page_section("patch", sec);
    _dmx_engine->set_patch(sec);
    _dmx_engine->reload_catalog();
    _sync_home_from_project(false, true);
    _push_remote_runtime_state();
    _update_app_state();
    _runtime_bridge->refresh();
}

void ServerQmlWorkspace::_on_external_mappings_saved(const json::Value& sec)
{
    const json::Value normalized = external::normalize_external_mappings_section(sec);
    // A save that hands back what the project holds (perhaps in a looser form) is no change.
    if (external::normalize_external_mappings_section(_project.get_section("external_mappings", json::Value())) !=
        normalized)
        _project.set_section("external_mappings", normalized);
    _mappings_runtime->set_runtime_section(normalized);
    _update_app_state();
    _runtime_bridge->refresh();
}

void ServerQmlWorkspace::_on_zones_saved(const json::Value& zones)
{
    const dmx::DmxEngine::Operation op(_dmx_engine);
    _project.set_section("zones", loose::truthy(zones) ? zones : json::Value::array());
    _store_tracking_now();
    _project.set_section("home_canvas", _home->export_home_canvas_section());
    _sync_home_from_project(false, true);
    _push_remote_runtime_state();
    _update_app_state();
    _runtime_bridge->refresh();
}

void ServerQmlWorkspace::_on_tracking_changed(const json::Value& tracking)
{
    // The home page drives the engine itself and has handed it the controls and attenuation (on a
    // move, only the fixtures moved) before it says so; the whole map again would walk it per move.
    if (!_home || !_home->dmx_engine()) {
        const dmx::DmxEngine::Operation op(_dmx_engine);
        _dmx_engine->set_fixture_controls(map_member_ref(tracking, "fixture_controls"));
        _dmx_engine->set_mask_attenuation(map_member_ref(tracking, "mask_attenuation"));
    }
    if (_syncing_project)
        return;
    // Storing a large show's section takes milliseconds; a stream of moves is stored once it
    // pauses, and now and then while it goes on, never on the move itself.
    _tracking_store->note_change();
    _push_remote_runtime_state();
}

void ServerQmlWorkspace::_on_home_zones_changed(const json::Value& zones)
{
    if (_syncing_project)
        return;
    _project.set_section("zones", loose::truthy(zones) ? zones : json::Value::array());
    _refresh_remote_zones();
    _push_remote_runtime_state();
    _update_app_state();
}

void ServerQmlWorkspace::_on_home_canvas_layout_mode_changed(const QString& mode)
{
    if (_syncing_project)
        return;
    _project.set_section("home_canvas",
                         json::Value{{"layout_mode", mode.isEmpty() ? std::string("auto") : mode.toStdString()}});
    _update_app_state();
}

// ---------------------------------------------------------------- show mode, release, state

void ServerQmlWorkspace::_set_show_mode_enabled(bool enabled)
{
    if (enabled && !_has_dmx_output_configured()) {
        _runtime_bridge->show_alert(QStringLiteral("DMX not configured"),
                                    QStringLiteral(
                                        "Configure at least one output universe in DMX Config before enabling "
                                        "Show Mode."),
                                    QStringLiteral("warning"));
        _runtime_bridge->refresh();
        return;
    }
    json::Value next = json::Value::object();
    next["enabled"] = enabled;
    next["mode"] = _show_mode_cfg.is_object() && _show_mode_cfg.contains("mode") ? _show_mode_cfg["mode"]
                                                                                 : json::Value("standalone");
    next["allowed_attrs"] = member_or(_show_mode_cfg, "allowed_attrs", json::Value::array());
    _show_mode_cfg = std::move(next);
    _project.set_section("show_mode", _show_mode_cfg);
    // Release, the fades and the mode reach the output together.
    const dmx::DmxEngine::Operation op(_dmx_engine);
    if (!enabled) {
        _release_control = false;
        _dmx_engine->set_release_control(false);
        _dmx_engine->cancel_all_fades();
    }
    _push_dmx_show_mode();
    _update_app_state();
    _runtime_bridge->refresh();
}

void ServerQmlWorkspace::_set_release_control_enabled(bool enabled)
{
    if (enabled && !loose::member_truthy(_show_mode_cfg, "enabled", false)) {
        _runtime_bridge->show_alert(QStringLiteral("Show Mode not active"),
                                    QStringLiteral("Enable Show Mode first before using Panic Release."),
                                    QStringLiteral("warning"));
        _runtime_bridge->refresh();
        return;
    }
    const dmx::DmxEngine::Operation op(_dmx_engine);
    if (enabled && !_release_control)
        _dmx_engine->cancel_all_fades();
    _release_control = enabled;
    _dmx_engine->set_release_control(enabled);
    _runtime_bridge->refresh();
}

void ServerQmlWorkspace::_on_dmx_engine_error(const QString& message)
{
    const QString text = message.trimmed();
    if (text.isEmpty())
        return;
    workspace_log().warning("DMX engine error: %s", text);
    _runtime_bridge->show_alert(QStringLiteral("DMX Error"), text, QStringLiteral("danger"));
}

void ServerQmlWorkspace::_update_app_state()
{
    AppStateBridge* state = _shell_host->app_state_bridge();
    const auto& path = _project.file_path();
    state->set_project_name(path ? path_text(path->filename()) : QString());
    state->set_project_dirty(_project.dirty());
    QString mode;
    if (loose::member_truthy(_show_mode_cfg, "enabled", false))
        mode = QString::fromStdString(loose::member_text(_show_mode_cfg, "mode", "standalone"));
    state->set_show_mode(mode);
    _update_window_title();
}

}  // namespace bl
