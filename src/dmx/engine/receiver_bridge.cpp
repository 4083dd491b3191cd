// The bridge is all signal; its meta-object is generated from the header.
#include "dmx/engine/receiver_bridge.h"
