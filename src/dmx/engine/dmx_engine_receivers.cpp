// DmxEngine: input receivers, the control receiver and the restart after a network change.

#include "dmx/engine/dmx_engine.h"

#include "dmx/engine/dmx_engine_internal.h"

#include <map>

namespace bl::dmx {

using engine_detail::logger;
using engine_detail::text_list;

namespace {

std::vector<std::string> to_std(const QStringList& list)
{
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(list.size()));
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

}  // namespace

void DmxEngine::_restart_receivers()
{
    _stop_receivers();
    if (_network_cfg.empty())
        return;
    if (_net.bind_ip.empty())
        logger().warning("DmxEngine: no interface selected — merge receivers will bind to 0.0.0.0");
    _input_to_local_universe_map.clear();

    std::vector<std::string> order;
    std::map<std::string, std::vector<engine::MappingRow>> by_protocol;
    for (const engine::MappingRow& row : _net.in_rows) {
        if (row.protocol != "artnet" && row.protocol != "sacn")
            continue;
        auto [it, fresh] = by_protocol.try_emplace(row.protocol);
        if (fresh)
            order.push_back(row.protocol);
        it->second.push_back(row);
    }

    for (const std::string& protocol : order) {
        std::vector<engine::MappingRow>& rows = by_protocol[protocol];
        std::set<int> universes;
        for (const auto& row : rows) {
            if (!row.valid) {
                Alerts alerts;
                {
                    std::lock_guard lock(_output_lock);
                    _report_bad_row(row, alerts);
                }
                _say(alerts);
                continue;
            }
            if (!row.refusal.empty())
                _emit_error(row.refusal);
            for (std::int64_t k = 0; k < row.amount; ++k) {
                universes.insert(static_cast<int>(row.protocol_universe + k));
                _input_to_local_universe_map[{protocol, row.protocol_universe + k}].insert(row.local_universe + k);
            }
        }
        try {
            auto callback = [this, protocol](int universe) { _notify_receiver_frame(protocol, universe); };
            engine::ReceiverGroup g;
            g.protocol = protocol;
            g.rows = rows;
            engine::ReceiverSpec spec{protocol, _net.bind_ip, std::move(universes), {}};
            if (protocol == "sacn") {
                if (spec.universes.empty())
                    spec.universes = {1};
                spec.ignore_cids = _sacn_sender_cids;
                g.ignore_cids = spec.ignore_cids;
            }
            g.receiver = _transports->make_receiver(spec, callback);
            if (!g.receiver)
                continue;
            _receiver_groups.push_back(std::move(g));
        } catch (const std::exception& e) {
            std::string names;
            for (const auto& r : rows)
                names += (names.empty() ? "" : ", ") + r.name;
            _emit_error("DmxEngine: failed to start receiver for [" + names + "] – " + e.what());
        }
    }
}

void DmxEngine::_stop_receivers()
{
    for (auto& g : _receiver_groups) {
        try {
            g.receiver->close();
        } catch (...) {
            logger().log_error(log::Level::Debug, std::current_exception(), "Error closing receiver");
        }
    }
    _receiver_groups.clear();
    _input_to_local_universe_map.clear();
}

void DmxEngine::_restart_control_receiver()
{
    _stop_control_receiver();
    if (_network_cfg.empty())
        return;
    if (_net.bind_ip.empty())
        logger().warning("DmxEngine: no interface selected — control receiver will bind to 0.0.0.0");
    const std::string& protocol = _net.control_protocol;
    std::int64_t universe = _net.control_universe;
    if (protocol.empty())
        return;
    try {
        if (protocol == "artnet") {
            _control_receiver = _transports->make_receiver({protocol, _net.bind_ip, {static_cast<int>(universe)}, {}}, {});
        } else if (protocol == "sacn") {
            if (universe < 1)
                universe = 1;
            _control_receiver =
                _transports->make_receiver({protocol, _net.bind_ip, {static_cast<int>(universe)}, _sacn_sender_cids}, {});
        } else {
            logger().warning("DmxEngine: unknown control protocol %r — control receiver not started", protocol);
            return;
        }
        if (!_control_receiver)
            return;
        _control_receiver_protocol = protocol;
        _control_receiver_cids = protocol == "sacn" ? _sacn_sender_cids : std::set<sacn::CidTuple>{};
        // The getters look frames up under the universe actually listened on.
        _control_universe_effective = static_cast<int>(universe);
        logger().info("DmxEngine: control receiver started — protocol=%s universe=%d bind_ip=%s", protocol, universe,
                      _net.bind_ip);
    } catch (const std::exception& e) {
        _control_receiver.reset();
        logger().log_error(log::Level::Error, std::current_exception(), "DmxEngine: failed to start control receiver — %s",
                           e.what());
        _emit_error(std::string("DmxEngine: failed to start control receiver – ") + e.what());
    }
}

void DmxEngine::_stop_control_receiver()
{
    if (!_control_receiver)
        return;
    try {
        _control_receiver->close();
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "Error closing control receiver");
    }
    _control_receiver.reset();
}

engine::LocalFrames DmxEngine::get_input_frames()
{
    engine::LocalFrames out;
    for (const auto& g : _receiver_groups) {
        const std::map<int, Frame> frames = g.receiver->get_frames();
        if (frames.empty())
            continue;
        for (const auto& row : g.rows) {
            if (!row.valid)
                continue;
            for (std::int64_t k = 0; k < row.amount; ++k) {
                const auto it = frames.find(static_cast<int>(row.protocol_universe + k));
                if (it != frames.end())
                    out[row.local_universe + k] = it->second;
            }
        }
    }
    return out;
}

std::optional<DmxEngine::Frame> DmxEngine::get_control_frame() const
{
    if (!_control_receiver)
        return std::nullopt;
    const auto frames = _control_receiver->get_frames();
    const auto it = frames.find(_control_universe_effective);
    if (it == frames.end())
        return std::nullopt;
    return it->second;
}

json::Value DmxEngine::get_control_receiver_info() const
{
    json::Value info = json::Value::object();
    if (!_control_receiver) {
        info["active"] = false;
        info["reason"] = "not created";
        return info;
    }
    json::Value received = json::Value::array();
    for (const auto& [u, f] : _control_receiver->get_frames())
        received.push_back(u);
    info["active"] = true;
    info["universe"] = _control_universe_effective;
    info["protocol"] = _net.control_protocol;
    info["universes_received"] = std::move(received);
    return info;
}

void DmxEngine::force_network_restart(const QStringList& added, const QStringList& removed, const QStringList& changed,
                                      const QStringList& disappeared_ips)
{
    _guarded("network restart", [&] {
        const auto a = to_std(added), r = to_std(removed), c = to_std(changed), gone = to_std(disappeared_ips);
        logger().info("DmxEngine: NIC change (+%s -%s ~%s gone_ips=%s)", text_list(a), text_list(r), text_list(c),
                      text_list(gone));
        _transports->notify_nic_change(a, r, c);
        const std::string& bind = _net.bind_ip;
        bool bind_gone = false;
        if (!bind.empty() && bind != "0.0.0.0")
            for (const auto& ip : gone)
                bind_gone = bind_gone || ip == bind;
        bool dead = false;
        for (const auto& g : _sender_groups)
            if (g.protocol == "sacn" && !g.is_healthy()) {
                dead = true;
                break;
            }
        if (!bind_gone && !dead)
            return;
        _health_restart_cooldown = 0;
        _restart_senders();
        _restart_receivers();
        _restart_control_receiver();
    });
}

}  // namespace bl::dmx
