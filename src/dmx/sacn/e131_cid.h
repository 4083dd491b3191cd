#pragma once

// Component identifiers: every source gets a random (version 4) UUID of its own.

#include "dmx/sacn/e131_packet.h"

#include <optional>
#include <string>
#include <string_view>

namespace bl::e131 {

Cid random_cid();

// The usual 8-4-4-4-12 lower-case hex form, for logs and files.
std::string cid_text(const Cid& cid);
// That form read back (hex digits in either case); nothing for any other text.
std::optional<Cid> cid_from_text(std::string_view text);

}  // namespace bl::e131
