#pragma once

// The moving head most engine and drive tests patch: type "mh", mode "16bit" with pan on channels
// 1/2 and tilt on 3/4 (coarse first) and a dimmer on 5.

#include "core/fixture_catalog/catalog.h"

namespace bl::test {

inline fixture_catalog::FixtureCatalog moving_head_catalog()
{
    fixture_catalog::FixtureCatalog c;
    c["mh"] = json::Value::parse(R"({"fixture_type_id": "mh", "manufacturer": "Acme", "model": "Head",
        "modes": [{"name": "16bit", "channels": 5, "attributes": [
          {"attr": "pan", "coarse": 1, "fine": 2}, {"attr": "tilt", "coarse": 3, "fine": 4},
          {"attr": "intensity", "coarse": 5}]}]})");
    return c;
}

// A show's fixture library and patch with that head alone: fixture "A" on universe 1 from channel 1.
inline json::Value moving_head_library() { return json::Value::array({moving_head_catalog()["mh"]}); }
inline json::Value moving_head_patch()
{
    return json::Value::parse(R"({"fixtures": [{"fixture_id": "A", "name": "Spot A", "fixture_type_id": "mh",
        "mode_name": "16bit", "channels": 5, "patch_universe": 1, "patch_channel": 1}]})");
}

}  // namespace bl::test
