#include "video/srt/srt_worker.h"

#include "core/loose.h"
#include "video/stream/stream_address.h"
#include "video/stream/stream_worker_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

extern char** environ;

namespace bl::video {

namespace {

constexpr const char* LOGGER = "video.srt";
constexpr const char* NO_SRT_TEXT =
    "SRT requires FFmpeg with libsrt. macOS: brew install ffmpeg  Windows: install FFmpeg with SRT support";
constexpr const char* RELAY_REFUSED_TEXT =
    "SRT with a passphrase needs FFmpeg's own SRT support; the ffmpeg relay is not used for it.";

// Waits at most `seconds` for the child to end; true when it has (and is reaped).
bool wait_child(pid_t pid, double seconds)
{
    const int steps = std::max(1, int(seconds / 0.01));
    for (int i = 0; i < steps; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return true;
        ::usleep(10000);
    }
    return ::waitpid(pid, nullptr, WNOHANG) == pid;
}

}  // namespace

SrtWorker::SrtWorker(Clock& clock, std::string shm_name, std::int64_t shm_size, SharedLock& frame_lock,
                     ChannelQueue& meta_q, ChannelQueue& status_q, ChannelQueue& ctrl_q)
    : clock_(clock), shm_name_(std::move(shm_name)), shm_size_(shm_size), frame_lock_(frame_lock), meta_q_(meta_q),
      status_q_(status_q), commands_(ctrl_q)
{
}

SrtWorker::~SrtWorker() { clean_up(); }

void SrtWorker::start_up()
{
    sink_.attach(shm_name_, shm_size_, frame_lock_, meta_q_, status_q_);
    last_frame_time_ = clock_.now();
    send("Waiting for SRT config...");
}

double SrtWorker::backoff() const { return std::min(std::pow(2.0, std::min(_attempt, 10)), SRT_MAX_BACKOFF_SECS); }

bool SrtWorker::interrupted(void* self)
{
    auto* w = static_cast<SrtWorker*>(self);
    return w->cutting_ || (w->opening_ && w->commands_.gather());
}

void SrtWorker::back_off()
{
    const double seconds = backoff();
    ++_attempt;
    commands_.wait(clock_, seconds);
}

bool SrtWorker::_close_stream()
{
    if (relay_pid_ > 0)
        ::kill(relay_pid_, SIGTERM);  // cut the transport first: the drainer sees its input end
    if (drainer_) {
        cutting_ = true;  // the decode thread's wait inside FFmpeg ends at the interrupt hook
        const bool stopped = drainer_->stop(0.75);
        cutting_ = false;
        if (!stopped) {
            send("Decoder shutdown stalled. Restarting stream worker...");
            return false;
        }
        drainer_.reset();
    }
    container_.reset();
    if (relay_pid_ > 0) {
        if (!wait_child(relay_pid_, 0.2)) {
            ::kill(relay_pid_, SIGKILL);
            wait_child(relay_pid_, 0.2);
        }
        relay_pid_ = -1;
    }
    return true;
}

bool SrtWorker::clean_up() noexcept
{
    const bool closed = closed_quietly([&] { return _close_stream(); });
    sink_.release();
    return closed;
}

bool SrtWorker::apply_config(const json::Value& command)
{
    const auto it = command.find("cfg");
    const json::Value cfg = it != command.end() && loose::truthy(*it) ? *it : json::Value::object();
    const srt::SrtSettings next = srt::read_settings(cfg);
    if (next == settings_)
        return true;
    settings_ = next;
    if (!_close_stream())
        return false;
    sink_->reset_warning();
    _attempt = 0;  // a new configuration is a new first try
    send(settings_.port.empty() ? "Waiting for SRT config..." : "Connecting (SRT/" + settings_.mode + ")...");
    return true;
}

void SrtWorker::connect()
{
    StreamOpenOptions opts;
    srt::SrtTarget target;
    try {
        target = srt::srt_target(settings_);
        if (!_av_has_srt) {
            StreamOpenOptions probe;
            probe.url = "srt://127.0.0.1:1";
            probe.protocols = "srt,udp";
            probe.av_options = {{"mode", "caller"}, {"connect_timeout", "100"}};
            try {
                StreamInput::open(probe, LOGGER);
                _av_has_srt = true;
            } catch (const StreamError& e) {
                _av_has_srt = !e.protocol_not_found();
            }
        }
        if (*_av_has_srt) {
            opts.url = target.url;
            opts.protocols = "srt,udp";
            opts.av_options = target.options;
        } else {
            if (!settings_.passphrase.empty()) {
                send(RELAY_REFUSED_TEXT);
                back_off();
                return;
            }
            const std::optional<std::string> ffmpeg = srt::_find_ffmpeg_with_srt();
            if (!ffmpeg) {
                send(NO_SRT_TEXT);
                back_off();
                return;
            }
            std::string address = target.url + "?mode=" + target.options["mode"] + "&latency=" +
                                  std::to_string(srt::SRT_LATENCY_US);
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0)
                throw StreamError("cannot make the relay's pipe");
            posix_spawn_file_actions_t fa;
            posix_spawn_file_actions_init(&fa);
            posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
            posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
            std::vector<std::string> args{*ffmpeg, "-loglevel", "fatal", "-fflags", "nobuffer", "-flags",
                                          "low_delay", "-i", address, "-c:v", "copy", "-an", "-f", "mpegts",
                                          "-muxdelay", "0", "-flush_packets", "1", "pipe:1"};
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            const int rc = posix_spawn(&relay_pid_, ffmpeg->c_str(), &fa, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&fa);
            ::close(fds[1]);
            if (rc != 0) {
                ::close(fds[0]);
                relay_pid_ = -1;
                throw StreamError("cannot start ffmpeg");
            }
            opts.url = "pipe:" + std::to_string(fds[0]);
            opts.protocols = "pipe,fd";
            opts.input_format = "mpegts";
            opts.av_options = {{"probesize", "32768"}, {"analyzeduration", "0"}};
        }
        // A listener waits for its caller inside the open: commands cut the wait.
        opts.interrupt = &SrtWorker::interrupted;
        opts.interrupt_opaque = this;
        opts.low_delay_decoder = true;
        opening_ = true;
        try {
            container_ = StreamInput::open(opts, LOGGER);
        } catch (...) {
            opening_ = false;
            throw;
        }
        opening_ = false;
        send("Connected (SRT/" + settings_.mode + "): " + target.shown);
        last_frame_time_ = clock_.now();
        _attempt = 0;
        drainer_ = std::make_unique<FrameDrainer>(*container_);
    } catch (const std::exception& e) {
        if (commands_.pending() && !container_) {
            // Cut short by a command: not a failure; the command is handled next pass.
            _close_stream();
            return;
        }
        send("Failed to open SRT stream. Retrying... (" + mask_secret(e.what(), settings_.passphrase) + ")");
        if (!_close_stream()) {
            throw;
        }
        back_off();
    }
}

