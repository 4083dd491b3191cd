// The remote tracker server's limits and its run: the client limit at accept time, the line cap, the
// hello deadline, a client that stops reading, many clients moving at once, stop and restart, and
// the runtime state it pushes.

#include "core/errors.h"
#include "remote_test_client.h"
#include "server_rig.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

using bl::json::Value;
using bl::test::RemoteTestClient;
using bl::test::ServerRig;
using bl::test::wait_until;

TEST(RemoteServerLimits, TheClientLimitTurnsAwayTheNextConnectionWithOneLine)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    ServerRig rig;
    rig.server.set_security(Value(2), "pw");
    ASSERT_TRUE(rig.start());
    // Not yet authorised, these count all the same.
    RemoteTestClient a(rig.port), b(rig.port);
    ASSERT_TRUE(a.read_line());
    ASSERT_TRUE(b.read_line());
    RemoteTestClient c(rig.port);
    EXPECT_EQ(c.read_line(), R"({"type":"error","message":"Max client limit reached."})");
    EXPECT_TRUE(c.closed_by_server());
    EXPECT_TRUE(rig.logged_starting("Remote client rejected (limit reached): 127.0.0.1:"));
    EXPECT_EQ(rig.client_count(), 2);

    // Connections arriving together never get past the limit.
    a.close();
    b.close();
    ASSERT_TRUE(wait_until([&] { return rig.client_count() == 0; }));
    std::vector<std::unique_ptr<RemoteTestClient>> burst;
    for (int i = 0; i < 6; ++i)
        burst.push_back(std::make_unique<RemoteTestClient>(rig.port));
    int greeted = 0;
    for (auto& k : burst)
        greeted += k->read_line().value_or("").find("\"hello\"") != std::string::npos;
    EXPECT_EQ(greeted, 2);
    EXPECT_EQ(rig.client_count(), 2);
}

TEST(RemoteServerLimits, OverlongLinesAndLateHellosEndTheSession)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    bl::remote::ServerLimits limits;
    limits.hello_deadline = std::chrono::milliseconds(300);
    ServerRig rig(limits);
    ASSERT_TRUE(rig.start());
    {  // Without a password there is no deadline, but a line has a cap.
        RemoteTestClient c(rig.port);
        c.read_until("server_state");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        c.send(bl::remote::make_list_trackers_message());
        EXPECT_EQ(c.read()["type"], "tracker_list") << "no hello deadline without a password";
        c.read();
        const std::string just_fits =
            "{\"type\":\"list_trackers\",\"pad\":\"" + std::string(64 * 1024 - 40, 'x') + "\"}\n";
        ASSERT_LE(just_fits.size(), 64u * 1024 + 1);
        c.send_raw(just_fits);
        EXPECT_EQ(c.read()["type"], "tracker_list");
        c.read();
        c.send_raw(std::string(70 * 1024, 'x'));
        EXPECT_TRUE(c.closed_by_server());
    }
    rig.server.set_security(Value(4), "pw");
    RemoteTestClient silent(rig.port);
    EXPECT_EQ(silent.read()["type"], "hello");
    EXPECT_TRUE(silent.closed_by_server()) << "never authorised";
    EXPECT_TRUE(wait_until([&] { return rig.client_count() == 0; }));
}

