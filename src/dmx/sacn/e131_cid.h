#pragma once

// Component identifiers: every source gets a random (version 4) UUID of its own.

#include "dmx/sacn/e131_packet.h"

#include <string>

namespace bl::e131 {

Cid random_cid();

// The usual 8-4-4-4-12 lower-case hex form, for logs.
std::string cid_text(const Cid& cid);

}  // namespace bl::e131
