#include "dmx/sacn/sacn_endpoint_pool.h"

#include "dmx/sacn/sacn_init.h"

#include <mutex>
#include <optional>

namespace bl::dmx::sacn {

namespace {

struct Slot {
    std::shared_ptr<_SacnEndpoint> endpoint;
    int count;
};

std::mutex _SACN_ENDPOINT_LOCK;
std::optional<Slot> _SACN_ENDPOINT;

}  // namespace

std::shared_ptr<_SacnEndpoint> _acquire_sacn_endpoint(const std::string& bind_ip)
{
    _init_sacn_transport();
    std::lock_guard lock(_SACN_ENDPOINT_LOCK);
    if (!_SACN_ENDPOINT) {
        auto endpoint = std::make_shared<_SacnEndpoint>(bind_ip);
        _SACN_ENDPOINT = Slot{endpoint, 1};
        return endpoint;
    }
    ++_SACN_ENDPOINT->count;
    return _SACN_ENDPOINT->endpoint;
}

void _release_sacn_endpoint()
{
    std::shared_ptr<_SacnEndpoint> last;
    {
        std::lock_guard lock(_SACN_ENDPOINT_LOCK);
        if (!_SACN_ENDPOINT)
            return;
        if (_SACN_ENDPOINT->count <= 1) {
            last = std::move(_SACN_ENDPOINT->endpoint);
            _SACN_ENDPOINT.reset();
        } else {
            --_SACN_ENDPOINT->count;
        }
    }
    if (last)
        last->close();
}

void notify_nic_change(const std::vector<std::string>& added, const std::vector<std::string>& removed,
                       const std::vector<std::string>& changed)
{
    _init_sacn_transport();
    std::shared_ptr<_SacnEndpoint> endpoint;
    {
        std::lock_guard lock(_SACN_ENDPOINT_LOCK);
        if (!_SACN_ENDPOINT)
            return;
        endpoint = _SACN_ENDPOINT->endpoint;
    }
    endpoint->on_nic_change(added, removed, changed);
}

std::pair<std::shared_ptr<_SacnEndpoint>, int> _sacn_endpoint_slot()
{
    std::lock_guard lock(_SACN_ENDPOINT_LOCK);
    if (!_SACN_ENDPOINT)
        return {nullptr, 0};
    return {_SACN_ENDPOINT->endpoint, _SACN_ENDPOINT->count};
}

}  // namespace bl::dmx::sacn