TEST(RemoteServerLimits, AClientThatStopsReadingIsDroppedAndTheGuiThreadKeepsItsTick)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    bl::remote::ServerLimits limits;
    limits.max_queued_bytes = 256 * 1024;
    ServerRig rig(limits);
    ASSERT_TRUE(rig.start());
    RemoteTestClient stuck(rig.port);
    stuck.shrink_receive_buffer();
    RemoteTestClient reader(rig.port);
    reader.read_until("server_state");

    // Big states pushed on every 33 ms tick of the GUI thread, as the workspace pushes them.
    Value zones = Value::array();
    for (int i = 0; i < 40; ++i)
        zones.push_back(Value{{"id", "z" + std::to_string(i)}, {"name", std::string(2000, 'n')}});
    int ticks = 0;
    QTimer tick;
    tick.setInterval(33);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        rig.server.set_runtime_state(std::nullopt, std::nullopt, std::nullopt, zones);
    });
    std::atomic<bool> reading{true};
    std::atomic<std::size_t> read_by_reader{0};
    std::thread drain([&] {
        while (reading)
            if (reader.read_line(std::chrono::milliseconds(5)))
                ++read_by_reader;
    });
    tick.start();
    const bool dropped = wait_until([&] { return rig.client_count() == 1 && ticks > 60; });
    reading = false;
    drain.join();
    ASSERT_TRUE(dropped) << "ticks " << ticks << ", clients " << rig.client_count();
    tick.stop();
    EXPECT_GT(read_by_reader.load(), 30u) << "the reading client is served all along";
    // Not read to its end: the stuck client's tiny window would take minutes to drain.
    EXPECT_EQ(rig.server.diagnostics()["clients"][0]["client_id"], reader.client_id()) << "the stuck one went";
}

// Moves come out in the order they were sent, at most one per tracker per turn of the event loop,
// and every tracker ends where its client stopped.
TEST(RemoteServerLimits, SixtyFourClientsMovingAtThirtyHertzEachEndWhereTheyStopped)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    constexpr int CLIENTS = 64;
    constexpr int MOVES = 60;  // two seconds at 30 Hz
    std::vector<std::string> names;
    for (int i = 0; i < CLIENTS; ++i)
        names.push_back("T" + std::to_string(i));
    ServerRig rig({}, names);
    rig.server.set_security(Value(CLIENTS), "");
    ASSERT_TRUE(rig.start());
    std::vector<std::unique_ptr<RemoteTestClient>> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        clients.push_back(std::make_unique<RemoteTestClient>(rig.port));
        clients.back()->send(bl::remote::make_select_tracker_message(names[static_cast<std::size_t>(i)]));
    }
    for (auto& c : clients)
        ASSERT_EQ(c->read_until("ack")["message"].get<std::string>().rfind("tracker:", 0), 0u);
    // Everyone keeps reading the broadcasts, as a client does; the moves go out from a thread of
    // their own while this one runs the event loop, as the GUI thread does.
    std::atomic<bool> reading{true};
    std::thread drain([&] {
        while (reading)
            for (auto& c : clients)
                c->read_line(std::chrono::milliseconds(1));
    });
    std::thread mover([&] {
        for (int step = 1; step <= MOVES; ++step) {
            for (int i = 0; i < CLIENTS; ++i)
                clients[static_cast<std::size_t>(i)]->send(
                    bl::remote::make_tracker_move_message(step / double(MOVES), i / double(CLIENTS)));
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    });
    const auto last_of = [&] {
        std::map<std::string, double> last;
        for (const auto& m : rig.moves())
            last[m.tracker] = m.nx;
        return last;
    };
    const bool arrived = wait_until([&] {
        const auto last = last_of();
        return last.size() == std::size_t(CLIENTS) &&
               std::all_of(last.begin(), last.end(), [](const auto& kv) { return kv.second == 1.0; });
    });
    mover.join();
    reading = false;
    drain.join();
    ASSERT_TRUE(arrived) << rig.moves().size();
    std::map<std::string, std::vector<double>> per_tracker;
    for (const auto& m : rig.moves())
        per_tracker[m.tracker].push_back(m.nx);
    for (const auto& [tracker, xs] : per_tracker) {
        EXPECT_LE(xs.size(), std::size_t(MOVES)) << tracker;
        EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end())) << tracker << " in order";
    }
}

