// The control universe as the network section names it, with the real engine on loopback: one its
// protocol does not have starts no control receiver (no group joined, nothing taken) and says why;
// the ends of each range still listen.

#include "dmx/engine/dmx_engine.h"

#include "core/loose.h"
#include "sacn_test_support.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace {

using bl::dmx::DmxEngine;
using bl::json::Value;

class EngineControlUniverseOnLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        BL_REQUIRE_PRIVATE_NETWORK();
        engine = std::make_unique<DmxEngine>();
    }
    void TearDown() override
    {
        if (engine)
            engine->close();
    }
    std::unique_ptr<DmxEngine> engine;
};

TEST_F(EngineControlUniverseOnLoopback, AUniverseItsProtocolDoesNotHaveStartsNoReceiver)
{
    struct Case {
        const char* protocol;
        Value universe;
        int listens_on;  // -1: no receiver
    } cases[] = {
        {"artnet", 0, 0},
        {"artnet", 32767, 32767},
        {"artnet", 32768, -1},
        {"artnet", -1, -1},
        {"artnet", std::int64_t(1) << 40, -1},  // would be cut to another int
        {"sacn", 0, 1},
        {"sacn", 63999, 63999},
        {"sacn", 64000, -1},
        {"sacn", 70000, -1},  // its group would be universe 4464's
        {"sacn", "4294967297", -1},
    };
    for (const auto& c : cases) {
        bl::test::LogCapture logs({"dmx.engine"});
        engine->set_network_cfg(Value::object());
        engine->set_network_cfg(
            Value{{"bind_ip", "127.0.0.1"}, {"control_protocol", c.protocol}, {"control_universe", c.universe}});
        const Value info = engine->get_control_receiver_info();
        const std::string what = std::string(c.protocol) + " " + c.universe.dump();
        if (c.listens_on >= 0) {
            EXPECT_EQ(info["active"], true) << what;
            EXPECT_EQ(info["universe"], c.listens_on) << what;
            EXPECT_EQ(logs.matching("is outside the").size(), 0u) << what;
            continue;
        }
        EXPECT_EQ(info, Value::parse(R"({"active": false, "reason": "not created"})")) << what;
        EXPECT_EQ(bl::sacn_test::igmp_users("lo", "239.255.17.112"), 0) << what << ": universe 4464's group joined";
        const bool sacn = std::string(c.protocol) == "sacn";
        EXPECT_EQ(logs.count("DmxEngine: control universe " + bl::loose::text_form(c.universe) + " is outside the " +
                                 (sacn ? "sACN valid range 1-63999" : "Art-Net valid range 0-32767") +
                                 " — control receiver not started",
                             bl::log::Level::Warning),
                  1)
            << what;
    }
}

}  // namespace
