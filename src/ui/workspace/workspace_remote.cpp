// The remote runtime kept in step with the remote section: the control server, the discovery
// advert, the stream timer and the tracker state the clients see; and the canvas picture relay.

#include "ui/workspace/workspace.h"

#include "core/product_identity.h"
#include "core/sections.h"
#include "dmx/nic/nic_info.h"
#include "ui/home/home_page.h"
#include "ui/shell/server_runtime_bridge.h"
#include "ui/workspace/workspace_internal.h"
#include "ui/settings/remote_rules.h"

#include "video/feeds/canvas_composite.h"

#include <QQuickItem>

namespace bl {

namespace {

// Holds the query, not its result: no interfaces are read at start-up, and each call asks again.
const remote_rules::NicList host_nics = [] { return dmx::ipv4_nics(); };

}  // namespace

std::pair<std::string, int> ServerQmlWorkspace::_remote_runtime_endpoint() const
{
    return remote_rules::runtime_endpoint(_remote_cfg);
}

// Quality and width go to the server, the frame rate to the timer. It does not start the timer, so
// it can also run while remote control is off.
void ServerQmlWorkspace::_apply_remote_video_params()
{
    const auto params = remote_rules::video_params(_remote_cfg);
    _remote_server->set_video_stream_params(params.quality, params.max_width);
    _remote_stream_timer.setInterval(remote_rules::stream_interval_ms(params.fps));
}

// Brings the server, the discovery advert and the stream timer in line with _remote_cfg. It runs
// after a project load, a save or an interface change, so it has to cope with parts that already
// run: those are updated or kept, not doubled. The limit and password are set before start, so the
// first client already meets them.
void ServerQmlWorkspace::_sync_remote_runtime()
{
    // A missing limit, one that is no number, and 0 all end as 4; a limit of 12 stays 12.
    const auto limit = loose::to_int(
        _remote_cfg.is_object() && _remote_cfg.contains("max_clients") ? _remote_cfg["max_clients"] : json::Value());
    _remote_server->set_security(limit && *limit != 0 ? *limit : 4, loose::member_text(_remote_cfg, "password", ""));
    _apply_remote_video_params();
    if (!remote_rules::enabled(_remote_cfg)) {
        _stop_remote_runtime();
        _runtime_bridge->refresh();
        return;
    }
    const auto [host, port] = _remote_runtime_endpoint();
    // Without a listening server the advert is withdrawn, so clients are not pointed at a port
    // nobody serves. The stream timer may keep running, because _broadcast_remote_canvas_frame
    // checks is_running itself.
    if (!_remote_server->start(host, port)) {
        if (_remote_discovery)
            _remote_discovery->stop();
        _remote_discovery.reset();
        _runtime_bridge->refresh();
        return;
    }
    ServerAdvert advert;
    advert.host = remote_rules::advertised_host(_remote_cfg, host_nics);
    advert.name = remote_rules::instance_name(_remote_cfg);
    advert.control_port = port;
    advert.app_version = APP_VERSION;
    const std::string bind_ip = remote_rules::bind_ip(_remote_cfg);
    const std::string broadcast = remote_rules::broadcast_addr(bind_ip, host_nics);
    // The bind and broadcast addresses are given only when the broadcaster is made, and
    // update_advert carries neither. A change in either needs a new broadcaster, while a new name
    // or port only updates the advert.
    if (_remote_discovery && std::pair(bind_ip, broadcast) != _remote_discovery_target) {
        _remote_discovery->stop();
        _remote_discovery.reset();
    }
    if (_remote_discovery) {
        _remote_discovery->update_advert(advert);
    } else {
        _remote_discovery = _parts.make_discovery(advert, bind_ip, broadcast);
        _remote_discovery->start();
        // Remembered for the comparison on the next sync.
        _remote_discovery_target = {bind_ip, broadcast};
    }
    _push_remote_runtime_state();
    // Starting an active timer would begin its interval anew, and frequent syncs would keep
    // putting off the next picture.
    if (!_remote_stream_timer.isActive())
        _remote_stream_timer.start();
    _runtime_bridge->refresh();
}

// The timer and the pending state push go first, so neither fires for a stopped server. The advert
// is withdrawn before the server closes.
void ServerQmlWorkspace::_stop_remote_runtime()
{
    _remote_stream_timer.stop();
    if (_remote_state_push)
        _remote_state_push->drop();
    if (_remote_discovery) {
        _remote_discovery->stop();
        _remote_discovery.reset();
    }
    _remote_server->stop();
}

// Builds a new snapshot and swaps the pointer. The old one is never altered, so whoever still
// shares it keeps a consistent list. Zones that are not an array give an empty one.
void ServerQmlWorkspace::_refresh_remote_zones()
{
    // The records as the clients are told of them: the calibration, the bulk of a calibrated zone,
    // is never sent, so the snapshot leaves it out.
    const json::Value zones = _home->zones();
    json::Value records = json::Value::array();
    if (zones.is_array())
        for (const json::Value& zone : zones) {
            // Passed on as it is, so the records keep the count and order of the zones.
            if (!zone.is_object()) {
                records.push_back(zone);
                continue;
            }
            json::Value record = json::Value::object();
            for (const auto& [key, value] : zone.items())
                if (key != sections::CALIBRATION)
                    record[key] = value;
            records.push_back(std::move(record));
        }
    _remote_zones = std::make_shared<const json::Value>(std::move(records));
}

void ServerQmlWorkspace::_push_remote_runtime_state()
{
    // Every move asks for a push; the state of 64 clients costs a millisecond or more to build and
    // queue, so it goes once per turn of the event loop, after the turn's last move.
    if (!_remote_state_push)
        _remote_state_push = new CoalescedStore([this] { _push_remote_runtime_state_now(); }, 0, 0, this);
    _remote_state_push->note_change();
}

// Reads positions, colours and rises at the time it runs, so moves gathered into one push send
// only the latest state. The zones come from the snapshot, built here only when there is none, so
// whoever changes zones must call _refresh_remote_zones first.
void ServerQmlWorkspace::_push_remote_runtime_state_now()
{
    RemoteRuntimeState state;
    state.tracker_positions = _home->canvas_surface()->get_tracker_positions();
    state.tracker_colors = _home->trackers_panel->get_colors();
    state.tracker_rises = _home->tracker_rise_offsets();
    if (!_remote_zones)
        _refresh_remote_zones();
    state.zones = _remote_zones;
    _remote_server->set_runtime_state(state);
}

// Starts from the server's own report and fills the gaps from the settings, so a server that
// reports no host or port still shows the configured endpoint.
json::Value ServerQmlWorkspace::_remote_diagnostics() const
{
    const auto [host, port] = _remote_runtime_endpoint();
    json::Value diag = _remote_server->diagnostics();
    if (!diag.is_object())
        diag = json::Value::object();
    diag["name"] = remote_rules::instance_name(_remote_cfg);
    if (!loose::truthy(member_or(diag, "bind_host", json::Value())))
        diag["bind_host"] = host;
    if (loose::to_int_or(member_or(diag, "control_port", json::Value()), 0) == 0)
        diag["control_port"] = port;
    // The server's limit wins over the settings. 0 from either becomes 4, the same fallback
    // _sync_remote_runtime uses.
    std::int64_t limit = diag.contains("max_clients") ? loose::to_int_or(diag["max_clients"], 0)
                                                      : loose::member_int(_remote_cfg, "max_clients", 4);
    diag["max_clients"] = limit == 0 ? 4 : limit;
    // Tells only whether a password is set, never the password itself.
    if (!diag.contains("password_required"))
        diag["password_required"] = !loose::member_text(_remote_cfg, "password", "").empty();
    const json::Value preset = member_or(_remote_cfg, "video_preset", json::Value("mid"));
    diag["video_preset"] = loose::text_form(preset);
    diag["video_fps"] = loose::to_int_or(member_or(diag, "video_fps", json::Value(0)), 0);
    return diag;
}

// The lists are not needed: the sync works out the advertised host and broadcast address again,
// and replaces the broadcaster only if its addresses changed.
void ServerQmlWorkspace::_on_interfaces_changed(const QStringList&, const QStringList&, const QStringList&,
                                                const QStringList&)
{
    guarded([this] {
        if (remote_rules::enabled(_remote_cfg))
            _sync_remote_runtime();
    });
}

void ServerQmlWorkspace::_on_remote_tracker_move_requested(const QString&, const QString& tracker_name, double nx,
                                                           double ny)
{
    guarded([&] { _home->apply_remote_tracker_move(tracker_name.toStdString(), nx, ny); });
}

void ServerQmlWorkspace::_on_remote_tracker_rise_requested(const QString&, const QString& tracker_name, int delta_dmx)
{
    guarded([&] { _home->apply_remote_tracker_rise(tracker_name.toStdString(), delta_dmx); });
}

void ServerQmlWorkspace::_on_remote_settings_saved(const json::Value& cfg)
{
    // Held in the types the runtime reads, whatever the page hands over.
    _remote_cfg = remote_rules::normalized_remote_section(loose::truthy(cfg) ? cfg : json::Value::object());
    // The project takes the section as the page gave it, while _remote_cfg keeps the normalized
    // form. This comes before _update_app_state, which reads the project's dirty flag.
    _project.set_section("remote", loose::truthy(cfg) ? cfg : json::Value::object());
    _sync_remote_runtime();
    _update_app_state();
    _runtime_bridge->refresh();
}

// Changes only the running settings. The project is not touched, so the preview lasts until the
// next save replaces _remote_cfg. An unknown preset changes nothing.
void ServerQmlWorkspace::_on_remote_video_preset_preview(const QString& preset)
{
    const std::string key = remote_rules::preset_key(json::Value(preset.toStdString()));
    if (!remote_rules::preset(key))
        return;
    _remote_cfg["video_preset"] = key;
    // Nothing to apply now; _sync_remote_runtime reads the stored key when it next runs.
    if (!_remote_server->is_running())
        return;
    _apply_remote_video_params();
}

// ---------------------------------------------------------------- canvas relay

void ServerQmlWorkspace::registerRemoteCanvasItem(const QVariant& item)
{
    guarded([&] {
        // A value that holds no QObject gives null, which leaves the state as if nothing were
        // registered.
        _remote_canvas_item_ref = item.value<QObject*>();
        _remote_canvas_item_set = _remote_canvas_item_ref != nullptr;
    });
}

void ServerQmlWorkspace::unregisterRemoteCanvasItem()
{
    _remote_canvas_item_ref = nullptr;
    _remote_canvas_item_set = false;
}

void ServerQmlWorkspace::_broadcast_remote_canvas_frame()
{
    // The cheap checks come first, so no picture is composed unless somebody is connected to
    // receive it.
    guarded([this] {
        if (!remote_rules::enabled(_remote_cfg) || !_remote_server->is_running())
            return;
        if (_remote_server->client_count() <= 0)
            return;
        _capture_remote_canvas_frame();
    });
}

// Returns true only when a picture was handed to the server. The item supplies just the size; the
// picture is composed from the feeds.
bool ServerQmlWorkspace::_capture_remote_canvas_frame()
{
    // Sizes of 1 or less do not count. If the item was 1280 by 720 and now reports 0 by 0, the
    // last size, 1280 by 720, is used. With no earlier size there is no picture.
    double width = 0.0, height = 0.0;
    if (_remote_canvas_item_set) {
        if (auto* item = qobject_cast<QQuickItem*>(_remote_canvas_item_ref.data())) {
            width = item->width();
            height = item->height();
        } else {
            // The item was registered but has since gone, so the registration is cleared and later
            // ticks skip the lookup.
            unregisterRemoteCanvasItem();
        }
    }
    if (width > 1.0 && height > 1.0)
        _last_canvas_size = std::pair(width, height);
    else if (_last_canvas_size)
        std::tie(width, height) = *_last_canvas_size;
    else
        return false;
    // The width limit is read for every picture, so a previewed preset counts from the next one.
    const auto [out_w, out_h] =
        remote_rules::relay_picture_size(width, height, remote_rules::video_params(_remote_cfg).max_width);
    json::Value views;
    home::ZoneFrames frames;
    try {
        views = _home->canvas_surface()->export_feed_views_json();
        frames = _home->latest_video_frames();
    } catch (...) {
        workspace_log().log_error(log::Level::Debug, std::current_exception(),
                                  "software composite: failed to gather feed data");
        return false;
    }
    // Kept for the next picture, which paints over it once the relay has let go of it.
    _relay_picture = video::composite_feed_views(out_w, out_h, views, frames, std::move(_relay_picture));
    // A null picture is not sent, and the next call simply starts without one to reuse.
    if (_relay_picture.isNull())
        return false;
    _remote_server->broadcast_video_frame(_relay_picture);
    return true;
}

}  // namespace bl
