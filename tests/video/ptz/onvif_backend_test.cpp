// The ONVIF backend and its SOAP client against our fake camera on 127.0.0.1: profile choice,
// the request bodies of moves, stops and presets, WS-Security and HTTP Digest, service addresses
// re-based onto the configured host, and the failures (refused, unauthorized, hanging, oversized,
// faults) with the texts the operator sees.

#include "video/onvif_backend.h"
#include "video/onvif_soap.h"

#include "fake_onvif_device.h"
#include "support/event_loop.h"
#include "support/test_env.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using bl::test::FakeOnvifDevice;
using bl::test::wait_until;
using bl::video::OnvifBackend;
using bl::video::OnvifOptions;
using bl::video::PtzPreset;

namespace {

// Turns a completion's exception into text: null gives "", a backend error its bare message. Other
// exceptions get the prefix "other: ", so an error of the wrong type cannot pass for the expected
// text.
std::string message_of(const std::exception_ptr& e)
{
    if (!e)
        return {};
    try {
        std::rethrow_exception(e);
    } catch (const bl::video::PtzBackendError& ex) {
        return ex.what();
    } catch (const std::exception& ex) {
        return std::string("other: ") + ex.what();
    }
}

// Runs one backend call to its completion on this thread's event loop; the error text ("" on success).
template <typename Start>
std::string run(Start start)
{
    // The callback writes into these locals by reference, so the call has to complete before this
    // function returns.
    bool done = false;
    std::string error;
    start([&](std::exception_ptr e) {
        error = message_of(e);
        done = true;
    });
    // Without this check, a call that never completes would return "" and look like a success.
    EXPECT_TRUE(wait_until([&] { return done; }));
    return error;
}

// Like run(), for the call that also yields a list. *error is overwritten on completion, with ""
// on success, so one string can serve several calls in a row.
std::vector<PtzPreset> presets_of(OnvifBackend& backend, std::string* error)
{
    bool done = false;
    std::vector<PtzPreset> out;
    backend.get_presets([&](std::exception_ptr e, std::vector<PtzPreset> list) {
        *error = message_of(e);
        out = std::move(list);
        done = true;
    });
    EXPECT_TRUE(wait_until([&] { return done; }));
    return out;
}

// With std::nullopt the camera is asked for a new preset, with a token to overwrite that one.
// Returns the token the backend reports.
std::string set_preset(OnvifBackend& backend, const std::string& name, std::optional<std::string> token,
                       std::string* error)
{
    bool done = false;
    std::string out;
    backend.set_preset(name, token, [&](std::exception_ptr e, std::string t) {
        *error = message_of(e);
        out = std::move(t);
        done = true;
    });
    EXPECT_TRUE(wait_until([&] { return done; }));
    return out;
}

// GoogleTest builds a new fixture for each test, so the device starts with its default profiles
// and presets and hands out p1 as its first new token.
class OnvifBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BL_REQUIRE_PRIVATE_NETWORK();
        // Has to come before backend(), which reads the port the system picked.
        ASSERT_TRUE(device.listen());
    }

    std::unique_ptr<OnvifBackend> backend(std::string password = "s3cret pass", int timeout_ms = 5000)
    {
        OnvifOptions options;
        options.request_timeout_ms = timeout_ms;
        // The blanks around the address are deliberate: every test that uses this helper also
        // depends on the backend trimming the host.
        return std::make_unique<OnvifBackend>(" 127.0.0.1 ", device.port(), "admin", std::move(password), options);
    }

    // A backend with a connection already made and the recorded requests cleared, so a test finds
    // its own first request at index 0.
    std::unique_ptr<OnvifBackend> connected()
    {
        auto b = backend();
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
        // compile in a function that returns one.
        EXPECT_EQ(run([&](auto done) { b->connect(done); }), "");
        device.requests.clear();
        return b;
    }

    // Being a member, it outlives the backends that are local to a test body.
    FakeOnvifDevice device;
};

}  // namespace

