#pragma once

// The Art-Net transport as the DMX engine uses it: ArtDmx senders, ArtDmx receivers and the ArtPoll
// poller, all sharing one UDP endpoint on port 6454.

#include "dmx/artnet/poller.h"
#include "dmx/artnet/protocol.h"
#include "dmx/artnet/receiver.h"
#include "dmx/artnet/sender.h"
