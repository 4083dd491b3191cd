#include "app/worker_children.h"

#include "video/ndi/ndi_worker.h"
#include "video/rtsp/rtsp_worker.h"
#include "video/srt/srt_worker.h"
#include "video/worker_process.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>

namespace bl::worker_children {

namespace {

using WorkerMain = int (*)(int argc, char** argv);

// Writes its arguments to standard output, one per line: the smallest worker, which shows that a
// child runs its worker and nothing of the application.
int echo_worker(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i)
        std::printf("%s\n", argv[i]);
    return 0;
}

struct Worker {
    std::string_view name;
    WorkerMain main;
};

const Worker WORKERS[] = {
    {"echo", echo_worker},
    {video::NDI_WORKER_NAME, video::ndi_receiver_worker_main},
    {video::RTSP_WORKER_NAME, video::rtsp_receiver_worker_main},
    {video::SRT_WORKER_NAME, video::srt_receiver_worker_main},
};

}  // namespace

std::optional<int> run_if_worker(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], WORKER_FLAG) != 0)
        return std::nullopt;
    video::settle_worker_child();
    if (argc < 3) {
        std::fprintf(stderr, "%s needs a worker name\n", WORKER_FLAG);
        return 2;
    }
    for (const auto& w : WORKERS) {
        if (w.name == argv[2]) {
            try {
                return w.main(argc - 3, argv + 3);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "worker %s failed: %s\n", argv[2], e.what());
                return 1;
            } catch (...) {
                std::fprintf(stderr, "worker %s failed\n", argv[2]);
                return 1;
            }
        }
    }
    std::fprintf(stderr, "unknown worker: %s\n", argv[2]);
    return 2;
}

}  // namespace bl::worker_children
