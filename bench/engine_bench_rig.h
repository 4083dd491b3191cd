#pragma once

// The engine benchmarks' show: 16 universes of 512 fixtures x 24 attributes (pan/tilt 16-bit), the
// whole controls map as tracking hands it over, the show's stored tracking section, and the test for
// a private network namespace.

#include "core/fixture_catalog/catalog.h"
#include "core/json_text.h"
#include "core/sections.h"
#include "dmx/local_interfaces.h"

#include <algorithm>
#include <string>

namespace bl::bench {

using json::Value;

inline constexpr int UNIVERSES = 16;
inline constexpr int FIXTURES = 512;
inline constexpr int ATTRS = 24;  // 21 channels per fixture: pan/tilt 16-bit, the rest 8-bit

inline bool private_namespace()
{
    const auto all = bl::dmx::list_local_ipv4();
    return std::all_of(all.begin(), all.end(), [](const auto& e) { return e.loopback; });
}

inline bl::fixture_catalog::FixtureCatalog catalog()
{
    Value attrs = Value::array();
    int ch = 1;
    for (int a = 0; a < ATTRS; ++a) {
        Value attr{{"attr", a == 0   ? "pan"
                            : a == 1 ? "tilt"
                            : a == 2 ? "intensity"
                                     : "attr" + std::to_string(a)},
                   {"coarse", ch}};
        ++ch;
        if (a < 2)
            attr["fine"] = ch++;
        attrs.push_back(attr);
    }
    bl::fixture_catalog::FixtureCatalog c;
    c["big"] =
        Value{{"fixture_type_id", "big"}, {"modes", Value::array({Value{{"name", "Full"}, {"attributes", attrs}}})}};
    return c;
}

inline Value patch()
{
    Value rows = Value::array();
    for (int i = 0; i < FIXTURES; ++i)
        rows.push_back(Value{{"fixture_id", "fx" + std::to_string(i)},
                             {"fixture_type_id", "big"},
                             {"mode_name", "Full"},
                             {"patch_universe", 1 + i / (FIXTURES / UNIVERSES)},
                             {"patch_channel", 1 + (i % (FIXTURES / UNIVERSES)) * 16}});
    return Value{{"fixtures", rows}};
}

inline Value controls(int v)
{
    Value c = Value::object();
    for (int i = 0; i < FIXTURES; ++i) {
        Value attrs = Value::object();
        attrs["pan"] = {{"value", (v + i) & 0xFFFF}, {"invert", false}};
        attrs["tilt"] = {{"value", (v * 3 + i) & 0xFFFF}, {"invert", false}};
        for (int a = 2; a < ATTRS; ++a)
            attrs[a == 2 ? "intensity" : "attr" + std::to_string(a)] = {{"value", (v + a) & 0xFF}};
        c["fx" + std::to_string(i)]["attrs"] = attrs;
    }
    return c;
}

// The tracking section the workspace stores on every tracking change: the first `tracked` fixtures
// with their assignment, controls and 8 zones x 24 measured calibration points each. 200 tracked
// fixtures make the 9-17 ms set_section of a large show.
inline Value tracking_section(int tracked = 200)
{
    Value t = bl::sections::default_tracking_section();
    const Value c = controls(3);
    for (int i = 0; i < tracked; ++i) {
        const std::string id = "fx" + std::to_string(i);
        t["assignments"][id] = std::string("T").append(std::to_string(i % 16));
        t["fixture_controls"][id] = c[id];
        Value zones = Value::object();
        for (int z = 0; z < 8; ++z) {
            Value points = Value::array();
            for (int k = 0; k < 24; ++k)
                points.push_back({{"x", (k % 6) / 5.0}, {"y", (k / 6) / 3.0}, {"pan", 100.0 + i + 0.25 * k},
                                  {"tilt", 40.0 + z + 0.5 * k}, {"weight", 1.0}});
            zones["zone-" + std::to_string(z)] = {{"points", std::move(points)}, {"fitted", true}};
        }
        t["calibration"][id] = std::move(zones);
    }
    return t;
}

}  // namespace bl::bench
