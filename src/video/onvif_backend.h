#pragma once

// A PTZ camera over ONVIF: the device service's capabilities name the media and PTZ services,
// the media service's profiles give the profile every PTZ request names, and the PTZ service
// moves, stops and keeps the presets. Service addresses the device returns are re-based onto the
// configured host and port, so the credentials never go anywhere else. Used on one thread, the one
// it was created on; completions run through that thread's event loop.

#include "video/ptz_backends.h"

#include <QUrl>

#include <memory>
#include <string>

namespace bl::video {

class OnvifSoapClient;

using OnvifOptions = PtzBackendOptions;

class OnvifBackend : public PtzBackend {
public:
    OnvifBackend(const std::string& host, int port = 80, std::string username = {}, std::string password = {},
                 OnvifOptions options = {});
    ~OnvifBackend() override;

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    bool is_connected() const { return !ptz_url_.isEmpty() && !profile_token_.empty(); }
    const std::string& profile_token() const { return profile_token_; }
    QUrl ptz_url() const { return ptz_url_; }
    QUrl media_url() const { return media_url_; }

    void connect(Done done) override;
    void disconnect() noexcept override;
    void continuous_move(double pan_speed, double tilt_speed, double zoom_speed, Done done) override;
    void stop(Done done) override;
    void get_presets(PresetsDone done) override;
    void goto_preset(const std::string& preset_token, Done done) override;
    void set_preset(const std::string& name, const std::optional<std::string>& preset_token, TokenDone done) override;

    // Limited to -1.0 .. 1.0.
    static double clamp_speed(double v);

private:
    std::exception_ptr ensure_connected() const;
    QUrl rebased(const QString& xaddr) const;
    OnvifSoapClient& client();

    std::string host_;
    int port_;
    std::string username_;
    std::string password_;
    OnvifOptions options_;
    std::unique_ptr<OnvifSoapClient> client_;
    QUrl device_url_;
    QUrl media_url_;
    QUrl ptz_url_;
    std::string profile_token_;
};

}  // namespace bl::video