// A burst the application could never take one by one: thousands of lines read before the event
// loop turns. Each rise comes out on its own between the moves it came between, moves in a row as
// their latest; a few per turn, the rest in order on the next; past the rise backlog the newest
// waiting rise takes in the others, so nothing is lost and the mailbox stays bounded.
TEST(RemoteServerLimits, ABurstOfMovesAndRisesComesOutInOrderAFewPerTurnWithTheBacklogSummed)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    bl::test::LogCapture captured({"remote.server"});
    const bl::remote::ServerLimits limits;
    ServerRig rig(limits);
    ASSERT_TRUE(rig.start());
    RemoteTestClient client(rig.port);
    client.send(bl::remote::make_select_tracker_message("B"));
    ASSERT_EQ(client.read_until("ack")["message"], "tracker:B");
    constexpr int MOVES = 5000;
    constexpr int RISES = MOVES / 5;
    std::string burst;
    int sent_sum = 0;
    std::vector<int> sent_rises;
    for (int i = 1; i <= MOVES; ++i) {
        burst +=
            bl::remote::encode_line(bl::remote::make_tracker_move_message(i / double(MOVES), 1.0 - i / double(MOVES)));
        if (i % 5 == 0) {
            const int delta = i % 10 == 0 ? 3 : -1;
            burst += bl::remote::encode_line(Value{{"type", "tracker_rise"}, {"delta", delta}});
            sent_sum += delta;
            sent_rises.push_back(delta);
        }
    }
    // Every line before it is handled once the answer to the last request comes.
    burst += bl::remote::encode_line(Value{{"type", "list_trackers"}});
    ASSERT_TRUE(client.send_raw(burst));
    ASSERT_EQ(client.read_until("tracker_list")["type"], "tracker_list");

    // The backlog: one rise entry per rise up to the cap, each after the move it followed.
    const std::size_t kept = limits.max_pending_rises;
    ASSERT_LT(kept, std::size_t(RISES));
    const std::size_t expected = 2 * kept + 1;
    // One pass over the posted events is one turn of the event loop.
    std::size_t turns = 0;
    std::size_t seen = 0;
    while (seen < expected && turns < 10 * expected) {
        QCoreApplication::sendPostedEvents();
        ++turns;
        const std::size_t now = rig.order().size();
        ASSERT_LE(now - seen, limits.max_events_per_drain) << "turn " << turns;
        seen = now;
    }
    bl::test::spin(std::chrono::milliseconds(50));
    std::string interleaved;
    for (std::size_t k = 0; k < kept; ++k)
        interleaved += "mr";
    ASSERT_EQ(rig.order(), interleaved + "m");
    EXPECT_EQ(turns, (expected + limits.max_events_per_drain - 1) / limits.max_events_per_drain);

    const auto moves = rig.moves();
    const auto rises = rig.rises();
    for (std::size_t k = 0; k < kept; ++k)
        EXPECT_EQ(moves[k].nx, 5.0 * double(k + 1) / MOVES) << "the move sent just before rise " << k + 1;
    EXPECT_EQ(moves.back().nx, 1.0);
    EXPECT_EQ(moves.back().ny, 0.0);
    int relayed_sum = 0;
    for (std::size_t k = 0; k < rises.size(); ++k) {
        EXPECT_EQ(rises[k].first, "B");
        if (k + 1 < kept) {
            EXPECT_EQ(rises[k].second, sent_rises[k]) << "rise " << k + 1 << " on its own";
        }
        relayed_sum += rises[k].second;
    }
    EXPECT_EQ(relayed_sum, sent_sum) << "the summed backlog loses nothing";
    EXPECT_EQ(captured.matching("come faster than they are applied").size(), 1u) << "logged once";
}

// Moves read just before the server stops (remote turned off in the same turn) never reach the show.
TEST(RemoteServerLimits, MovesTakenInBeforeAStopAreNotAppliedAfterIt)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    ServerRig rig;
    ASSERT_TRUE(rig.start());
    RemoteTestClient client(rig.port);
    client.send(bl::remote::make_select_tracker_message("B"));
    ASSERT_EQ(client.read_until("ack")["message"], "tracker:B");
    std::string lines = bl::remote::encode_line(bl::remote::make_tracker_move_message(0.25, 0.75));
    lines += bl::remote::encode_line(Value{{"type", "tracker_rise"}, {"delta", 2}});
    lines += bl::remote::encode_line(Value{{"type", "list_trackers"}});
    ASSERT_TRUE(client.send_raw(lines));
    // Answered on the network thread: the move waits for the GUI thread, which has not turned yet.
    ASSERT_EQ(client.read_until("tracker_list")["type"], "tracker_list");
    ASSERT_TRUE(rig.moves().empty());
    rig.server.stop();
    bl::test::spin(std::chrono::milliseconds(100));
    EXPECT_TRUE(rig.moves().empty());
    EXPECT_TRUE(rig.rises().empty());
}

