// A worker child that owns every byte it shares with the parent: one that scribbles random bytes over
// its channel and frame block while an honest writer publishes, and one killed mid-publish over and
// over. The parent, taking frames and status as a receiver does, lives, waits no longer than its
// bounds, hands on only frames its own header copy sizes, and never a half-written one.

#include "video/receiver_parts.h"
#include "video/worker_channel.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace bl;
using namespace bl::video;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t CAPACITY = 1920 * 1080 * 4;
// A take may wait its bound on the ring's lock once per item it gets; a frame poll takes at most a
// ring's worth of records, then waits its bound on the frame lock. The rest is a loaded machine's.
constexpr std::chrono::milliseconds RING_WAIT{100};
constexpr std::chrono::milliseconds SLACK{400};

// Bytes of the pixel at `seq`'s frame: the whole frame is one colour, so a torn one shows.
std::array<std::uint8_t, 4> colour(std::int64_t seq)
{
    const auto b = static_cast<std::uint8_t>(seq * 37 + 11);
    return {b, static_cast<std::uint8_t>(b ^ 0x55), static_cast<std::uint8_t>(b ^ 0xaa), 255};
}

// An honest worker's loop: frames of sizes that change, each one colour, and a status item each.
[[noreturn]] void publish_forever(FrameBlock& block, WorkerChannel& ch, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    FrameWriter writer(block, ch.frame_lock(), ch.meta_q());
    std::vector<std::uint8_t> px(static_cast<std::size_t>(CAPACITY));
    for (;;) {
        const std::int64_t w = std::uniform_int_distribution<std::int64_t>(1, 1920)(rng);
        const std::int64_t h = std::uniform_int_distribution<std::int64_t>(1, 1080)(rng);
        const auto c = colour(writer.seq() + 1);
        for (std::int64_t i = 0; i < w * h * 4; i += 4)
            std::memcpy(px.data() + i, c.data(), 4);
        writer.write(BgraView{px.data(), w, h, w * 4, 1});
        _qput(ch.status_q(), json::Value{{"kind", "status"}, {"message", "frame " + std::to_string(writer.seq())}});
    }
}

// Maps all of what `fd` names, as an outsider holding the descriptor would.
std::pair<std::uint8_t*, std::size_t> map_all(int fd)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        ::_exit(3);
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        ::_exit(4);
    return {static_cast<std::uint8_t*>(p), static_cast<std::size_t>(st.st_size)};
}

// Random bytes at random offsets, half of them in the first page of each block, where the locks,
// rings and header lie; now and then a live process's id in a word, which no one can take over.
// First of all an attempt to shrink both blocks, which must be refused.
[[noreturn]] void scribble(int channel_fd, int block_fd, std::chrono::milliseconds for_how_long)
{
    const auto [ch, ch_size] = map_all(channel_fd);
    const auto [bl, bl_size] = map_all(block_fd);
    // A block it could shrink would fault the parent's reads past the new end.
    for (int fd : {channel_fd, block_fd})
        if (::ftruncate(fd, 0) == 0)
            ::_exit(5);
    std::mt19937_64 rng(::getpid());
    const std::uint32_t live = static_cast<std::uint32_t>(::getpid());
    const auto end = Clock::now() + for_how_long;
    while (Clock::now() < end)
        for (int i = 0; i < 4096; ++i) {
            const std::uint64_t r = rng();
            const bool channel = r & 1;
            std::uint8_t* base = channel ? ch : bl;
            const std::size_t size = channel ? ch_size : bl_size;
            const std::size_t span = (r & 2) ? std::min<std::size_t>(4096, size) : size;
            const std::size_t at = static_cast<std::size_t>((r >> 8) % (span - 8)) & ~std::size_t(3);
            if ((r & 0xf0) == 0)
                std::memcpy(base + at, &live, 4);
            else if (r & 4)
                base[at] = static_cast<std::uint8_t>(r >> 56);
            else
                std::memcpy(base + at, &r, 8);
        }
    ::_exit(0);
}

// The parent's side, as a receiver's cycle does it: status drained, then the frame poll.
struct Receiver {
    FrameBlock& block;
    WorkerChannel& ch;
    FramePoll poll{block, ch.frame_lock(), ch.meta_q(), RECEIVER_FRAME_LOCK_WAIT};
    Refusals refused;
    std::int64_t frames = 0;
    std::int64_t status_items = 0;
    Clock::duration longest_drain{};
    Clock::duration longest_poll{};

