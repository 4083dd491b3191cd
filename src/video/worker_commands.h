#pragma once

// A worker's control messages, taken off its control queue ahead of the pass that handles them, so
// that a wait (a reconnect pause, an open) ends as soon as a "stop" or a new configuration comes.
// Every look at the queue first frees the channel's lock words that name the worker while none of
// its threads holds them: each pass and each slice of a wait, so the parent waits on such a word
// once at most.

#include "core/json_text.h"
#include "core/loose.h"
#include "video/channel_queue.h"
#include "video/clock.h"
#include "video/worker_channel.h"

#include <algorithm>
#include <optional>
#include <string>

namespace bl::video {

class WorkerCommands {
public:
    // How often a wait looks for a command.
    static constexpr double SLICE_SECS = 0.05;

    explicit WorkerCommands(ChannelLocks locks) : locks_(locks), ctrl_q_(locks.ctrl) {}

    // Takes the oldest message off the queue, if none is pending yet; true when one is pending. Only
    // one is taken ahead, so that nothing behind a "stop" is ever read.
    bool gather()
    {
        locks_.release_stale();
        if (!pending_)
            pending_ = ctrl_q_.take();
        return pending_.has_value();
    }
    bool pending() const { return pending_.has_value(); }
    // For a wait that looks at no command (an open that commands do not cut).
    void release_stale_locks() noexcept { locks_.release_stale(); }

    // Handles what is pending, then what waits on the queue, one message at a time and in order: a
    // message that is not a map and any other command are skipped; "config" goes to `apply_config`
    // (false: the worker is to end); "stop" ends at once, and what stands behind it on the queue is
    // never read. False when the worker is to end.
    template <typename F>
    bool handle(F&& apply_config)
    {
        locks_.release_stale();
        while (std::optional<json::Value> msg = next()) {
            if (!msg->is_object())
                continue;
            const std::string cmd = loose::member_text(*msg, "cmd", "");
            if (cmd == "stop")
                return false;
            if (cmd == "config" && !apply_config(*msg))
                return false;
        }
        return true;
    }

    // Sleeps `seconds` in slices, cut short when a command comes; it is handled by the next pass.
    void wait(Clock& clock, double seconds)
    {
        const double end = clock.now() + seconds;
        while (clock.now() < end) {
            if (gather())
                return;
            clock.sleep(std::min(SLICE_SECS, end - clock.now()));
        }
    }

private:
    std::optional<json::Value> next()
    {
        if (!pending_)
            return ctrl_q_.take();
        std::optional<json::Value> msg = std::move(pending_);
        pending_.reset();
        return msg;
    }

    ChannelLocks locks_;
    ChannelQueue& ctrl_q_;
    std::optional<json::Value> pending_;
};

// What a worker that has said nothing for a while sends: not a status text, only a sign of life for
// the parent, which takes a worker it has not heard from for long as hung. It says how many pictures
// the worker has put into the frame block so far, so that one that keeps putting pictures there while
// none reaches the parent is not taken as alive.
inline json::Value keep_alive_item(std::int64_t pictures)
{
    return json::Value{{"kind", "alive"}, {"pictures", pictures}};
}
inline bool is_keep_alive(const json::Value& item)
{
    return item.is_object() && item.value("kind", json::Value()) == "alive" &&
           (item.size() == 1 || (item.size() == 2 && item.contains("pictures")));
}
// The count a keep-alive gives, when it gives one that can be a count.
inline std::optional<std::int64_t> keep_alive_pictures(const json::Value& item)
{
    const auto it = item.find("pictures");
    if (it == item.end())
        return std::nullopt;
    const std::optional<std::int64_t> n = loose::to_int(*it);
    if (!n || *n < 0)
        return std::nullopt;
    return n;
}

// A worker's status texts, and the sign of life when KEEP_ALIVE_SECS pass without one.
class StatusVoice {
public:
    static constexpr double KEEP_ALIVE_SECS = 3.0;

    StatusVoice(ChannelQueue& status_q, Clock& clock) : status_q_(status_q), clock_(clock) {}

    void say(const std::string& text)
    {
        _qput(status_q_, text);
        said_at_ = clock_.now();
    }
    // Called from the worker's main loop and its long waits, never from another thread, with the
    // pictures put into the block so far.
    void keep_alive(std::int64_t pictures)
    {
        if (clock_.now() - said_at_ < KEEP_ALIVE_SECS)
            return;
        _qput(status_q_, keep_alive_item(pictures));
        said_at_ = clock_.now();
    }

private:
    ChannelQueue& status_q_;
    Clock& clock_;
    double said_at_ = 0.0;
};

}  // namespace bl::video
