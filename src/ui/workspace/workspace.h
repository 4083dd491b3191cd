#pragma once

// ServerQmlWorkspace: the application object. It creates and wires every long-lived part of the
// system (home page, settings pages host, feeds dialog, fixture builder, feed manager, masks window,
// About and update windows, remote server, external mappings, DMX engine, NIC watcher and the
// view and runtime bridges), owns the open project with its file commands, pushes the project's
// sections into the running objects and stores what they hand back, publishes the main QML
// engine's context properties, runs show mode and release, keeps the remote runtime in step,
// offers crash recovery and shuts everything down in order. QML reaches it as
// "serverWorkspaceActions". GUI thread only.
//
// Implementation by concern: workspace.cpp (construction, wiring, engine, window title, shutdown),
// workspace_files.cpp (file commands, load validation, embedded fixture library),
// workspace_sync.cpp (project to runtime and back, show mode, release, application state),
// workspace_views.cpp (views, settings pages, navigation, masks window), workspace_remote.cpp
// (remote runtime and canvas relay), workspace_logs.cpp (logs, folders, crash recovery);
// ui/settings/remote_rules.h reads the remote section. The parts are the program's own
// (workspace_default_parts.h) unless a test hands others.

#include "core/json_text.h"
#include "core/project_io.h"
#include "core/release_config.h"
#include "ui/shell/workspace_ports.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QApplication;
class QWindow;

namespace bl {

namespace dmx {
class DmxEngine;
class NicWatcher;
}  // namespace dmx
namespace home {
class DmxHomePageEngine;
class HomePage;
}  // namespace home
namespace video {
class VideoFeedManager;
}  // namespace video

class QmlAboutHost;
class QmlAppEngine;
class QmlShellHost;
class ServerRuntimeBridge;
class ServerWorkspaceBridge;

// A new default show_mode / remote section on every call.
json::Value _default_show_mode_section();
json::Value _default_remote_section();

// Runs a burst of changes into one store: once the changes pause for `idle_ms`, and at least every
// `max_ms` while they go on, so that a stream of tracker moves costs one store now and then.
class CoalescedStore : public QObject {
public:
    CoalescedStore(std::function<void()> store, int idle_ms, int max_ms, QObject* parent = nullptr);
    void note_change();
    bool pending() const { return _pending; }
    // Stores now when a change is pending.
    void flush();
    // Forgets a pending change without storing it.
    void drop();

private:
    std::function<void()> _store;
    QTimer _idle;
    QTimer _deadline;
    bool _pending = false;
};

class ServerQmlWorkspace : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canEditCanvasLayout READ canEditCanvasLayout NOTIFY menuStateChanged)
public:
    // How long a tracking change may wait before it is stored in the project.
    static constexpr int TRACKING_STORE_IDLE_MS = 250;
    static constexpr int TRACKING_STORE_MAX_MS = 1000;
    static constexpr int REMOTE_STREAM_INITIAL_MS = 67;
    static constexpr int LOAD_ISSUES_DELAY_MS = 200;
    static constexpr int STARTUP_UPDATE_CHECK_MS = 2200;

    // Wires every part and pushes the empty project into them; the NIC watcher runs, no QML engine
    // exists yet. `parts` makes the subsystems (the program's own where a part is left empty).
    explicit ServerQmlWorkspace(QApplication* app, QObject* parent = nullptr, WorkspaceParts parts = {});
    ~ServerQmlWorkspace() override;

    // Creates the main engine, publishes the context properties and loads ServerWindow.qml; throws
    // StateError "Failed to load ServerWindow.qml" when the window cannot be loaded.
    QmlAppEngine* build_engine();
    // The main window (first root object of the main engine), or null.
    QWindow* window() const;
    // Posts the crash-recovery question; returns at once.
    void showCrashRecovery();
    // Each step on its own: a failing step is logged and the next still runs.
    void shutdown();
    void raise_and_activate();

    bool canEditCanvasLayout() const;

    // --- parts, for the program entry and tests
    const Project& project() const { return _project; }
    ServerWorkspaceBridge* workspace_bridge() const { return _workspace_bridge; }
    ServerRuntimeBridge* runtime_bridge() const { return _runtime_bridge; }
    QmlShellHost* shell_host() const { return _shell_host; }
    QmlAboutHost* about_host() const { return _about_host; }
    home::HomePage* home() const { return _home; }
    dmx::DmxEngine* dmx_engine() const { return _dmx_engine; }
    dmx::NicWatcher* nic_watcher() const { return _nic_watcher; }
    video::VideoFeedManager* feed_manager() const { return _feed_manager; }
    VideoFeedHostPort* video_feed_host() const { return _video_feed; }
    FixtureBuilderHostPort* fixture_builder() const { return _fixture_builder; }
    IntensityMasksHostPort* masks_host() const { return _masks_dlg_qml.get(); }
    RemoteTrackerServerPort* remote_server() const { return _remote_server; }
    DiscoveryBroadcasterPort* remote_discovery() const { return _remote_discovery.get(); }
    ExternalMappingsRuntime* mappings_runtime() const { return _mappings_runtime.get(); }
    ExternalMappingsController* mappings_controller() const { return _ext_controller; }
    UpdateCheckPort* update_manager() const { return _update_manager.get(); }
    UpdateCenterPort* update_center() const { return _update_center_qml.get(); }
    const QTimer& remote_stream_timer() const { return _remote_stream_timer; }
    bool release_control() const { return _release_control; }
    const json::Value& show_mode_cfg() const { return _show_mode_cfg; }
    const json::Value& remote_cfg() const { return _remote_cfg; }
    void set_file_dialogs(std::unique_ptr<FileDialogs> dialogs) { _file_dialogs = std::move(dialogs); }

