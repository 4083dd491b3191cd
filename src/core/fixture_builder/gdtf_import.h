#pragma once

// Import of a GDTF file (a ZIP archive around a description XML) as one fixture type: every DMX
// mode with at least one usable channel, coarse and fine channels paired from each channel's
// offsets, the channels of a geometry instantiated by geometry references placed once per
// reference at the DMXOffset its Break gives, names made unique per mode and missing defaults
// filled in. Our fixture has one start address: of a mode spread over several DMX breaks only
// the first break is imported (with one warning on "core.fixture_builder" naming the mode). A
// mode never holds more than the 512 channels of a universe nor gives a channel to two
// attributes; the import refuses such a mode at once, so it stays linear in the description's
// size. Only the description is read; the other fixture-type rules (required attributes,
// defaults) are left to validation.

#include "core/fixture_builder/gdtf_attributes.h"
#include "core/fixture_builder/records.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace bl::fixture_builder {

// Real descriptions stay far below this; a larger one is refused before it can eat the memory.
inline constexpr std::size_t MAX_GDTF_DESCRIPTION_BYTES = std::size_t{64} << 20;

// The bytes of the archive's description XML. Throws FileError when the file cannot be opened
// or read, DataError "Invalid GDTF file (not a valid zip archive)." for a damaged or non-ZIP
// file, DataError "GDTF file has no XML description." when no entry ends with ".xml", and
// DataError "GDTF description is too large." when the description would exceed `max_bytes`,
// whatever sizes the archive declares.
std::string read_gdtf_description(const std::filesystem::path& path,
                                  std::size_t max_bytes = MAX_GDTF_DESCRIPTION_BYTES);

// The fixture type described by the GDTF file at `path`. Throws the errors of
// read_gdtf_description, DataError "Invalid XML inside GDTF file." for a description that is
// not well-formed, DataError "No importable DMX modes found in GDTF file." when no mode has a
// usable channel, DataError "Mode 'M': DMXFootprint 'X' is not a whole number.", DataError
// "GDTF mode 'M' needs more than 512 DMX channels." for a mode with a channel or a declared
// footprint beyond 512, and DataError "GDTF mode 'M' gives DMX channel N to more than one
// attribute." for a mode whose channels share a slot.
FixtureDef parse_gdtf_fixture(const std::filesystem::path& path);

// The root when it is a FixtureType, else the first FixtureType below it, else the root.
XmlNode _pick_fixture_node(XmlNode root);

}  // namespace bl::fixture_builder
