#pragma once

// Camera control behind one small interface: connect, continuous move, stop, and the camera's
// presets. Calls are asynchronous: each takes a completion that is called exactly once, on the
// calling thread (possibly before the call returns), with a null error on success. Every failure a
// backend reports is a PtzBackendError whose message is meant for the operator.

#include "core/errors.h"

#include <QtGlobal>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bl::video {

struct PtzPreset {
    std::string token;
    std::string name;
    bool operator==(const PtzPreset&) const = default;
};

// what() is for the operator; cause() carries the transport's own error text, for the log.
class PtzBackendError : public Error {
public:
    using Error::Error;
};

// Request deadlines and limits of a camera backend.
struct PtzBackendOptions {
    // Whole-request deadline of every camera request.
    int request_timeout_ms = 5000;
    // A reply larger than this is refused.
    qint64 max_reply_bytes = 512 * 1024;
    // Velocity timeout sent with every continuous move, so a lost stop cannot leave the camera moving.
    int move_timeout_ms = 2000;
};

class PtzBackend {
public:
    using Done = std::function<void(std::exception_ptr error)>;
    using PresetsDone = std::function<void(std::exception_ptr error, std::vector<PtzPreset> presets)>;
    using TokenDone = std::function<void(std::exception_ptr error, std::string token)>;

    virtual ~PtzBackend() = default;

    virtual void connect(Done done) = 0;
    // Drops the session and every request in flight without calling their completions.
    virtual void disconnect() noexcept = 0;
    virtual void continuous_move(double pan_speed, double tilt_speed, double zoom_speed, Done done) = 0;
    virtual void stop(Done done) = 0;
    virtual void get_presets(PresetsDone done) = 0;
    virtual void goto_preset(const std::string& preset_token, Done done) = 0;
    // The stored preset's token; `preset_token` names a preset to overwrite.
    virtual void set_preset(const std::string& name, const std::optional<std::string>& preset_token, TokenDone done) = 0;
};

}  // namespace bl::video
