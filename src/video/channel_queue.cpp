#include "video/channel_queue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

namespace bl::video {

namespace {

// A ring's lock is held for one slot copy; a side that cannot get it in this time treats the queue
// as full or empty rather than wait on the other process.
constexpr std::chrono::milliseconds RING_LOCK_WAIT{100};

SharedLock::Deadline ring_deadline() { return std::chrono::steady_clock::now() + RING_LOCK_WAIT; }

}  // namespace

void ChannelQueue::init(QueueState* state)
{
    SharedLock::init(&state->lock);
    state->head = 0;
    state->count = 0;
}

std::string ChannelQueue::encode(const json::Value& msg) const
{
    std::string text = json::dump(msg, json::compact_form());
    if (text.size() + sizeof(std::uint32_t) > shape_.slot_size)
        throw QueueFull("message of " + std::to_string(text.size()) + " bytes does not fit a queue slot");
    return text;
}

void ChannelQueue::write_slot(std::uint32_t index, const std::string& text)
{
    std::uint8_t* slot = slots_ + std::size_t(index) * shape_.slot_size;
    const auto length = static_cast<std::uint32_t>(text.size());
    std::memcpy(slot, &length, sizeof length);
    std::memcpy(slot + sizeof length, text.data(), text.size());
}

namespace {

// The other process may write the ring's words at any moment, lock or no lock: each is loaded once.
std::uint32_t load_shared(std::uint32_t& word)
{
    return std::atomic_ref<std::uint32_t>(word).load(std::memory_order_relaxed);
}
void store_shared(std::uint32_t& word, std::uint32_t value)
{
    std::atomic_ref<std::uint32_t>(word).store(value, std::memory_order_relaxed);
}

// Holds a ring's lock and a bounded copy of its head and count, taken once: every slot is found from
// the copy, never from the shared words again. A ring whose last holder died mid-copy is emptied,
// since its slots may be torn.
class RingGuard {
public:
    RingGuard(QueueState* state, SharedLock& lock, SharedLock::Deadline deadline, std::uint32_t capacity)
        : state_(state), guard_(lock, deadline), capacity_(capacity)
    {
        if (!guard_.held())
            return;
        if (guard_.result() == LockResult::OwnerDied) {
            commit(0, 0);
            return;
        }
        head_ = load_shared(state->head) % capacity;
        count_ = std::min(load_shared(state->count), capacity);
    }
    bool held() const { return guard_.held(); }
    std::uint32_t head() const { return head_; }
    std::uint32_t count() const { return count_; }
    bool full() const { return count_ >= capacity_; }
    // The slot `n` places after the head.
    std::uint32_t index(std::uint32_t n) const
    {
        return static_cast<std::uint32_t>((std::uint64_t(head_) + n) % capacity_);
    }
    void commit(std::uint32_t head, std::uint32_t count)
    {
        head_ = head % capacity_;
        count_ = std::min(count, capacity_);
        store_shared(state_->head, head_);
        store_shared(state_->count, count_);
    }

private:
    QueueState* state_;
    SharedLockGuard guard_;
    std::uint32_t capacity_;
    std::uint32_t head_ = 0;
    std::uint32_t count_ = 0;
};

}  // namespace

void ChannelQueue::put(const json::Value& msg)
{
    const std::string text = encode(msg);
    RingGuard ring(state_, lock_, ring_deadline(), shape_.capacity);
    if (!ring.held() || ring.full())
        throw QueueFull("queue full");
    write_slot(ring.index(ring.count()), text);
    ring.commit(ring.head(), ring.count() + 1);
}

void ChannelQueue::put_replacing_oldest(const json::Value& msg)
{
    const std::string text = encode(msg);
    RingGuard ring(state_, lock_, ring_deadline(), shape_.capacity);
    if (!ring.held())
        throw QueueFull("queue busy");
    if (ring.full())
        ring.commit(ring.index(1), ring.count() - 1);
    write_slot(ring.index(ring.count()), text);
    ring.commit(ring.head(), ring.count() + 1);
}

std::optional<json::Value> ChannelQueue::take()
{
    try {
        return take_by(ring_deadline());
    } catch (const QueueBusy&) {
        return std::nullopt;
    }
}

std::optional<json::Value> ChannelQueue::take_by(SharedLock::Deadline deadline)
{
    std::string text;
    {
        RingGuard ring(state_, lock_, deadline, shape_.capacity);
        if (!ring.held())
            throw QueueBusy("queue busy");
        if (ring.count() == 0)
            return std::nullopt;
        std::uint8_t* slot = slots_ + std::size_t(ring.head()) * shape_.slot_size;
        std::uint32_t length = 0;
        std::memcpy(&length, slot, sizeof length);
        length = std::min<std::uint32_t>(length, shape_.slot_size - sizeof length);
        text.assign(reinterpret_cast<const char*>(slot + sizeof length), length);
        // Nothing taken reads back again: a scribbled head or count that hands this slot out once
        // more, its length word rewritten too, finds no old item there, whole or with a byte changed.
        std::memset(slot, 0, sizeof length + length);
        ring.commit(ring.index(1), ring.count() - 1);
    }
    return json::parse(text);
}

void _qput(ChannelQueue& q, const json::Value& msg) noexcept
{
    try {
        q.put(msg);
    } catch (...) {
    }
}

}  // namespace bl::video
