// Stream decoding cost. One 1080p30 feed of 20 s, H.264 as cameras send it, goes the way a stream
// worker and its receiver take it: decoded, converted to BGRA and kept by our drainer, copied into a
// frame block, and copied out into an image as the receiver thread does; next to
// `ffmpeg -i SAME -pix_fmt bgra -f null -` doing the same decoding and conversion, in the same run
// (each twice, interleaved, the lower time kept: other load on the machine only adds). Prints the
// CPU time of each and their ratio, ffmpeg's over ours (target: ours at most 1.1 times ffmpeg's), and
// the copies each picture took after its conversion (target 2), both from counters of the run. Then the same feed at its own pace through a
// pipe, as the ffmpeg relay delivers it, for how often the drainer's thread is woken up a second.

#include "bench_report.h"
#include "video/receiver_parts.h"
#include "video/stream/frame_drainer.h"
#include "video/stream/picture_sink.h"
#include "video/stream/stream_input.h"
#include "video/worker_channel.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

using namespace bl::video;

namespace {

constexpr int SECONDS = 20;
constexpr int PACED_SECONDS = 5;
constexpr int ROUNDS = 2;

double cpu_seconds(int who)
{
    rusage ru{};
    getrusage(who, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Run {
    DrainerCounts drainer;
    std::int64_t written = 0;      // pictures copied into the block
    std::int64_t published = 0;    // images the receiver side made
    std::int64_t block_bytes = 0;  // bytes copied into the block
    std::int64_t image_bytes = 0;  // bytes copied out of it into images
    double wall = 0.0;
};

// The worker's loop and the receiver's poll in one thread: the newest picture into the block, the
// block's frame into an image. Ends when the input does.
Run carry(StreamInput& input)
{
    FrameBlock block = FrameBlock::create(STREAM_SHM_SIZE);
    WorkerChannel channel = WorkerChannel::create();
    PictureSink sink(block, channel.frame_lock(), channel.meta_q(), channel.status_q());
    FramePoll poll(block, channel.frame_lock(), channel.meta_q(), RECEIVER_FRAME_LOCK_WAIT);
    Run run;
    const auto t0 = std::chrono::steady_clock::now();
    FrameDrainer drainer(input);
    const auto take = [&] {
        std::unique_ptr<Picture> pic = drainer.read();
        if (!pic)
            return false;
        sink.write(*pic, [] {});
        FramePoll::Result r = poll.next();
        if (r.outcome == FramePoll::Outcome::Frame) {
            const auto* bits = r.image.constBits();
            // An image over the block's own memory would be no copy.
            if (bits < block.pixels() || bits >= block.pixels() + block.capacity())
                run.image_bytes += r.image.sizeInBytes();
            ++run.published;
            poll.published(r.seq);
        }
        return true;
    };
    while (!drainer.finished())
        if (!take())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    take();
    drainer.stop(1.0);
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.drainer = drainer.counts();
    run.written = sink.written();
    run.block_bytes = sink.copied_bytes();
    return run;
}

// `ffmpeg -re` sending `clip` as MPEG-TS at its own pace on a pipe: the read end, and the child.
std::pair<int, pid_t> paced_pipe(const std::string& clip)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {-1, -1};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        const std::string t = std::to_string(PACED_SECONDS);
        ::execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-re", "-i", clip.c_str(), "-t", t.c_str(), "-c",
                 "copy", "-f", "mpegts", "pipe:1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    return {fds[0], pid};
}

}  // namespace

int main()
{
    const auto dir = std::filesystem::temp_directory_path() / ("bench_stream_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string clip = (dir / "feed.ts").string();
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30 -t " +
                             std::to_string(SECONDS) +
                             " -c:v libx264 -preset superfast -tune zerolatency -g 30 -b:v 6M -threads 3 " + clip;
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "cannot make the clip\n");
        return 1;
    }
    quiet_ffmpeg_logging();

    // Ours, at full speed, decoding on one thread as the workers do; ffmpeg likewise.
    StreamOpenOptions o;
    o.url = clip;
    o.protocols = "file";
    o.low_delay_decoder = true;
    const std::string ref = "ffmpeg -nostdin -v error -threads 1 -i " + clip + " -pix_fmt bgra -f null -";
    Run full;
    double ours = 1e9, theirs = 1e9;
    for (int round = 0; round < ROUNDS; ++round) {
        const double cpu0 = cpu_seconds(RUSAGE_SELF);
        {
            auto input = StreamInput::open(o, "bench");
            full = carry(*input);
        }
        ours = std::min(ours, cpu_seconds(RUSAGE_SELF) - cpu0);
        const double c0 = cpu_seconds(RUSAGE_CHILDREN);
        if (std::system(ref.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg reference failed\n");
            return 1;
        }
        theirs = std::min(theirs, cpu_seconds(RUSAGE_CHILDREN) - c0);
    }

    // At the feed's own pace, from a pipe.
    Run paced;
    const auto [fd, sender] = paced_pipe(clip);
    if (fd >= 0) {
        StreamOpenOptions p;
        p.url = "pipe:" + std::to_string(fd);
        p.protocols = "pipe,fd";
        p.input_format = "mpegts";
        p.av_options = {{"probesize", "32768"}, {"analyzeduration", "0"}};
        p.low_delay_decoder = true;
        {
            auto input = StreamInput::open(p, "bench");
            paced = carry(*input);
        }
        ::close(fd);
        ::kill(sender, SIGKILL);
        ::waitpid(sender, nullptr, 0);
    }
    std::filesystem::remove_all(dir);

    const double picture_bytes = 1920.0 * 1080 * 4;
    std::printf("1080p30 H.264 feed, %d s: %lld pictures decoded and converted, %lld published\n", SECONDS,
                static_cast<long long>(full.drainer.pictures), static_cast<long long>(full.published));
    const double ratio = ours > 0 ? theirs / ours : 0.0;
    std::printf("CPU: ours %.2f s, ffmpeg %.2f s, ratio ffmpeg / ours %.2f, above 1 = ours cheaper (target >= %.3f, "
                "ours at most 1.1 times ffmpeg: %s)\n",
                ours, theirs, ratio, 1.0 / 1.1, bl::bench::verdict(ratio >= 1.0 / 1.1));
    std::printf("per picture: %.2f conversion writes; copies after it %.2f into the block + %.2f into the image = "
                "%.2f (target 2)\n",
                full.drainer.bytes_written / (picture_bytes * full.drainer.pictures),
                full.block_bytes / (picture_bytes * full.written), full.image_bytes / (picture_bytes * full.published),
                full.block_bytes / (picture_bytes * full.written) +
                    full.image_bytes / (picture_bytes * full.published));
    if (paced.wall > 0)
        std::printf("at the feed's pace (%d s from a pipe): %.1f pictures/s, drainer woken %.0f times/s\n",
                    PACED_SECONDS, paced.drainer.pictures / paced.wall, paced.drainer.wakeups / paced.wall);
    return 0;
}
