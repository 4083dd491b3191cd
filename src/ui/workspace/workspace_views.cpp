// The main window's views and settings pages, the navigation slots, the start-up update check and
// the intensity masks window.

#include "ui/workspace/workspace.h"

#include "core/intensity_masks/intensity_masks.h"
#include "dmx/engine/dmx_engine.h"
#include "external/mappings_section.h"
#include "ui/home/home_page.h"
#include "ui/shell/server_runtime_bridge.h"
#include "ui/shell/server_workspace_bridge.h"
#include "ui/shell/about_host.h"
#include "ui/settings/shell_host.h"
#include "ui/workspace/workspace_basic_parts.h"
#include "ui/workspace/workspace_internal.h"

#include <QMetaObject>
#include <QScopedValueRollback>
#include <QTimer>

#include <memory>
#include <optional>

namespace bl {

namespace {

// The page bridges are found by their QML surface, whichever class stands behind it.
bool has_conflicts(const QObject* bridge) { return bridge && bridge->property("hasConflicts").toBool(); }

// A null bridge is skipped silently, while a bridge without the slot makes invokeMethod return
// false and so throws. The direct connection runs the slot within this call, so one page's save
// has returned before the next page's begins.
void call_slot(QObject* bridge, const char* slot)
{
    if (bridge && !QMetaObject::invokeMethod(bridge, slot, Qt::DirectConnection))
        throw std::runtime_error(std::string("the page has no ") + slot);
}

// "A", "A and B", "A, B and C".
QString joined_names(const std::vector<QString>& names)
{
    QString out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        // With three names, k = 1 adds ", " and k = 2, the last, adds " and "; with two names, k =
        // 1 is already the last. An empty list gives an empty text.
        if (k > 0)
            out += k + 1 == names.size() ? QStringLiteral(" and ") : QStringLiteral(", ");
        out += names[k];
    }
    return out;
}

// Patch before network, so the network page's reload sees the saved patch.
const char* const SAVE_ORDER[] = {"patch", "network", "midi", "dmx", "remote", "video"};

}  // namespace

// ---------------------------------------------------------------- navigation slots

void ServerQmlWorkspace::goHome()
{
    guarded([this] { _go_home(); });
}

// Opens no guard of its own: goHome() wraps it in one, and _close_settings calls it from slots
// that are already inside theirs.
void ServerQmlWorkspace::_go_home() { _workspace_bridge->goHome(); }

void ServerQmlWorkspace::_open_setup(const char* page)
{
    guarded([&] { _workspace_bridge->openSetup(QString::fromLatin1(page)); });
}

void ServerQmlWorkspace::openNetwork() { _open_setup("network"); }
void ServerQmlWorkspace::openPatch() { _open_setup("patch"); }
void ServerQmlWorkspace::openVideoFeed() { _open_setup("video"); }
void ServerQmlWorkspace::openRemoteSettings() { _open_setup("remote"); }
void ServerQmlWorkspace::openMidiRemotes() { _open_setup("midi"); }
void ServerQmlWorkspace::openDmxRemotes() { _open_setup("dmx"); }

void ServerQmlWorkspace::openFixtureBuilder()
{
    guarded([this] { _workspace_bridge->openFixtureBuilder(); });
}

void ServerQmlWorkspace::openCalibration()
{
    // With the settings open, the command waits until they are closed, which may take the user's
    // consent. It goes home itself because from another view, such as the fixture builder, it runs
    // at once without any close.
    guarded([this] {
        _leave_settings_then([this] {
            _workspace_bridge->goHome();
            _home->show_calibration_dialog();
            return true;
        });
    });
}

void ServerQmlWorkspace::editCanvasLayout()
{
    guarded([this] {
        _leave_settings_then([this] {
            _workspace_bridge->goHome();
            _home->enter_layout_edit();
            return true;
        });
    });
}

void ServerQmlWorkspace::showAbout()
{
    guarded([this] { _about_host->show_about(); });
}

void ServerQmlWorkspace::showUpdateCenter()
{
    guarded([this] { _update_center_qml->show_center(); });
}

void ServerQmlWorkspace::checkForUpdates()
{
    guarded([this] {
        _update_center_qml->show_center();
        _update_manager->manualCheck();
    });
}

