/*
 * Builds and wires the application's long-lived objects, stops them in order, and batches bursts
 * of changes into single stores. The constructor fills in missing factories, creates the objects
 * so that each finds what it needs, connects their signals to handlers, most of them run through
 * guarded, and ends by pushing the empty project into them. The QML side comes later: build_engine
 * makes the engine, publishes the context properties and then loads the main window, so window()
 * gives null until that has happened. The destructor does not call shutdown, so the stop steps run
 * only when a caller asks for them.
 */
#include "ui/workspace/workspace.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/log_config.h"
#include "core/product_identity.h"
#include "dmx/engine/dmx_engine.h"
#include "dmx/nic/nic_watcher.h"
#include "external/mappings_controller.h"
#include "ui/home/basic_panel_hosts.h"
#include "ui/home/home_page.h"
#include "ui/home/home_page_engine.h"
#include "ui/calibration/beam_calibration_host.h"
#include "ui/calibration/calibration_panel_hosts.h"
#include "ui/home_canvas/home_canvas_bridge.h"
#include "ui/panels/selected_fixture_panel_hosts.h"
#include "ui/shell/server_runtime_bridge.h"
#include "ui/shell/server_workspace_bridge.h"
#include "ui/panels/tracker_list_panel_hosts.h"
#include "ui/shell/about_host.h"
#include "ui/shell/settings_page_ports.h"
#include "ui/settings/shell_host.h"
#include "ui/shell/qml_app_engine.h"
#include "ui/workspace/workspace_basic_parts.h"
#include "ui/workspace/workspace_default_parts.h"
#include "ui/workspace/workspace_internal.h"
#include "video/feeds/feed_manager.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QWindow>

