/*
 * Runs camera requests one at a time on the worker's thread. A pump takes one request and marks
 * the worker busy; the backend's completion is sent back through the event loop, and finish clears
 * the mark and posts the next pump. Every path through a request must therefore reach finish, or
 * the queue stalls. Shutdown raises the generation number, which turns steps and completions still
 * on their way into no-ops, then drops the backends and ends the thread's loop.
 */
#include "video/ptz_worker.h"

#include "core/log.h"
#include "core/loose.h"
#include "video/onvif_backend.h"

#include <QThread>

#include <algorithm>

namespace bl::video {

namespace {

log::Logger& logger() { return log::get_logger("video.ptz_controller"); }

// Expects a non-null pointer, since rethrowing a null one is undefined; callers test the error
// first.
std::string message_of(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown error";
    }
}

using loose::member_map;
using loose::member_text_if_truthy;

}  // namespace

// ---------------------------------------------------------------------------------------------

void PtzRequestQueue::push(PtzRequest request)
{
    std::lock_guard lock(mutex);
    if (closing)
        return;
    using Kind = PtzRequest::Kind;
    if (request.kind == Kind::Move) {
        // Only the latest move waits.
        std::erase_if(requests, [](const PtzRequest& r) { return r.kind == Kind::Move; });
        // Goes to the back, so it keeps its place after other requests: Move A, GotoPreset, then
        // Move B leaves GotoPreset, Move B.
        requests.push_back(std::move(request));
    } else if (request.kind == Kind::Stop) {
        // A stop overtakes everything queued and makes the queued moves moot.
        std::erase_if(requests, [](const PtzRequest& r) { return r.kind == Kind::Move || r.kind == Kind::Stop; });
        // Connect, Move, then Stop leaves Stop, Connect. A request already running is not
        // interrupted; the stop is next after it.
        requests.push_front(std::move(request));
    } else {
        requests.push_back(std::move(request));
    }
}

bool PtzRequestQueue::pop(PtzRequest& out)
{
    std::lock_guard lock(mutex);
    // Once closing is set, requests still queued are never handed out, even before clear removes
    // them.
    if (requests.empty() || closing)
        return false;
    out = std::move(requests.front());
    requests.pop_front();
    return true;
}

void PtzRequestQueue::clear()
{
    std::lock_guard lock(mutex);
    requests.clear();
}

// ---------------------------------------------------------------------------------------------

PtzWorker::PtzWorker(std::shared_ptr<PtzRequestQueue> queue, PtzControllerOptions options)
    : queue_(std::move(queue)), options_(options)
{}

PtzWorker::~PtzWorker() = default;

// Queues a step on this thread's event loop, tagged with the current generation. The tag is
// compared again when the step runs, because a shutdown may be handled between the two. A step
// that throws still ends its request through finish, so one failure does not block those behind
// it.
void PtzWorker::later(std::function<void()> step)
{
    const unsigned generation = generation_;
    QMetaObject::invokeMethod(
        this,
        [this, generation, step = std::move(step)] {
            if (generation != generation_)
                return;
            try {
                step();
            } catch (...) {
                logger().log_error(log::Level::Warning, std::current_exception(), "PTZ request failed");
                finish();
            }
        },
        Qt::QueuedConnection);
}

void PtzWorker::pump()
{
    // A pump arriving while a request runs can be ignored, because finish posts another one when
    // that request ends.
    if (busy_ || stopped_)
        return;
    PtzRequest request;
    if (!queue_->pop(request))
        return;
    busy_ = true;
    try {
        run(request);
    } catch (...) {
        logger().log_error(log::Level::Warning, std::current_exception(), "PTZ request failed");
        finish();
    }
}

// Ends the current request. The next pump is posted rather than called, so a run of requests that
// finish at once does not nest calls, and other events, such as a shutdown, get their turn between
// them.
void PtzWorker::finish()
{
    busy_ = false;
    later([this] { pump(); });
}