void ServerQmlWorkspace::_schedule_release_runtime_boot()
{
    if (!_release_config.automatic_update_checks || !_release_config.updates_configured())
        return;
    // Passing `this` as the timer's context drops the pending check if the workspace is destroyed
    // first.
    QTimer::singleShot(STARTUP_UPDATE_CHECK_MS, this, [this] { guarded([this] { _update_manager->startupCheck(); }); });
}

// ---------------------------------------------------------------- views and pages

void ServerQmlWorkspace::_on_view_changed(const QString&, const QString& current)
{
    if (current != QStringLiteral("setup")) {
        _video_feed->release_runtime();
        _video_feed->release_warm_pool();
    }
    if (current == QStringLiteral("setup")) {
        _store_home_state();
        // Each visit to the settings starts with no page loaded. A page is filled from the project
        // when first shown, and only the pages in this set are saved on close.
        _initialized_setup_pages.clear();
        _video_feed->set_zones(section_or(_project, "zones", json::Value::array()));
        // _on_setup_page_changed ignores a page change that comes before the view is "setup", so
        // the page already current has to be loaded here.
        const QString page = _workspace_bridge->currentSetupPage();
        _refresh_shell_page(page);
        _initialized_setup_pages.insert(page);
    } else if (current == QStringLiteral("fixture_builder")) {
        _fixture_builder->reset();
    }
    _publish_context_properties();
}

void ServerQmlWorkspace::_on_setup_page_changed(const QString&, const QString& current)
{
    if (_workspace_bridge->currentView() != QStringLiteral("setup"))
        return;
    // A page loaded earlier in this visit is left alone; refreshing it from the project would
    // overwrite edits not yet saved.
    if (_initialized_setup_pages.contains(current))
        return;
    _refresh_shell_page(current);
    // Marked only after the refresh: a page whose load threw stays out of the set, so closing does
    // not save it and showing it again retries the load.
    _initialized_setup_pages.insert(current);
}

void ServerQmlWorkspace::_refresh_shell_page(const QString& key)
{
    if (key == QStringLiteral("network")) {
        json::Value cfg = section_or(_project, "network", json::Value::object());
        // A section of another kind is replaced by an empty map, so that the show mode can be
        // added by key. It goes into this local copy only, not into the project.
        if (!cfg.is_object())
            cfg = json::Value::object();
        cfg["show_mode"] = _show_mode_cfg;
        _shell_host->set_network_config(cfg);
    } else if (key == QStringLiteral("patch")) {
        const json::Value empty = json::Value::object();
        _shell_host->set_patch_config(section_ref_or(_project, "patch", empty));
    } else if (key == QStringLiteral("video")) {
        // A cancelled video page is reloaded without passing through _on_view_changed, so the
        // zones are handed over again here, before the preview resumes.
        _video_feed->set_zones(section_or(_project, "zones", json::Value::array()));
        _video_feed->auto_refresh_ndi();
        _video_feed->resume_preview();
    } else if (key == QStringLiteral("remote")) {
        _shell_host->set_remote_config(_remote_cfg, [this] { return _remote_diagnostics(); });
    } else if (key == QStringLiteral("midi") || key == QStringLiteral("dmx")) {
        // One bridge a settings visit: the second mappings page goes on with the first one's edits.
        const bool shared = !_syncing_project && _shell_host->ext_bridge() &&
                            (_initialized_setup_pages.contains(QStringLiteral("midi")) ||
                             _initialized_setup_pages.contains(QStringLiteral("dmx")));
        // If "midi" was loaded first, opening "dmx" finds it in the set and keeps the bridge as it
        // is. The first of the two finds neither key, since its own is inserted after this
        // returns, and loads the section. During a project sync the section is loaded whatever the
        // set holds.
        if (!shared)
            _shell_host->set_external_config(external::normalize_external_mappings_section(
                                                 _project.get_section("external_mappings", json::Value())),
                                             _ext_controller, _home->external_mapping_targets());
        // Done for a kept bridge as well, so the second mappings page also gets the universe from
        // the current network section.
        _show_mapping_universe();
    }
    _publish_context_properties();
    _runtime_bridge->refresh();
}

