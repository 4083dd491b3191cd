#pragma once

// The parent's side of one frame channel with a real worker child of this test program: the block,
// the worker's lock and queues, and its process; the stop sequence runs when the rig goes.

#include "video/ndi/ndi_receiver.h"
#include "video/worker_channel.h"
#include "video/worker_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace bl::test {

class ChannelRig {
public:
    explicit ChannelRig(const std::string& worker, std::int64_t capacity = video::NDI_SHM_SIZE)
        : block(video::FrameBlock::create(capacity)), started(video::_start_worker({"", worker}, block))
    {
    }
    ~ChannelRig() { stop(); }

    video::WorkerChannel& channel() { return *started.channel; }
    video::WorkerProcess& proc() { return *started.proc; }

    void send(json::Value cmd) { channel().ctrl_q().put(cmd); }
    // Sends `cmd` with an acknowledgement asked for and waits (bounded) until the worker gives it.
    bool run(json::Value cmd)
    {
        const std::string name = cmd.value("cmd", "");
        cmd["ack"] = true;
        send(cmd);
        const std::optional<json::Value> reply = next_status();
        return reply && reply->is_object() && reply->value("ack", "") == name;
    }
    // The next status item (signs of life aside), waiting at most `timeout` for it.
    std::optional<json::Value> next_status(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (std::optional<json::Value> item = channel().status_q().take(); item && !video::is_keep_alive(*item))
                return item;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::nullopt;
    }
    void stop(video::StopTimings timings = video::NDI_STOP_TIMINGS)
    {
        if (started.proc)
            video::_stop_worker(started.proc.get(), &channel().ctrl_q(), timings, "video.ndi");
    }

    video::FrameBlock block;
    video::StartedWorker started;
};

// The descriptors this process has open.
inline std::set<int> open_fds()
{
    std::set<int> fds;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                fds.insert(std::atoi(e->d_name));
        ::closedir(d);
    }
    return fds;
}

// The names in /dev/shm.
inline std::set<std::string> shm_entries()
{
    std::set<std::string> names;
    if (DIR* d = ::opendir("/dev/shm")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

}  // namespace bl::test
