// DmxEngine: sender groups, the Art-Net poller, network reconfiguration and the sender health check.

#include "dmx/engine/dmx_engine.h"

#include "core/loose.h"
#include "dmx/engine/dmx_engine_internal.h"

#include <map>

namespace bl::dmx {

using engine_detail::logger;

void DmxEngine::set_network_cfg(const json::Value& cfg)
{
    const json::Value old = _network_cfg;
    _network_cfg = cfg.is_object() ? cfg : json::Value::object();
    _net = engine::parse_network_config(_network_cfg);
    {
        std::lock_guard lock(_output_lock);
        _invalid_universe_warned.clear();
        _send_faults.clear();
        _bad_row_reported.clear();
    }
    if (!_net.control_universe_valid)
        logger().warning("DmxEngine: control universe %r is not an integer — using 0",
                         engine::section_value(_network_cfg, "control_universe"));

    const bool senders_changed = engine::rows_key(old, "out") != engine::rows_key(_network_cfg, "out");
    const bool receivers_changed = engine::rows_key(old, "in") != engine::rows_key(_network_cfg, "in");
    const bool control_changed = !(engine::control_key(old) == engine::control_key(_network_cfg));
    if (senders_changed)
        _restart_senders();
    if (receivers_changed)
        _restart_receivers();
    if (control_changed)
        _restart_control_receiver();
    if (senders_changed)
        _restart_sacn_listeners_for_new_cids();
    _mark_merge_dirty_universes(_output_local_universes);
}

void DmxEngine::_restart_sacn_listeners_for_new_cids()
{
    // sACN receivers fix their own-source filter when made: after new senders they would take our
    // own looped-back packets for console input. Restart those that hold a stale CID set; those just
    // made, and those of senders that kept their CIDs, are left running.
    bool stale_input = false;
    for (const auto& g : _receiver_groups)
        stale_input = stale_input || (g.protocol == "sacn" && g.ignore_cids != _sacn_sender_cids);
    if (stale_input)
        _restart_receivers();
    if (_control_receiver && _control_receiver_protocol == "sacn" && _control_receiver_cids != _sacn_sender_cids)
        _restart_control_receiver();
}

void DmxEngine::_restart_senders()
{
    _stop_senders();
    if (_net.bind_ip.empty())
        return;
    _sacn_sender_cids.clear();

    std::vector<engine::SenderGroupKey> order;
    std::map<engine::SenderGroupKey, std::vector<engine::MappingRow>> groups;
    for (const engine::MappingRow& row : _net.out_rows) {
        const auto key = engine::sender_group_key(row);
        auto [it, fresh] = groups.try_emplace(key);
        if (fresh)
            order.push_back(key);
        it->second.push_back(row);
    }

    std::vector<engine::SenderGroup> made;
    for (const auto& key : order) {
        const auto& [protocol, mode, dest] = key;
        std::vector<engine::MappingRow>& rows = groups[key];
        if (protocol != "artnet" && protocol != "sacn")
            continue;
        try {
            engine::SenderSpec spec{protocol, _net.bind_ip, mode, dest};
            if (protocol == "sacn")
                spec.priority = loose::member_int(rows.front().raw, "priority", 100, "invalid priority {value}");
            engine::SenderGroup g;
            g.protocol = protocol;
            g.rows = rows;
            g.sender = _transports->make_sender(spec);
            if (!g.sender)
                continue;
            const auto cid = protocol == "sacn" ? g.sender->source_cid() : std::nullopt;
            made.push_back(std::move(g));
            if (cid)
                _sacn_sender_cids.insert(*cid);
        } catch (const std::exception& e) {
            std::string names;
            for (const auto& r : rows)
                names += (names.empty() ? "" : ", ") + r.name;
            _emit_error("DmxEngine: failed to start sender for [" + names + "] – " + e.what());
        }
    }

    {
        std::lock_guard lock(_output_lock);
        _sender_groups = std::move(made);
    }

    std::vector<std::int64_t> artnet_universes;
    std::string broadcast_ip = "255.255.255.255";
    for (const auto& g : _sender_groups) {
        if (g.protocol != "artnet")
            continue;
        for (const auto& row : g.rows) {
            if (!row.valid)
                continue;
            for (std::int64_t i = 0; i < row.amount; ++i)
                artnet_universes.push_back(row.protocol_universe + i);
            if (row.mode == "broadcast")
                broadcast_ip = loose::member_text(row.raw, "destination_ip", "255.255.255.255");
        }
    }
    if (!artnet_universes.empty()) {
        try {
            _artnet_poller = _transports->make_artnet_discovery(_net.bind_ip, broadcast_ip, artnet_universes);
        } catch (const std::exception& e) {
            _artnet_poller.reset();
            _emit_error(std::string("DmxEngine: failed to start ArtNet poller – ") + e.what());
        }
    }

    _output_local_universes = _collect_output_local_universes();
    if (!_sender_groups.empty()) {
        _sync_output_timers();
        _mark_merge_dirty_universes(_output_local_universes);
        logger().info("DMX senders started (%d group(s))", _sender_groups.size());
    }
}

void DmxEngine::_stop_senders()
{
    if (!_sender_groups.empty())
        logger().info("Stopping DMX senders (%d group(s))", _sender_groups.size());
    // The pacer is joined first: nothing builds for these senders once they are out of the list.
    _stop_output_timers();
    std::vector<engine::SenderGroup> old;
    {
        std::lock_guard lock(_output_lock);
        old.swap(_sender_groups);
        _last_emitted_local_frames.clear();
    }
    for (auto& g : old) {
        try {
            g.close();
        } catch (...) {
            logger().log_error(log::Level::Debug, std::current_exception(), "Error closing sender");
        }
    }
    old.clear();
    _output_local_universes.clear();
    _sacn_sender_cids.clear();
    if (_artnet_poller) {
        try {
            _artnet_poller->close();
        } catch (...) {
            logger().log_error(log::Level::Debug, std::current_exception(), "Error closing artnet poller");
        }
        _artnet_poller.reset();
    }
}

void DmxEngine::_check_sender_health()
{
    if (_health_restart_cooldown > 0) {
        --_health_restart_cooldown;
        return;
    }
    for (const auto& g : _sender_groups) {
        if (g.protocol == "sacn" && !g.is_healthy()) {
            logger().warning("DmxEngine: sACN sender unhealthy — recreating");
            _restart_senders();
            _restart_receivers();
            _restart_control_receiver();
            _health_restart_cooldown = 10;
            return;
        }
    }
}

}  // namespace bl::dmx
