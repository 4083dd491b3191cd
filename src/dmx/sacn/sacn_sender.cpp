/*
 * Drives one library sender: the constructor starts it, send_dmx hands it frames and sets up each
 * universe's output on first use, and close() stops it. A null sender means disabled, and the
 * methods test for that before they touch it.
 */
#include "dmx/sacn/sacn_sender.h"

#include "core/log.h"
#include "dmx/sacn/sacn_init.h"
#include "dmx/sacn/source_cids.h"

#include <stdexcept>
#include <system_error>

namespace bl::dmx::sacn {

namespace {

log::Logger& logger() { return log::get_logger("dmx.sacn"); }

constexpr const char* SOURCE_NAME = "Brightloom";

}  // namespace

std::optional<CidTuple> _extract_sender_cid(const sACNsender& sender) { return _normalize_cid(sender.cid()); }

SacnSender::SacnSender(SacnConfig cfg_) : cfg(std::move(cfg_))
{
    _init_sacn_transport();
    try {
        auto s = std::make_unique<sACNsender>(
            e131::SenderSettings{.source_name = SOURCE_NAME, .fps = SEND_HZ, .bind_address = cfg.bind_ip, .bind_port = 0,
                                 .cid = persistent_source_cid(cfg)});
        s->start();
        // Stored only after start() has succeeded; if that throws, the local owner destroys the
        // library sender and the member stays null.
        sender = std::move(s);
        _source_cid = _extract_sender_cid(*sender);
    } catch (const std::system_error& e) {
        // Only std::system_error disables the sender; other exceptions leave the constructor.
        logger().error("sACN sender init failed: %s — sender disabled", e.what());
        sender.reset();
        _source_cid.reset();
    }
}

SacnSender::~SacnSender() { close(); }

void SacnSender::send_dmx(int universe, std::span<const std::uint8_t> dmx_512)
{
    if (!sender)
        return;
    // Checked before _ensure_universe, so a frame of the wrong length activates no output.
    if (dmx_512.size() != 512)
        throw std::invalid_argument("DMX frame must be exactly 512 bytes");
    _ensure_universe(universe);
    (*sender)[universe].set_dmx_data(dmx_512);
}

void SacnSender::_ensure_universe(int universe)
{
    if (!sender || _active.count(universe))
        return;
    sender->activate_output(universe);
    e131::Output& out = (*sender)[universe];
    out.set_priority(cfg.priority);
    if (cfg.mode == "multicast") {
        out.set_multicast(true);
    } else {
        out.set_multicast(false);
        out.set_destination(cfg.dest_ip);
    }
    // Entered last: if a call above throws, the next frame for this universe goes through the
    // set-up again.
    _active.insert(universe);
}

bool SacnSender::is_healthy() const { return sender && sender->is_running(); }

void SacnSender::close()
{
    if (!sender)
        return;
    try {
        // close() also runs in the destructor, where an escaping exception would end the process.
        sender->stop();
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "Error stopping sACN sender");
    }
}

}  // namespace bl::dmx::sacn