void PtzWorker::shutdown()
{
    stopped_ = true;
    // Steps already posted, and completions holding the old number, now fail their comparison and
    // never touch the backends released below.
    ++generation_;
    try {
        queue_->clear();
        // Called from the event loop, never from inside a completion: the backends can go at once.
        connecting_.reset();
        busy_ = false;
        disconnect_backend(true);
    } catch (...) {
        logger().log_error(log::Level::Warning, std::current_exception(), "PTZ shutdown failed");
    }
    // The loop ends whatever happened above, so close can join the thread.
    QThread::currentThread()->quit();
}

void PtzWorker::run(const PtzRequest& r)
{
    using Kind = PtzRequest::Kind;
    switch (r.kind) {
    // Configure and Disconnect complete synchronously and finish here; the other kinds call finish
    // themselves, often from a later step.
    case Kind::Configure: do_configure(r.cfg); return finish();
    case Kind::Connect: return do_connect();
    case Kind::Disconnect: disconnect_backend(true); return finish();
    case Kind::Move: return do_move(r.pan, r.tilt, r.zoom);
    case Kind::Stop: return do_stop();
    case Kind::RefreshPresets: return do_refresh_presets();
    case Kind::GotoPreset: return do_goto_preset(r.token);
    case Kind::StorePreset: return do_store_preset(r.name, r.token, r.overwrite);
    }
    finish();
}

void PtzWorker::emit_status(const std::string& message) { emit status(QString::fromStdString(message)); }

// Signals the disconnected state and an empty preset list even when there was no backend, so
// listeners are reset either way. The notify flag only controls the status text; callers with a
// message of their own pass false.
void PtzWorker::disconnect_backend(bool notify)
{
    // Never called from inside a backend's completion (each returns through later_if): the
    // backend can go at once.
    if (backend_) {
        backend_->disconnect();
        backend_.reset();
    }
    emit connected(false);
    emit presets(PtzPresetList{});
    if (notify)
        emit_status("PTZ disconnected.");
}

void PtzWorker::do_configure(const json::Value& cfg)
{
    cfg_ = cfg.is_object() ? cfg : json::Value::object();
    std::string kind = "none";
    // The value is normalised before comparing, so " ONVIF " selects onvif; a missing, null or
    // unknown backend ends up as none.
    if (const auto it = cfg_.find("backend"); it != cfg_.end() && !it->is_null())
        kind = loose::lower(loose::strip(loose::text_form(*it)));
    if (kind != "onvif")
        kind = "none";
    backend_kind_ = kind;
    if (kind == "none") {
        disconnect_backend(false);
        emit_status("PTZ disabled.");
        return;
    }
    // The stored settings are read only by do_connect, so a live session is dropped here instead
    // of running on with the old ones.
    if (backend_)
        disconnect_backend(false);
    emit_status("ONVIF configured. Click Connect.");
}

void PtzWorker::do_connect()
{
    disconnect_backend(false);
    if (backend_kind_ == "none") {
        emit_status("PTZ disabled.");
        return finish();
    }
    const json::Value onvif = member_map(cfg_, "onvif");
    const std::string host = loose::strip_copy(member_text_if_truthy(onvif, "host"));
    if (host.empty()) {
        emit_status("ONVIF host/IP is required.");
        return finish();
    }
    // A missing or unconvertible port stays 80. Others are clamped before narrowing to int: 8080
    // passes unchanged, 70000 becomes 65536 and -5 becomes -1.
    std::int64_t port = 80;
    if (const auto it = onvif.find("port"); it != onvif.end()) {
        if (const auto v = loose::to_int(*it)) {
            port = *v;
        } else {
            logger().debug("invalid ONVIF port value, defaulting to 80: %s", loose::repr(*it));
        }
    }
    // Out of the int range reads as past the top, which the backend refuses with its own text.
    const int port_value = port > 65536 ? 65536 : (port < -1 ? -1 : static_cast<int>(port));
    const std::string user = member_text_if_truthy(onvif, "username");
    const std::string password = member_text_if_truthy(onvif, "password");

    // Kept apart from backend_ until the camera has answered, so the other requests see a backend
    // only once it is connected. As a member it can also be released by shutdown halfway through.
    connecting_ = std::make_unique<OnvifBackend>(host, port_value, user, password, options_);
    const unsigned generation = generation_;
    // The completion may run before connect returns. Going through later_if delays the step that
    // moves or destroys the backend until that call has unwound.
    connecting_->connect([this, generation, host, port_value](std::exception_ptr e) {
        later_if(generation, [this, e, host, port_value] {
            std::unique_ptr<PtzBackend> backend = std::move(connecting_);
            if (e) {
                backend.reset();
                emit connected(false);
                emit_status(message_of(e));
                return finish();
            }
            backend_ = std::move(backend);
            emit connected(true);
            emit_status("Connected to ONVIF camera " + host + ":" + std::to_string(port_value) + ".");
            // No finish here: the connect request stays busy and the preset refresh ends it, on
            // success or failure. Calling both would let a second request start too early.
            do_refresh_presets();
        });
    });
}