// By default the fake lists prof_a without PTZ ahead of prof_ptz, so the expected token shows that
// the backend looked past the first profile.
TEST_F(OnvifBackendTest, ConnectTakesTheFirstPtzProfileAndSignsEveryRequest)
{
    auto b = backend();
    EXPECT_EQ(b->host(), "127.0.0.1");
    EXPECT_FALSE(b->is_connected());
    ASSERT_EQ(run([&](auto done) { b->connect(done); }), "");
    EXPECT_TRUE(b->is_connected());
    EXPECT_EQ(b->profile_token(), "prof_ptz");
    // Fatal on a mismatch, since the next lines index into the list.
    ASSERT_EQ(device.requests.size(), 2u);
    EXPECT_EQ(device.requests[0].operation, "GetCapabilities");
    EXPECT_EQ(device.requests[1].operation, "GetProfiles");
    for (const auto& r : device.requests) {
        // The fake worked this out from its own copy of the password, so it confirms the digest
        // and not merely the presence of a header.
        EXPECT_TRUE(r.security_ok) << r.body.toStdString();
        // The password itself never travels, only its digest.
        EXPECT_FALSE(r.body.contains("s3cret pass"));
        EXPECT_TRUE(r.headers.value("content-type").startsWith("application/soap+xml"));
    }
    b->disconnect();
    EXPECT_FALSE(b->is_connected());
}

TEST_F(OnvifBackendTest, ServiceAddressesAreRebasedOntoTheConfiguredHost)
{
    // A device (or someone on its network) naming another host must not receive the credentials.
    device.xaddr_authority = "203.0.113.7:8899";
    auto b = backend();
    ASSERT_EQ(run([&](auto done) { b->connect(done); }), "");
    // Host and port are replaced by the configured ones, while the path from the device's answer
    // is kept.
    EXPECT_EQ(b->ptz_url().host(), "127.0.0.1");
    EXPECT_EQ(b->ptz_url().port(), device.port());
    EXPECT_EQ(b->ptz_url().path(), "/onvif/ptz_service");
    EXPECT_EQ(b->media_url().host(), "127.0.0.1");
    // The media request reached our fake, so the rebased address was really used and not just
    // reported.
    EXPECT_EQ(device.count("GetProfiles"), 1);
}

// Without any PTZ profile the first one is taken. A PTZ profile with a blank token is an error,
// and the backend does not move on to the usable one behind it.
TEST_F(OnvifBackendTest, ProfileChoiceAndItsFailures)
{
    struct Case {
        std::vector<bl::test::FakeProfile> profiles;
        std::string error;
        std::string token;
    };
    const std::vector<Case> cases = {
        {{{"first", false}, {"second", false}}, "", "first"},
        {{{"  ", true}, {"later", true}}, "ONVIF profile token not available.", ""},
        {{}, "ONVIF camera returned no media profiles.", ""},
    };
    for (const Case& c : cases) {
        device.profiles = c.profiles;
        // A new backend for each case, so that no profile token is carried over from the case
        // before.
        auto b = backend();
        EXPECT_EQ(run([&](auto done) { b->connect(done); }), c.error);
        EXPECT_EQ(b->profile_token(), c.token);
        EXPECT_EQ(b->is_connected(), c.error.empty());
    }
}