// A cancelled page shows the project's section again, so closing the settings afterwards saves none of
// what was cancelled. The MIDI and DMX pages share one bridge: cancelling either starts both afresh.
void ServerQmlWorkspace::_reload_cancelled_page(const QString& key)
{
    if (_workspace_bridge->currentView() != QStringLiteral("setup"))
        return;
    QString page = key;
    // With both keys erased, _refresh_shell_page sees no shared bridge and loads the section
    // again. If "dmx" is on screen, that page is the one refreshed and marked; "midi" stays
    // unmarked until it is shown, and then joins the fresh bridge.
    if (key == QStringLiteral("midi")) {
        _initialized_setup_pages.erase(QStringLiteral("midi"));
        _initialized_setup_pages.erase(QStringLiteral("dmx"));
        if (_workspace_bridge->currentSetupPage() == QStringLiteral("dmx"))
            page = QStringLiteral("dmx");
    }
    _refresh_shell_page(page);
    _initialized_setup_pages.insert(page);
}

void ServerQmlWorkspace::_show_mapping_universe()
{
    ExternalMappingsBridge* bridge = _shell_host->ext_bridge();
    if (!bridge)
        return;
    // Without a network section the universe is 0 and the protocol an empty text.
    const json::Value network = section_or(_project, "network", json::Value::object());
    bridge->set_mapping_universe(static_cast<int>(loose::member_int(network, "control_universe", 0)),
                                 QString::fromStdString(loose::member_text(network, "control_protocol", "")));
}

std::vector<QString> ServerQmlWorkspace::_settings_conflict_pages() const
{
    // Network and patch are asked even if not shown in this visit; a null bridge counts as free of
    // conflicts. The order here is the order of names in the question.
    std::vector<QString> pages;
    if (has_conflicts(_shell_host->network_bridge()))
        pages.emplace_back(QStringLiteral("Network"));
    if (has_conflicts(_shell_host->patch_bridge()))
        pages.emplace_back(QStringLiteral("Patch"));
    // A feed that fails its checks would be dropped without a word on close.
    if (_initialized_setup_pages.contains(QStringLiteral("video")) && _video_feed->validation_error())
        pages.emplace_back(QStringLiteral("Video feeds"));
    return pages;
}

void ServerQmlWorkspace::requestSettingsClose()
{
    guarded([this] { _close_settings_then({}); });
}

// Runs `then` once the settings are closed: before returning when no page has conflicts, otherwise
// only if the user accepts. If the user stays, neither the close nor `then` happens.
void ServerQmlWorkspace::_close_settings_then(std::function<void()> then)
{
    const std::vector<QString> pages = _settings_conflict_pages();
    if (pages.empty()) {
        _close_settings();
        if (then)
            then();
        return;
    }
    RuntimeConfirmOptions options;
    options.confirm_label = QStringLiteral("Discard and Close");
    options.severity = QStringLiteral("warning");
    // The answer can come after this call has returned, so the lambda owns `then` and opens a
    // guard of its own.
    options.on_accept = [this, then = std::move(then)] {
        guarded([&] {
            // Accepting discards the network and patch pages only where they have conflicts;
            // _close_settings still saves the other loaded pages.
            _close_settings();
            if (then)
                then();
        });
    };
    // One page reads "Network has conflicts", two read "Network and Patch have conflicts".
    const QString body = joined_names(pages) + (pages.size() == 1 ? QStringLiteral(" has") : QStringLiteral(" have")) +
                         QStringLiteral(" conflicts that were not saved.\n\nDiscard changes and close anyway, or stay "
                                        "to resolve them.");
    _runtime_bridge->request_confirm(QStringLiteral("Unresolved Conflicts"), body, std::move(options));
}

// Outside the settings this is just the command and its result. Inside them, false can mean that
// the command failed or that the question is still open, in which case the command may run later.
bool ServerQmlWorkspace::_leave_settings_then(const std::function<bool()>& command)
{
    if (_workspace_bridge->currentView() != QStringLiteral("setup"))
        return command();
    // Answered later, the command's result no longer has a caller: the close may outlive this call.
    auto result = std::make_shared<std::optional<bool>>();
    // `command` is copied because the caller's function may be gone by the time the user answers.
    _close_settings_then([result, command] { *result = command(); });
    return result->value_or(false);
}

