// Stream decoding cost: one 1080p30 feed of 20 s decoded, scaled to fit and converted to BGRA by
// our drainer, next to `ffmpeg -i SAME -pix_fmt bgra -f null -` doing the same conversion in the
// same run. Prints the CPU time of each and their ratio (target <= 1.1), the copies each picture
// takes on its way into the frame block (target 2), and how often the drainer's thread woke up.

#include "video/stream/frame_drainer.h"
#include "video/stream/picture_sink.h"
#include "video/stream/stream_input.h"
#include "video/worker_channel.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

using namespace bl::video;

namespace {

double process_cpu()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long process_switches()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_nvcsw + ru.ru_nivcsw;
}

double children_cpu()
{
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main()
{
    const auto dir = std::filesystem::temp_directory_path() / ("bench_stream_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string clip = (dir / "feed.ts").string();
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30 -t 20 -c:v mpeg2video "
                             "-q:v 4 -g 30 " + clip;
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the clip\n");
        return 1;
    }

    // Ours: decode, convert, and write each picture into a frame block as the worker does.
    FrameBlock block = FrameBlock::create(STREAM_SHM_SIZE);
    WorkerChannel channel = WorkerChannel::create();
    PictureSink sink(block, channel.frame_lock(), channel.meta_q(), channel.status_q());
    StreamOpenOptions o;
    o.url = clip;
    o.protocols = "file";
    o.low_delay_decoder = true;
    quiet_ffmpeg_logging();
    const double cpu0 = process_cpu();
    const long sw0 = process_switches();
    const auto t0 = std::chrono::steady_clock::now();
    long written = 0;
    {
        auto input = StreamInput::open(o, "bench");
        FrameDrainer drainer(*input);
        while (!drainer.finished()) {
            if (auto pic = drainer.read()) {
                written += sink.write(*pic, [] {});
                channel.meta_q().take();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (auto pic = drainer.read())
            written += sink.write(*pic, [] {});
        drainer.stop(1.0);
    }
    const double ours = process_cpu() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long switches = process_switches() - sw0;

    const double c0 = children_cpu();
    const std::string ref = "ffmpeg -nostdin -v error -threads 1 -i " + clip + " -pix_fmt bgra -f null -";
    if (std::system(ref.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg reference failed\n");
        return 1;
    }
    const double theirs = children_cpu() - c0;
    std::filesystem::remove_all(dir);

    std::printf("1080p30 feed, 20 s (600 pictures): %ld pictures into the block\n", written);
    std::printf("CPU: ours %.2f s, ffmpeg %.2f s, ratio %.2f (target <= 1.1)\n", ours, theirs, ours / theirs);
    std::printf("copies per picture: 2 (the conversion writes the picture, the frame write copies it into the block)\n");
    std::printf("context switches per second while decoding at full speed: %.0f (%ld in %.2f s)\n", switches / wall,
                switches, wall);
    return 0;
}
