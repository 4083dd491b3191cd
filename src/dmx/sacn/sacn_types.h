#pragma once

// What the whole sACN transport shares: its constants, the sender and receiver configurations, the
// CID form with its normaliser, and the multicast group of a universe.

#include "core/json_text.h"
#include "dmx/sacn/e131_packet.h"

#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace bl::dmx::sacn {

inline constexpr int SEND_HZ = 30;
inline constexpr std::uint16_t SACN_PORT = e131::PORT;

// An E1.31 component identifier as an immutable sequence of octets, compared by value. Senders' CIDs
// have 16 octets; the normaliser accepts any non-zero length.
class CidTuple {
public:
    CidTuple() = default;
    explicit CidTuple(std::vector<std::uint8_t> values) : values_(std::move(values)) {}
    CidTuple(std::initializer_list<std::uint8_t> values) : values_(values) {}
    explicit CidTuple(std::span<const std::uint8_t> values) : values_(values.begin(), values.end()) {}

    std::span<const std::uint8_t> values() const { return values_; }
    std::size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    std::uint8_t operator[](std::size_t i) const { return values_[i]; }

    friend bool operator==(const CidTuple&, const CidTuple&) = default;
    friend std::strong_ordering operator<=>(const CidTuple& a, const CidTuple& b) { return compare(a.values(), b.values()); }

    // Lexicographic order of octet sequences.
    static std::strong_ordering compare(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
    {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i])
                return a[i] <=> b[i];
        return a.size() <=> b.size();
    }

private:
    std::vector<std::uint8_t> values_;
};

// Orders CIDs and raw octet sequences alike, so that a received CID is looked up without a copy.
struct CidLess {
    using is_transparent = void;
    static bool less(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) { return CidTuple::compare(a, b) < 0; }
    bool operator()(const CidTuple& a, const CidTuple& b) const { return less(a.values(), b.values()); }
    bool operator()(const CidTuple& a, std::span<const std::uint8_t> b) const { return less(a.values(), b); }
    bool operator()(std::span<const std::uint8_t> a, const CidTuple& b) const { return less(a, b.values()); }
};

// Text form "(1, 2, 255)", for logs.
std::string cid_repr(const CidTuple& cid);

// Configuration of one sender: all its universes share bind address, mode, destination and priority.
struct SacnConfig {
    // A priority outside 0..200 would make every send fail: it is brought into range here, with one
    // warning per bad value for the life of the process.
    SacnConfig(std::string bind_ip, std::string mode, std::string dest_ip, std::int64_t priority = e131::DEFAULT_PRIORITY);

    std::string bind_ip;  // local IPv4 address to bind; empty binds to all interfaces
    std::string mode;     // exactly "multicast" sends multicast; anything else unicast to dest_ip
    std::string dest_ip;  // unicast destination; unused in multicast mode
    int priority;         // 0..200
};

// Configuration of one receiver.
struct SacnReceiverConfig {
    std::string bind_ip;          // interface address for the multicast joins; the socket listens on all
    std::set<int> universes;      // universes to receive
    std::set<CidTuple> ignore_cids = {};  // sources whose packets are dropped (our own senders)
};

// CID normalisation: every element becomes an integer reduced to its low 8 bits (-1 gives 255, 256
// gives 0). Nothing for an empty input. The JSON form takes arrays of numbers (or texts of integers)
// and binary values; anything else, text included, gives nothing, and an array element that is no
// integer gives nothing and a debug line "Cannot normalize CID sequence: %r".
std::optional<CidTuple> _normalize_cid(std::span<const std::uint8_t> raw);
std::optional<CidTuple> _normalize_cid(std::span<const std::int64_t> raw);
std::optional<CidTuple> _normalize_cid(const e131::Cid& raw);
std::optional<CidTuple> _normalize_cid(const CidTuple& raw);
std::optional<CidTuple> _normalize_cid(const json::Value& raw);

// "239.255.<(universe >> 8) & 255>.<universe & 255>"; no range check.
std::string _sacn_multicast_ip(std::int64_t universe);

}  // namespace bl::dmx::sacn
