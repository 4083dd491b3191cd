#pragma once

// The moving head of moving_head_catalog (pan, tilt 16-bit, intensity) patched as fixture 7 at
// 1.037 on a real DMX engine, whose universe 1 goes out as Art-Net universe `artnet_universe` to a
// capture node on 127.0.0.2, with show mode off: every control the engine is handed goes out.

#include "dmx/engine/dmx_engine.h"
#include "support/artnet_capture.h"
#include "support/fixture_catalogs.h"

namespace bl::test {

// Channel 37 and on, as 0-based slots of the frame: pan, pan fine, tilt, tilt fine, intensity.
inline constexpr int MOVING_HEAD_FIRST_SLOT = 36;

inline void patch_moving_head_on_loopback(dmx::DmxEngine& engine, int artnet_universe)
{
    engine.set_patch(json::Value::parse(R"({"fixtures": [{"fixture_id": "7", "fixture_type_id": "mh",
        "mode_name": "16bit", "patch_universe": 1, "patch_channel": 37}]})"));
    engine.set_network_cfg(loopback_artnet_output(artnet_universe));
    engine.set_show_mode(json::Value{{"enabled", false}});
}

}  // namespace bl::test