signals:
    void menuStateChanged();

public slots:
    void requestSettingsClose();
    void goHome();
    bool fileNew();
    bool fileOpen();
    bool fileSave();
    bool fileSaveAs();
    // The main window's close: true when it may close now; otherwise the unsaved-changes question
    // is posted and the program quits once it is answered with Save (and saved) or Discard.
    bool requestQuit();
    void openNetwork();
    void openPatch();
    void openVideoFeed();
    void openRemoteSettings();
    void openMidiRemotes();
    void openDmxRemotes();
    void openFixtureBuilder();
    void openCalibration();
    void editCanvasLayout();
    void openIntensityMasks();
    void openFixtureFolder();
    void exportLogs();
    void openLogFolder();
    void showAbout();
    void showUpdateCenter();
    void checkForUpdates();
    void importSessionFixtureToLibrary(const QString& fixture_type_id);
    void _on_interfaces_changed(const QStringList& added, const QStringList& removed, const QStringList& changed,
                                const QStringList& gone_ips);
    void _on_remote_tracker_move_requested(const QString& client_id, const QString& tracker_name, double nx, double ny);
    void _on_remote_tracker_rise_requested(const QString& client_id, const QString& tracker_name, int delta_dmx);
    void registerRemoteCanvasItem(const QVariant& item);
    void unregisterRemoteCanvasItem();
    void _broadcast_remote_canvas_frame();

