/*
 * Runs the receiving side of an NDI feed on its own thread. run hands run_channel to a shared
 * wrapper; run_channel creates the frame block, starts the worker on it, then cycles: push the
 * configuration, drain status texts, poll one frame, and check that the worker is still heard from
 * and alive. Commands and texts travel over the channel's queues, pixels through the block.
 * Whatever ends the cycle, the worker is stopped before the block is closed, and a failure is
 * rethrown only after that.
 */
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
    // The fallback stands in for a missing key only; a member that is present is returned whatever
    // its type, null included.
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
    // A fixed order of five values keeps the digest independent of every other setting, so
    // changing one of those does not resend the configuration. A missing bandwidth and an explicit
    // "high" give the same digest.
    const json::Value key =
        json::Value::array({protocol, member_or(ndi, "source_name", ""), member_or(ndi, "client_name", ""),
                            member_or(ndi, "stream_name", ""), member_or(ndi, "bandwidth", "high")});
    const std::string text = json::dump(key, json::compact_form());
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5).toHex().toStdString();
}

WorkerLaunch ndi_worker_launch() { return WorkerLaunch{"", NDI_WORKER_NAME}; }

NDIReceiverThread::NDIReceiverThread(QObject* parent, WorkerLaunch launch)
    : VideoReceiver(parent), launch_(std::move(launch))
{}

NDIReceiverThread::~NDIReceiverThread()
{
    // Runs before the members are destroyed, since the thread's loop uses them until it ends.
    stop();
    wait();  // bounded: the stop sequence of a cycle takes at most 0.9 s of waiting
}

void NDIReceiverThread::set_config(const json::Value& cfg) { _cfg.store(cfg); }

json::Value NDIReceiverThread::_read_cfg() const { return _cfg.read(); }

void NDIReceiverThread::stop(bool wait)
{
    // Clearing the flag only asks: the loop sees it at its next test, and the worker is stopped on
    // the receiver's own thread. With wait the caller gives up after the time limit, even if that
    // is still going on.
    _running.stop();
    if (wait && isRunning())
        QThread::wait(NDI_STOP_WAIT_MS);
}

void NDIReceiverThread::run()
{
    run_receiver_body(
        _running, logger(), "NDI", [&] { run_channel(); },
        [&](const std::string& text) { _set_status(QString::fromStdString(text)); });
}

void NDIReceiverThread::drain_status(StartedWorker& worker)
{
    // Keep-alives feed the watch and are not shown; any other item counts as a sign of life too,
    // but also becomes the status text.
    drain_items(worker.channel->status_q(), worker.refused, logger(), "NDI", [&](const json::Value& item) {
        if (is_keep_alive(item)) {
            watch_.alive(keep_alive_pictures(item), steady_clock().now());
            return;
        }
        watch_.heard(steady_clock().now());
        _set_status(QString::fromStdString(loose::text_form(item)));
    });
}

void NDIReceiverThread::poll_frame(FramePoll& poll, Refusals& refused)
{
    FramePoll::Result frame;
    // A failed read costs one cycle: it is logged and the loop goes on.
    try {
        frame = poll.next();
    } catch (...) {
        logger().log_error(log::Level::Warning, std::current_exception(), "NDI shm read error");
        return;
    }
    // What the worker left in the block or on the queue is dropped and counted, said once per worker.
    switch (frame.outcome) {
    case FramePoll::Outcome::Nothing: return;
    case FramePoll::Outcome::TimedOut:
    case FramePoll::Outcome::OwnerDied:  // a copy that may be half-written counts as one not had
    case FramePoll::Outcome::Refused:    // so does a torn record
        refused.drop(logger(), "NDI frame_lock acquire timed out");
        return;
    case FramePoll::Outcome::BadRecord:
        refused.drop(logger(),
                     "NDI frame build error: record " + std::to_string(frame.seq) + " does not match its byte count");
        return;
    case FramePoll::Outcome::BadHeader:
        refused.drop(logger(), "NDI frame header out of bounds (w=" + std::to_string(frame.header.w) +
                                   ", h=" + std::to_string(frame.header.h) +
                                   ", nbytes=" + std::to_string(frame.header.nbytes) + "); frame skipped");
        return;
    case FramePoll::Outcome::Frame:
        try {
            // The sequence number is marked as published only after the publishing returned, so an
            // exception leaves it unmarked.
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
    // A stop that came before the thread got going ends here, before a block or a child exists.
    if (!_running)
        return;
    std::optional<FrameBlock> block;
    StartedWorker worker;
    try {
        // The block comes first because the worker is started on it.
        block.emplace(FrameBlock::create(NDI_SHM_SIZE));
        worker = _start_worker(launch_, *block);
    } catch (...) {
        logger().log_error(log::Level::Warning, std::current_exception(), "NDI worker could not be started");
        _set_status(failure_status("NDI worker could not be started: ", std::current_exception()));
        return;  // the block and channel close with their owners
    }
    WorkerChannel& ch = *worker.channel;
    FramePoll poll(*block, ch.frame_lock(), ch.meta_q(), RECEIVER_FRAME_LOCK_WAIT);
    watch_.started(steady_clock().now());

    std::exception_ptr failure;
    try {
        while (_running) {
            // A word left naming this process would hold the worker on a lock no one holds.
            ch.locks().release_stale();
            // Read afresh each cycle, so a set_config from another thread is picked up without a
            // signal.
            const json::Value cfg = _read_cfg();
            // Offered every cycle along with its digest; config_push_ remembers the last one sent.
            // An "ndi" entry that is no map makes the digest throw, which leaves the loop through
            // the catch below.
            config_push_.push(ch.ctrl_q(), _cfg_hash(cfg), json::Value{{"cmd", "config"}, {"cfg", cfg}});
            drain_status(worker);
            poll_frame(poll, worker.refused);
            // The watch gets the count of records taken to set beside the picture counts reported
            // in keep-alives.
            watch_.records(poll.records_taken(), steady_clock().now());
            // Whether a source is configured is passed on because a worker without one has no
            // pictures to deliver.
            const bool names_source = !config_text(config_section(cfg, "ndi"), "source_name").empty();
            watch_.end_if_silent(*worker.proc, names_source, steady_clock().now(), logger(), "NDI");
            if (!worker.proc->is_alive()) {
                // When no exit code can be had, -1 stands in, so the stop is still reported as
                // unclean.
                const int code = worker.proc->exitcode().value_or(-1);
                logger().warning("NDI worker process exited unexpectedly (exitcode=%s)", code);
                // Its last words first; then, unless it ended cleanly after saying why, that it stopped,
                // so that no "Connected: ..." stays on show while no frame comes.
                drain_status(worker);
                if (code != 0)
                    _set_status(QString("NDI worker stopped (exit code %1).").arg(code));
                break;
            }
            std::this_thread::sleep_for(CYCLE_SLEEP);
        }
    } catch (...) {
        // Held back rather than left to unwind, so that the worker is stopped and the block closed
        // first.
        failure = std::current_exception();
    }

    // The child goes before the block, which it may still be writing to.
    _stop_worker(worker.proc.get(), &ch.ctrl_q(), NDI_STOP_TIMINGS, "video.ndi");
    block->close();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace bl::video
