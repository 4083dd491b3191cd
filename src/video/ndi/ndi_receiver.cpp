#include "video/ndi/ndi_receiver.h"

#include "core/log.h"
#include "core/loose.h"
#include "video/config_text.h"
#include "video/ndi/ndi_worker.h"
#include "video/worker_channel.h"
#include "video/worker_commands.h"

#include <QCryptographicHash>

#include <chrono>
#include <thread>

namespace bl::video {

namespace {

log::Logger& logger() { return log::get_logger("video.ndi"); }

constexpr std::chrono::milliseconds CYCLE_SLEEP{3};

json::Value member_or(const json::Value& map, const char* key, const char* fallback)
{
    const auto it = map.find(key);
    return it == map.end() ? json::Value(fallback) : *it;
}

// What a failure that ends the receiver leaves on show.
QString failure_status(const char* what, std::exception_ptr error)
{
    return QString::fromStdString(std::string(what) + log::describe(error).message);
}

}  // namespace

std::string _cfg_hash(const json::Value& cfg)
{
    const json::Value ndi = config_section(cfg, "ndi");
    const json::Value protocol = cfg.is_object() ? member_or(cfg, "protocol", "") : json::Value("");
    const json::Value key = json::Value::array({protocol, member_or(ndi, "source_name", ""),
                                                member_or(ndi, "client_name", ""), member_or(ndi, "stream_name", ""),
                                                member_or(ndi, "bandwidth", "high")});
    const std::string text = json::dump(key, json::compact_form());
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5).toHex().toStdString();
}

WorkerLaunch ndi_worker_launch() { return WorkerLaunch{"", NDI_WORKER_NAME}; }

NDIReceiverThread::NDIReceiverThread(QObject* parent, WorkerLaunch launch)
    : VideoReceiver(parent), launch_(std::move(launch))
{
}

NDIReceiverThread::~NDIReceiverThread()
{
    stop();
    wait();  // bounded: the stop sequence of a cycle takes at most 0.9 s of waiting
}

void NDIReceiverThread::set_config(const json::Value& cfg) { _cfg.store(cfg); }

json::Value NDIReceiverThread::_read_cfg() const { return _cfg.read(); }

void NDIReceiverThread::stop(bool wait)
{
    _running.stop();
    if (wait && isRunning())
        QThread::wait(NDI_STOP_WAIT_MS);
}

void NDIReceiverThread::run()
{
    run_receiver_body(_running, logger(), "NDI", [&] { run_channel(); },
                      [&](const std::string& text) { _set_status(QString::fromStdString(text)); });
}

void NDIReceiverThread::drain_status(WorkerChannel& ch)
{
    while (std::optional<json::Value> item = ch.status_q().take()) {
        watch_.heard(steady_clock().now());
        if (!is_keep_alive(*item))
            _set_status(QString::fromStdString(loose::text_form(*item)));
    }
}

void NDIReceiverThread::poll_frame(FramePoll& poll)
{
    FramePoll::Result frame;
    try {
        frame = poll.next();
    } catch (...) {
        logger().log_error(log::Level::Warning, std::current_exception(), "NDI shm read error");
        return;
    }
    switch (frame.outcome) {
    case FramePoll::Outcome::Nothing:
        return;
    case FramePoll::Outcome::TimedOut:
        logger().warning("NDI frame_lock acquire timed out");
        return;
    case FramePoll::Outcome::OwnerDied:
        logger().warning("NDI frame dropped: the worker died holding frame_lock");
        return;
    case FramePoll::Outcome::BadRecord:
        logger().warning("NDI frame build error: record %d does not match its byte count", frame.seq);
        return;
    case FramePoll::Outcome::BadHeader:
        // A worker that writes such headers writes them every frame: said once per run.
        if (!header_warned_)
            logger().warning("NDI frame header out of bounds (w=%d, h=%d, nbytes=%d); frame skipped", frame.header.w,
                             frame.header.h, frame.header.nbytes);
        header_warned_ = true;
        return;
    case FramePoll::Outcome::Frame:
        try {
            _publish_frame(frame.image);
            poll.published(frame.seq);
        } catch (...) {
            logger().log_error(log::Level::Warning, std::current_exception(), "NDI frame build error");
        }
        return;
    }
}

void NDIReceiverThread::run_channel()
{
    if (!_running)
        return;
    std::optional<FrameBlock> block;
    StartedWorker worker;
    try {
        block.emplace(FrameBlock::create(NDI_SHM_SIZE));
        worker = _start_worker(launch_, *block);
    } catch (...) {
        logger().log_error(log::Level::Warning, std::current_exception(), "NDI worker could not be started");
        _set_status(failure_status("NDI worker could not be started: ", std::current_exception()));
        return;  // the block and channel close with their owners
    }
    WorkerChannel& ch = *worker.channel;
    FramePoll poll(*block, ch.frame_lock(), ch.meta_q(), RECEIVER_FRAME_LOCK_WAIT);
    header_warned_ = false;
    watch_.started(steady_clock().now());

    std::exception_ptr failure;
    try {
        while (_running) {
            const json::Value cfg = _read_cfg();
            config_push_.push(ch.ctrl_q(), _cfg_hash(cfg), json::Value{{"cmd", "config"}, {"cfg", cfg}});
            drain_status(ch);
            poll_frame(poll);
            watch_.records(poll.records_taken(), steady_clock().now());
            const bool names_source = !config_text(config_section(cfg, "ndi"), "source_name").empty();
            watch_.end_if_silent(*worker.proc, names_source, steady_clock().now(), logger(), "NDI");
            if (!worker.proc->is_alive()) {
                const int code = worker.proc->exitcode().value_or(-1);
                logger().warning("NDI worker process exited unexpectedly (exitcode=%s)", code);
                // Its last words first; then, unless it ended cleanly after saying why, that it stopped,
                // so that no "Connected: ..." stays on show while no frame comes.
                drain_status(ch);
                if (code != 0)
                    _set_status(QString("NDI worker stopped (exit code %1).").arg(code));
                break;
            }
            std::this_thread::sleep_for(CYCLE_SLEEP);
        }
    } catch (...) {
        failure = std::current_exception();
    }

    _stop_worker(worker.proc.get(), &ch.ctrl_q(), NDI_STOP_TIMINGS, "video.ndi");
    block->close();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace bl::video