TEST(RemoteServerLimits, StopEndsEverySessionAndAStartOnAnotherPortBeginsAnew)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    ServerRig rig;
    EXPECT_FALSE(rig.server.start("127.0.0.1", Value(70000)));
    EXPECT_TRUE(rig.logged_starting("Remote server start failed: "));
    EXPECT_FALSE(rig.server.is_running());
    ASSERT_TRUE(rig.start());
    EXPECT_TRUE(rig.server.start(" 127.0.0.1 ", Value(rig.port))) << "the same endpoint";
    RemoteTestClient a(rig.port), b(rig.port);
    a.read_until("server_state");
    b.read_until("server_state");
    ASSERT_TRUE(wait_until([&] { return rig.client_count() == 2; }));

    EXPECT_TRUE(rig.server.force_restart());
    EXPECT_EQ(a.read_until("error"),
              Value({{"type", "error"},
                     {"code", "internal_error"},
                     {"message", "The host system is restarting due to a network change; please reconnect."}}));
    EXPECT_TRUE(a.closed_by_server());
    EXPECT_TRUE(b.closed_by_server());
    RemoteTestClient again(rig.port);
    EXPECT_EQ(again.read()["type"], "hello");

    const int old_port = rig.port;
    ASSERT_TRUE(rig.start());
    EXPECT_TRUE(again.closed_by_server());
    EXPECT_EQ(rig.server.endpoint(), std::make_pair(std::string("127.0.0.1"), rig.port));
    RemoteTestClient refused(old_port);
    EXPECT_FALSE(refused.connected());
    rig.server.stop();
    rig.server.stop();
    EXPECT_FALSE(rig.server.is_running());
    EXPECT_EQ(rig.server.diagnostics()["client_count"], 0);
}

TEST(RemoteServerState, PushesPruneRemovedTrackersAndAnnounceANewList)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    ServerRig rig;
    ASSERT_TRUE(rig.start());
    RemoteTestClient c(rig.port);
    c.read_until("server_state");
    c.send(bl::remote::make_select_tracker_message("C"));
    c.read_until("server_state");

    rig.server.set_runtime_state(Value{{"A", {0.5, 0.5}}, {"C", {0.1, 0.2}}}, Value{{"A", {1, 2, 3}}}, Value{{"A", 4}},
                                 Value::array({Value{{"id", "z1"}}}));
    EXPECT_EQ(c.read()["type"], "tracker_list") << "the first push with names announces them";
    Value state = c.read();
    EXPECT_EQ(state["tracker_positions"], Value({{"A", {0.5, 0.5}}, {"C", {0.1, 0.2}}}));
    ASSERT_TRUE(state["tracker_locks"].contains("C"));
    EXPECT_EQ(state["tracker_locks"]["C"].get<std::string>().rfind("127.0.0.1:", 0), 0u) << "held by its client id";
    EXPECT_EQ(state["zones"][0]["id"], "z1");

    rig.set_names({"A", "B"});
    rig.server.set_runtime_state(std::nullopt, std::nullopt, Value::object());
    EXPECT_EQ(c.read(), Value({{"type", "tracker_list"}, {"trackers", {"A", "B"}}}));
    state = c.read();
    EXPECT_EQ(state["tracker_positions"], Value({{"A", {0.5, 0.5}}}));
    EXPECT_EQ(state["tracker_locks"], Value::object()) << "C is gone, and its lock";
    EXPECT_EQ(state["tracker_rises"], Value::object());
    EXPECT_EQ(state["zones"].size(), 1u);
    c.send(bl::remote::make_tracker_move_message(0.2, 0.2));
    EXPECT_EQ(c.read_line(), R"({"type":"error","message":"No tracker selected"})");

    rig.server.set_runtime_state();
    EXPECT_EQ(c.read()["type"], "server_state") << "the same names: no tracker list";

    // Pushes are written on the network thread and one not yet sent gives way to the next: a new
    // list announced by the first is not lost to the second, and the last state is the newest.
    rig.set_names({"A", "B", "D"});
    rig.server.set_runtime_state(Value{{"A", {0.1, 0.1}}});
    rig.server.set_runtime_state(Value{{"A", {0.9, 0.9}}, {"D", {0.3, 0.3}}});
    EXPECT_EQ(c.read(), Value({{"type", "tracker_list"}, {"trackers", {"A", "B", "D"}}}));
    Value last = Value::object();
    while (last.value("tracker_positions", Value()) != Value({{"A", {0.9, 0.9}}, {"D", {0.3, 0.3}}})) {
        last = c.read(std::chrono::seconds(5));
        ASSERT_EQ(last.value("type", ""), "server_state") << last.dump();
    }
}

