#pragma once

// The process's one shared receive endpoint, created for the first receiver and closed after the
// last one has gone, and the way network-interface changes reach it.

#include "dmx/sacn/sacn_endpoint.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bl::dmx::sacn {

// Counts one more user and returns the endpoint, creating it with `bind_ip` when there is none (a
// later bind_ip is ignored). Construction errors pass out and leave the pool empty.
std::shared_ptr<SacnEndpoint> _acquire_sacn_endpoint(const std::string& bind_ip);
// Counts one user less; the last release closes the endpoint. Does nothing when the pool is empty.
void _release_sacn_endpoint();

// Hands the engine's interface changes to the endpoint, if one exists.
void notify_nic_change(const std::vector<std::string>& added, const std::vector<std::string>& removed,
                       const std::vector<std::string>& changed);

// The endpoint in the pool and its count (null and 0 when empty).
std::pair<std::shared_ptr<SacnEndpoint>, int> _sacn_endpoint_slot();

// One counted use of the shared endpoint, given back when the lease goes (on every failure path).
class SacnEndpointLease {
public:
    SacnEndpointLease() = default;
    explicit SacnEndpointLease(const std::string& bind_ip) : endpoint_(_acquire_sacn_endpoint(bind_ip)) {}
    ~SacnEndpointLease() { release(); }
    SacnEndpointLease(SacnEndpointLease&& other) noexcept : endpoint_(std::move(other.endpoint_)) {}
    SacnEndpointLease& operator=(SacnEndpointLease&& other) noexcept
    {
        if (this != &other) {
            release();
            endpoint_ = std::move(other.endpoint_);
        }
        return *this;
    }
    SacnEndpointLease(const SacnEndpointLease&) = delete;
    SacnEndpointLease& operator=(const SacnEndpointLease&) = delete;

    SacnEndpoint* get() const { return endpoint_.get(); }
    SacnEndpoint* operator->() const { return endpoint_.get(); }
    explicit operator bool() const { return static_cast<bool>(endpoint_); }

    void release() noexcept
    {
        if (endpoint_) {
            endpoint_.reset();
            _release_sacn_endpoint();
        }
    }

private:
    std::shared_ptr<SacnEndpoint> endpoint_;
};

}  // namespace bl::dmx::sacn