private:
    // --- engine and window (workspace.cpp)
    void _publish_context_properties();
    void _update_window_title();

    // --- file commands (workspace_files.cpp)
    QString _project_filter() const;
    QString _suggest_default_path() const;
    bool _confirm_discard_if_dirty(std::function<void()> on_continue);
    void _show_error(const QString& title, const QString& body);
    void _show_info(const QString& title, const QString& body);
    void _do_file_new();
    void _do_file_open();
    void _store_home_state();
    // Save and Save As; `after_asked` runs once a save that had to ask first has been written.
    bool _save(const std::function<void()>& after_asked);
    bool _save_as(const std::function<void()>& after_asked);
    // To `target` (Save As) or the project's own path; alerts and logs a failure.
    bool _write_project(const std::optional<std::filesystem::path>& target);

    // --- load validation and the fixture library (workspace_files.cpp)
    bool _has_dmx_output_configured() const;
    bool _has_dmx_input_configured() const;
    std::vector<std::string> _validate_project_on_load() const;
    void _embed_fixture_library();
    void _reload_fixture_catalogs();

    // --- project to runtime and back (workspace_sync.cpp)
    void _push_dmx_network();
    void _push_dmx_patch();
    void _push_dmx_show_mode();
    void _on_network_saved(const json::Value& cfg);
    void _on_patch_saved(const json::Value& sec);
    void _on_external_mappings_saved(const json::Value& sec);
    void _on_zones_saved(const json::Value& zones);
    void _on_tracking_changed(const json::Value& tracking);
    void _on_home_zones_changed(const json::Value& zones);
    void _on_home_canvas_layout_mode_changed(const QString& mode);
    // after_save: the reload that follows a saved page, which keeps the canvas's own mesh points.
    void _sync_home_from_project(bool force_reload_video_bridge = false, bool after_save = false);
    void _sync_ui_from_project(bool force_reload_video_bridge = false);
    // The tracking section, as the home page exports it, into the project now.
    void _store_tracking_now();
    // A settings page's section into the project unless it equals what the project holds, a missing
    // or empty section counting as an empty map: a page handed back untouched is no change.
    void _store_page_section(const std::string& key, const json::Value& value);

    // --- show mode, release, application state (workspace_sync.cpp)
    void _on_dmx_engine_error(const QString& message);
    void _set_show_mode_enabled(bool enabled);
    void _set_release_control_enabled(bool enabled);
    void _update_app_state();

    // --- views and settings pages (workspace_views.cpp)
    void _go_home();
    void _open_setup(const char* page);
    void _close_settings();
    // The settings close, then `then` once the view is "home"; a question about conflicts holds both
    // until it is answered, and declining it runs neither.
    void _close_settings_then(std::function<void()> then);
    // Runs `command` now outside the setup view; from inside it, after the settings close. The
    // command's result when it ran at once, false when the close asked first.
    bool _leave_settings_then(const std::function<bool()>& command);
    // The bridge's guard: every switch out of "setup" not made by the settings close goes through it.
    bool _on_leave_setup(const QString& view);
    void _save_clean_settings_pages();
    std::vector<QString> _settings_conflict_pages() const;
    void _schedule_release_runtime_boot();
    void _on_view_changed(const QString& previous, const QString& current);
    void _on_setup_page_changed(const QString& previous, const QString& current);
    void _refresh_shell_page(const QString& key);
    void _reload_cancelled_page(const QString& key);
    // The control universe and protocol of the project's network section, shown on the DMX page.
    void _show_mapping_universe();

    // --- remote runtime and relay (workspace_remote.cpp)
    void _on_remote_settings_saved(const json::Value& cfg);
    void _on_remote_video_preset_preview(const QString& preset);
    std::pair<std::string, int> _remote_runtime_endpoint() const;
    json::Value _remote_diagnostics() const;
    void _stop_remote_runtime();
    void _sync_remote_runtime();
    // Asks for the tracker state to go to the remote clients; a burst of asks in one turn of the
    // event loop (a drag at pointer rate) builds and sends it once, after the last of them.
    void _push_remote_runtime_state();
    void _push_remote_runtime_state_now();
    void _refresh_remote_zones();
    void _apply_remote_video_params();
    bool _capture_remote_canvas_frame();

    // --- masks window (workspace_views.cpp)
    void _on_masks_accepted();
    void _on_masks_rejected();

    QApplication* _app;
    WorkspaceParts _parts;
    Project _project;
    json::Value _show_mode_cfg;
    json::Value _remote_cfg;
    bool _release_control = false;
    bool _syncing_project = false;
    std::set<QString> _initialized_setup_pages;
    bool closing_settings_ = false;
    ReleaseConfig _release_config;
    std::unique_ptr<FileDialogs> _file_dialogs;

    home::HomePage* _home = nullptr;
    QmlShellHost* _shell_host = nullptr;
    VideoFeedHostPort* _video_feed = nullptr;
    FixtureBuilderHostPort* _fixture_builder = nullptr;
    video::VideoFeedManager* _feed_manager = nullptr;
    std::unique_ptr<IntensityMasksHostPort> _masks_dlg_qml;
    std::optional<std::vector<intensity_masks::IntensityMask>> _masks_backup;
    QmlAboutHost* _about_host = nullptr;
    std::unique_ptr<UpdateCheckPort> _update_manager;
    RemoteTrackerServerPort* _remote_server = nullptr;
    std::unique_ptr<DiscoveryBroadcasterPort> _remote_discovery;
    std::pair<std::string, std::string> _remote_discovery_target;
    std::unique_ptr<UpdateCenterPort> _update_center_qml;
    ExternalMappingsController* _ext_controller = nullptr;
    std::unique_ptr<ExternalMappingsRuntime> _mappings_runtime;
    dmx::DmxEngine* _dmx_engine = nullptr;
    std::unique_ptr<home::DmxHomePageEngine> _engine_adapter;
    dmx::NicWatcher* _nic_watcher = nullptr;
    ServerWorkspaceBridge* _workspace_bridge = nullptr;
    ServerRuntimeBridge* _runtime_bridge = nullptr;
    QTimer _remote_stream_timer;
    CoalescedStore* _remote_state_push = nullptr;  // made on the first push
    QPointer<QObject> _remote_canvas_item_ref;
    bool _remote_canvas_item_set = false;
    std::optional<std::pair<double, double>> _last_canvas_size;
    QImage _relay_picture;  // the last relay picture, painted over by the next
    std::shared_ptr<const json::Value> _remote_zones;
    CoalescedStore* _tracking_store = nullptr;
    bool _quit_requested = false;
    // Declared last: it goes first, before every object its QML binds to.
    std::unique_ptr<QmlAppEngine> _engine;
};

// Writes the session logs of `log_dir` ("brightloom-*.log", ascending by path) into a ZIP archive at
// `archive`, each deflated under its bare name; returns how many were written. Throws FileError.
int write_log_archive(const QString& log_dir, const QString& archive);
// "brightloom_logs_%Y%m%d_%H%M%S.zip" for the local time now.
QString default_log_archive_name();

}  // namespace bl
