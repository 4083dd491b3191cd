#include "ui/qml_shell/workspace_basic_parts.h"

#include "core/log.h"
#include "core/loose.h"
#include "core/product_identity.h"
#include "core/project_io.h"
#include "ui/home/canvas/home_canvas_model.h"
#include "ui/qml_shell/pages/basic_settings_pages.h"

#include <QFileDialog>

#include <algorithm>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.server_workspace"); }

class QtFileDialogs final : public FileDialogs {
public:
    QString open_file(const QString& caption, const QString& folder, const QString& filter) override
    {
        return QFileDialog::getOpenFileName(nullptr, caption, folder, filter);
    }
    QString save_file(const QString& caption, const QString& proposed, const QString& filter) override
    {
        return QFileDialog::getSaveFileName(nullptr, caption, proposed, filter);
    }
};

json::Value map_bindings(const json::Value& part)
{
    json::Value out = json::Value::array();
    if (part.is_object())
        if (auto it = part.find("bindings"); it != part.end() && it->is_array())
            for (const auto& b : *it)
                if (b.is_object())
                    out.push_back(b);
    return out;
}

}  // namespace

std::unique_ptr<FileDialogs> make_qt_file_dialogs() { return std::make_unique<QtFileDialogs>(); }

json::Value ServerAdvert::to_dict() const
{
    return json::Value{{"magic", DISCOVERY_MAGIC},
                       {"host", host},
                       {"name", name},
                       {"control_port", control_port},
                       {"protocol_version", protocol_version},
                       {"remote_enabled", remote_enabled},
                       {"app_version", app_version}};
}

json::Value normalize_external_mappings_section(const json::Value& section)
{
    const json::Value midi = section.is_object() && section.contains("midi") ? section["midi"] : json::Value();
    const json::Value dmx_in = section.is_object() && section.contains("dmx_in") ? section["dmx_in"] : json::Value();
    json::Value out = json::Value::object();
    out["midi"] = json::Value{{"enabled", loose::member_truthy(midi, "enabled", false)},
                              {"device_name", loose::member_text(midi, "device_name", "")},
                              {"bindings", map_bindings(midi)}};
    json::Value dmx = dmx_in.is_object() ? dmx_in : json::Value::object();
    dmx["enabled"] = loose::member_truthy(dmx_in, "enabled", false);
    if (dmx.contains("bindings"))
        dmx["bindings"] = map_bindings(dmx_in);
    out["dmx_in"] = std::move(dmx);
    return out;
}

WorkspaceParts basic_workspace_parts()
{
    WorkspaceParts parts;
    parts.make_remote_server = [](std::function<std::vector<std::string>()> supplier, QObject* parent) {
        return std::make_unique<BasicRemoteTrackerServer>(std::move(supplier), parent);
    };
    parts.make_discovery = [](const ServerAdvert& advert, const std::string& bind_ip, const std::string& broadcast) {
        return std::make_unique<BasicLanDiscoveryBroadcaster>(advert, bind_ip, broadcast);
    };
    parts.make_masks_host = [](home::HomeCanvasModel* overlay) {
        return std::make_unique<BasicIntensityMasksHost>(overlay);
    };
    parts.make_mappings_runtime = [] { return std::make_unique<BasicExternalMappingsRuntime>(); };
    parts.make_update_manager = [] { return std::make_unique<BasicUpdateManager>(); };
    parts.make_update_center = [](UpdateCheckPort*) { return std::make_unique<BasicUpdateCenter>(); };
    parts.make_fixture_builder = [](QObject* parent) { return new BasicFixtureBuilderHost(parent); };
    parts.make_video_feed_host = [](QObject* parent) { return new BasicVideoFeedHost(parent); };
    parts.make_file_dialogs = [] { return make_qt_file_dialogs(); };
    return parts;
}

// ---------------------------------------------------------------- remote server

BasicRemoteTrackerServer::BasicRemoteTrackerServer(std::function<std::vector<std::string>()> tracker_supplier,
                                                   QObject* parent)
    : RemoteTrackerServerPort(parent), _tracker_supplier(std::move(tracker_supplier)), _control_port(CONTROL_PORT)
{}

void BasicRemoteTrackerServer::set_security(std::int64_t max_clients, const std::string& password)
{
    _max_clients = std::max<std::int64_t>(1, max_clients);
    _password = password;
}

void BasicRemoteTrackerServer::set_video_stream_params(int quality, int max_width)
{
    _quality = std::clamp(quality, 30, 95);
    _max_width = std::clamp(max_width, 320, 1920);
}

