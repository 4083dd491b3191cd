// A ring shared with a child that writes its words without the lock while the parent uses it: the
// parent reads only what it bounded, whatever the child writes in between.

#include "video/channel_queue.h"
#include "video/shared_memory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace bl;
using namespace bl::video;

constexpr QueueShape SHAPE{4, 256};
constexpr std::size_t SLOTS_OFFSET = 256;

TEST(ChannelQueueHostile, HeadAndCountWrittenDuringATakeNeverMoveTheRead)
{
    SharedMapping m = SharedMapping::create(SLOTS_OFFSET + SHAPE.bytes(), "bl-ring-race");
    auto* state = reinterpret_cast<QueueState*>(m.data());
    ChannelQueue::init(state);
    ChannelQueue q(state, m.data() + SLOTS_OFFSET, SHAPE);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The hostile side: head far outside the ring and a queue that looks full, over and over.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < end)
            for (int i = 0; i < 1000; ++i) {
                std::atomic_ref<std::uint32_t>(state->head).store(0xFFFFFFF0u, std::memory_order_relaxed);
                std::atomic_ref<std::uint32_t>(state->count).store(1u + i % 8, std::memory_order_relaxed);
            }
        ::_exit(0);
    }

    std::atomic<bool> child_done{false};
    std::int64_t takes = 0;
    std::thread parent([&] {
        while (!child_done.load()) {
            try {
                q.put_replacing_oldest(json::Value{{"seq", takes}});
                (void)q.take();
            } catch (const DataError&) {
                // A slot the child tore is taken off and refused: that is all it can cost.
            }
            ++takes;
        }
    });
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    child_done = true;
    parent.join();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_GT(takes, 0);

    // Once the child is gone the ring works again from whatever it left.
    for (std::uint32_t i = 0; i < SHAPE.capacity; ++i)
        try {
            (void)q.take();
        } catch (const DataError&) {
        }
    q.put(json::Value("after"));
    EXPECT_EQ(q.take(), json::Value("after"));
}

}  // namespace