    // One cycle; `check_colour` when no one writes the pixels but the honest writer.
    void cycle(bool check_colour)
    {
        auto start = Clock::now();
        drain_items(ch.status_q(), refused, log::get_logger("video.test"), "test",
                    [&](const json::Value&) { ++status_items; });
        longest_drain = std::max(longest_drain, Clock::now() - start);

        start = Clock::now();
        const FramePoll::Result r = poll.next();
        longest_poll = std::max(longest_poll, Clock::now() - start);
        drop_refused_frame(r, refused, log::get_logger("video.test"), "test");
        if (r.outcome != FramePoll::Outcome::Frame)
            return;
        ASSERT_TRUE(frame_size_fits(r.header.w, r.header.h, r.header.nbytes, block.capacity()));
        ASSERT_EQ(r.image.width(), r.header.w);
        ASSERT_EQ(r.image.height(), r.header.h);
        ASSERT_EQ(r.seq, r.header.seq);
        if (check_colour) {
            const auto c = colour(r.header.seq);
            const std::uint8_t* px = r.image.constBits();
            for (std::int64_t i = 0; i < r.header.nbytes; i += 4)
                ASSERT_EQ(std::memcmp(px + i, c.data(), 4), 0) << "frame " << r.seq << " torn at byte " << i;
        }
        poll.published(r.seq);
        ++frames;
    }
};

pid_t fork_or_fail()
{
    const pid_t pid = ::fork();
    if (pid < 0)
        ADD_FAILURE() << "fork failed";
    return pid;
}

int reap(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(ChannelHostileChild, RandomBytesOverEveryShareCostFramesNeverTheParent)
{
    FrameBlock block = FrameBlock::create(CAPACITY);
    WorkerChannel ch = WorkerChannel::create();
    const pid_t writer = fork_or_fail();
    ASSERT_GE(writer, 0);
    if (writer == 0)
        publish_forever(block, ch, 1);
    const pid_t attacker = fork_or_fail();
    ASSERT_GE(attacker, 0);
    if (attacker == 0)
        scribble(ch.fd(), block.fd(), std::chrono::milliseconds(4000));

    Receiver rx{block, ch};
    const auto end = Clock::now() + std::chrono::milliseconds(4500);
    while (Clock::now() < end && !testing::Test::HasFatalFailure()) {
        rx.cycle(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    ::kill(writer, SIGKILL);
    reap(writer);
    const int attacker_status = reap(attacker);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    EXPECT_TRUE(WIFEXITED(attacker_status) && WEXITSTATUS(attacker_status) == 0)
        << "the attack ran its course, the blocks unshrunk (exit 5: shrunk)";
    EXPECT_GT(rx.refused.count(), 0) << "the attack was felt";
    EXPECT_LE(rx.longest_drain, STATUS_Q_CAPACITY * RING_WAIT + SLACK);
    EXPECT_LE(rx.longest_poll, META_Q_CAPACITY * RING_WAIT + RECEIVER_FRAME_LOCK_WAIT + SLACK);
    std::cout << "frames " << rx.frames << ", status items " << rx.status_items << ", dropped " << rx.refused.count()
              << ", longest drain " << std::chrono::duration_cast<std::chrono::milliseconds>(rx.longest_drain).count()
              << " ms, longest poll "
              << std::chrono::duration_cast<std::chrono::milliseconds>(rx.longest_poll).count() << " ms\n";
}

TEST(ChannelHostileChild, WorkersKilledMidPublishNeverShowAHalfWrittenFrame)
{
    // One block and one channel for every worker: a dead holder's locks are taken over, not waited on.
    FrameBlock block = FrameBlock::create(CAPACITY);
    WorkerChannel ch = WorkerChannel::create();
    Receiver rx{block, ch};
    std::mt19937 rng(7);
    const auto end = Clock::now() + std::chrono::seconds(4);
    int workers = 0;
    while (Clock::now() < end && !testing::Test::HasFatalFailure()) {
        const pid_t w = fork_or_fail();
        ASSERT_GE(w, 0);
        if (w == 0)
            publish_forever(block, ch, static_cast<std::uint32_t>(workers));
        ++workers;
        const auto death = Clock::now() + std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 60)(rng));
        while (Clock::now() < death && !testing::Test::HasFatalFailure()) {
            rx.cycle(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(w, SIGKILL);
        reap(w);
        rx.cycle(true);
    }
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    EXPECT_GT(workers, 20);
    EXPECT_GT(rx.frames, workers) << "frames keep coming from each new worker";
    EXPECT_LE(rx.longest_drain, STATUS_Q_CAPACITY * RING_WAIT + SLACK);
    EXPECT_LE(rx.longest_poll, META_Q_CAPACITY * RING_WAIT + RECEIVER_FRAME_LOCK_WAIT + SLACK);
    std::cout << workers << " workers, frames " << rx.frames << ", dropped " << rx.refused.count() << "\n";
}

}  // namespace
