#pragma once

// Checks shared by the fixture harnesses: a fixture type read from outside survives its own map
// form unchanged, and the validators take it without throwing.

#include "fuzz_support.h"

#include "core/errors.h"
#include "core/fixture_builder/records.h"
#include "core/fixture_builder/validation.h"

#include <set>

namespace bl::fuzz {

inline void check_map_round_trip(const fixture_builder::FixtureDef& fixture)
{
    const json::Value map = fixture.to_dict();
    fixture_builder::FixtureDef back;
    try {
        back = fixture_builder::FixtureDef::from_dict(map);
    } catch (const Error& e) {
        fail("a fixture's own map does not read back", std::string(e.what()) + "\n" + show(map));
    }
    BL_FUZZ_CHECK(back == fixture, show(map) + "\n" + show(back.to_dict()));
    fixture_builder::validate_library(fixture);
    for (const auto& mode : fixture.modes)
        fixture_builder::validate_mode(mode);
}

// What an import promises whatever the description says: modes with channels, attribute names unique
// in their mode, offsets from 1, a fine channel apart from its coarse one, a footprint that holds
// every channel and an 8-bit default on every attribute.
inline void check_imported(const fixture_builder::FixtureDef& fixture)
{
    BL_FUZZ_CHECK(!fixture.modes.empty());
    BL_FUZZ_CHECK(!fixture.model.empty());
    BL_FUZZ_CHECK(!fixture.fixture_type_id.empty());
    for (const auto& mode : fixture.modes) {
        BL_FUZZ_CHECK(!mode.attrs.empty(), mode.name);
        BL_FUZZ_CHECK(!mode.name.empty());
        std::set<std::string> names;
        for (const auto& a : mode.attrs) {
            BL_FUZZ_CHECK(names.insert(a.attr).second, "repeated attribute " + a.attr + " in " + mode.name);
            BL_FUZZ_CHECK(a.coarse && *a.coarse >= 1, a.attr);
            BL_FUZZ_CHECK(!a.fine || (*a.fine >= 1 && *a.fine != *a.coarse), a.attr);
            BL_FUZZ_CHECK(mode.channels >= *a.coarse && mode.channels >= a.fine.value_or(0), a.attr);
            BL_FUZZ_CHECK(a.default_ && *a.default_ >= 0 && *a.default_ <= 255, a.attr);
        }
    }
    check_map_round_trip(fixture);
}

}  // namespace bl::fuzz
