#pragma once

// The two process-wide registries through which the senders and the poller of one bind address meet
// without knowing each other: the universes senders have been given (the poller advertises them), and
// per universe the remote nodes that carry it (senders without a destination send to them).
// Bind addresses are keys exactly as given. Every lookup returns a copy the caller owns.

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace bl::dmx::artnet {

void _mark_active_output_universe(const std::string& bind_ip, std::int64_t universe);
std::set<int> _get_active_output_universes(const std::string& bind_ip);

// Replaces the whole subscriber entry of the bind address with a cleaned copy of the mapping: universes
// normalised, empty addresses left out, universes left without addresses not entered.
void _set_subscribers(const std::string& bind_ip, const std::map<std::int64_t, std::set<std::string>>& mapping);
std::set<std::string> _get_subscribers(const std::string& bind_ip, std::int64_t universe);

// Drops both entries of the bind address; done when the endpoint closes after its last user.
void _drop_bind_ip_registries(const std::string& bind_ip);

// Test view: whether the subscriber registry holds an entry (possibly empty) for the address.
bool _has_subscriber_entry(const std::string& bind_ip);

}  // namespace bl::dmx::artnet