bool BasicRemoteTrackerServer::start(const std::string& host, int port)
{
    std::string clean_host = loose::strip_copy(host);
    if (clean_host.empty())
        clean_host = "0.0.0.0";
    if (port <= 0)
        port = CONTROL_PORT;
    if (_running && clean_host == _bind_host && port == _control_port)
        return true;
    if (_running)
        stop();
    _bind_host = clean_host;
    _control_port = port;
    if (port > 65535) {
        logger().warning("Remote server start failed: port %d out of range", port);
        return false;
    }
    _running = true;
    logger().info("Remote server on %s:%d (no remote control service in this build: nothing listens)", clean_host,
                  port);
    return true;
}

void BasicRemoteTrackerServer::stop()
{
    if (_running)
        logger().info("Stopping remote server");
    _running = false;
    emit client_count_changed(0);
}

json::Value BasicRemoteTrackerServer::diagnostics() const
{
    return json::Value{{"running", _running},
                       {"bind_host", _bind_host},
                       {"control_port", _control_port},
                       {"client_count", 0},
                       {"clients", json::Value::array()},
                       {"max_clients", _max_clients},
                       {"password_required", !_password.empty()},
                       {"has_password", !_password.empty()},
                       {"video_quality", _quality},
                       {"video_max_width", _max_width},
                       {"video_fps", 0}};
}

// ---------------------------------------------------------------- discovery

BasicLanDiscoveryBroadcaster::BasicLanDiscoveryBroadcaster(ServerAdvert advert, std::string bind_ip,
                                                           std::string broadcast_addr)
    : _advert(std::move(advert)), _bind_ip(loose::strip_copy(bind_ip)),
      _broadcast_addr(loose::strip_copy(broadcast_addr))
{}

void BasicLanDiscoveryBroadcaster::start()
{
    if (_running)
        return;
    _running = true;
    logger().debug("Discovery advert kept, not announced (no discovery service in this build): %s",
                   json::dump(_advert.to_dict(), json::compact_form()));
}

void BasicLanDiscoveryBroadcaster::stop() { _running = false; }

void BasicLanDiscoveryBroadcaster::update_advert(const ServerAdvert& advert) { _advert = advert; }

// ---------------------------------------------------------------- masks window

BasicIntensityMasksHost::BasicIntensityMasksHost(home::HomeCanvasModel* overlay) : _overlay(overlay) {}

void BasicIntensityMasksHost::set_masks(const std::vector<intensity_masks::IntensityMask>& masks)
{
    _masks.clear();
    for (const auto& m : masks)
        _masks.push_back(intensity_masks::IntensityMask::from_dict(m.to_dict()));
    if (_overlay)
        _overlay->set_intensity_masks(_masks);
}

void BasicIntensityMasksHost::show()
{
    try {
        if (_overlay)
            _overlay->set_mask_edit(true);
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "overlay.set_mask_edit(True) failed");
    }
    _visible = true;
}

void BasicIntensityMasksHost::_close()
{
    if (_overlay)
        _overlay->set_mask_edit(false);
    _visible = false;
}

void BasicIntensityMasksHost::accept()
{
    _close();
    emit accepted();
}

void BasicIntensityMasksHost::reject()
{
    _close();
    emit rejected();
}

// ---------------------------------------------------------------- mappings, updates

void BasicExternalMappingsRuntime::set_runtime_section(const json::Value& section)
{
    _section = normalize_external_mappings_section(section);
}

void BasicUpdateManager::startupCheck()
{
    ++_checks;
    logger().info("Update check (startup): no update service in this build");
}

void BasicUpdateManager::manualCheck()
{
    ++_checks;
    logger().info("Update check (manual): no update service in this build");
}

void BasicUpdateCenter::show_center()
{
    ++_shown;
    logger().info("Update window requested: no update service in this build");
}

// ---------------------------------------------------------------- fixture builder

void BasicFixtureBuilderBridge::clearFixture()
{
    ++_resets;
    emit resetsChanged();
}

void BasicFixtureBuilderBridge::cancel() { emit cancelled(); }

BasicFixtureBuilderHost::BasicFixtureBuilderHost(QObject* parent)
    : FixtureBuilderHostPort(parent), _bridge(new BasicFixtureBuilderBridge(this))
{
    connect(_bridge, &BasicFixtureBuilderBridge::cancelled, this, &FixtureBuilderHostPort::cancelled);
}

ContextProperties BasicFixtureBuilderHost::context_properties() const
{
    return {{QStringLiteral("fixtureBridge"), _bridge}};
}

// ---------------------------------------------------------------- feeds dialog

BasicVideoFeedHost::BasicVideoFeedHost(QObject* parent)
    : VideoFeedHostPort(parent), _bridge(new BasicVideoFeedBridge(this))
{}

void BasicVideoFeedHost::set_zones(const json::Value& zones)
{
    _zones = zones.is_array() ? zones : json::Value::array();
}

void BasicVideoFeedHost::save()
{
    if (auto why = validation_error()) {
        logger().info("VideoFeedBridge.save: validation failed: %s", *why);
        return;
    }
    emit zones_saved(_zones);
}

}  // namespace bl
