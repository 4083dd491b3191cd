// The remote tracker server on loopback, through our test client: the greeting, the hello checks and
// the password with its back-off, tracker selection with its locks, moves and rises.

#include "remote_test_client.h"
#include "server_rig.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QImage>

#include <gtest/gtest.h>

#include <limits>

using bl::json::Value;
using bl::test::RemoteTestClient;
using bl::test::ServerRig;
using bl::test::wait_until;

namespace {

// Compared as a whole line, so the order of the keys and the missing spaces count as well as the
// values.
const std::string SERVER_HELLO = R"({"type":"hello","role":"server","protocol_version":2,"app_version":"1.0.0"})";

// A client past the greeting of a server without password.
void skip_greeting(RemoteTestClient& c)
{
    // A failed ASSERT leaves only this helper, not the test that called it. All three lines must
    // be read here, or the next read in the test would get one of them instead of its answer.
    ASSERT_EQ(c.read_line(), SERVER_HELLO);
    ASSERT_EQ(c.read()["type"], "tracker_list");
    ASSERT_EQ(c.read()["type"], "server_state");
}

// Starts from a valid hello and lets `extra` replace or add keys, so a case differs from a good
// hello only in what it names. Even "type" can be replaced this way.
Value hello_with(Value extra)
{
    Value h = bl::remote::make_hello_message("client");
    for (auto& [k, v] : extra.items())
        h[k] = v;
    return h;
}

}  // namespace

TEST(RemoteServerSession, WithoutPasswordAClientIsGreetedAndServedWithoutHello)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    ServerRig rig;
    ASSERT_TRUE(rig.start());
    EXPECT_TRUE(rig.logged("Remote server listening on 127.0.0.1:" + std::to_string(rig.port)));
    RemoteTestClient c(rig.port);
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.read_line(), SERVER_HELLO);
    EXPECT_EQ(c.read_line(), R"({"type":"tracker_list","trackers":["A","B","C"]})");
    const Value state = c.read();
    EXPECT_EQ(state["type"], "server_state");
    EXPECT_EQ(state["trackers"], Value({"A", "B", "C"}));
    EXPECT_EQ(state["remote_enabled"], true);

    // Lines that are not objects get no answer; the session reads on.
    c.send_raw("not json\n\n[1,2]\n");
    // The answer shows the type trimmed and in lower case. As it is the very next line read, it
    // also proves that the lines sent before it got no answer.
    c.send(Value{{"type", " ACK "}});
    EXPECT_EQ(c.read_line(), R"({"type":"error","message":"Unknown message type: ack"})");
    // A missing type is handled as an empty one, so the message ends right after the colon and its
    // space.
    c.send(Value{{"x", 1}});
    EXPECT_EQ(c.read_line(), R"({"type":"error","message":"Unknown message type: "})");
    c.send(bl::remote::make_list_trackers_message());
    EXPECT_EQ(c.read()["type"], "tracker_list");
    EXPECT_EQ(c.read()["type"], "server_state");
}

TEST(RemoteServerSession, HelloChecksVersionsInOrderAndClosesOnARefusal)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    ServerRig rig;
    ASSERT_TRUE(rig.start());
    // A version sent as the text "3" is refused just like the number 3, while "two", which is no
    // number, closes the session without a word. For the app version a different minor number is
    // enough: 1.1.0 against 1.0.0.
    const struct {
        Value extra;
        std::string answer;  // empty: closed without an answer
    } refused[] = {
        {{{"protocol_version", 3}},
         R"({"type":"error","code":"protocol_mismatch","message":"Protocol version mismatch: server=2, client=3"})"},
        {{{"protocol_version", "3"}},
         R"({"type":"error","code":"protocol_mismatch","message":"Protocol version mismatch: server=2, client=3"})"},
        {{{"protocol_version", "two"}}, ""},
        {{{"app_version", "1.1.0"}},
         R"({"type":"error","code":"version_mismatch","message":"Version mismatch: the two ends run 1.0.0 and 1.1.0. )"
         R"(Remote sessions require the same major.minor version \u2014 update the older app to 1.1.0."})"},
    };
    // Each case needs a new connection, because the refusal before it closed the last one.
    for (const auto& r : refused) {
        RemoteTestClient c(rig.port);
        skip_greeting(c);
        c.send(hello_with(r.extra));
        if (!r.answer.empty())
            EXPECT_EQ(c.read_line(), r.answer) << r.extra.dump();
        EXPECT_TRUE(c.closed_by_server()) << r.extra.dump();
    }
    EXPECT_TRUE(rig.logged("Remote client rejected (version mismatch): server=1.0.0 client=1.1.0"));

    // Hellos that must pass: 2.9 counts as protocol 2, a null protocol or an empty app version is
    // not held against the client, the type may have spaces and capitals, and a password is
    // ignored where none is set.
    for (const Value& extra : {Value{{"protocol_version", 2.9}}, Value{{"protocol_version", nullptr}},
                               Value{{"app_version", ""}}, Value{{"type", " HELLO "}, {"password", "anything"}}}) {
        RemoteTestClient c(rig.port);
        skip_greeting(c);
        c.send(hello_with(extra));
        // The list and the state follow the ack although the greeting already brought both, so a
        // client that sends a hello reads them twice.
        EXPECT_EQ(c.read_line(), R"({"type":"ack","message":"hello"})") << extra.dump();
        EXPECT_EQ(c.read()["type"], "tracker_list");
        EXPECT_EQ(c.read()["type"], "server_state");
    }
}

