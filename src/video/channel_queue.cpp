#include "video/channel_queue.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace bl::video {

namespace {

// A ring's lock is held for one slot copy; a side that cannot get it in this time treats the queue
// as full or empty rather than wait on the other process.
constexpr std::chrono::milliseconds RING_LOCK_WAIT{100};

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

// Holds a ring's lock; a ring whose last holder died mid-copy is emptied, since its slots may be torn.
class RingGuard {
public:
    RingGuard(QueueState* state, std::uint32_t capacity) : lock_(&state->lock), guard_(lock_, RING_LOCK_WAIT)
    {
        if (!guard_.held())
            return;
        if (guard_.result() == LockResult::OwnerDied) {
            state->head = 0;
            state->count = 0;
        }
        // Values written by the other process are bounded before use.
        state->head %= capacity;
        state->count = std::min(state->count, capacity);
    }
    bool held() const { return guard_.held(); }

private:
    SharedLock lock_;
    SharedLockGuard guard_;
};

}  // namespace

void ChannelQueue::put(const json::Value& msg)
{
    const std::string text = encode(msg);
    RingGuard guard(state_, shape_.capacity);
    if (!guard.held() || state_->count >= shape_.capacity)
        throw QueueFull("queue full");
    write_slot((state_->head + state_->count) % shape_.capacity, text);
    ++state_->count;
}

void ChannelQueue::put_replacing_oldest(const json::Value& msg)
{
    const std::string text = encode(msg);
    RingGuard guard(state_, shape_.capacity);
    if (!guard.held())
        throw QueueFull("queue busy");
    if (state_->count >= shape_.capacity) {
        state_->head = (state_->head + 1) % shape_.capacity;
        --state_->count;
    }
    write_slot((state_->head + state_->count) % shape_.capacity, text);
    ++state_->count;
}

std::optional<json::Value> ChannelQueue::take()
{
    std::string text;
    {
        RingGuard guard(state_, shape_.capacity);
        if (!guard.held() || state_->count == 0)
            return std::nullopt;
        const std::uint8_t* slot = slots_ + std::size_t(state_->head) * shape_.slot_size;
        std::uint32_t length = 0;
        std::memcpy(&length, slot, sizeof length);
        length = std::min<std::uint32_t>(length, shape_.slot_size - sizeof length);
        text.assign(reinterpret_cast<const char*>(slot + sizeof length), length);
        state_->head = (state_->head + 1) % shape_.capacity;
        --state_->count;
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