// The zones come as a snapshot that is held, not copied, and carried whole by every push after it
// until another comes; one with a zone the clients cannot be told of is held cleaned of it.
TEST(RemoteServerState, AZoneSnapshotIsHeldAsHandedInAndEveryPushCarriesItsRecords)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    ServerRig rig;
    ASSERT_TRUE(rig.start());
    RemoteTestClient c(rig.port);
    c.read_until("server_state");
    const auto ids = [](const Value& state) {
        std::vector<std::string> out;
        for (const auto& z : state["zones"])
            out.push_back(z["id"].get<std::string>());
        return out;
    };

    const auto zones = std::make_shared<const Value>(Value::array(
        {Value{{"id", "z1"}, {"name", "One"}, {"calibration", {{"calib_data", {{"A", Value::object()}}}}}},
         Value{{"id", "z2"}, {"name", "Two"}}}));
    rig.server.set_runtime_state(Value{{"A", {0.5, 0.5}}}, std::nullopt, std::nullopt, zones);
    EXPECT_GE(zones.use_count(), 2) << "the server holds the caller's snapshot";
    EXPECT_EQ(ids(c.read_until("server_state")), (std::vector<std::string>{"z1", "z2"}));
    // Moves push the positions with the same snapshot, or with none: the records stay.
    rig.server.set_runtime_state(Value{{"A", {0.6, 0.5}}}, std::nullopt, std::nullopt, zones);
    Value state = c.read_until("server_state");
    EXPECT_EQ(ids(state), (std::vector<std::string>{"z1", "z2"}));
    EXPECT_FALSE(state["zones"][0].contains("calibration"));
    rig.server.set_runtime_state(Value{{"A", {0.7, 0.5}}}, std::nullopt, std::nullopt,
                                 std::shared_ptr<const Value>());
    state = c.read_until("server_state");
    EXPECT_EQ(state["tracker_positions"]["A"], Value({0.7, 0.5}));
    EXPECT_EQ(ids(state), (std::vector<std::string>{"z1", "z2"}));

    const auto with_blank = std::make_shared<const Value>(
        Value::array({Value{{"id", " "}}, Value{{"id", "z3"}}, Value("not a zone")}));
    rig.server.set_runtime_state(std::nullopt, std::nullopt, std::nullopt, with_blank);
    EXPECT_EQ(ids(c.read_until("server_state")), (std::vector<std::string>{"z3"}));
    EXPECT_EQ(with_blank->size(), 3u) << "the caller's snapshot is never changed";
    EXPECT_THROW(rig.server.set_runtime_state(std::nullopt, std::nullopt, std::nullopt,
                                              std::make_shared<const Value>(Value::object())),
                 bl::DataError);
}