TEST(RemoteServerSession, PasswordIsRequiredCheckedExactlyBacksOffAndIsNeverLogged)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    bl::test::LogCapture log({"remote.server", "remote.protocol"});
    bl::remote::ServerLimits limits;
    // The pause of 0.8 s is short enough to wait out, and shows as "1 s" in the message because
    // the seconds are rounded up.
    limits.auth_backoff = std::chrono::milliseconds(800);
    ServerRig rig(limits);
    rig.server.set_security(Value(4), "s3cret pw");
    ASSERT_TRUE(rig.start());

    {  // Only the hello before authentication; any other request ends the session.
        RemoteTestClient c(rig.port);
        EXPECT_EQ(c.read_line(), SERVER_HELLO);
        // The next line after the server's hello is the error, which also shows that the tracker
        // list is held back until the client has authenticated.
        c.send(bl::remote::make_list_trackers_message());
        EXPECT_EQ(c.read_line(), R"({"type":"error","code":"auth_required","message":"Authentication required."})");
        EXPECT_TRUE(c.closed_by_server());
    }
    // Makes one attempt on a connection of its own and returns the first answer, or an empty
    // string if none came. Any answer but the ack must be followed by a close. As each attempt
    // connects anew, a pause seen by the next call is one that outlives the connection.
    const auto hello_answer = [&](const char* password) {
        RemoteTestClient c(rig.port);
        c.read_line();
        c.send(bl::remote::make_hello_message("client", password, "FOH"));
        const std::string answer = c.read_line().value_or("");
        if (answer.find("\"ack\"") == std::string::npos) {
            EXPECT_TRUE(c.closed_by_server()) << answer;
        }
        return answer;
    };
    const std::string invalid = R"({"type":"error","code":"auth_failed","message":"Invalid remote password."})";
    const std::string pausing =
        R"({"type":"error","code":"auth_failed","message":"Too many failed password attempts; try again in 1 s."})";
    // The wrong ones differ in case, by a trailing space and by being empty, so a check that folds
    // case, trims or lets an empty password through would fail here.
    for (const char* wrong : {"S3CRET PW", "s3cret pw ", ""}) {
        SCOPED_TRACE(wrong);
        // From the second round on this also shows that the successful login before it ended the
        // pause; otherwise the answer would be the one about too many attempts.
        EXPECT_EQ(hello_answer(wrong), invalid);
        // Right after a failure even the right password is refused unchecked, saying why ...
        EXPECT_EQ(hello_answer("s3cret pw"), pausing);
        // ... until the pause is over.
        ASSERT_TRUE(wait_until([&] { return hello_answer("s3cret pw") == R"({"type":"ack","message":"hello"})"; }));
    }
    // Only the start is compared, as the client's own port follows the address.
    EXPECT_TRUE(rig.logged_starting("Remote client auth failed: 127.0.0.1:"));
    // The stem "s3cret" finds both the right password and the one with the trailing space,
    // wherever they stand in a message.
    for (const auto& r : log.records())
        EXPECT_EQ(r.message.find("s3cret"), std::string::npos) << r.message;

    // The seconds left are rounded up.
    limits.auth_backoff = std::chrono::milliseconds(59500);
    // The cap lies above the pause of 59.5 s so that it can't cut it short. The message reads 60 s
    // while more than 59 s are left, which gives the second attempt half a second to arrive.
    limits.max_auth_backoff = std::chrono::milliseconds(60000);
    ServerRig slow(limits);
    slow.server.set_security(Value(4), "pw");
    ASSERT_TRUE(slow.start());
    // The order matters: the wrong password starts the pause that the right one then runs into.
    for (const auto& [password, message] : {std::pair{"wrong", "Invalid remote password."},
                                            std::pair{"pw", "Too many failed password attempts; try again in 60 s."}}) {
        RemoteTestClient c(slow.port);
        c.read_line();
        c.send(bl::remote::make_hello_message("client", password));
        EXPECT_EQ(c.read(), Value({{"type", "error"}, {"code", "auth_failed"}, {"message", message}}));
        EXPECT_TRUE(c.closed_by_server());
    }
}

