#include "video/srt/srt_worker.h"

#include "core/loose.h"
#include "video/stream/stream_address.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace bl::video {

namespace {

constexpr const char* LOGGER = "video.srt";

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

// Starts `args` (an absolute path first) with its standard output on `out_fd`, its input and error on
// the null device and no other descriptor; it dies with the thread that started it, so a worker that
// ends without its clean-up leaves no relay behind.
pid_t start_relay(std::vector<std::string> args, int out_fd)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw StreamError("cannot start ffmpeg");
    if (pid == 0) {
        // Between fork and exec: only async-signal-safe calls.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(126);
        if (out_fd == 1 ? ::fcntl(1, F_SETFD, 0) != 0 : ::dup2(out_fd, 1) < 0)
            ::_exit(126);
        const int null_in = ::open("/dev/null", O_RDONLY);
        const int null_out = ::open("/dev/null", O_WRONLY);
        if (null_in < 0 || null_out < 0 || ::dup2(null_in, 0) < 0 || ::dup2(null_out, 2) < 0)
            ::_exit(126);
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGTERM, SIGINT, SIGPIPE})
            ::sigaction(sig, &dfl, nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

void set_nonblocking(int fd, bool on)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

}  // namespace

SrtWorker::SrtWorker(Clock& clock, std::string shm_name, std::int64_t shm_size, SharedLock& frame_lock,
                     ChannelQueue& meta_q, ChannelQueue& status_q, ChannelQueue& ctrl_q, std::optional<bool> av_has_srt)
    : clock_(clock), shm_name_(std::move(shm_name)), shm_size_(shm_size), frame_lock_(frame_lock), meta_q_(meta_q),
      status_q_(status_q), commands_(ChannelLocks{frame_lock, meta_q, status_q, ctrl_q}), voice_(status_q, clock),
      _av_has_srt(av_has_srt)
{}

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
    if (w->opening_)
        w->voice_.keep_alive(w->sink_.written());  // a listener may wait for its caller without end
    return w->cutting_ || (w->opening_ && w->commands_.gather());
}

void SrtWorker::back_off()
{
    const double end = clock_.now() + backoff();
    ++_attempt;
    // The back-off reaches a minute: the worker shows it lives meanwhile.
    while (!commands_.pending() && clock_.now() < end) {
        commands_.wait(clock_, std::min(1.0, end - clock_.now()));
        voice_.keep_alive(sink_.written());
    }
}

bool SrtWorker::_close_stream()
{
    // Cut the transport first, so that the drainer sees its input end. Killed, not asked: ffmpeg
    // leaves a read from a silent source only at a second SIGTERM, and its output is of no use now.
    if (relay_pid_ > 0)
        ::kill(relay_pid_, SIGKILL);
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
    if (relay_fd_ >= 0) {
        ::close(relay_fd_);
        relay_fd_ = -1;
    }
    if (relay_pid_ > 0) {
        wait_child(relay_pid_, 0.4);  // reaped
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

bool SrtWorker::_check_av_srt()
{
    if (!_av_has_srt) {
        StreamOpenOptions probe;
        probe.url = "srt://127.0.0.1:1";
        probe.protocols = SRT_PROTOCOLS;
        probe.av_options = {{"mode", "caller"}, {"connect_timeout", "100"}};
        try {
            StreamInput::open(probe, LOGGER);
            _av_has_srt = true;
        } catch (const StreamError& e) {
            _av_has_srt = !e.protocol_not_found();
        }
    }
    return *_av_has_srt;
}

bool SrtWorker::open_relay(const srt::SrtTarget& target, StreamOpenOptions& opts)
{
    if (!settings_.passphrase.empty()) {
        send(SRT_RELAY_REFUSED_TEXT);
        return false;
    }
    const std::optional<std::string> ffmpeg = srt::_find_ffmpeg_with_srt();
    if (!ffmpeg) {
        send(SRT_NO_SRT_TEXT);
        return false;
    }
    const std::string address =
        target.url + "?mode=" + target.options.at("mode") + "&latency=" + std::to_string(srt::SRT_LATENCY_US);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw StreamError("cannot make the relay's pipe");
    try {
        relay_pid_ =
            start_relay({*ffmpeg, "-loglevel", "fatal", "-fflags", "nobuffer", "-flags", "low_delay", "-i", address,
                         "-c:v", "copy", "-an", "-f", "mpegts", "-muxdelay", "0", "-flush_packets", "1", "pipe:1"},
                        fds[1]);
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    relay_fd_ = fds[0];
    // Read without blocking while the input is opened, so that the open's waits see commands; the
    // decoding that follows blocks, and ends when the relay does.
    set_nonblocking(relay_fd_, true);
    opts.url = "pipe:" + std::to_string(relay_fd_);
    opts.protocols = SRT_RELAY_PROTOCOLS;
    opts.input_format = "mpegts";
    opts.av_options = {{"probesize", "32768"}, {"analyzeduration", "0"}};
    return true;
}

void SrtWorker::connect()
{
    StreamOpenOptions opts;
    srt::SrtTarget target;
    try {
        target = srt::srt_target(settings_);
        if (_check_av_srt()) {
            opts.url = target.url;
            opts.protocols = SRT_PROTOCOLS;
            opts.av_options = target.options;
        } else if (!open_relay(target, opts)) {
            back_off();
            return;
        }
        // A listener waits for its caller inside the open: commands cut the wait.
        opts.interrupt = &SrtWorker::interrupted;
        opts.interrupt_opaque = this;
        opts.low_delay_decoder = true;
        container_ = open_flagged(opts, LOGGER, opening_);
        if (relay_fd_ >= 0)
            set_nonblocking(relay_fd_, false);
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
        send("Failed to open SRT stream. Retrying... (" +
             map_addresses(mask_secret(e.what(), settings_.passphrase), shown_address) + ")");
        if (!_close_stream())
            throw;
        back_off();
    }
}

bool SrtWorker::pass()
{
    voice_.keep_alive(sink_.written());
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
                          ChannelQueue& meta_q, ChannelQueue& status_q, ChannelQueue& ctrl_q, Clock& clock,
                          const StreamWorkerSeams& seams)
{
    // What SRT carries is MPEG-TS, by FFmpeg's own SRT or through the relay.
    if (!stream_decoder_ready(seams, "mpegts", status_q, SRT_DECODER_MISSING_TEXT))
        return;
    run_stream_worker(
        std::make_unique<SrtWorker>(clock, shm_name, shm_size, frame_lock, meta_q, status_q, ctrl_q, seams.av_has_srt));
}

int srt_receiver_worker_main(int argc, char** argv, const StreamWorkerSeams& seams)
{
    return stream_worker_main(argc, argv, &_srt_receiver_worker, seams);
}

int srt_receiver_worker_main(int argc, char** argv) { return srt_receiver_worker_main(argc, argv, {}); }

}  // namespace bl::video
