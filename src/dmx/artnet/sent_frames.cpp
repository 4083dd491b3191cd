/*
 * Remembers the ArtDmx datagrams this process sends, so that a later look at a received datagram
 * can tell whether it is one of them. The send path calls record, which reduces a datagram to
 * universe, sequence and a digest and files it by universe with the time; contains derives the
 * same three from what arrived and searches that universe's entries. One mutex guards the map,
 * while parsing and the clock reading stay outside it.
 */
#include "dmx/artnet/sent_frames.h"

#include "dmx/artnet/artdmx.h"

namespace bl::dmx::artnet {

namespace {

// FNV-1a, 64 bits: a frame of ours and a console's that differ are told apart in all but 2^-64 cases.
std::uint64_t digest_of(std::span<const std::uint8_t> bytes)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

struct Key {
    int universe;
    std::uint8_t sequence;
};

std::optional<Key> artdmx_key(std::span<const std::uint8_t> datagram)
{
    // The parse must accept the datagram before byte 12 is read for the sequence; anything it
    // refuses gives no key, so it is neither recorded nor matched.
    const auto view = _parse_artdmx(datagram);
    if (!view)
        return std::nullopt;
    return Key{view->universe, datagram[12]};
}

}  // namespace

SentFrames::SentFrames(MonotonicClock clock) : clock_(std::move(clock)) {}

void SentFrames::record(std::span<const std::uint8_t> datagram) noexcept
{
    const auto key = artdmx_key(datagram);
    if (!key)
        return;
    const std::uint64_t digest = digest_of(datagram);
    // Growing the map or a deque can throw, and an exception leaving a noexcept function would end
    // the process.
    try {
        remember(key->universe, key->sequence, digest, clock_());
    } catch (...) {
    }
}

void SentFrames::remember(int universe, std::uint8_t sequence, std::uint64_t digest, double now)
{
    std::lock_guard lock(mutex_);
    // Must come before the reference below is taken: the sweep erases map entries, and could leave
    // that reference dangling.
    prune_locked(now);
    std::deque<Entry>& entries = by_universe_[universe];
    while (!entries.empty() && now - entries.front().at > WINDOW_SECONDS)
        entries.pop_front();
    // One packet goes to every target of its universe: it is noted once.
    if (!entries.empty() && entries.back().sequence == sequence && entries.back().digest == digest) {
        entries.back().at = now;
        return;
    }
    if (entries.size() >= MAX_PER_UNIVERSE)
        entries.pop_front();
    entries.push_back(Entry{sequence, digest, now});
}

bool SentFrames::contains(std::span<const std::uint8_t> datagram) const
{
    const auto key = artdmx_key(datagram);
    if (!key)
        return false;
    const double now = clock_();
    std::uint64_t digest = 0;
    bool digested = false;
    std::lock_guard lock(mutex_);
    const auto it = by_universe_.find(key->universe);
    if (it == by_universe_.end())
        return false;
    for (const Entry& e : it->second) {
        // The sequence and age tests are cheap and come first, so the digest is computed at most
        // once, and not at all when no entry is a candidate. An entry exactly 1.0 s old still
        // counts; one 1.2 s old does not.
        if (e.sequence != key->sequence || now - e.at > WINDOW_SECONDS)
            continue;
        if (!digested) {
            digest = digest_of(datagram);
            digested = true;
        }
        if (e.digest == digest)
            return true;
    }
    return false;
}

void SentFrames::prune_locked(double now)
{
    // Universes no longer sent would otherwise keep their last second for good.
    if (now - last_sweep_ < WINDOW_SECONDS && now >= last_sweep_)
        return;
    // Reached at most once per window, or at once when the clock reads earlier than the last
    // sweep.
    last_sweep_ = now;
    std::erase_if(by_universe_,
                  [&](const auto& kv) { return kv.second.empty() || now - kv.second.back().at > WINDOW_SECONDS; });
}

}  // namespace bl::dmx::artnet
