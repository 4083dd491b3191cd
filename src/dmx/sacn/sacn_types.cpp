/*
 * Brings loosely typed input into the forms the transport relies on: octets for CIDs, a priority
 * within range, a group address from a universe number. Each _normalize_cid overload builds its
 * result through from_values, where an empty sequence becomes nothing. The only shared state is
 * the set of priorities already warned about, behind its own mutex.
 */
#include "dmx/sacn/sacn_types.h"

#include "core/log.h"
#include "core/loose.h"

#include <QString>

#include <mutex>
#include <stdexcept>

namespace bl::dmx::sacn {

namespace {

log::Logger& logger() { return log::get_logger("dmx.sacn"); }

std::optional<CidTuple> from_values(std::vector<std::uint8_t> values)
{
    if (values.empty())
        return std::nullopt;
    return CidTuple(std::move(values));
}

// Unsigned JSON numbers are masked directly, so values beyond the signed 64-bit range need no
// conversion: 300 gives 44. Others go through loose::to_int; the cast to unsigned wraps, so -1
// becomes 2^64 - 1, whose low byte is 255.
std::optional<std::uint8_t> low_octet(const json::Value& v)
{
    if (v.is_number_unsigned())
        return static_cast<std::uint8_t>(v.get<std::uint64_t>() & 0xffu);
    if (const auto i = loose::to_int(v))
        return static_cast<std::uint8_t>(static_cast<std::uint64_t>(*i) & 0xffu);
    return std::nullopt;
}

}  // namespace

std::string cid_repr(const CidTuple& cid)
{
    std::string out = "(";
    for (std::size_t i = 0; i < cid.size(); ++i) {
        if (i)
            out += ", ";
        out += std::to_string(cid[i]);
    }
    // A single octet keeps a trailing comma, as in "(7,)"; an empty CID gives "()".
    out += cid.size() == 1 ? ",)" : ")";
    return out;
}

SacnConfig::SacnConfig(std::string bind_ip_, std::string mode_, std::string dest_ip_, std::int64_t priority_)
    : bind_ip(std::move(bind_ip_)), mode(std::move(mode_)), dest_ip(std::move(dest_ip_)), priority(e131::DEFAULT_PRIORITY)
{
    if (priority_ >= 0 && priority_ <= e131::MAX_PRIORITY) {
        priority = static_cast<int>(priority_);
        return;
    }
    priority = priority_ < 0 ? 0 : e131::MAX_PRIORITY;
    static std::mutex reported_mutex;
    static std::set<std::int64_t> reported;
    bool first = false;
    {
        std::lock_guard lock(reported_mutex);
        // Keyed by the value as given, so 250 and 251 each warn once though both become 200. The
        // warning is written after the lock is dropped.
        first = reported.insert(priority_).second;
    }
    if (first)
        logger().warning("sACN priority %d is outside 0..200 — sending with priority %d", priority_, priority);
}

std::optional<CidTuple> _normalize_cid(std::span<const std::uint8_t> raw)
{
    return from_values(std::vector<std::uint8_t>(raw.begin(), raw.end()));
}

std::optional<CidTuple> _normalize_cid(std::span<const std::int64_t> raw)
{
    std::vector<std::uint8_t> values;
    values.reserve(raw.size());
    for (const std::int64_t v : raw)
        values.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) & 0xffu));
    return from_values(std::move(values));
}

// The explicit span selects the octet overload; passing raw itself would pick this function again
// and recurse without end.
std::optional<CidTuple> _normalize_cid(const e131::Cid& raw) { return _normalize_cid(std::span<const std::uint8_t>(raw)); }

std::optional<CidTuple> _normalize_cid(const CidTuple& raw) { return _normalize_cid(raw.values()); }

std::optional<CidTuple> _normalize_cid(const json::Value& raw)
{
    if (raw.is_binary()) {
        const auto& bytes = raw.get_binary();
        return from_values(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    if (!raw.is_array())
        return std::nullopt;
    std::vector<std::uint8_t> values;
    values.reserve(raw.size());
    for (const auto& element : raw) {
        const auto octet = low_octet(element);
        // One bad element rejects the whole sequence, since skipping it would yield a shorter,
        // different CID.
        if (!octet) {
            logger().log_error(log::Level::Debug,
                               std::make_exception_ptr(std::invalid_argument(
                                   "CID element " + loose::repr(element) + " is not an integer")),
                               "Cannot normalize CID sequence: %r", raw);
            return std::nullopt;
        }
        values.push_back(*octet);
    }
    return from_values(std::move(values));
}

std::string _sacn_multicast_ip(std::int64_t universe)
{
    return "239.255." + std::to_string((universe >> 8) & 255) + "." + std::to_string(universe & 255);
}

}  // namespace bl::dmx::sacn
