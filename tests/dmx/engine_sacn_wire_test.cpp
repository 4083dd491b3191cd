// The engine with real sACN senders and receivers on loopback: merge with a console, the own-source
// filter across a restart of the senders alone, and the control receiver on a universe below 1.

#include "dmx/engine/dmx_engine.h"

#include "sacn_test_support.h"
#include "support/event_loop.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using bl::dmx::DmxEngine;
using bl::json::Value;
using bl::sacn_test::UdpSocket;

bl::fixture_catalog::FixtureCatalog head_catalog()
{
    bl::fixture_catalog::FixtureCatalog c;
    c["mh"] = Value::parse(R"({"fixture_type_id": "mh", "modes": [{"name": "16bit", "attributes": [
          {"attr": "pan", "coarse": 1, "fine": 2}, {"attr": "intensity", "coarse": 3}]}]})");
    return c;
}

Value row(const std::string& name, const std::string& direction, int local, int protocol_universe,
          const std::string& dest = "127.0.0.2")
{
    return Value{{"name", name},       {"enabled", true}, {"direction", direction}, {"protocol", "sacn"},
                 {"mode", "unicast"},  {"destination_ip", dest}, {"local_universe", local}, {"amount", 1},
                 {"protocol_universe", protocol_universe}, {"priority", 100}};
}

// The newest E1.31 data of a universe arriving at 127.0.0.2:5568.
class Capture {
public:
    std::optional<bl::dmx::Frame> latest(int universe)
    {
        while (auto d = socket_.receive(0ms)) {
            const auto p = bl::e131::parse_data_packet(d->bytes);
            if (p && p->universe == universe)
                latest_ = p->dmx;
        }
        return latest_;
    }

private:
    UdpSocket socket_{"127.0.0.2", bl::e131::PORT};
    std::optional<bl::dmx::Frame> latest_;
};

class EngineSacnOnLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        BL_REQUIRE_PRIVATE_NETWORK();
        engine = std::make_unique<DmxEngine>(nullptr, head_catalog);
        QObject::connect(engine.get(), &DmxEngine::send_error, [this](const QString& e) { errors.push_back(e.toStdString()); });
        engine->set_patch(Value::parse(R"({"fixtures": [{"fixture_id": "A", "fixture_type_id": "mh", "mode_name": "16bit",
                                           "patch_universe": 1, "patch_channel": 1}]})"));
    }
    void TearDown() override
    {
        if (engine)
            engine->close();
    }
    std::unique_ptr<DmxEngine> engine;
    std::vector<std::string> errors;
};

// The console sends universe 7; the engine sends the merge on universe 8 to the capture and, through a
// second sender, back onto universe 7 at its own receiver: those packets must never count as input,
// also after a restart of the senders alone, with the same or with a new source.
TEST_F(EngineSacnOnLoopback, MergeIgnoresOwnPacketsAlsoAfterTheSendersAloneRestart)
{
    Capture capture;
    UdpSocket console("127.0.0.3");
    Value net{{"bind_ip", "127.0.0.1"}};
    net["universes"] = Value::array({row("Console", "in", 1, 7), row("Out", "out", 1, 8), row("Loop", "out", 1, 7, "127.0.0.1")});
    engine->set_network_cfg(net);
    ASSERT_EQ(engine->_sender_group_count(), 2u);
    ASSERT_EQ(engine->_sacn_cids().size(), 2u);
    engine->set_show_mode(Value{{"enabled", true}, {"mode", "merge"}, {"allowed_attrs", {"pan"}}});
    engine->set_fixture_ownership(Value{{"A", "tracked"}});
    Value fc;
    fc["A"]["attrs"]["pan"]["value"] = 0x4321;
    engine->set_fixture_controls(fc);

    std::vector<std::uint8_t> dmx(512, 0);
    dmx[2] = 150;  // intensity, not allowed: the console's
    const auto cid = bl::sacn_test::test_cid(40);
    console.send_to(bl::sacn_test::console_packet(7, cid, dmx), "127.0.0.1");
    ASSERT_TRUE(bl::test::wait_until([&] {
        const auto f = capture.latest(8);
        return f && (*f)[2] == 150 && (*f)[0] == 0x43;
    }));
    EXPECT_EQ(capture.latest(8).value()[1], 0x21);

    const auto input_is_console = [&] {
        const auto in = engine->get_input_frames();
        return in.count(1) && in.at(1)[0] == 0 && in.at(1)[2] == 150;
    };
    bl::test::spin(300ms);
    EXPECT_TRUE(input_is_console()) << "our own looped-back frames were taken as console input";

    // Only an output row's name changes: the senders restart as the same sources, with the same CIDs.
    const auto old_cids = engine->_sacn_cids();
    net["universes"][1]["name"] = "Out renamed";
    engine->set_network_cfg(net);
    ASSERT_EQ(engine->_sacn_cids(), old_cids);
    // The looping row goes multicast (the group comes back over lo): a new source, whose CID the
    // receivers must learn.
    net["universes"][2]["mode"] = "multicast";
    engine->set_network_cfg(net);
    ASSERT_NE(engine->_sacn_cids(), old_cids);
    console.send_to(bl::sacn_test::console_packet(7, cid, dmx, 100, 0, 1), "127.0.0.1");
    bl::test::spin(400ms);
    EXPECT_TRUE(input_is_console()) << "packets of the new senders were merged as console input";
    EXPECT_TRUE(errors.empty());
}

TEST_F(EngineSacnOnLoopback, ControlReceiverBelowUniverseOneListensAndAnswersOnOne)
{
    UdpSocket console("127.0.0.3");
    engine->set_network_cfg(Value{{"bind_ip", "127.0.0.1"}, {"control_protocol", "sacn"}, {"control_universe", 0}});
    ASSERT_EQ(engine->get_control_receiver_info()["active"], true);
    EXPECT_FALSE(engine->get_control_frame().has_value());
    std::vector<std::uint8_t> dmx(512, 0);
    dmx[0] = 77;
    console.send_to(bl::sacn_test::console_packet(1, bl::sacn_test::test_cid(9), dmx), "127.0.0.1");
    ASSERT_TRUE(bl::test::wait_until([&] { return engine->get_control_frame().has_value(); }));
    EXPECT_EQ(engine->get_control_frame().value()[0], 77);
    EXPECT_EQ(engine->get_control_receiver_info(),
              Value::parse(R"({"active": true, "universe": 1, "protocol": "sacn", "universes_received": [1]})"));
}

}  // namespace