bool SrtWorker::pass()
{
    if (!commands_.handle([&](const json::Value& msg) { return apply_config(msg); }))
        return false;
    if (settings_.port.empty()) {
        clock_.sleep(0.05);
        return true;
    }
    if (drainer_ && drainer_->has_error()) {
        send("Stream lost. Reconnecting...");
        if (!_close_stream())
            return false;
        last_frame_time_ = clock_.now();
        back_off();
        return true;
    }
    if (!container_) {
        connect();
        if (!container_)
            return true;
    }
    std::unique_ptr<Picture> pic = drainer_->read();
    if (!pic) {
        if (clock_.now() - last_frame_time_ > SRT_MAX_STALE_SECS) {
            send("Stream stalled. Reconnecting...");
            if (!_close_stream())
                return false;
            last_frame_time_ = clock_.now();
            back_off();
        } else {
            clock_.sleep(0.001);
        }
        return true;
    }
    sink_->write(*pic, [&] { last_frame_time_ = clock_.now(); });
    return true;
}

void _srt_receiver_worker(const std::string& shm_name, std::int64_t shm_size, SharedLock& frame_lock,
                          ChannelQueue& meta_q, ChannelQueue& status_q, ChannelQueue& ctrl_q, Clock& clock)
{
    run_stream_worker(std::make_unique<SrtWorker>(clock, shm_name, shm_size, frame_lock, meta_q, status_q, ctrl_q));
}

int srt_receiver_worker_main(int argc, char** argv) { return stream_worker_main(argc, argv, &_srt_receiver_worker); }

}  // namespace bl::video
