#pragma once

// One sACN sender: an E1.31 source for one (bind address, mode, destination) group of the DMX engine's
// output rows, with one output per universe. A sender that meets a network error at start comes up
// disabled; the engine's health check (is_healthy) finds it, and a dead send thread, and rebuilds.

#include "dmx/sacn/e131_sender.h"
#include "dmx/sacn/sacn_types.h"

#include <memory>
#include <optional>
#include <set>
#include <span>

namespace bl::dmx::sacn {

// The library sender the transport drives. The library's stop is safe on every sender it has
// constructed, and a construction that fails leaves no sender behind, so no specialisation is needed.
using sACNsender = e131::Sender;

class SacnSender {
public:
    explicit SacnSender(SacnConfig cfg);  // never fails on network errors: it comes up disabled
    ~SacnSender();                        // close()
    SacnSender(const SacnSender&) = delete;
    SacnSender& operator=(const SacnSender&) = delete;

    // Hands one 512-slot frame to the universe's output; it leaves on the send thread's next pass.
    // Disabled: the frame is dropped. Otherwise std::invalid_argument "DMX frame must be exactly 512
    // bytes" for another length, and the library's std::invalid_argument for a universe outside 1..63999.
    void send_dmx(int universe, std::span<const std::uint8_t> dmx_512);

    // Frames of this pass are complete; paced senders send in step with the engine (output_clock.h).
    // Disabled: nothing.
    void flush(std::int64_t slot)
    {
        if (sender)
            sender->flush(slot);
    }
    void set_paced(bool paced)
    {
        if (sender)
            sender->set_paced(paced);
    }
    PacingStats pacing_stats() const { return sender ? sender->pacing_stats() : PacingStats{}; }

    std::optional<CidTuple> get_source_cid() const { return _source_cid; }
    // False while disabled, and once the send thread has stopped running.
    bool is_healthy() const;
    // Stops the library sender (stream-terminated packets, thread ended, socket closed); errors are
    // logged at debug level and swallowed. Disabled: nothing.
    void close();

    const SacnConfig cfg;
    std::unique_ptr<sACNsender> sender;  // null while disabled
    std::set<int> _active;               // universes whose output is activated and configured
    std::optional<CidTuple> _source_cid;

    void _ensure_universe(int universe);
};

// The CID of a library sender, normalised; nothing when it has none.
std::optional<CidTuple> _extract_sender_cid(const sACNsender& sender);

}  // namespace bl::dmx::sacn
