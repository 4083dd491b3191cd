// The children this test program starts of itself: the NDI worker over the test kit, and a scripted
// worker that does to the channel exactly what a test asks, misbehaving included.

#include "support/child_entry.h"
#include "rig/channel_rig.h"
#include "rig/ndi_test_kit.h"

#include "core/loose.h"
#include "video/ndi/ndi_worker.h"
#include "video/rtsp/rtsp_worker.h"
#include "video/srt/srt_worker.h"
#include "video/worker_channel.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bl;
using namespace bl::video;

struct Scripted {
    FrameBlock block;
    WorkerChannel channel;
    FrameWriter writer;
    bool ignore_stop;

    Scripted(const WorkerArgs& a, bool ignore)
        : block(FrameBlock::attach(a.shm_name, a.shm_size)), channel(WorkerChannel::attach(a.channel_name)),
          writer(block, channel.frame_lock(), channel.meta_q()), ignore_stop(ignore)
    {}

    // Runs one command; an exit status when the worker is to end.
    std::optional<int> run(const json::Value& cmd)
    {
        const std::string name = loose::member_text(cmd, "cmd", "");
        const auto num = [&](const char* key, std::int64_t fallback = 0) {
            return loose::member_int(cmd, key, fallback);
        };
        if (name == "stop" && !ignore_stop)
            return 0;
        if (name == "exit")
            return static_cast<int>(num("code"));
        if (name == "config") {
            const json::Value cfg = cmd.value("cfg", json::Value::object());
            for (const json::Value& step : cfg.value("script", json::Value::array()))
                if (auto status = run(step))
                    return status;
        } else if (name == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(num("ms")));
        } else if (name == "say") {
            _qput(channel.status_q(), cmd.value("text", json::Value("")));
        } else if (name == "write") {
            const std::int64_t w = num("w"), h = num("h");
            std::vector<std::uint8_t> px(static_cast<std::size_t>(std::max<std::int64_t>(0, w * h * 4)));
            for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
                px[i] = static_cast<std::uint8_t>(num("b"));
                px[i + 1] = static_cast<std::uint8_t>(num("g"));
                px[i + 2] = static_cast<std::uint8_t>(num("r"));
                px[i + 3] = static_cast<std::uint8_t>(num("a", 255));
            }
            BgraView v;
            v.data = px.data();
            v.w = w;
            v.h = h;
            v.row_stride = w * 4;
            writer.write(v);
        } else if (name == "record") {
            channel.meta_q().put_replacing_oldest(cmd.value("rec", json::Value()));
        } else if (name == "header") {
            SharedLockGuard guard(channel.frame_lock());
            *block.header() = FrameHeader{num("seq"), num("w"), num("h"), num("nbytes")};
        } else if (name == "fds") {
            json::Value fds = json::Value::array();
            for (int fd : test::open_fds())
                fds.push_back(fd);
            _qput(channel.status_q(), json::Value{{"fds", fds}});
        } else if (name == "fork") {
            // A process of its own that keeps the worker's descriptors and waits to be ended.
            const pid_t grandchild = ::fork();
            if (grandchild == 0)
                for (;;)
                    ::pause();
            _qput(channel.status_q(), json::Value{{"forked", grandchild}});
        } else if (name == "hold_lock") {
            channel.frame_lock().lock();
            _qput(channel.status_q(), "holding");
            for (;;)
                ::pause();
        }
        if (loose::member_truthy(cmd, "ack", false))
            _qput(channel.status_q(), json::Value{{"ack", name}});
        return std::nullopt;
    }

    int loop()
    {
        for (;;) {
            while (std::optional<json::Value> cmd = channel.ctrl_q().take())
                if (auto status = run(*cmd))
                    return *status;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

int scripted(int argc, char** argv, bool ignore_stop, bool ignore_term)
{
    if (ignore_term)
        ::signal(SIGTERM, SIG_IGN);
    Scripted s(parse_worker_args(argc, argv), ignore_stop);
    return s.loop();
}

std::optional<int> video_test_child(int argc, char** argv)
{
    if (argc < 3 || std::strcmp(argv[1], WORKER_FLAG) != 0)
        return std::nullopt;
    settle_worker_child();
    const std::string name = argv[2];
    try {
        if (name == NDI_WORKER_NAME) {
            const auto kit = test::make_child_kit();
            return run_ndi_receiver_worker(argc - 3, argv + 3, kit.get());
        }
        if (name == RTSP_WORKER_NAME)
            return rtsp_receiver_worker_main(argc - 3, argv + 3);
        if (name == SRT_WORKER_NAME)
            return srt_receiver_worker_main(argc - 3, argv + 3);
        // The stream workers where FFmpeg cannot decode, and the SRT worker as where FFmpeg lacks SRT.
        if (name == std::string(RTSP_WORKER_NAME) + "_nolib")
            return rtsp_receiver_worker_main(argc - 3, argv + 3, StreamWorkerSeams{false, std::nullopt});
        if (name == std::string(SRT_WORKER_NAME) + "_nolib")
            return srt_receiver_worker_main(argc - 3, argv + 3, StreamWorkerSeams{false, std::nullopt});
        if (name == std::string(SRT_WORKER_NAME) + "_relay")
            return srt_receiver_worker_main(argc - 3, argv + 3, StreamWorkerSeams{std::nullopt, false});
        if (name == "scripted")
            return scripted(argc - 3, argv + 3, false, false);
        if (name == "scripted_ignore_stop")
            return scripted(argc - 3, argv + 3, true, false);
        if (name == "scripted_ignore_term")
            return scripted(argc - 3, argv + 3, true, true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "worker %s failed: %s\n", name.c_str(), e.what());
        return 1;
    }
    std::fprintf(stderr, "unknown worker: %s\n", name.c_str());
    return 2;
}

const test::RegisterChildEntry register_children(video_test_child);

}  // namespace
