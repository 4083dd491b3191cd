#pragma once

// Import of a GDTF file (a ZIP archive around a description XML) as one fixture type: every DMX
// mode with at least one usable channel, coarse and fine channels paired from each channel's
// offsets, multi-instance geometries expanded into per-pixel attributes, names made unique per
// mode and missing defaults filled in. Only the description is read; the fixture-type rules
// (channel range, overlaps, required attributes) are left to validation.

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
// usable channel, and a DataError for a "DMXFootprint" that is not a whole number.
FixtureDef parse_gdtf_fixture(const std::filesystem::path& path);

// The root when it is a FixtureType, else the first FixtureType below it, else the root.
XmlNode _pick_fixture_node(XmlNode root);

}  // namespace bl::fixture_builder
