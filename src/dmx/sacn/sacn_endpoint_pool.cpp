/*
 * Keeps one endpoint and a use count behind a single mutex. The first acquire builds the endpoint,
 * later ones share it, and the release that finds a count of one takes it out of the slot and
 * closes it. Closing and interface-change handling run after the mutex is dropped, so neither
 * holds up other callers of the pool.
 */
#include "dmx/sacn/sacn_endpoint_pool.h"

#include "dmx/sacn/sacn_init.h"

#include <mutex>
#include <optional>

namespace bl::dmx::sacn {

namespace {

struct Slot {
    std::shared_ptr<SacnEndpoint> endpoint;
    int count;
};

std::mutex SACN_ENDPOINT_LOCK;
std::optional<Slot> SACN_ENDPOINT;

}  // namespace

std::shared_ptr<SacnEndpoint> _acquire_sacn_endpoint(const std::string& bind_ip)
{
    _init_sacn_transport();
    std::lock_guard lock(SACN_ENDPOINT_LOCK);
    if (!SACN_ENDPOINT) {
        // Built under the lock, so two first callers cannot each create one; the slot is filled
        // only once construction has succeeded.
        auto endpoint = std::make_shared<SacnEndpoint>(bind_ip);
        SACN_ENDPOINT = Slot{endpoint, 1};
        return endpoint;
    }
    ++SACN_ENDPOINT->count;
    return SACN_ENDPOINT->endpoint;
}

void _release_sacn_endpoint()
{
    std::shared_ptr<SacnEndpoint> last;
    {
        std::lock_guard lock(SACN_ENDPOINT_LOCK);
        if (!SACN_ENDPOINT)
            return;
        if (SACN_ENDPOINT->count <= 1) {
            last = std::move(SACN_ENDPOINT->endpoint);
            SACN_ENDPOINT.reset();
        } else {
            --SACN_ENDPOINT->count;
        }
    }
    if (last)
        last->close();
}

void notify_nic_change(const std::vector<std::string>& added, const std::vector<std::string>& removed,
                       const std::vector<std::string>& changed)
{
    _init_sacn_transport();
    std::shared_ptr<SacnEndpoint> endpoint;
    {
        std::lock_guard lock(SACN_ENDPOINT_LOCK);
        if (!SACN_ENDPOINT)
            return;
        // This copy keeps the object alive if the last lease goes before the call below.
        endpoint = SACN_ENDPOINT->endpoint;
    }
    endpoint->on_nic_change(added, removed, changed);
}

std::pair<std::shared_ptr<SacnEndpoint>, int> _sacn_endpoint_slot()
{
    std::lock_guard lock(SACN_ENDPOINT_LOCK);
    if (!SACN_ENDPOINT)
        return {nullptr, 0};
    return {SACN_ENDPOINT->endpoint, SACN_ENDPOINT->count};
}

}  // namespace bl::dmx::sacn