// Speeds are limited to the range from -1 to 1, and an axis group at rest is left out of the
// request.
TEST_F(OnvifBackendTest, ContinuousMoveBodiesAreClampedAndCarryATimeout)
{
    auto b = connected();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // x and y are read only when pan_tilt is set, z only when zooms is set; sent says whether a
    // request should leave at all.
    struct Case {
        double pan, tilt, zoom;
        bool sent;
        bool pan_tilt;
        double x, y;
        bool zooms;
        double z;
    };
    // A pan of 0.4 with no tilt still sends both as one PanTilt of 0.4 and 0. A zoom of -3 becomes
    // -1, and pan 2 with tilt -2 becomes 1 and -1. All zeros send nothing, and a single NaN drops
    // the whole move, even when the tilt beside it is a valid 0.5.
    const std::vector<Case> cases = {
        {0.4, 0.0, 0.0, true, true, 0.4, 0.0, false, 0.0},
        {0.0, 0.0, -3.0, true, false, 0, 0, true, -1.0},
        {2.0, -2.0, 0.5, true, true, 1.0, -1.0, true, 0.5},
        {0.0, 0.0, 0.0, false, false, 0, 0, false, 0},
        // A speed that is not a number must never become full speed.
        {nan, 0.5, 0.0, false, false, 0, 0, false, 0},
        {0.0, 0.0, nan, false, false, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        device.requests.clear();
        // A move that is not sent still completes without an error.
        EXPECT_EQ(run([&](auto done) { b->continuous_move(c.pan, c.tilt, c.zoom, done); }), "");
        if (!c.sent) {
            EXPECT_TRUE(device.requests.empty()) << c.pan << " " << c.tilt << " " << c.zoom;
            continue;
        }
        ASSERT_EQ(device.count("ContinuousMove"), 1);
        const auto& r = device.requests[0];
        EXPECT_EQ(r.text("ProfileToken"), "prof_ptz");
        // Two seconds as an XML duration: the camera ends the move by itself if no stop follows.
        EXPECT_EQ(r.text("Timeout"), "PT2S");
        const auto* pt = r.element("PanTilt");
        const auto* zoom = r.element("Zoom");
        // Compares presence in both directions, so a PanTilt that is sent although it should be
        // missing fails as well.
        ASSERT_EQ(pt != nullptr, c.pan_tilt);
        ASSERT_EQ(zoom != nullptr, c.zooms);
        if (pt) {
            EXPECT_DOUBLE_EQ(pt->attributes.value("x").toDouble(), c.x);
            EXPECT_DOUBLE_EQ(pt->attributes.value("y").toDouble(), c.y);
        }
        if (zoom) {
            EXPECT_DOUBLE_EQ(zoom->attributes.value("x").toDouble(), c.z);
        }
    }
}

// Runs as one sequence against one device: the preset p1 stored in one step is renamed in a later
// one.
TEST_F(OnvifBackendTest, StopAndPresetRequests)
{
    auto b = connected();
    ASSERT_EQ(run([&](auto done) { b->stop(done); }), "");
    ASSERT_EQ(device.count("Stop"), 1);
    // Both movements are named in the request, so one call stops pan and tilt as well as zoom.
    EXPECT_EQ(device.requests[0].text("PanTilt"), "true");
    EXPECT_EQ(device.requests[0].text("Zoom"), "true");

    std::string error;
    const auto presets = presets_of(*b, &error);
    EXPECT_EQ(error, "");
    // The blank token is left out, " 2 " is trimmed and its blank name made up.
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0], (PtzPreset{"1", "Stage left"}));
    EXPECT_EQ(presets[1], (PtzPreset{"2", "Preset 2"}));

    EXPECT_EQ(run([&](auto done) { b->goto_preset(" 1 ", done); }), "");
    EXPECT_EQ(device.of("GotoPreset").back().text("PresetToken"), "1");
    EXPECT_EQ(run([&](auto done) { b->goto_preset("  ", done); }), "Preset token is required.");
    // Still 1, from the call before: the blank token was refused without asking the camera.
    EXPECT_EQ(device.count("GotoPreset"), 1);

    // The fake numbers new presets from 1, hence p1; the blanks around the name are gone when it
    // arrives.
    EXPECT_EQ(set_preset(*b, "  Wide  ", std::nullopt, &error), "p1");
    EXPECT_EQ(error, "");
    const auto stored = device.of("SetPreset").back();
    EXPECT_EQ(stored.text("PresetName"), "Wide");
    // The element must be missing altogether. text() would give an empty string for an empty
    // element too, so element() is asked.
    EXPECT_EQ(stored.element("PresetToken"), nullptr);
    EXPECT_EQ(set_preset(*b, "Wider", std::string(" p1 "), &error), "p1");
    EXPECT_EQ(device.of("SetPreset").back().text("PresetToken"), "p1");
    // A name that is blank after trimming is refused with an error and gives no token.
    EXPECT_EQ(set_preset(*b, " ", std::nullopt, &error), "");
    EXPECT_EQ(error, "Preset name is required.");

    // A camera that answers without a token: the given one comes back, or nothing.
    device.set_preset_returns_token = false;
    EXPECT_EQ(set_preset(*b, "Again", std::string("1"), &error), "1");
    // An empty token with an empty error is a success here: the preset was stored, but the camera
    // did not say under which token.
    EXPECT_EQ(set_preset(*b, "New", std::nullopt, &error), "");
    EXPECT_EQ(error, "");
}

