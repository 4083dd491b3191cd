#pragma once

// The subsystems the workspace drives, each as the interface the workspace needs of it and the
// feature behind it implements: the remote tracker server with its video relay, the discovery
// advert, the intensity masks window, the running side of the external control mappings, the
// update check and its window, the fixture builder and the feeds dialog host; and the file
// dialogs, behind a seam so that tests answer them. The program's own are made in
// ui/workspace/workspace_default_parts.h. GUI thread only, unless a member says otherwise.

#include "core/intensity_masks/intensity_masks.h"
#include "core/json_text.h"
#include "core/loose.h"
#include "core/update_manager.h"
#include "remote/protocol.h"
#include "ui/home/drive/tracker_drive_ports.h"
#include "ui/shell/context_properties.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWindow;

namespace bl {

namespace dmx {
class DmxEngine;
namespace engine {
class TransportFactory;
}
}  // namespace dmx
namespace external {
class ExternalMappingsController;
}
using ExternalMappingsController = external::ExternalMappingsController;
namespace home {
class HomeCanvasModel;
}
namespace video {
class VideoFeedManager;
}
class VideoFeedBridge;

// ---------------------------------------------------------------- remote control

// An empty list of zones, made once.
inline const std::shared_ptr<const json::Value>& no_remote_zones()
{
    static const auto none = std::make_shared<const json::Value>(json::Value::array());
    return none;
}

// The tracker state remote clients are shown.
struct RemoteRuntimeState {
    home::TrackerPositions tracker_positions;
    home::TrackerColors tracker_colors;
    home::OrderedMap<std::string, std::int64_t> tracker_rises;
    // One snapshot of the zone records, never changed once made: the zones change seldom, the
    // tracker state on every move, so every push hands on the same one.
    std::shared_ptr<const json::Value> zones = no_remote_zones();
};

// The control server and the canvas picture relay.
class RemoteTrackerServerPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A limit of 0 or below counts as 1; an empty password means none.
    virtual void set_security(std::int64_t max_clients, const std::string& password) = 0;
    // Quality limited to 30..95, width to 320..1920.
    virtual void set_video_stream_params(int quality, int max_width) = 0;
    // True at once when it already listens there; another endpoint first stops it.
    virtual bool start(const std::string& host, int port) = 0;
    // Disconnects every client; may be called when stopped.
    virtual void stop() = 0;
    virtual bool is_running() const = 0;
    // {"running", "bind_host", "control_port", "client_count", "clients", "max_clients",
    //  "password_required", "has_password", "video_quality", "video_max_width", "video_fps"}.
    virtual json::Value diagnostics() const = 0;
    // The diagnostics' "client_count" (0 when it does not read), for the relay's every frame.
    virtual std::int64_t client_count() const { return loose::member_int(diagnostics(), "client_count", 0); }
    virtual void set_runtime_state(const RemoteRuntimeState& state) = 0;
    // Does nothing while stopped or for an empty picture; an empty zone id is "zone_0".
    virtual void broadcast_video_frame(const QImage& image, const std::string& zone_id = {}) = 0;

signals:
    // May come from the server's own threads: connect queued.
    void tracker_move_received(const QString& client_id, const QString& tracker_name, double x, double y);
    void tracker_rise_received(const QString& client_id, const QString& tracker_name, int delta_dmx);
    void client_count_changed(int count);
};

// What the discovery broadcaster announces every second.
using ServerAdvert = remote::ServerAdvert;

class DiscoveryBroadcasterPort {
public:
    virtual ~DiscoveryBroadcasterPort() = default;
    virtual void start() = 0;
    // Joins its thread briefly.
    virtual void stop() = 0;
    // The next announcement carries it.
    virtual void update_advert(const ServerAdvert& advert) = 0;
};

// Makes a broadcaster for the advert, bound to `bind_ip` (empty: unbound), sending to
// `broadcast_addr` (empty: the limited broadcast address).
using DiscoveryFactory =
    std::function<std::unique_ptr<DiscoveryBroadcasterPort>(const ServerAdvert& advert, const std::string& bind_ip,
                                                            const std::string& broadcast_addr)>;

// ---------------------------------------------------------------- intensity masks window

class IntensityMasksHostPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The window takes copies of the records and drops its selection.
    virtual void set_masks(const std::vector<intensity_masks::IntensityMask>& masks) = 0;
    // Puts the canvas into mask editing, then shows the window.
    virtual void show() = 0;
    virtual void raise_() = 0;
    virtual void activateWindow() = 0;
    virtual std::vector<intensity_masks::IntensityMask> result_masks() const = 0;