TEST(RemoteServerSession, ANewPasswordDropsTheSessionsAuthorisedBeforeIt)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    ServerRig rig;
    ASSERT_TRUE(rig.start());
    RemoteTestClient open_session(rig.port);
    // This session was served without a password, so it has shown none when one is set below.
    skip_greeting(open_session);
    rig.server.set_security(Value(4), "old");
    EXPECT_TRUE(open_session.closed_by_server()) << "authorised without the password now set";

    RemoteTestClient c(rig.port);
    c.read_line();
    c.send(bl::remote::make_hello_message("client", "old"));
    EXPECT_EQ(c.read()["type"], "ack");
    // Setting the password it already has must not count as a change. The list request then proves
    // that the session still answers.
    rig.server.set_security(Value(4), "old");
    c.send(bl::remote::make_list_trackers_message());
    EXPECT_EQ(c.read()["type"], "tracker_list") << "the same password keeps the session";
    // Takes the server_state that follows the list, so that only the close is left to come.
    c.read();
    rig.server.set_security(Value(4), "new");
    EXPECT_TRUE(c.closed_by_server());
    // The close can reach the client before the server has dropped the session from its count,
    // hence the wait.
    EXPECT_TRUE(wait_until([&] { return rig.client_count() == 0; }));
}

TEST(RemoteServerSession, SelectionTakesTheTrackerLockAndMovesAndRisesNeedIt)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    ServerRig rig;
    ASSERT_TRUE(rig.start());
    RemoteTestClient foh(rig.port), side(rig.port);
    skip_greeting(foh);
    skip_greeting(side);
    // The operator name is sent with spaces around it and comes back as "FOH" in the locks and in
    // the refusal below.
    foh.send(hello_with({{"operator_name", " FOH "}}));
    // Skips the ack and the list that answer the hello, so the next line read belongs to the next
    // request.
    foh.read_until("server_state");

    foh.send(bl::remote::make_tracker_move_message(0.5, 0.5));
    EXPECT_EQ(foh.read_line(), R"({"type":"error","message":"No tracker selected"})");
    // Tracker names are matched with their case: "a" does not select "A".
    foh.send(bl::remote::make_select_tracker_message("a"));
    EXPECT_EQ(foh.read_line(), R"({"type":"error","code":"unknown_tracker","message":"Unknown tracker"})");
    foh.send(bl::remote::make_select_tracker_message("A"));
    EXPECT_EQ(foh.read_line(), R"({"type":"ack","message":"tracker:A"})");
    EXPECT_EQ(foh.read()["tracker_locks"], Value({{"A", "FOH"}}));
    EXPECT_EQ(side.read()["tracker_locks"], Value({{"A", "FOH"}})) << "every authorised session hears of it";

    // Moves are clamped; what does not read as a finite number is refused.
    for (const Value& m :
         {Value{{"type", "tracker_move"}, {"nx", 1.7}, {"ny", -3}}, Value{{"type", "tracker_move"}, {"nx", "0.25"}}})
        foh.send(m);
    // A refused move must not take the place of the one waiting: the record below still holds the
    // move sent before these.
    for (const Value& bad : {Value(nullptr), Value("NaN"), Value(std::numeric_limits<double>::infinity())}) {
        foh.send(Value{{"type", "tracker_move"}, {"nx", bad}, {"ny", 0.5}});
        EXPECT_EQ(foh.read_line(), R"({"type":"error","message":"Invalid coordinates"})") << bad.dump();
    }
    // A number is cut to its whole part, 2.9 to 2, while a text must itself be whole: "3" is taken
    // and "2.5" refused. The error is the only answer, so the two accepted rises got none.
    foh.send(Value{{"type", "tracker_rise"}, {"delta", 2.9}});
    foh.send(Value{{"type", "tracker_rise"}, {"delta", "3"}});
    foh.send(Value{{"type", "tracker_rise"}, {"delta", "2.5"}});
    EXPECT_EQ(foh.read_line(), R"({"type":"error","message":"Invalid delta"})");
    // This thread ran no event loop since: the lines wait together; the moves in a row come out as
    // the latest, then each rise on its own, in the order sent.
    ASSERT_TRUE(wait_until([&] { return !rig.moves().empty() && !rig.rises().empty(); }));
    // Gives a second move, if one were still to come, the time to arrive before the count is
    // checked.
    bl::test::spin(std::chrono::milliseconds(50));
    ASSERT_EQ(rig.moves().size(), 1u);
    EXPECT_EQ(rig.moves()[0].tracker, "A");
    EXPECT_EQ(rig.moves()[0].client_id, foh.client_id());
    // The second move has replaced the first, which had 1.7 and -3. Its text "0.25" was read as a
    // number, and its ny, which it left out, came out as 0.5.
    EXPECT_EQ(rig.moves()[0].nx, 0.25);
    EXPECT_EQ(rig.moves()[0].ny, 0.5);
    EXPECT_EQ(rig.rises(), (std::vector<std::pair<std::string, int>>{{"A", 2}, {"A", 3}}));
    EXPECT_EQ(rig.order(), "mrr");

    // The other session holds B, then asks for A: refused, and B is given up with the selection,
    // so its moves no longer reach the tracker it named.
    side.send(bl::remote::make_select_tracker_message("B"));
    EXPECT_EQ(side.read_line(), R"({"type":"ack","message":"tracker:B"})");
    // Taking the lock on B sends a new state here too, and it must be read before the next answer.
    side.read_until("server_state");
    side.send(bl::remote::make_select_tracker_message("A"));
    EXPECT_EQ(side.read_line(), R"({"type":"error","code":"tracker_locked","message":"Locked by FOH"})");
    side.send(bl::remote::make_tracker_move_message(0.1, 0.1));
    EXPECT_EQ(side.read_line(), R"({"type":"error","message":"No tracker selected"})");
    side.send(Value{{"type", "tracker_rise"}, {"delta", 1}});
    EXPECT_EQ(side.read_line(), R"({"type":"error","message":"No tracker selected"})");
    bl::test::spin(std::chrono::milliseconds(50));
    // Still the one move from the first client: both requests without a selection were answered
    // with an error and not relayed.
    EXPECT_EQ(rig.moves().size(), 1u);

    // A session that leaves frees its tracker for the others.
    foh.close();
    // The empty object shows that the lock on A went with its session, and that B, given up above,
    // is not held either.
    EXPECT_EQ(side.read_until("server_state")["tracker_locks"], Value::object());
    side.send(bl::remote::make_select_tracker_message("A"));
    EXPECT_EQ(side.read_line(), R"({"type":"ack","message":"tracker:A"})");
}

