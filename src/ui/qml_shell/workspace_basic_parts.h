#pragma once

// The stand-ins the workspace runs on until their subsystems are built: each does the least that
// keeps the program whole and honest about it. The remote server keeps its settings but listens on
// nothing; the discovery advert is kept, not sent; the masks window keeps its
// copies in memory; the mappings run no MIDI or DMX input; the update check has no service to
// ask; the fixture builder and the feeds dialog hold what they are given. GUI thread only.

#include "ui/qml_shell/workspace_ports.h"

#include <vector>

namespace bl {

// Every part as its stand-in, and the Qt file dialogs.
WorkspaceParts basic_workspace_parts();

// Both parts of a new, normalised section: "midi" {"enabled", "device_name", "bindings"} and
// "dmx_in" (its members, "enabled" a flag); bindings that are not maps are dropped.
json::Value normalize_external_mappings_section(const json::Value& section);

// Keeps the endpoint, limits and tracker state it is given and reports itself running on that
// endpoint; it opens no socket, so no client ever connects and no picture is sent.
class BasicRemoteTrackerServer final : public RemoteTrackerServerPort {
    Q_OBJECT
public:
    explicit BasicRemoteTrackerServer(std::function<std::vector<std::string>()> tracker_supplier,
                                      QObject* parent = nullptr);

    void set_security(std::int64_t max_clients, const std::string& password) override;
    void set_video_stream_params(int quality, int max_width) override;
    // Refuses a port outside 1..65535, as a listen there would fail.
    bool start(const std::string& host, int port) override;
    void stop() override;
    bool is_running() const override { return _running; }
    json::Value diagnostics() const override;
    void set_runtime_state(const RemoteRuntimeState& state) override { _state = state; }
    void broadcast_video_frame(const QImage&, const std::string& = {}) override {}

    const RemoteRuntimeState& runtime_state() const { return _state; }

private:
    std::function<std::vector<std::string>()> _tracker_supplier;
    bool _running = false;
    std::string _bind_host = "0.0.0.0";
    int _control_port = 0;
    std::int64_t _max_clients = 4;
    std::string _password;
    int _quality = 78;
    int _max_width = 960;
    RemoteRuntimeState _state;
};

// Keeps the advert it would announce; sends nothing.
class BasicLanDiscoveryBroadcaster final : public DiscoveryBroadcasterPort {
public:
    BasicLanDiscoveryBroadcaster(ServerAdvert advert, std::string bind_ip, std::string broadcast_addr);
    void start() override;
    void stop() override;
    void update_advert(const ServerAdvert& advert) override;

    const ServerAdvert& advert() const { return _advert; }
    bool running() const { return _running; }

private:
    ServerAdvert _advert;
    std::string _bind_ip;
    std::string _broadcast_addr;
    bool _running = false;
};

// The masks window's state without its window: copies in, copies out, and the canvas in mask
// editing while "shown". accept() and reject() end it as the window's OK and Cancel would.
class BasicIntensityMasksHost final : public IntensityMasksHostPort {
    Q_OBJECT
public:
    explicit BasicIntensityMasksHost(home::HomeCanvasModel* overlay);

    void set_masks(const std::vector<intensity_masks::IntensityMask>& masks) override;
    void show() override;
    void raise_() override {}
    void activateWindow() override {}
    std::vector<intensity_masks::IntensityMask> result_masks() const override { return _masks; }

    bool visible() const { return _visible; }
    // What the window would edit.
    std::vector<intensity_masks::IntensityMask>& masks() { return _masks; }
    void accept();
    void reject();

private:
    void _close();

    home::HomeCanvasModel* _overlay;
    std::vector<intensity_masks::IntensityMask> _masks;
    bool _visible = false;
};

// Keeps the normalised table; no MIDI service, no DMX poll.
class BasicExternalMappingsRuntime final : public ExternalMappingsRuntime {
public:
    void set_dmx_engine(dmx::DmxEngine* engine) override { _engine = engine; }
    void set_runtime_section(const json::Value& section) override;
    std::optional<std::vector<std::string>> midi_input_names() const override { return std::nullopt; }

    const json::Value& section() const { return _section; }
    dmx::DmxEngine* engine() const { return _engine; }

private:
    dmx::DmxEngine* _engine = nullptr;
    json::Value _section = normalize_external_mappings_section(json::Value());
};

// No update service is built in: each check says so in the log.
class BasicUpdateManager final : public UpdateCheckPort {
public:
    void startupCheck() override;
    void manualCheck() override;
    int checks() const { return _checks; }

private:
    int _checks = 0;
};

class BasicUpdateCenter final : public UpdateCenterPort {
public:
    void show_center() override;
    int shown() const { return _shown; }

private:
    int _shown = 0;
};

// The fixture builder view's bridge: leaving the builder is all it offers.
class BasicFixtureBuilderBridge final : public QObject {
    Q_OBJECT
    Q_PROPERTY(int resets READ resets NOTIFY resetsChanged)
public:
    using QObject::QObject;
    int resets() const { return _resets; }

public slots:
    void clearFixture();
    void cancel();

signals:
    void resetsChanged();
    void cancelled();

private:
    int _resets = 0;
};

class BasicFixtureBuilderHost final : public FixtureBuilderHostPort {
    Q_OBJECT
public:
    explicit BasicFixtureBuilderHost(QObject* parent = nullptr);
    ContextProperties context_properties() const override;
    void reset() override { _bridge->clearFixture(); }
    BasicFixtureBuilderBridge* bridge() const { return _bridge; }

private:
    BasicFixtureBuilderBridge* _bridge;
};

// Holds the zones it is given and gives them back on save.
class BasicVideoFeedHost final : public VideoFeedHostPort {
    Q_OBJECT
public:
    explicit BasicVideoFeedHost(QObject* parent = nullptr);

    VideoFeedBridge* bridge() const override { return _bridge; }
    void set_feed_manager(video::VideoFeedManager* manager) override { _manager = manager; }
    void set_zones(const json::Value& zones) override;
    void auto_refresh_ndi() override {}
    void release_runtime() override { _live = false; }
    void release_warm_pool() override {}
    void resume_preview() override { _live = true; }
    std::optional<std::string> validation_error() const override { return std::nullopt; }
    void save() override;
    void shutdown() override { _shut_down = true; }

    const json::Value& zones() const { return _zones; }
    video::VideoFeedManager* feed_manager() const { return _manager; }
    bool live() const { return _live; }
    bool shut_down() const { return _shut_down; }

private:
    VideoFeedBridge* _bridge;
    video::VideoFeedManager* _manager = nullptr;
    json::Value _zones = json::Value::array();
    bool _live = false;
    bool _shut_down = false;
};

}  // namespace bl
