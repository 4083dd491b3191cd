#pragma once

// The workspace's remote parts on the real remote control service: the control server and the
// discovery broadcaster behind the workspace's ports. GUI thread only; the server's moves and
// rises come on the GUI thread, in order, a few per tracker per turn; its client count comes from
// its network thread.

#include "remote/discovery.h"
#include "remote/server.h"
#include "ui/shell/workspace_ports.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bl {

class RemoteServerPart final : public RemoteTrackerServerPort {
    Q_OBJECT
public:
    explicit RemoteServerPart(std::function<std::vector<std::string>()> tracker_supplier, QObject* parent = nullptr,
                              remote::ServerLimits limits = {});
    ~RemoteServerPart() override;

    void set_security(std::int64_t max_clients, const std::string& password) override;
    void set_video_stream_params(int quality, int max_width) override;
    bool start(const std::string& host, int port) override;
    void stop() override;
    bool is_running() const override { return _server.is_running(); }
    std::int64_t client_count() const override { return static_cast<std::int64_t>(_server.client_count()); }
    json::Value diagnostics() const override;
    void set_runtime_state(const RemoteRuntimeState& state) override;
    void broadcast_video_frame(const QImage& image, const std::string& zone_id = {}) override;

    remote::RemoteTrackerServer& server() { return _server; }

private:
    remote::RemoteTrackerServer _server;
};

class LanDiscoveryPart final : public DiscoveryBroadcasterPort {
public:
    LanDiscoveryPart(const ServerAdvert& advert, const std::string& bind_ip, const std::string& broadcast_addr,
                     int port = remote::DISCOVERY_PORT);
    void start() override;
    void stop() override { _broadcaster.stop(); }
    void update_advert(const ServerAdvert& advert) override { _broadcaster.update_advert(advert); }

    const remote::LanDiscoveryBroadcaster& broadcaster() const { return _broadcaster; }

private:
    remote::LanDiscoveryBroadcaster _broadcaster;
};

// The tracker state as the server reads it.
json::Value remote_positions_json(const home::TrackerPositions& positions);
json::Value remote_colors_json(const home::TrackerColors& colors);

}  // namespace bl