// No operation may reach the camera before connect() has succeeded.
TEST_F(OnvifBackendTest, EveryOperationNeedsAConnection)
{
    auto b = backend();
    const std::string not_connected = "PTZ backend is not connected.";
    EXPECT_EQ(run([&](auto done) { b->continuous_move(0.5, 0, 0, done); }), not_connected);
    EXPECT_EQ(run([&](auto done) { b->stop(done); }), not_connected);
    // The empty token would be an error of its own, so this text shows that the connection is
    // checked before the arguments. The empty preset name further down tests the same.
    EXPECT_EQ(run([&](auto done) { b->goto_preset("", done); }), not_connected);
    std::string error;
    presets_of(*b, &error);
    EXPECT_EQ(error, not_connected);
    set_preset(*b, "", std::nullopt, &error);
    EXPECT_EQ(error, not_connected);
    // Disconnecting a backend that never connected sends nothing either.
    b->disconnect();
    EXPECT_TRUE(device.requests.empty());
}

TEST_F(OnvifBackendTest, ConnectFailuresCarryTheClientErrorText)
{
    // Borrows a free port from the system and closes it again, so that nothing is listening there
    // when the backend tries it.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress("127.0.0.1"), 0));
    const quint16 refused_port = closed.serverPort();
    closed.close();

    struct Case {
        std::string host;
        int port;
        std::string password;
        // Null for the cases that need no change to the device.
        std::function<void(FakeOnvifDevice&)> setup;
        std::string error;  // exact, or a prefix when it ends with "*"
    };
    const int p = device.port();
    // The first three fail on their arguments, and with both host and port missing the host is
    // reported. The hanging case lets GetCapabilities through and stalls on GetProfiles, so a
    // timeout in the second step has to fail the whole connect too.
    const std::vector<Case> cases = {
        {"", 0, "s3cret pass", nullptr, "ONVIF camera IP/host is required."},
        {"127.0.0.1", 0, "s3cret pass", nullptr, "ONVIF port must be > 0."},
        {"127.0.0.1", 70000, "s3cret pass", nullptr, "ONVIF port must be <= 65535."},
        {"127.0.0.1", refused_port, "s3cret pass", nullptr, "ONVIF connection failed: Connection refused"},
        {"127.0.0.1", p, "wrong", nullptr,
         "ONVIF connection failed: SOAP fault: Sender not Authorized (ter:NotAuthorized)"},
        {"127.0.0.1", p, "s3cret pass", [](FakeOnvifDevice& d) { d.unauthorized_always = true; },
         "ONVIF connection failed: 401 Unauthorized"},
        {"127.0.0.1", p, "s3cret pass", [](FakeOnvifDevice& d) { d.hang_on = {"GetProfiles"}; },
         "ONVIF connection failed: Request timed out after 400 ms"},
        // A redirect could carry the credentials elsewhere: refused, not followed.
        {"127.0.0.1", p, "s3cret pass", [](FakeOnvifDevice& d) { d.redirect_on = {"GetCapabilities"}; },
         "ONVIF connection failed: HTTP 307 redirect refused"},
        {"127.0.0.1", p, "s3cret pass", [](FakeOnvifDevice& d) { d.oversized_on = {"GetCapabilities"}; },
         "ONVIF connection failed: Reply larger than 524288 bytes refused"},
    };
    for (const Case& c : cases) {
        // The cases share one device, so the switches of the case before are reset first.
        device.unauthorized_always = false;
        device.hang_on.clear();
        device.oversized_on.clear();
        device.redirect_on.clear();
        // Calling an empty std::function would throw, so it is tested first.
        if (c.setup)
            c.setup(device);
        OnvifOptions options;
        // Keeps the hanging case short; the same number appears in the expected timeout text.
        options.request_timeout_ms = 400;
        OnvifBackend b(c.host, c.port, "admin", c.password, options);
        EXPECT_EQ(run([&](auto done) { b.connect(done); }), c.error) << c.host << ":" << c.port;
        EXPECT_FALSE(b.is_connected());
    }
}