// Answers true only while _close_settings is itself going home. Otherwise it answers false and
// starts the close, which changes the view on its own when it is done. Without the flag, a
// question asked during that last step would start the close over again.
bool ServerQmlWorkspace::_on_leave_setup(const QString& view)
{
    if (closing_settings_)
        return true;
    guarded([&] {
        std::function<void()> then;
        // _close_settings always ends at home, so the fixture builder is opened as a second step
        // after it. For other views nothing follows.
        if (view == QStringLiteral("fixture_builder"))
            then = [this] { _workspace_bridge->openFixtureBuilder(); };
        _close_settings_then(std::move(then));
    });
    return false;
}

void ServerQmlWorkspace::_close_settings()
{
    {
        // The pages' saves (patch, then network, ...) reach the output as one change.
        const dmx::DmxEngine::Operation op(_dmx_engine);
        _save_clean_settings_pages();
    }
    // A failure to cancel learning is only logged, so that it cannot keep the settings from
    // closing.
    try {
        _ext_controller->cancel_learn();
        _ext_controller->cancel_dmx_learn();
    } catch (...) {
        workspace_log().log_error(log::Level::Debug, std::current_exception(), "ExternalMappings prepare_close failed");
    }
    // The rollback restores the flag even if going home throws. Left set, it would let later
    // departures from the settings through without saving.
    const QScopedValueRollback<bool> closing(closing_settings_, true);
    _go_home();
}

void ServerQmlWorkspace::_save_clean_settings_pages()
{
    // The set has no say in the order; walking SAVE_ORDER puts the loaded pages into the order the
    // saves depend on.
    std::vector<std::string> keys;
    for (const char* key : SAVE_ORDER)
        if (_initialized_setup_pages.contains(QString::fromLatin1(key)))
            keys.emplace_back(key);
    workspace_log().debug("_save_clean_settings_pages: saving %s", json::Value(keys));
    bool mappings_saved = false;
    for (const std::string& key : keys) {
        // Each page has its own try, so one failed save is logged and the remaining pages are
        // still saved.
        try {
            if (key == "network") {
                if (!has_conflicts(_shell_host->network_bridge()))
                    call_slot(_shell_host->network_bridge(), "save");
            } else if (key == "patch") {
                if (!has_conflicts(_shell_host->patch_bridge()))
                    call_slot(_shell_host->patch_bridge(), "save");
            } else if (key == "midi" || key == "dmx") {
                // Both mapping pages edit one bridge, so a single saveMidi covers them. The flag
                // is set after the call: if the save throws for "midi", a loaded "dmx" page tries
                // it once more.
                if (!mappings_saved)
                    call_slot(_shell_host->ext_bridge(), "saveMidi");
                mappings_saved = true;
            } else if (key == "remote") {
                call_slot(_shell_host->remote_bridge(), "save");
            } else if (key == "video") {
                _video_feed->save();
            }
        } catch (...) {
            workspace_log().log_error(log::Level::Debug, std::current_exception(),
                                      "_save_clean_settings_pages: failed on %s", key);
        }
    }
}

// ---------------------------------------------------------------- intensity masks window

void ServerQmlWorkspace::openIntensityMasks()
{
    guarded([this] {
        const json::Value section = section_or(_project, "intensity_masks", json::Value::object());
        auto masks = intensity_masks::masks_from_json(member_or(section, "masks", json::Value::array()));
        // Kept for _on_masks_rejected. The project's section stays unchanged until the masks are
        // accepted.
        _masks_backup = masks;
        _masks_dlg_qml->set_masks(masks);
        _masks_dlg_qml->show();
        // A window that is already open is brought to the front and given the focus.
        _masks_dlg_qml->raise_();
        _masks_dlg_qml->activateWindow();
    });
}

void ServerQmlWorkspace::_on_masks_accepted()
{
    const auto updated = _masks_dlg_qml->result_masks();
    // Held to the end of the method, so that the changes to the section, the home page and the
    // canvas reach the output as one.
    const dmx::DmxEngine::Operation op(_dmx_engine);
    _project.set_section("intensity_masks", json::Value{{"masks", intensity_masks::masks_to_json(updated)}});
    _home->set_intensity_masks(updated);
    _home->canvas_surface()->set_intensity_masks(updated);
    _update_app_state();
}

void ServerQmlWorkspace::_on_masks_rejected()
{
    // Only the canvas surface is put back, since accepting is what changes the project and the
    // home page's masks.
    if (_masks_backup)
        _home->canvas_surface()->set_intensity_masks(*_masks_backup);
}

}  // namespace bl
