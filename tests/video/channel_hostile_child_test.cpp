// A worker child that owns every byte it shares with the parent: one that scribbles random bytes over
// its channel and frame block while an honest writer publishes, one killed mid-publish over and
// over, and one that frees each lock just before the parent's wait for it runs out. The parent,
// taking frames and status as a receiver does, lives, waits no longer than its bounds, hands on only
// frames its own header copy sizes, and never a half-written one.

#include "video/receiver_parts.h"
#include "video/worker_channel.h"

#include <fcntl.h>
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
// A drain and a frame poll each wait their one bound on the locks in all; the rest is a loaded
// machine's.
constexpr std::chrono::milliseconds SLACK{400};

// Bytes of the pixel at `seq`'s frame from the worker marked `worker` (in the alpha byte): the whole
// frame is one colour, so a torn one shows, and so does one of another worker.
std::array<std::uint8_t, 4> colour(std::int64_t seq, std::uint8_t worker = 0)
{
    const auto b = static_cast<std::uint8_t>(seq * 37 + 11);
    return {b, static_cast<std::uint8_t>(b ^ 0x55), static_cast<std::uint8_t>(b ^ 0xaa),
            static_cast<std::uint8_t>(255 ^ worker)};
}

// An honest worker's loop: frames of sizes that change, each one colour, and a status item each.
// Once its first frame is whole in the block, it says so with a byte on `said`.
[[noreturn]] void publish_forever(FrameBlock& block, WorkerChannel& ch, std::uint32_t seed, std::uint8_t mark = 0,
                                  int said = -1)
{
    ch.set_peer(::getppid());
    std::mt19937 rng(seed);
    FrameWriter writer(block, ch.frame_lock(), ch.meta_q());
    std::vector<std::uint8_t> px(static_cast<std::size_t>(CAPACITY));
    for (;;) {
        const std::int64_t w = std::uniform_int_distribution<std::int64_t>(1, 1920)(rng);
        const std::int64_t h = std::uniform_int_distribution<std::int64_t>(1, 1080)(rng);
        const auto c = colour(writer.seq() + 1, mark);
        for (std::int64_t i = 0; i < w * h * 4; i += 4)
            std::memcpy(px.data() + i, c.data(), 4);
        writer.write(BgraView{px.data(), w, h, w * 4, 1});
        if (said >= 0) {
            const char one = 1;
            if (::write(said, &one, 1) != 1)
                ::_exit(6);
            ::close(said);
            said = -1;
        }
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
// rings and header lie; now and then its own id in a word, a live process that may not hold a lock.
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
    // The mark of the only worker whose frames may be taken now: the one publishing.
    std::uint8_t source = 0;
    Refusals refused;
    std::int64_t frames = 0;
    std::int64_t taken_over = 0;  // polls that found the frame lock left by a dead holder
    std::int64_t status_items = 0;
    std::vector<json::Value> items;
    std::int64_t last_frame = 0;
    Clock::duration longest_drain{};
    Clock::duration longest_poll{};

    // One cycle; `check_colour` when no one writes the pixels but the honest writer.
    void cycle(bool check_colour)
    {
        auto start = Clock::now();
        drain_items(ch.status_q(), refused, log::get_logger("video.test"), "test", [&](const json::Value& item) {
            ++status_items;
            items.push_back(item);
        });
        longest_drain = std::max(longest_drain, Clock::now() - start);

        start = Clock::now();
        const FramePoll::Result r = poll.next();
        longest_poll = std::max(longest_poll, Clock::now() - start);
        drop_refused_frame(r, refused, log::get_logger("video.test"), "test");
        taken_over += r.outcome == FramePoll::Outcome::OwnerDied;
        if (r.outcome != FramePoll::Outcome::Frame)
            return;
        ASSERT_TRUE(frame_size_fits(r.header.w, r.header.h, r.header.nbytes, block.capacity()));
        ASSERT_EQ(r.image.width(), r.header.w);
        ASSERT_EQ(r.image.height(), r.header.h);
        ASSERT_EQ(r.seq, r.header.seq);
        if (check_colour) {
            const auto c = colour(r.header.seq, source);
            const std::uint8_t* px = r.image.constBits();
            for (std::int64_t i = 0; i < r.header.nbytes; i += 4)
                ASSERT_EQ(std::memcmp(px + i, c.data(), 4), 0) << "frame " << r.seq << " torn at byte " << i;
        }
        poll.published(r.seq);
        ++frames;
        last_frame = r.seq;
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
    ch.set_peer(writer);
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
    EXPECT_LE(rx.longest_drain, CHANNEL_CYCLE_WAIT + SLACK);
    EXPECT_LE(rx.longest_poll, RECEIVER_FRAME_LOCK_WAIT + SLACK);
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
    int workers = 0;
    int heard = 0;  // workers that had said, by the time of their kill, that a frame of theirs was whole
    // How long the parent keeps cycling for a frame it is owed: far past any scheduler's delay.
    constexpr std::chrono::seconds OWED{20};

    // Starts the next worker, cycles until `death`, then kills it mid-publish. On a starved machine a
    // worker may not publish before then, and that is no fault; but one that has said its first frame
    // is whole, or the last worker (`owed`), is killed only once one of its frames was taken.
    const auto run_worker = [&](Clock::time_point death, bool owed) {
        int said[2];
        ASSERT_EQ(::pipe2(said, O_NONBLOCK | O_CLOEXEC), 0);
        rx.source = static_cast<std::uint8_t>(workers);
        const pid_t w = fork_or_fail();
        if (w == 0)
            publish_forever(block, ch, static_cast<std::uint32_t>(workers), rx.source, said[1]);
        ::close(said[1]);
        ASSERT_GE(w, 0);
        ch.set_peer(w);
        ++workers;
        const std::int64_t before = rx.frames;
        while (Clock::now() < death && !testing::Test::HasFatalFailure()) {
            rx.cycle(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        char byte = 0;
        if (::read(said[0], &byte, 1) == 1) {
            ++heard;
            owed = true;
        }
        ::close(said[0]);
        const auto limit = Clock::now() + OWED;
        while (owed && rx.frames == before && Clock::now() < limit && !testing::Test::HasFatalFailure()) {
            rx.cycle(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(w, SIGKILL);
        reap(w);
        rx.cycle(true);
        if (testing::Test::HasFatalFailure())
            return;
        // Frames of the worker now publishing are the only ones the colour check lets through.
        ASSERT_TRUE(!owed || rx.frames > before)
            << "worker " << workers - 1 << ", which had said a frame was whole or was the last, had none taken";
    };

    const auto end = Clock::now() + std::chrono::seconds(4);
    while (Clock::now() < end && !testing::Test::HasFatalFailure())
        run_worker(Clock::now() + std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 60)(rng)), false);
    if (testing::Test::HasFatalFailure())
        return;
    // After every kill, a new worker is still heard.
    run_worker(Clock::now(), true);
    if (testing::Test::HasFatalFailure())
        return;
    EXPECT_GT(workers, 20);
    EXPECT_LE(rx.longest_drain, CHANNEL_CYCLE_WAIT + SLACK);
    EXPECT_LE(rx.longest_poll, RECEIVER_FRAME_LOCK_WAIT + SLACK);
    std::cout << workers << " workers, " << heard << " heard to publish, frames " << rx.frames
              << ", half-written frames refused " << rx.taken_over << ", dropped " << rx.refused.count() << "\n";
}

// The worker's side for the next test: a full status queue and two frames, then, once told, as many
// items again and a frame after each, paced as a stream is; it puts again what did not fit.
[[noreturn]] void fill_then_stream_on_go(FrameBlock& block, WorkerChannel& ch, int ready_fd)
{
    ch.set_peer(::getppid());
    FrameWriter writer(block, ch.frame_lock(), ch.meta_q());
    std::vector<std::uint8_t> px(64 * 64 * 4);
    const auto frame = [&] {
        const auto c = colour(writer.seq() + 1);
        for (std::size_t i = 0; i < px.size(); i += 4)
            std::memcpy(px.data() + i, c.data(), 4);
        writer.write(BgraView{px.data(), 64, 64, 64 * 4, 1});
    };
    const auto say = [&](int i) {
        for (;;)
            try {
                ch.status_q().put(json::Value(i));
                return;
            } catch (const QueueFull&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
    };
    for (int i = 0; i < int(STATUS_Q_CAPACITY); ++i)
        say(i);
    frame();
    frame();
    const char ready = 1;
    if (::write(ready_fd, &ready, 1) != 1)
        ::_exit(3);
    while (!ch.ctrl_q().take())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = int(STATUS_Q_CAPACITY); i < 2 * int(STATUS_Q_CAPACITY); ++i) {
        say(i);
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (;;)
        ::pause();
}

// Lets the parent have each lock only just before its wait for it runs out, and takes it back, naming
// `holder` (the worker: a process that may hold it), as soon as the parent lets go. Says on
// `ready_fd` when it holds them all.
[[noreturn]] void free_just_in_time(int channel_fd, std::uint32_t holder, std::chrono::milliseconds for_how_long,
                                    int ready_fd)
{
    constexpr std::uint32_t SLEEPERS = 0x8000'0000u;  // set by the parent as it sleeps on the word
    const auto [base, size] = map_all(channel_fd);
    (void)size;
    struct Word {
        std::atomic_ref<std::uint32_t> word;
        Clock::time_point waited_since{};
    };
    std::vector<Word> words;
    for (ChannelLock which : {ChannelLock::Frame, ChannelLock::Records, ChannelLock::Status})
        words.push_back(
            Word{std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(base + channel_lock_offset(which)))});
    for (Word& w : words)
        for (std::uint32_t free = 0; !w.word.compare_exchange_weak(free, holder);)
            free = 0;
    const char ready = 1;
    if (::write(ready_fd, &ready, 1) != 1)
        ::_exit(3);
    const auto end = Clock::now() + for_how_long;
    while (Clock::now() < end)
        for (Word& w : words) {
            std::uint32_t seen = w.word.load();
            if (seen == 0) {
                w.word.compare_exchange_strong(seen, holder);
                w.waited_since = {};
                continue;
            }
            if (seen != (holder | SLEEPERS))
                continue;  // the parent's, or no one waits for it
            const auto now = Clock::now();
            if (w.waited_since == Clock::time_point{}) {
                w.waited_since = now;
                continue;
            }
            if (now - w.waited_since < std::chrono::milliseconds(90))
                continue;
            w.word.store(0);
            w.waited_since = {};
            // The parent's hold, then the word back the moment it is free: before the parent's next take.
            const auto limit = now + std::chrono::milliseconds(20);
            while (w.word.load() == 0 && Clock::now() < limit) {
            }
            for (std::uint32_t free = 0; !w.word.compare_exchange_weak(free, holder) && Clock::now() < limit;)
                free = 0;
        }
    for (Word& w : words) {
        std::uint32_t seen = w.word.load();
        if ((seen & ~SLEEPERS) == holder)
            w.word.compare_exchange_strong(seen, 0);
    }
    ::_exit(0);
}

TEST(ChannelHostileChild, ALockFreedJustBeforeEachWaitEndsCostsOneBoundPerDrainAndPoll)
{
    FrameBlock block = FrameBlock::create(CAPACITY);
    WorkerChannel ch = WorkerChannel::create();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = fork_or_fail();
    ASSERT_GE(writer, 0);
    if (writer == 0)
        fill_then_stream_on_go(block, ch, ready[1]);
    ch.set_peer(writer);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const pid_t flipper = fork_or_fail();
    ASSERT_GE(flipper, 0);
    if (flipper == 0)
        free_just_in_time(ch.fd(), static_cast<std::uint32_t>(writer), std::chrono::milliseconds(2500), ready[1]);
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);

    Receiver rx{block, ch};
    while (::waitpid(flipper, nullptr, WNOHANG) == 0 && !testing::Test::HasFatalFailure()) {
        rx.cycle(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    const auto drain_under_attack = rx.longest_drain;
    const auto poll_under_attack = rx.longest_poll;
    const std::int64_t refused = rx.refused.count();

    // The worker streams on: everything it said arrives, in order, and its last frame is shown.
    ch.ctrl_q().put(json::Value("go"));
    const std::int64_t last = 2 + STATUS_Q_CAPACITY;
    const auto end = Clock::now() + std::chrono::seconds(20);
    while ((rx.items.size() < 2 * STATUS_Q_CAPACITY || rx.last_frame < last) && Clock::now() < end &&
           !testing::Test::HasFatalFailure()) {
        rx.cycle(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    ::kill(writer, SIGKILL);
    reap(writer);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    EXPECT_GT(refused, 0) << "the attack was felt";
    EXPECT_LE(drain_under_attack, CHANNEL_CYCLE_WAIT + SLACK);
    EXPECT_LE(poll_under_attack, RECEIVER_FRAME_LOCK_WAIT + SLACK);
    ASSERT_EQ(rx.items.size(), 2 * STATUS_Q_CAPACITY);
    for (std::size_t i = 0; i < rx.items.size(); ++i)
        EXPECT_EQ(rx.items[i], json::Value(i));
    EXPECT_EQ(rx.last_frame, last);
    std::cout << "under attack: longest drain "
              << std::chrono::duration_cast<std::chrono::milliseconds>(drain_under_attack).count()
              << " ms, longest poll "
              << std::chrono::duration_cast<std::chrono::milliseconds>(poll_under_attack).count() << " ms, refused "
              << refused << "; frames " << rx.frames << "\n";
}

}  // namespace