signals:
    // Exactly one of the two once the window has become hidden.
    void accepted();
    void rejected();
};

// ---------------------------------------------------------------- external control mappings

// The running side of the mappings: the table the controller acts on and its inputs. The pages'
// side is ExternalMappingsController (settings_page_ports.h).
class ExternalMappingsRuntime {
public:
    virtual ~ExternalMappingsRuntime() = default;
    // The source of control-universe frames; none detaches.
    virtual void set_dmx_engine(dmx::DmxEngine* engine) = 0;
    // Normalises the section again, opens or closes the MIDI input, starts or stops the DMX poll.
    virtual void set_runtime_section(const json::Value& section) = 0;
    // The MIDI input port names; none when no MIDI service is available.
    virtual std::optional<std::vector<std::string>> midi_input_names() const = 0;
};

// ---------------------------------------------------------------- update check

// UpdateCheckPort: core/update_manager.h, beside the manager that serves it.

class UpdateCenterPort {
public:
    virtual ~UpdateCenterPort() = default;
    // Shows, raises and activates the update window.
    virtual void show_center() = 0;
};

// ---------------------------------------------------------------- fixture builder

class FixtureBuilderHostPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // {"fixtureBridge": the builder's bridge}.
    virtual ContextProperties context_properties() const = 0;
    // Clears the fixture being built.
    virtual void reset() = 0;

signals:
    void cancelled();
    void librarySaved();
};

// ---------------------------------------------------------------- feeds dialog

class VideoFeedHostPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Published as videoFeedBridge.
    virtual VideoFeedBridge* bridge() const = 0;
    virtual void set_feed_manager(video::VideoFeedManager* manager) = 0;
    // Replaces the zones the dialog holds.
    virtual void set_zones(const json::Value& zones) = 0;
    virtual void auto_refresh_ndi() = 0;
    // Ends the dialog's live work on its zone, then gives up the zones it keeps warm.
    virtual void release_runtime() = 0;
    virtual void release_warm_pool() = 0;
    virtual void resume_preview() = 0;
    // Why the feed being edited cannot be saved as it stands; none when it can.
    virtual std::optional<std::string> validation_error() const = 0;
    // Validates, then emits zones_saved; a feed that fails validation is not saved.
    virtual void save() = 0;
    // Once; later calls do nothing.
    virtual void shutdown() = 0;

signals:
    void zones_saved(const bl::json::Value& zones);
    void cancelled();
};

// ---------------------------------------------------------------- file dialogs

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen path; empty when cancelled.
    virtual QString open_file(const QString& caption, const QString& folder, const QString& filter) = 0;
    virtual QString save_file(const QString& caption, const QString& proposed, const QString& filter) = 0;
};

// The static QFileDialog functions, without a parent window.
std::unique_ptr<FileDialogs> make_qt_file_dialogs();

// ---------------------------------------------------------------- the parts, made through one seam

struct WorkspaceParts {
    std::function<std::unique_ptr<RemoteTrackerServerPort>(std::function<std::vector<std::string>()> tracker_supplier,
                                                           QObject* parent)>
        make_remote_server;
    DiscoveryFactory make_discovery;
    // No Qt parent: the workspace holds it for its whole life.
    std::function<std::unique_ptr<IntensityMasksHostPort>(home::HomeCanvasModel* overlay)> make_masks_host;
    // Over the workspace's one mappings controller.
    std::function<std::unique_ptr<ExternalMappingsRuntime>(ExternalMappingsController& controller)>
        make_mappings_runtime;
    std::function<std::unique_ptr<UpdateCheckPort>(const ReleaseConfig& config)> make_update_manager;
    // The window is transient for what `main_window` answers at each show (null before it loads).
    std::function<std::unique_ptr<UpdateCenterPort>(UpdateCheckPort* manager, std::function<QWindow*()> main_window)>
        make_update_center;
    std::function<FixtureBuilderHostPort*(QObject* parent)> make_fixture_builder;
    std::function<VideoFeedHostPort*(QObject* parent)> make_video_feed_host;
    std::function<std::unique_ptr<FileDialogs>()> make_file_dialogs;
    // The DMX engine's senders, receivers, discovery and pacer; none: the network's.
    std::function<std::shared_ptr<dmx::engine::TransportFactory>()> make_dmx_transports;
    // Called on the main thread after each publication of the DMX output's inputs, once the engine's
    // operation that made it has ended; a test runs its pacer's slot there. None: nothing.
    std::function<void()> after_dmx_publication;
};

}  // namespace bl
