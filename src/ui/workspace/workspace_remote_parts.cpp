/*
 * Adapts the remote control server and the LAN discovery broadcaster to the ports the workspace
 * talks to. Calls go down with numbers wrapped as JSON values and tracker maps turned into JSON
 * objects keyed by name, while the zones travel as a shared snapshot. The server's signals come
 * back up as the port's own. The two report a failed start differently: the server returns false,
 * the broadcaster logs it and returns normally.
 */
#include "ui/workspace/workspace_remote_parts.h"

#include "core/log.h"

#include <exception>

namespace bl {

RemoteServerPart::RemoteServerPart(std::function<std::vector<std::string>()> tracker_supplier, QObject* parent,
                                   remote::ServerLimits limits)
    : RemoteTrackerServerPort(parent), _server(std::move(tracker_supplier), nullptr, limits)
{
    // Passed on where they are emitted; the workspace connects queued.
    connect(&_server, &remote::RemoteTrackerServer::tracker_move_received, this,
            &RemoteTrackerServerPort::tracker_move_received, Qt::DirectConnection);
    connect(&_server, &remote::RemoteTrackerServer::tracker_rise_received, this,
            &RemoteTrackerServerPort::tracker_rise_received, Qt::DirectConnection);
    // A direct connection emits the port's signal on the thread that raised it. For the client
    // count that is the network thread, so a receiver with GUI state must connect queued.
    connect(&_server, &remote::RemoteTrackerServer::client_count_changed, this,
            &RemoteTrackerServerPort::client_count_changed, Qt::DirectConnection);
}

RemoteServerPart::~RemoteServerPart()
{
    // Blocked before stop, so that nothing the server emits while closing is passed on to the
    // workspace from a part being destroyed.
    _server.blockSignals(true);
    _server.stop();
}

void RemoteServerPart::set_security(std::int64_t max_clients, const std::string& password)
{
    _server.set_security(json::Value(max_clients), password);
}

void RemoteServerPart::set_video_stream_params(int quality, int max_width)
{
    _server.set_video_stream_params(json::Value(quality), json::Value(max_width));
}

bool RemoteServerPart::start(const std::string& host, int port) { return _server.start(host, json::Value(port)); }

void RemoteServerPart::stop() { _server.stop(); }

json::Value RemoteServerPart::diagnostics() const
{
    json::Value d = _server.diagnostics();
    // The same flag under a second key, added to this report only.
    d["has_password"] = d["password_required"];
    return d;
}

// A tracker "A" at 0.25, 0.5 becomes {"A": [0.25, 0.5]}. No trackers give an empty object, not
// null.
json::Value remote_positions_json(const home::TrackerPositions& positions)
{
    json::Value out = json::Value::object();
    for (const auto& [name, pos] : positions)
        out[name] = json::Value::array({pos.first, pos.second});
    return out;
}

// The same shape as the positions, with red, green and blue in that order.
json::Value remote_colors_json(const home::TrackerColors& colors)
{
    json::Value out = json::Value::object();
    for (const auto& [name, rgb] : colors)
        out[name] = json::Value::array({rgb.r, rgb.g, rgb.b});
    return out;
}

// Rises stay plain numbers by tracker name. If the state carries no zones, no_remote_zones()
// stands in for the null pointer.
void RemoteServerPart::set_runtime_state(const RemoteRuntimeState& state)
{
    json::Value rises = json::Value::object();
    for (const auto& [name, rise] : state.tracker_rises)
        rises[name] = rise;
    // The zones go as the shared snapshot they are: a push per move copies none of them.
    _server.set_runtime_state(remote_positions_json(state.tracker_positions), remote_colors_json(state.tracker_colors),
                              std::move(rises), state.zones ? state.zones : no_remote_zones());
}

void RemoteServerPart::broadcast_video_frame(const QImage& image, const std::string& zone_id)
{
    _server.broadcast_video_frame(image, zone_id);
}

// The addresses are fixed from here on; only the advert can be changed later, through
// update_advert.
LanDiscoveryPart::LanDiscoveryPart(const ServerAdvert& advert, const std::string& bind_ip,
                                   const std::string& broadcast_addr, int port)
    : _broadcaster(advert, 1.0, bind_ip, broadcast_addr, port)
{}

void LanDiscoveryPart::start()
{
    // No advert is no reason to refuse the remote server: the failure is logged.
    try {
        _broadcaster.start();
    } catch (...) {
        log::get_logger("remote.discovery")
            .log_error(log::Level::Warning, std::current_exception(), "Discovery broadcaster could not start");
    }
}

}  // namespace bl