namespace bl {

json::Value _default_show_mode_section() { return default_show_mode_section(); }
json::Value _default_remote_section() { return default_remote_section(); }

// ---------------------------------------------------------------- coalesced store

CoalescedStore::CoalescedStore(std::function<void()> store, int idle_ms, int max_ms, QObject* parent)
    : QObject(parent), _store(std::move(store))
{
    // Both timers end in the same flush. Whichever fires first stops the other through drop, so
    // one burst is not stored twice.
    for (QTimer* t : {&_idle, &_deadline}) {
        t->setSingleShot(true);
        connect(t, &QTimer::timeout, this, [this] { log_config::run_reporting_unhandled([this] { flush(); }); });
    }
    _idle.setInterval(idle_ms);
    _deadline.setInterval(max_ms);
}

// The deadline starts with the first change of a burst, while the idle timer starts over at each
// one. With 250 ms idle and 1000 ms at most, a single change at 0 is stored at about 250; changes
// every 100 ms keep pushing the idle timer back, so the deadline stores them at about 1000, and
// the next change opens a new burst.
void CoalescedStore::note_change()
{
    if (!_pending)
        _deadline.start();
    _pending = true;
    _idle.start();
}

void CoalescedStore::flush()
{
    if (!_pending)
        return;
    // Cleared before the store runs, so a change noted from inside _store opens a new burst
    // instead of being wiped afterwards. If _store throws, the change is no longer pending and is
    // not tried again by itself.
    drop();
    _store();
}

void CoalescedStore::drop()
{
    _pending = false;
    _idle.stop();
    _deadline.stop();
}

// ---------------------------------------------------------------- construction

ServerQmlWorkspace::ServerQmlWorkspace(QApplication* app, QObject* parent, WorkspaceParts parts)
    : QObject(parent), _app(app), _parts(std::move(parts)), _project(Project::new_empty())
{
    const WorkspaceParts basic = default_workspace_parts();
    // Fills only empty slots, so a caller may replace a single part and keep the program's own for
    // the rest. make_dmx_transports and after_dmx_publication are not filled below, because for
    // them empty is a valid choice.
    auto fill = [](auto& slot, const auto& fallback) {
        if (!slot)
            slot = fallback;
    };
    fill(_parts.make_remote_server, basic.make_remote_server);
    fill(_parts.make_discovery, basic.make_discovery);
    fill(_parts.make_masks_host, basic.make_masks_host);
    fill(_parts.make_mappings_runtime, basic.make_mappings_runtime);
    fill(_parts.make_update_manager, basic.make_update_manager);
    fill(_parts.make_update_center, basic.make_update_center);
    fill(_parts.make_fixture_builder, basic.make_fixture_builder);
    fill(_parts.make_video_feed_host, basic.make_video_feed_host);
    fill(_parts.make_file_dialogs, basic.make_file_dialogs);
    _file_dialogs = _parts.make_file_dialogs();

    _show_mode_cfg = _default_show_mode_section();
    _remote_cfg = _default_remote_section();
    _release_config = release_config::load_release_config();

    // The canvas bridge and the panels' hosts, stacked on the in-memory factory.
    _home = new home::HomePage(this, with_calibration_host(
                                         with_tracker_panel_hosts(with_fixture_panel_hosts(with_home_canvas_bridge(
                                                                      home::make_basic_panel_host_factory())),
                                                                  make_beam_calibration_view)));
    _shell_host = new QmlShellHost(this);
    _video_feed = _parts.make_video_feed_host(this);
    _fixture_builder = _parts.make_fixture_builder(this);
    _shell_host->set_video_bridge(_video_feed->bridge());

    _feed_manager = new video::VideoFeedManager(this);
    _home->canvas().set_feed_manager(_feed_manager);
    _video_feed->set_feed_manager(_feed_manager);
    // The home page takes its video manager through the canvas bridge, not from the feed manager
    // directly. When the panel factory made some other kind of canvas runtime, the cast gives null
    // and the home page is left without one.
    if (auto* canvas_bridge = qobject_cast<HomeCanvasBridge*>(_home->canvas_runtime)) {
        canvas_bridge->set_video_manager(_feed_manager);
        _home->set_video_manager(canvas_bridge);
    }

    // Needs the home page's canvas surface, so it follows _home. The window has no Qt parent; the
    // unique_ptr owns it and deletes it before the home page, which is a child of this object.
    _masks_dlg_qml = _parts.make_masks_host(_home->canvas_surface());
    connect(_masks_dlg_qml.get(), &IntensityMasksHostPort::accepted, this,
            [this] { guarded([this] { _on_masks_accepted(); }); });
    connect(_masks_dlg_qml.get(), &IntensityMasksHostPort::rejected, this,
            [this] { guarded([this] { _on_masks_rejected(); }); });

    _about_host = new QmlAboutHost(this, [this] { return window(); });
    _update_manager = _parts.make_update_manager(_release_config);
    home::HomePage* page = _home;
    // release() gives up the unique_ptr because a Qt parent is to own the server. The setParent
    // call below makes that hold even for a factory that ignored the parent it was passed.
    _remote_server = _parts.make_remote_server([page] { return page->tracker_names(); }, this).release();
    _remote_server->setParent(this);
    // Holds a plain pointer to the update manager, so the manager is made first. It is also
    // declared first in the class, which means the update center is destroyed before it. The
    // getter looks the window up on each call, since no window exists yet.
    _update_center_qml = _parts.make_update_center(_update_manager.get(), [this] { return window(); });
    _ext_controller = new external::ExternalMappingsController(
        [page](const json::Value& target, int value, bool trigger) {
            return page->apply_external_mapping_target(target, json::Value(value), trigger);
        },
        nullptr, this);
    // Keeps to the controller by reference. The controller is a Qt child and goes in the QObject
    // destructor, after the members, so it outlives the runtime.
    _mappings_runtime = _parts.make_mappings_runtime(*_ext_controller);

    _dmx_engine = new dmx::DmxEngine(this, {}, _parts.make_dmx_transports ? _parts.make_dmx_transports() : nullptr);
    _dmx_engine->set_publication_hook(_parts.after_dmx_publication);
    // Wraps the engine by reference. The engine, a Qt child, outlives this member, but so does the
    // home page, which is why the destructor takes the adapter away from the page.
    _engine_adapter = std::make_unique<home::DmxHomePageEngine>(*_dmx_engine);
    _home->set_dmx_engine(_engine_adapter.get());
    _mappings_runtime->set_dmx_engine(_dmx_engine);
    connect(_home, &home::HomePage::fixture_ownership_changed, _dmx_engine,
            [this](const json::Value& ownership) { guarded([&] { _dmx_engine->set_fixture_ownership(ownership); }); });
    connect(_dmx_engine, &dmx::DmxEngine::send_error, this,
            [this](const QString& message) { guarded([&] { _on_dmx_engine_error(message); }); });

    _nic_watcher = new dmx::NicWatcher(this);
    // Queued, so neither receiver runs inside the watcher's emit. This connection is made first,
    // so the engine's restart is posted ahead of the workspace's own handler below.
    connect(_nic_watcher, &dmx::NicWatcher::interfaces_changed, _dmx_engine, &dmx::DmxEngine::force_network_restart,
            Qt::QueuedConnection);
    connect(_nic_watcher, &dmx::NicWatcher::interfaces_changed, this, &ServerQmlWorkspace::_on_interfaces_changed,
            Qt::QueuedConnection);
    // Started only after both connections exist, so no change it reports goes unheard.
    _nic_watcher->start();

    _workspace_bridge = new ServerWorkspaceBridge(this);
    _workspace_bridge->set_leave_setup_guard([this](const QString& view) { return _on_leave_setup(view); });
    ServerRuntimeBridge::Callbacks callbacks;
    // The getters read the members at the moment of the call, so a section replaced later is seen
    // without registering again. A section without "enabled" counts as show mode off.
    callbacks.show_mode_getter = [this] { return loose::member_truthy(_show_mode_cfg, "enabled", false); };
    callbacks.release_getter = [this] { return _release_control; };
    callbacks.dmx_in_getter = [this] { return _has_dmx_input_configured(); };
    callbacks.dmx_out_getter = [this] { return _has_dmx_output_configured(); };
    callbacks.on_show_mode_toggled = [this](bool on) { guarded([&] { _set_show_mode_enabled(on); }); };
    callbacks.on_release_toggled = [this](bool on) { guarded([&] { _set_release_control_enabled(on); }); };
    _runtime_bridge = new ServerRuntimeBridge(std::move(callbacks), this);

    connect(_workspace_bridge, &ServerWorkspaceBridge::viewChanged, this,
            [this](const QString& previous, const QString& current) {
                guarded([&] { _on_view_changed(previous, current); });
            });
    connect(_workspace_bridge, &ServerWorkspaceBridge::setupPageChanged, this,
            [this](const QString& previous, const QString& current) {
                guarded([&] { _on_setup_page_changed(previous, current); });
            });
    connect(_home, &home::HomePage::tracking_changed, this,
            [this](const json::Value& tracking) { guarded([&] { _on_tracking_changed(tracking); }); });
    connect(_home, &home::HomePage::zones_changed, this,
            [this](const json::Value& zones) { guarded([&] { _on_home_zones_changed(zones); }); });
    // menuStateChanged is the notify signal of canEditCanvasLayout, whose answer depends on the
    // feeds in the zones. Connected after the zone handler above, it is emitted once that handler
    // has returned.
    connect(_home, &home::HomePage::zones_changed, this, [this] { emit menuStateChanged(); });
    connect(_home, &home::HomePage::canvasLayoutModeChanged, this,
            [this](const QString& mode) { guarded([&] { _on_home_canvas_layout_mode_changed(mode); }); });
    // Queued, so the push reads the tracker state after the move has been fully applied, not from
    // within the canvas model's signal. The rise offsets below are handled the same way.
    connect(
        _home->canvas_surface(), &home::HomeCanvasModel::tracker_moved, this,
        [this] { guarded([this] { _push_remote_runtime_state(); }); }, Qt::QueuedConnection);
    connect(
        _home, &home::HomePage::rise_offsets_changed, this,
        [this] { guarded([this] { _push_remote_runtime_state(); }); }, Qt::QueuedConnection);
    // The server may emit from its own threads; the queued connection brings the slot to the GUI
    // thread, where the project and home page may be touched.
    connect(_remote_server, &RemoteTrackerServerPort::tracker_move_received, this,
            &ServerQmlWorkspace::_on_remote_tracker_move_requested, Qt::QueuedConnection);
    connect(_remote_server, &RemoteTrackerServerPort::tracker_rise_received, this,
            &ServerQmlWorkspace::_on_remote_tracker_rise_requested, Qt::QueuedConnection);
    // The runtime bridge is the context object here, so the connection ends with it and the lambda
    // cannot run on a deleted bridge.
    connect(
        _remote_server, &RemoteTrackerServerPort::client_count_changed, _runtime_bridge,
        [this] { _runtime_bridge->refresh(); }, Qt::QueuedConnection);
    connect(_shell_host, &QmlShellHost::networkSaved, this,
            [this](const json::Value& cfg) { guarded([&] { _on_network_saved(cfg); }); });
    connect(_shell_host, &QmlShellHost::patchSaved, this,
            [this](const json::Value& sec) { guarded([&] { _on_patch_saved(sec); }); });
    connect(_shell_host, &QmlShellHost::remoteSaved, this,
            [this](const json::Value& cfg) { guarded([&] { _on_remote_settings_saved(cfg); }); });
    connect(_shell_host, &QmlShellHost::remoteVideoPresetPreview, this,
            [this](const QString& preset) { guarded([&] { _on_remote_video_preset_preview(preset); }); });
    connect(_shell_host, &QmlShellHost::externalSaved, this,
            [this](const json::Value& sec) { guarded([&] { _on_external_mappings_saved(sec); }); });
    connect(_video_feed, &VideoFeedHostPort::zones_saved, this,
            [this](const json::Value& zones) { guarded([&] { _on_zones_saved(zones); }); });
    // Makes one reload handler per page key. The handler keeps only the char pointer, so pass
    // string literals, which live as long as the program.
    const auto reload_on_cancel = [this](const char* key) {
        return [this, key] { guarded([&] { _reload_cancelled_page(QString::fromLatin1(key)); }); };
    };
    connect(_shell_host, &QmlShellHost::networkCancelled, this, reload_on_cancel("network"));
    connect(_shell_host, &QmlShellHost::patchCancelled, this, reload_on_cancel("patch"));
    connect(_shell_host, &QmlShellHost::remoteCancelled, this, reload_on_cancel("remote"));
    connect(_shell_host, &QmlShellHost::externalCancelled, this, reload_on_cancel("midi"));
    connect(_video_feed, &VideoFeedHostPort::cancelled, this, reload_on_cancel("video"));
    connect(_fixture_builder, &FixtureBuilderHostPort::cancelled, this, [this] { guarded([this] { _go_home(); }); });
    connect(_fixture_builder, &FixtureBuilderHostPort::librarySaved, this,
            [this] { guarded([this] { _reload_fixture_catalogs(); }); });

    // 67 ms is about 15 frames a second (1000 / 67 = 14.9). Only the interval is set here; this
    // does not start the timer.
    _remote_stream_timer.setInterval(REMOTE_STREAM_INITIAL_MS);
    connect(&_remote_stream_timer, &QTimer::timeout, this, &ServerQmlWorkspace::_broadcast_remote_canvas_frame);
    // The application state is updated after the store, so it is worked out from a project that
    // already holds the new tracking section.
    _tracking_store = new CoalescedStore(
        [this] {
            _store_tracking_now();
            _update_app_state();
        },
        TRACKING_STORE_IDLE_MS, TRACKING_STORE_MAX_MS, this);

    // Must stay last: it pushes the project into the parts, so they have to exist and their
    // signals have to be connected by now.
    _sync_ui_from_project();
}

ServerQmlWorkspace::~ServerQmlWorkspace()
{
    // The QML goes before the objects it binds to; the home page lets go of the engine adapter.
    _engine.reset();
    // The home page is a Qt child, deleted after this class's members, and by then the engine
    // adapter is gone. Without the reset, the page would hold a dangling pointer during its own
    // destruction.
    if (_home) {
        _home->set_dmx_engine(nullptr);
        _home->set_video_manager(nullptr);
    }
}

// ---------------------------------------------------------------- engine and window

QmlAppEngine* ServerQmlWorkspace::build_engine()
{
    _engine = std::make_unique<QmlAppEngine>(_app);
    // Comes before load_page because the page's bindings look these names up while it loads.
    _publish_context_properties();
    if (!_engine->load_page(QStringLiteral("ServerWindow.qml")))
        throw StateError("Failed to load ServerWindow.qml");
    // Follows the load, since there is no root window to title before it. The pointer returned
    // below stays owned by _engine.
    _update_window_title();
    _schedule_release_runtime_boot();
    return _engine.get();
}

void ServerQmlWorkspace::_publish_context_properties()
{
    if (!_engine)
        return;
    ContextProperties properties = {
        {QStringLiteral("serverWorkspaceBridge"), _workspace_bridge},
        {QStringLiteral("serverWorkspaceActions"), this},
        {QStringLiteral("serverRuntimeBridge"), _runtime_bridge},
    };
    // The home page names its properties with std::string, so they are converted here, while the
    // lists below already hold QString names.
    for (const auto& [name, object] : _home->qml_context_properties())
        properties.emplace_back(QString::fromStdString(name), object);
    for (auto& entry : _shell_host->context_properties())
        properties.push_back(std::move(entry));
    // The builder returns its list by value, so the entries can be moved out without emptying
    // anything it keeps.
    for (auto& entry : _fixture_builder->context_properties())
        properties.push_back(std::move(entry));
    _engine->set_context_properties(properties);
}

QWindow* ServerQmlWorkspace::window() const
{
    if (!_engine)
        return nullptr;
    const auto roots = _engine->engine()->rootObjects();
    // Null also when the first root object is not a QWindow, so callers must check the result even
    // after a page has loaded.
    return roots.isEmpty() ? nullptr : qobject_cast<QWindow*>(roots.first());
}

void ServerQmlWorkspace::_update_window_title()
{
    QWindow* w = window();
    if (!w)
        return;
    // Only the file name is shown, not its folder. A project at /shows/tour.json with unsaved
    // changes adds " - tour.json *" to the application name; one without a path adds just " *"
    // once it is changed.
    QString title = QString::fromUtf8(APP_PUBLIC_NAME);
    if (const auto& path = _project.file_path())
        title += QStringLiteral(" - ") + path_text(path->filename());
    if (_project.dirty())
        title += QStringLiteral(" *");
    if (w->title() != title)
        w->setTitle(title);
}

void ServerQmlWorkspace::raise_and_activate()
{
    guarded([&] {
        workspace_log().debug("Activation requested by another instance");
        QWindow* w = window();
        if (!w)
            return;
        // Shown first, because a hidden window can be neither raised nor given the focus.
        w->show();
        w->raise();
        w->requestActivate();
    });
}

bool ServerQmlWorkspace::canEditCanvasLayout() const { return _home->has_renderable_feeds(); }

// ---------------------------------------------------------------- ordered shutdown

void ServerQmlWorkspace::shutdown()
{
    // The order matters. What starts new work stops first: the network watcher, the frame timer
    // and the remote runtime. The feed manager is then warned before its users (the feeds dialog,
    // the canvas and the preview) shut down, and is itself shut down only after them. The DMX
    // engine closes last, when the watcher can no longer report changes to it.
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"Error stopping NicWatcher", [this] { _nic_watcher->stop(); }},
        {"Error stopping remote stream timer", [this] { _remote_stream_timer.stop(); }},
        {"Error stopping remote runtime", [this] { _stop_remote_runtime(); }},
        {"Error preparing feed manager shutdown", [this] { _feed_manager->prepare_shutdown(); }},
        {"Error shutting down headless video feed bridge", [this] { _video_feed->shutdown(); }},
        {"Error shutting down headless home canvas runtime", [this] { _home->shutdown_canvas(); }},
        {"Error shutting down headless home preview runtime", [this] { _home->canvas().shutdown(); }},
        {"Error shutting down headless feed manager", [this] { _feed_manager->shutdown_all(); }},
        {"Error closing DMX engine", [this] { _dmx_engine->close(); }},
    };
    for (const auto& [failure_text, step] : steps) {
        // Each step has its own try, and catch (...) also takes exceptions not derived from
        // std::exception, so one failure cannot skip the steps after it. The text is passed
        // through "%s" so that it is not read as a format string.
        try {
            step();
        } catch (...) {
            workspace_log().log_error(log::Level::Debug, std::current_exception(), "%s", failure_text);
        }
    }
}

}  // namespace bl
