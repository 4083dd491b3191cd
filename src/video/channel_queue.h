#pragma once

// A bounded queue between two processes: a ring of fixed-size slots inside a shared block, each
// holding one JSON value as text. Nobody ever waits on it: a put to a full queue fails, a take from
// an empty one answers nothing. The ring's own lock is held only to copy one slot in or out, and
// waited for a bounded time only.

#include "core/errors.h"
#include "core/json_text.h"
#include "video/shared_lock.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace bl::video {

// A put that did not fit: the queue was full (or its lock busy), or the message is larger than a slot.
class QueueFull : public StateError {
public:
    using StateError::StateError;
};

// A take that did not get the ring's lock in time: what waits there, if anything, was not read.
class QueueBusy : public StateError {
public:
    using StateError::StateError;
};

struct QueueShape {
    std::uint32_t capacity;
    std::uint32_t slot_size;  // bytes per slot, length word included
    constexpr std::size_t bytes() const { return std::size_t(capacity) * slot_size; }
};

// The part of a queue that lives in shared memory before its slots.
struct QueueState {
    std::uint32_t lock;
    std::uint32_t head;
    std::uint32_t count;
};

class ChannelQueue {
public:
    // `state` and `slots` lie in a block both processes map. The shape is each side's own constant:
    // nothing the other process wrote can move a read or write outside the slots.
    ChannelQueue(QueueState* state, std::uint8_t* slots, QueueShape shape)
        : state_(state), lock_(&state->lock), slots_(slots), shape_(shape)
    {}
    static void init(QueueState* state);
    // The other process of the channel, the only one besides this that may hold the ring's lock.
    void set_peer(pid_t peer) noexcept { lock_.set_peer(peer); }
    // Frees the ring's lock word when it names this process while none of its threads holds it.
    bool release_stale_lock() noexcept { return lock_.release_stale(); }

    // Throws QueueFull, or DataError for a value without a JSON form.
    void put(const json::Value& msg);
    // Never fails for lack of room: when full, the oldest item makes way.
    void put_replacing_oldest(const json::Value& msg);
    // The oldest item, or absent when there is none (or the ring's lock was not had in time). An
    // item that does not read back as JSON is taken off all the same and throws DataError. The slot
    // is emptied as it is taken.
    std::optional<json::Value> take();
    // The same, the lock waited for until `deadline` at most (one passed: only a free lock is
    // taken); a lock not had by then throws QueueBusy.
    std::optional<json::Value> take_by(SharedLock::Deadline deadline);

    std::uint32_t capacity() const { return shape_.capacity; }

private:
    void write_slot(std::uint32_t index, const std::string& text);
    std::string encode(const json::Value& msg) const;

    QueueState* state_;
    SharedLock lock_;
    std::uint8_t* slots_;
    QueueShape shape_;
};

// Puts without waiting and forgets the item on any failure, a full queue above all.
void _qput(ChannelQueue& q, const json::Value& msg) noexcept;

}  // namespace bl::video
