// The remote server's video relay: the encoder thread takes the newest picture of each subscribed
// zone, encodes it once as JPEG and sends its datagrams to every subscriber of the zone. Neither
// lock is held while encoding or sending; a picture that fails is logged and the thread goes on.

#include "remote/relay_datagrams.h"
#include "remote/relay_encoder.h"
#include "remote/server.h"

#include "core/log.h"

#include <chrono>
#include <exception>

namespace bl::remote {

namespace {

bl::log::Logger& logger() { return bl::log::get_logger("remote.relay"); }

constexpr std::size_t MAX_SEND_TIMES = 240;

}  // namespace

void RemoteTrackerServer::_start_encoder()
{
    {
        std::lock_guard g(_encode_lock);
        _encode_stop = false;
        _encode_trigger = false;
    }
    _encode_thread = std::thread([this] {
        try {
            _encode_send_loop();
        } catch (...) {
            logger().log_error(bl::log::Level::Error, std::current_exception(), "Video relay stopped");
        }
    });
}

void RemoteTrackerServer::_stop_encoder()
{
    {
        std::lock_guard g(_encode_lock);
        _encode_stop = true;
        _encode_trigger = true;
    }
    _encode_wake.notify_all();
    // A pass never waits on the network, so the thread ends within the picture it is on.
    if (_encode_thread.joinable())
        _encode_thread.join();
}

std::shared_ptr<RelaySocket> RemoteTrackerServer::_ensure_video_socket()
{
    std::lock_guard g(_video_lock);
    if (!_video_sock) {
        try {
            _video_sock = std::make_shared<RelaySocket>();
        } catch (...) {
            logger().log_error(bl::log::Level::Error, std::current_exception(), "Failed to create video UDP socket");
        }
    }
    return _video_sock;
}

void RemoteTrackerServer::_encode_send_loop()
{
    std::unique_ptr<JpegEncoder> encoder;
    // The failure a run of failing pictures reports; the next success ends the run.
    bool failing = false;
    for (;;) {
        {
            std::unique_lock lock(_encode_lock);
            if (!_encode_wake.wait_for(lock, std::chrono::milliseconds(500),
                                       [this] { return _encode_trigger || _encode_stop; }))
                continue;
            _encode_trigger = false;
            if (_encode_stop)
                return;
        }
        std::vector<std::pair<std::string, QImage>> pass;
        {
            std::lock_guard g(_pending_frames_lock);
            pass.swap(_pending_frames);
        }
        const std::shared_ptr<RelaySocket> sock = _ensure_video_socket();
        if (!sock)
            continue;
        for (const auto& [zone, picture] : pass) {
            try {
                if (picture.isNull())
                    continue;
                std::vector<RelayDestination> destinations;
                {
                    std::lock_guard g(_video_lock);
                    if (const auto it = _video_subscribers.find(zone); it != _video_subscribers.end())
                        for (const auto& [id, dest] : it->second)
                            destinations.push_back({dest.first, dest.second});
                }
                if (destinations.empty())
                    continue;
                if (!encoder)
                    encoder = std::make_unique<JpegEncoder>();
                const std::string jpeg = encoder->encode(picture, _video_quality.load(), _video_max_width.load());
                if (jpeg.empty())
                    continue;
                std::uint32_t frame_id = 0;
                {
                    std::lock_guard g(_video_lock);
                    frame_id = ++_video_frame_id;
                }
                const std::vector<std::string> datagrams = relay_datagrams(frame_id, jpeg);
                if (datagrams.empty())
                    continue;
                const RelaySendResult sent = sock->send_frame(datagrams, destinations);
                if (sent.dropped)
                    _video_dropped_datagrams += sent.dropped;
                const double now =
                    std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
                {
                    std::lock_guard g(_video_lock);
                    _video_send_times.push_back(now);
                    if (_video_send_times.size() > MAX_SEND_TIMES)
                        _video_send_times.erase(_video_send_times.begin());
                }
                failing = false;
            } catch (...) {
                // One bad picture must not end the relay: the first of a run is reported, the rest
                // only at debug level.
                logger().log_error(failing ? bl::log::Level::Debug : bl::log::Level::Error, std::current_exception(),
                                   "Video frame for %s not sent", zone);
                failing = true;
            }
        }
    }
}

}  // namespace bl::remote
