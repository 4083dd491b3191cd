#pragma once

// A worker's control messages, taken off its control queue ahead of the pass that handles them, so
// that a wait (a reconnect pause, an open) ends as soon as a "stop" or a new configuration comes.

#include "core/json_text.h"
#include "core/loose.h"
#include "video/channel_queue.h"
#include "video/clock.h"

#include <algorithm>
#include <optional>
#include <string>

namespace bl::video {

class WorkerCommands {
public:
    // How often a wait looks for a command.
    static constexpr double SLICE_SECS = 0.05;

    explicit WorkerCommands(ChannelQueue& ctrl_q) : ctrl_q_(ctrl_q) {}

    // Takes the oldest message off the queue, if none is pending yet; true when one is pending. Only
    // one is taken ahead, so that nothing behind a "stop" is ever read.
    bool gather()
    {
        if (!pending_)
            pending_ = ctrl_q_.take();
        return pending_.has_value();
    }
    bool pending() const { return pending_.has_value(); }

    // Handles what is pending, then what waits on the queue, one message at a time and in order: a
    // message that is not a map and any other command are skipped; "config" goes to `apply_config`
    // (false: the worker is to end); "stop" ends at once, and what stands behind it on the queue is
    // never read. False when the worker is to end.
    template <typename F> bool handle(F&& apply_config)
    {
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

    ChannelQueue& ctrl_q_;
    std::optional<json::Value> pending_;
};

}  // namespace bl::video
