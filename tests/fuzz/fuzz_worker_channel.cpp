// The parent's reads of a worker's channel, with every byte the worker could write taken from the
// input: the record ring's head, count and slots, a status ring, and the frame block's header and
// pixels. Whatever they hold, the parent reads only inside the block and the rings, every take ends,
// and a frame it hands on is one the block's header describes and the block holds.

#include "fuzz_support.h"

#include "video/channel_queue.h"
#include "video/shared_memory.h"
#include "video/worker_channel.h"

#include <algorithm>
#include <chrono>
#include <cstring>

using namespace bl::video;

namespace {

constexpr QueueShape RECORDS{2, 256};
constexpr QueueShape STATUS{4, 512};
constexpr std::int64_t FRAME_BYTES = 32 * 32 * 4;

// Locks in memory of their own: the worker's bytes never reach them, so no case costs a lock's wait.
struct Channel {
    SharedMapping rings = SharedMapping::create(4096 + RECORDS.bytes() + STATUS.bytes(), "bl-fuzz-channel");
    FrameBlock block = FrameBlock::create(FRAME_BYTES);
    std::uint32_t frame_mutex = 0;
    QueueState* records_state = reinterpret_cast<QueueState*>(rings.data());
    QueueState* status_state = reinterpret_cast<QueueState*>(rings.data() + 1024);
    std::uint8_t* record_slots = rings.data() + 4096;
    std::uint8_t* status_slots = record_slots + RECORDS.bytes();

    Channel()
    {
        SharedLock::init(&frame_mutex);
        ChannelQueue::init(records_state);
        ChannelQueue::init(status_state);
    }
};

// Takes `n` bytes of the input, zero-filled past its end.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    void fill(void* dst, std::size_t n)
    {
        const std::size_t k = std::min(n, size_ - at_);
        std::memcpy(dst, data_ + at_, k);
        std::memset(static_cast<std::uint8_t*>(dst) + k, 0, n - k);
        at_ += k;
    }
    template <typename T>
    T take()
    {
        T v{};
        fill(&v, sizeof v);
        return v;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Channel ch;
    Input in(data, size);
    ch.records_state->head = in.take<std::uint32_t>();
    ch.records_state->count = in.take<std::uint32_t>();
    ch.status_state->head = in.take<std::uint32_t>();
    ch.status_state->count = in.take<std::uint32_t>();
    *ch.block.header() = in.take<FrameHeader>();
    in.fill(ch.record_slots, RECORDS.bytes());
    in.fill(ch.status_slots, STATUS.bytes());
    in.fill(ch.block.pixels(), FRAME_BYTES);

    ChannelQueue status(ch.status_state, ch.status_slots, STATUS);
    std::uint32_t takes = 0;
    for (;;) {
        try {
            if (!status.take())
                break;
        } catch (const bl::DataError&) {
            // A slot that is no JSON is taken off all the same.
        }
        BL_FUZZ_CHECK(++takes <= STATUS.capacity, "a take must empty the ring within its capacity");
    }

    ChannelQueue records(ch.records_state, ch.record_slots, RECORDS);
    SharedLock frame_lock(&ch.frame_mutex);
    FramePoll poll(ch.block, frame_lock, records, std::chrono::milliseconds(100));
    FramePoll::Result r;
    try {
        r = poll.next();
    } catch (const bl::DataError&) {
        return 0;
    }
    BL_FUZZ_CHECK(r.outcome != FramePoll::Outcome::TimedOut && r.outcome != FramePoll::Outcome::OwnerDied);
    if (r.outcome == FramePoll::Outcome::Frame) {
        const FrameHeader& h = r.header;
        BL_FUZZ_CHECK(frame_size_fits(h.w, h.h, h.nbytes, FRAME_BYTES));
        BL_FUZZ_CHECK(r.seq == h.seq && r.image.width() == h.w && r.image.height() == h.h);
        BL_FUZZ_CHECK(std::memcmp(r.image.constBits(), ch.block.pixels(), static_cast<std::size_t>(h.nbytes)) == 0);
    }
    return 0;
}