TEST(RemoteServerSession, VideoSubscriptionFilesTheClientUnderItsZone)
{
    BL_REQUIRE_PRIVATE_NETWORK();
    ServerRig rig;
    ASSERT_TRUE(rig.start());
    RemoteTestClient c(rig.port);
    skip_greeting(c);
    // The upper case lies above 65535, the highest UDP port, and the lower one is negative; both
    // get the same answer.
    const struct {
        Value msg;
        std::string answer;
    } cases[] = {
        {{{"type", "video_subscribe"}, {"udp_port", 5000}}, R"({"type":"ack","message":"video:5000"})"},
        {{{"type", "video_subscribe"}, {"udp_port", 70000}}, R"({"type":"error","message":"Invalid UDP port"})"},
        {{{"type", "video_subscribe"}, {"udp_port", -1}}, R"({"type":"error","message":"Invalid UDP port"})"},
    };
    for (const auto& k : cases) {
        c.send(k.msg);
        EXPECT_EQ(c.read_line(), k.answer) << k.msg.dump();
    }
    // The refused requests left the first subscription as it was. The address is that of the
    // client's connection, as the message gave only a port, and "zone_0" is where a request that
    // names no zone is filed.
    EXPECT_EQ(rig.server.video_subscribers("zone_0"), (std::vector<std::pair<std::string, int>>{{"127.0.0.1", 5000}}));
    // Filed for the subscriber and sent: the frames that went out make the relay's frame rate.
    EXPECT_TRUE(wait_until([&] {
        // A new frame goes out on each try, because the rate may not show after the first. Nothing
        // has to listen on the port, as only the sending side is checked.
        rig.server.broadcast_video_frame(QImage(8, 8, QImage::Format_RGB32));
        bl::test::spin(std::chrono::milliseconds(10));
        return rig.server.diagnostics()["video_fps"].get<std::int64_t>() > 0;
    }));
    // Turning it off removes the subscriber, and the ack says "off" instead of the port.
    c.send(Value{{"type", "video_subscribe"}, {"enabled", false}, {"udp_port", 5000}});
    EXPECT_EQ(c.read_line(), R"({"type":"ack","message":"video:off"})");
    EXPECT_TRUE(rig.server.video_subscribers("zone_0").empty());
}