// The 401 is switched on only after the first connect has succeeded. The second attempt has to
// report its error and leave the connected state and the profile token as they were.
TEST_F(OnvifBackendTest, AFailedReconnectKeepsTheEarlierConnection)
{
    auto b = connected();
    device.unauthorized_always = true;
    EXPECT_EQ(run([&](auto done) { b->connect(done); }), "ONVIF connection failed: 401 Unauthorized");
    EXPECT_TRUE(b->is_connected());
    EXPECT_EQ(b->profile_token(), "prof_ptz");
}

TEST_F(OnvifBackendTest, OperationFailuresArePrefixed)
{
    auto b = connected();
    // Set after connecting, and without the two operations connect() uses.
    device.fault_on = {"GotoPreset", "Stop", "ContinuousMove", "GetPresets", "SetPreset"};
    // The client joins the fault's reason with its subcode in brackets, and the backend puts the
    // name of the failed operation in front.
    const std::string fault = "SOAP fault: Device busy (ter:InvalidArgVal)";
    EXPECT_EQ(run([&](auto done) { b->goto_preset("1", done); }), "ONVIF goto preset failed: " + fault);
    EXPECT_EQ(run([&](auto done) { b->stop(done); }), "ONVIF stop failed: " + fault);
    EXPECT_EQ(run([&](auto done) { b->continuous_move(0.1, 0, 0, done); }), "ONVIF move failed: " + fault);
    std::string error;
    presets_of(*b, &error);
    EXPECT_EQ(error, "ONVIF preset list failed: " + fault);
    set_preset(*b, "x", std::nullopt, &error);
    EXPECT_EQ(error, "ONVIF set preset failed: " + fault);
    // A fault reported by the camera fails the one call and does not end the connection.
    EXPECT_TRUE(b->is_connected());
}

TEST_F(OnvifBackendTest, HttpDigestAnswersTheChallengeAndNeverSendsBasic)
{
    device.require_http_digest = true;
    auto b = backend();
    ASSERT_EQ(run([&](auto done) { b->connect(done); }), "");
    // The first request meets the challenge; every later one carries the digest straight away.
    ASSERT_EQ(device.requests.size(), 3u);
    EXPECT_TRUE(device.requests[0].headers.value("authorization").isEmpty());
    for (std::size_t i = 1; i < device.requests.size(); ++i)
        EXPECT_TRUE(device.requests[i].headers.value("authorization").startsWith("Digest ")) << i;
    for (const auto& r : device.requests)
        EXPECT_FALSE(r.headers.value("authorization").startsWith("Basic"));

    // The fake checks the HTTP digest before the WS-Security one, so a wrong password shows as a
    // 401 here and not as the SOAP fault seen without HTTP Digest.
    OnvifBackend wrong("127.0.0.1", device.port(), "admin", "wrong");
    EXPECT_EQ(run([&](auto done) { wrong.connect(done); }), "ONVIF connection failed: 401 Unauthorized");
}

