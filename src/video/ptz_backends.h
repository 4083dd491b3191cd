#pragma once

// Camera control behind one small interface: connect, continuous move, stop, and the camera's
// presets. Calls are asynchronous: each takes a completion that is called exactly once, on the
// calling thread (possibly before the call returns), with a null error on success. Every failure a
// backend reports is a PtzBackendError whose message is meant for the operator.

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace bl::video {

struct PtzPreset {
    std::string token;
    std::string name;
    bool operator==(const PtzPreset&) const = default;
};

class PtzBackendError : public std::runtime_error {
public:
    explicit PtzBackendError(const std::string& message, std::string cause = {})
        : std::runtime_error(message), cause_(std::move(cause))
    {}
    // The transport's own error text, for the log.
    const std::string& cause() const noexcept { return cause_; }

private:
    std::string cause_;
};

class PtzBackend {
public:
    using Done = std::function<void(std::exception_ptr error)>;
    using PresetsDone = std::function<void(std::exception_ptr error, std::vector<PtzPreset> presets)>;
    using TokenDone = std::function<void(std::exception_ptr error, std::string token)>;

    virtual ~PtzBackend() = default;

    // Each default fails as not implemented, without a message.
    virtual void connect(Done done);
    virtual void disconnect();
    virtual void continuous_move(double pan_speed, double tilt_speed, double zoom_speed, Done done);
    virtual void stop(Done done);
    virtual void get_presets(PresetsDone done);
    virtual void goto_preset(const std::string& preset_token, Done done);
    // The stored preset's token; `preset_token` names a preset to overwrite.
    virtual void set_preset(const std::string& name, const std::optional<std::string>& preset_token, TokenDone done);

    // Drops every request in flight without calling its completion (shutdown).
    virtual void abort() {}
};

}  // namespace bl::video
