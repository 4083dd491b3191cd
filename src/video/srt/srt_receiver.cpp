/*
 * Keeps an SRT worker process running and turns its output into published frames and status texts.
 * While the running flag holds, the thread's loop reads the configuration, replaces a dead worker,
 * pushes the configuration, drains status items, checks for silence and polls for a frame. Other
 * threads reach the loop through the stored configuration and the flag, so changes show on a later
 * cycle. One frame block serves successive workers, while the poll is rebuilt on each worker's
 * channel.
 */
#include "video/srt/srt_receiver.h"

#include "core/log.h"
#include "core/loose.h"
#include "video/srt/srt_settings.h"
#include "video/srt/srt_worker.h"
#include "video/worker_commands.h"
#include "video/stream/frame_drainer.h"

namespace bl::video {

namespace {

log::Logger& logger() { return log::get_logger("video.srt"); }

constexpr double CYCLE_SLEEP = 0.003;

}  // namespace

WorkerLaunch srt_worker_launch() { return WorkerLaunch{"", SRT_WORKER_NAME}; }

SRTReceiverThread::SRTReceiverThread(QObject* parent, WorkerLaunch launch, Clock& clock)
    : VideoReceiver(parent), launch_(std::move(launch)), clock_(clock)
{}

SRTReceiverThread::~SRTReceiverThread()
{
    // A QThread must not be destroyed while it runs, so a further wait follows stop, whose own
    // wait can run out.
    stop();
    wait();  // bounded: the worker stop sequence waits at most 2.2 s
}

void SRTReceiverThread::set_config(const json::Value& cfg) { _cfg.store(cfg); }

void SRTReceiverThread::stop(bool wait)
{
    // The flag is cleared before waiting, since the loop ends only once it sees that.
    _running.stop();
    if (wait && isRunning())
        QThread::wait(SRT_STOP_WAIT_MS);
}

void SRTReceiverThread::run()
{
    run_receiver_body(
        _running, logger(), "SRT", [&] { run_loop(); },
        [&](const std::string& text) { _set_status(QString::fromStdString(text)); });
}

void SRTReceiverThread::run_loop()
{
    if (!_running)
        return;
    std::optional<FrameBlock> block = make_frame_block(STREAM_SHM_SIZE, logger(), "SRT", [&](const std::string& text) {
        _set_status(QString::fromStdString(text));
    });
    if (!block)
        return;
    StartedWorker worker;
    std::optional<FramePoll> poll;
    // Kept outside the worker, so that the poll made for a replacement is told which frame went
    // out last; -1 until there is one.
    std::int64_t last_seq = -1;
    std::optional<std::string> last_hash;
    std::exception_ptr failure;
    try {
        while (_running) {
            // Read once per cycle, so the hash, the pushed command and the port check all concern
            // the same configuration.
            const json::Value cfg = _cfg.read();
            const std::string hash = srt::_cfg_hash(cfg);
            // An empty optional differs from any string, so the first cycle counts as a change
            // too.
            if (hash != last_hash) {
                last_hash = hash;
                pacer_.reset();  // a new configuration deserves a prompt worker
            }
            if (!worker.proc || !worker.proc->is_alive()) {
                if (worker.proc) {
                    // The dead worker's remaining messages are shown before its channel is
                    // dropped, as they may tell why it ended.
                    drain_items(worker.channel->status_q(), worker.refused, logger(), "SRT",
                                [&](const json::Value& item) {
                                    if (!is_keep_alive(item))
                                        _set_status(QString::fromStdString(loose::text_form(item)));
                                });
                    logger().warning("SRT worker exited unexpectedly; restarting");
                    _set_status("Restarting stream worker...");
                    pacer_.died(clock_.now(), false);
                    // The poll was built on this worker's channel, so it goes first.
                    poll.reset();
                    worker = StartedWorker{};
                }
                // Held-off starts sleep and loop instead of blocking, so a stop or a new
                // configuration is still noticed.
                if (!pacer_.may_start(clock_.now())) {
                    clock_.sleep(CYCLE_SLEEP);
                    continue;
                }
                worker = _start_worker(launch_, *block);
                pacer_.started(clock_.now());
                watch_.started(clock_.now());
                poll.emplace(*block, worker.channel->frame_lock(), worker.channel->meta_q(), RECEIVER_FRAME_LOCK_WAIT);
                poll->published(last_seq);
                // The new worker has received nothing, so the record of the last push is dropped
                // even though the hash may be unchanged.
                config_push_.forget();
            }
            WorkerChannel& ch = *worker.channel;
            // A word left naming this process would hold the worker on a lock no one holds.
            ch.locks().release_stale();
            config_push_.push(ch.ctrl_q(), hash, json::Value{{"cmd", "config"}, {"cfg", cfg}});
            drain_items(ch.status_q(), worker.refused, logger(), "SRT", [&](const json::Value& item) {
                // Keep-alives feed only the watch; any other item is also shown as status.
                if (is_keep_alive(item)) {
                    watch_.alive(keep_alive_pictures(item), clock_.now());
                    return;
                }
                watch_.heard(clock_.now());
                _set_status(QString::fromStdString(loose::text_form(item)));
            });
            watch_.records(poll->records_taken(), clock_.now());
            // Once a silent worker is ended, its frames are no longer polled; the liveness check
            // at the top of the loop arranges the replacement.
            if (watch_.end_if_silent(*worker.proc, !srt::read_settings(cfg).port.empty(), clock_.now(), logger(),
                                     "SRT")) {
                clock_.sleep(CYCLE_SLEEP);
                continue;
            }
            FramePoll::Result frame = poll->next();
            drop_refused_frame(frame, worker.refused, logger(), "SRT");
            if (frame.outcome == FramePoll::Outcome::Frame) {
                _publish_frame(frame.image);
                poll->published(frame.seq);
                last_seq = frame.seq;
            }
            clock_.sleep(CYCLE_SLEEP);
        }
    } catch (...) {
        // Held until the cleanup below has run, then rethrown to the caller.
        failure = std::current_exception();
    }
    // However the loop ended: the worker stopped, the block released.
    if (worker.proc)
        _stop_worker(worker.proc.get(), &worker.channel->ctrl_q(), SRT_STOP_TIMINGS, "video.srt");
    // The poll was built on both the channel and the block, so it is dropped before either.
    poll.reset();
    worker = StartedWorker{};
    block->close();
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace bl::video
