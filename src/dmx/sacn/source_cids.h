#pragma once

// The CID of each sACN sender configuration, the same for the life of the installation: consoles know
// a source by its CID, so a new one at every restart or network edit would show them a new source
// each time (and leave the old one to time out). Kept in sacn_source_cids.json in the runtime folder.

#include "dmx/sacn/e131_packet.h"
#include "dmx/sacn/sacn_types.h"

#include <filesystem>
#include <string>

namespace bl::dmx::sacn {

// The configuration's CID: the stored one, or a new one that is stored. One configuration is one
// addressing (mode and destination); the bind address and the priority may change under the same
// source. Never throws: a missing or broken file gives new CIDs and is rewritten, and a folder that
// cannot be read or written gives CIDs that last for this process (logged once).
e131::Cid persistent_source_cid(const SacnConfig& cfg);

// The same for a configuration key in a named file.
e131::Cid persistent_source_cid(const std::string& key, const std::filesystem::path& file);

// "<mode>|<destination>", the key under which a configuration's CID is kept.
std::string source_cid_key(const SacnConfig& cfg);

}  // namespace bl::dmx::sacn