TEST_F(OnvifBackendTest, ControlCharactersNeverReachTheAuthorizationHeader)
{
    // The challenges carry a carriage return in a quoted and in a bare value, the byte 0x01 in a
    // nonce, and 0x7f in the opaque value, so quoting does not help and the check covers more than
    // line ends.
    device.require_http_digest = true;
    // A challenge that would carry a control character into our header is not answered at all.
    for (const QByteArray challenge : {QByteArray("Digest realm=\"cam\rX-Injected: 1\", qop=\"auth\", nonce=\"n1\""),
                                       QByteArray("Digest realm=cam, qop=auth, nonce=n1\rX-Injected: 1"),
                                       QByteArray("Digest realm=\"cam\", nonce=\"n\x01"
                                                  "1\""),
                                       QByteArray("Digest realm=\"cam\", nonce=\"n1\", opaque=\"o\x7f\"")}) {
        device.requests.clear();
        device.digest_challenge = challenge;
        auto b = backend();
        EXPECT_EQ(run([&](auto done) { b->connect(done); }), "ONVIF connection failed: 401 Unauthorized")
            << challenge.toStdString();
        // One request means that the backend gave up at the 401 and did not try again.
        ASSERT_EQ(device.requests.size(), 1u) << challenge.toStdString();
        EXPECT_FALSE(device.requests[0].headers.contains("authorization"));
    }

    // The configured user name goes into the header too: with a control character the request fails unsent.
    device.requests.clear();
    // Brings back the fake's ordinary challenge, so that only the user name can cause the failure
    // below.
    device.digest_challenge.clear();
    OnvifBackend bad_user("127.0.0.1", device.port(), "ad\rmin", "s3cret pass");
    EXPECT_EQ(run([&](auto done) { bad_user.connect(done); }),
              "ONVIF connection failed: User name contains control characters");
    // The one request recorded is the first attempt, sent before any challenge was known; the
    // signed repeat is what never leaves.
    ASSERT_EQ(device.requests.size(), 1u);
    EXPECT_FALSE(device.requests[0].headers.contains("authorization"));
}

// Fixed inputs with a known result, so the calculation is checked without relying on the fake's
// own digest code.
TEST(OnvifSoap, DigestAuthorizationMatchesTheWorkedExample)
{
    // The worked example of HTTP Digest (RFC 2617, section 3.5), with POST's sibling GET.
    bl::video::DigestChallenge c;
    c.realm = "testrealm@host.com";
    c.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    c.opaque = "5ccc069c403ebaf9f0171e9517f40e41";
    c.algorithm = "MD5";
    c.qop = "auth";
    const QByteArray h =
        bl::video::digest_authorization(c, "Mufasa", "Circle Of Life", "GET", "/dir/index.html", 1, "0a4f113b");
    EXPECT_TRUE(h.contains("response=\"6629fae49393a05397450978507c4ef1\"")) << h.toStdString();
    // The request counter is written as eight digits with leading zeros.
    EXPECT_TRUE(h.contains("nc=00000001"));

    // The comma inside the quoted realm must not split the value, auth has to be picked out of the
    // two offers, and TRUE counts in capitals too.
    const auto parsed = bl::video::parse_digest_challenge(
        "Digest realm=\"a, b\", qop=\"auth,auth-int\", nonce=\"xyz\", opaque=\"o\", stale=TRUE");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->realm, "a, b");
    EXPECT_EQ(parsed->qop, "auth");
    EXPECT_TRUE(parsed->stale);
    EXPECT_FALSE(bl::video::parse_digest_challenge("Basic realm=\"x\""));
    // A challenge that offers only auth-int is rejected as a whole, not answered with auth.
    EXPECT_FALSE(bl::video::parse_digest_challenge("Digest realm=\"x\", nonce=\"n\", qop=\"auth-int\""));
}

// The declaration itself is the ground for refusal, so it does not matter what the entities would
// expand to.
TEST(OnvifSoap, RepliesWithDtdsOrEntitiesAreRefused)
{
    QString error;
    // Nested entities: &b; stands for eight times &a; at ten letters each, 80 characters from a
    // few bytes. More levels would multiply this further.
    const QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">"
                              "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><r>&b;</r>";
    EXPECT_FALSE(bl::video::parse_xml(laughs, &error));
    EXPECT_EQ(error, "reply carries a document type declaration");
    const QByteArray external =
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>";
    EXPECT_FALSE(bl::video::parse_xml(external, &error));
    // A hundred elements opened inside one another and none closed.
    QByteArray deep;
    for (int i = 0; i < 100; ++i)
        deep += "<a>";
    EXPECT_FALSE(bl::video::parse_xml(deep, &error));
    // The predefined &amp; needs no declaration, so ordinary escaped text still comes through
    // decoded.
    const auto ok = bl::video::parse_xml("<r><x k=\"v\">t &amp; u</x></r>", &error);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->find(u"x")->text, "t & u");
    EXPECT_EQ(ok->find(u"x")->attribute("k"), "v");
}
