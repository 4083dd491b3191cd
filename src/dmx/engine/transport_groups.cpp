#include "dmx/engine/transport_groups.h"

namespace bl::dmx::engine {

void SenderGroup::send(std::int64_t protocol_universe, const Frame& frame)
{
    if (sender)
        sender->send(protocol_universe, frame);
}

bool SenderGroup::is_healthy() const
{
    return sender ? sender->is_healthy() : true;
}

void SenderGroup::close()
{
    if (sender)
        sender->close();
}

}  // namespace bl::dmx::engine