// First of two generation checks: this one drops a completion that arrives after a shutdown, the
// one in later covers a shutdown handled while the step waits.
void PtzWorker::later_if(unsigned generation, std::function<void()> step)
{
    if (generation != generation_)
        return;
    later(std::move(step));
}

void PtzWorker::do_move(double pan, double tilt, double zoom)
{
    // With no camera connected a move ends without a status text, as a stop does.
    if (!backend_)
        return finish();
    const unsigned generation = generation_;
    backend_->continuous_move(pan, tilt, zoom, [this, generation](std::exception_ptr e) {
        later_if(generation, [this, e] {
            if (e)
                emit_status(message_of(e));
            finish();
        });
    });
}

void PtzWorker::do_stop()
{
    if (!backend_)
        return finish();
    const unsigned generation = generation_;
    backend_->stop([this, generation](std::exception_ptr e) {
        later_if(generation, [this, e] {
            if (e)
                emit_status(message_of(e));
            finish();
        });
    });
}

void PtzWorker::do_refresh_presets()
{
    if (!backend_) {
        // Clears whatever list the listeners hold. A failed load further down sends only the error
        // text and leaves their list as it was.
        emit presets(PtzPresetList{});
        return finish();
    }
    const unsigned generation = generation_;
    backend_->get_presets([this, generation](std::exception_ptr e, std::vector<PtzPreset> list) {
        later_if(generation, [this, e, list = std::move(list)] {
            if (e) {
                emit_status(message_of(e));
                return finish();
            }
            const std::size_t n = list.size();
            emit presets(PtzPresetList{list});
            emit_status("Loaded " + std::to_string(n) + " camera preset(s).");
            finish();
        });
    });
}

void PtzWorker::do_goto_preset(const std::string& preset_token)
{
    if (!backend_)
        return finish();
    // The token is checked here so that a blank selection gets its own message and no request goes
    // to the camera.
    const std::string token = loose::strip_copy(preset_token);
    if (token.empty()) {
        emit_status("Select a preset first.");
        return finish();
    }
    const unsigned generation = generation_;
    backend_->goto_preset(token, [this, generation, token](std::exception_ptr e) {
        later_if(generation, [this, e, token] {
            emit_status(e ? message_of(e) : "Recalled preset " + token + ".");
            finish();
        });
    });
}

void PtzWorker::do_store_preset(const std::string& name, const std::string& preset_token, bool overwrite)
{
    if (!backend_)
        return finish();
    const std::string preset_name = loose::strip_copy(name);
    if (preset_name.empty()) {
        emit_status("Preset name is required.");
        return finish();
    }
    // A token counts only together with overwrite. Without the flag, or with a blank token,
    // nullopt is passed and no existing preset is named for overwriting.
    const std::string token = overwrite ? loose::strip_copy(preset_token) : std::string();
    const std::optional<std::string> given = token.empty() ? std::nullopt : std::optional<std::string>(token);
    const unsigned generation = generation_;
    backend_->set_preset(preset_name, given, [this, generation, preset_name](std::exception_ptr e, std::string out) {
        later_if(generation, [this, e, preset_name, out] {
            if (e) {
                emit_status(message_of(e));
                return finish();
            }
            // For a preset named Gate with returned token 3 this reads: Stored preset 'Gate' (3).
            // An empty token shows as ok.
            emit_status("Stored preset '" + preset_name + "' (" + (out.empty() ? std::string("ok") : out) + ").");
            // Reloads the list so that listeners see the stored preset; as after a connect, the
            // refresh is what finishes the request.
            do_refresh_presets();
        });
    });
}

}  // namespace bl::video
