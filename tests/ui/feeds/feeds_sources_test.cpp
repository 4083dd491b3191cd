// The feed source record as the dialog packs, checks and unpacks it, the receiver texts it turns
// into source errors (credentials masked), and the NDI sources model under Qt's model tester.

#include "ui/feeds/video_feed_sources.h"
#include "ui/feeds/ndi_sources_model.h"

#include "core/errors.h"
#include "support/credential_urls.h"
#include "video/feeds/feed_config.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace bl;
using json::Value;

const Value NO_PTZ = Value{{"backend", "none"},
                           {"speed", 0.5},
                           {"onvif", {{"host", ""}, {"port", 80}, {"username", ""}, {"password", ""}}}};

FeedSourceDrafts rtsp(const QString& host, const QString& port = "", const QString& user = "",
                      const QString& password = "", const QString& stream = "")
{
    FeedSourceDrafts d;
    d.protocol = "rtsp";
    d.rtsp_host = host;
    d.rtsp_port = port;
    d.rtsp_user = user;
    d.rtsp_password = password;
    d.rtsp_stream = stream;
    return d;
}

TEST(FeedSourceRecord, TheRtspAddressEncodesCredentialsAndRefusesHostsItCannotCarry)
{
    struct Case {
        FeedSourceDrafts drafts;
        std::string url;
    };
    const Case cases[] = {
        {rtsp(" cam.local ", "", "admin"), "rtsp://admin:@cam.local:554"},
        {rtsp("10.0.0.5", "", "", "p@ss"), "rtsp://:p%40ss@10.0.0.5:554"},
        {rtsp("10.0.0.5", " 8554 ", "  ", "", " live/main "), "rtsp://10.0.0.5:8554/live/main"},
        {rtsp("10.0.0.5", "", "u", "a@b:c/d e ", "/live"), "rtsp://u:a%40b%3Ac%2Fd%20e%20@10.0.0.5:554//live"},
        {rtsp("[fe80::1]", "554", "", "", "s"), "rtsp://[fe80::1]:554/s"},
        {rtsp("   ", "8554", "u", "p", "s"), ""},
        // What would steer the demuxer elsewhere never reaches an address.
        {rtsp("evil.com/x?", "554"), ""},
        {rtsp("a@b", "554"), ""},
        {rtsp("fe80::1", "554"), ""},
        {rtsp("300.1.1.1", "554"), ""},
        {rtsp("cam", "0"), ""},
        {rtsp("cam", "65536"), ""},
        {rtsp("cam", "80a"), ""},
        {rtsp("cam", "65535"), "rtsp://cam:65535"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.drafts.compose_rtsp_url().toStdString(), c.url) << c.drafts.rtsp_host.toStdString();
}

TEST(FeedSourceRecord, TheRecordHasItsEightKeysAndThePreviewAddsOnlyTheConnectState)
{
    FeedSourceDrafts d = rtsp("cam", " ", " bob ", " pw ", "s");
    d.rtsp_connected = true;
    d.rtsp_connect_generation = 2;
    d.srt_port = "";
    const Value cfg = d.current_cfg(NO_PTZ);
    std::vector<std::string> keys;
    for (auto it = cfg.begin(); it != cfg.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"protocol", "ndi", "rtsp", "srt", "camera", "flip_horizontal",
                                              "flip_vertical", "ptz"}));
    EXPECT_EQ(cfg["rtsp"], (Value{{"url", "rtsp://bob:%20pw%20@cam:554/s"},
                                  {"host", "cam"},
                                  {"port", "554"},
                                  {"username", "bob"},
                                  {"password", " pw "},
                                  {"stream", "s"}}));
    EXPECT_EQ(cfg["srt"]["port"], "9000");
    EXPECT_EQ(cfg["camera"]["index"], -1);

    const Value preview = d.draft_preview_cfg(NO_PTZ);
    Value expected = cfg;
    expected["rtsp"]["enabled"] = true;
    expected["rtsp"]["_connect_generation"] = 2;
    EXPECT_EQ(preview, expected);
    EXPECT_TRUE(preview_requested_for_cfg(preview));
    EXPECT_FALSE(preview_requested_for_cfg(cfg)) << "a stored stream record never asks for a preview";

    FeedSourceDrafts srt;
    srt.protocol = "srt";
    srt.srt_connected = true;
    EXPECT_FALSE(preview_requested_for_cfg(srt.draft_preview_cfg(NO_PTZ))) << "a caller needs a host";
    srt.srt_mode = "listener";
    EXPECT_TRUE(preview_requested_for_cfg(srt.draft_preview_cfg(NO_PTZ)));
}

TEST(FeedSourceRecord, ValidationTakesTheFirstFailingRule)
{
    auto with = [](std::function<void(FeedSourceDrafts&)> edit) {
        FeedSourceDrafts d;
        edit(d);
        return d;
    };
    const Value onvif_no_host = Value{{"backend", "onvif"}, {"speed", 0.5}, {"onvif", {{"host", ""}, {"port", 80}}}};
    const Value onvif_no_port = Value{{"backend", "onvif"}, {"onvif", {{"host", "10.0.0.9"}, {"port", 0}}}};
    struct Case {
        FeedSourceDrafts drafts;
        Value ptz;
        std::string error;  // "" passes
    };
    const Case cases[] = {
        {with([](auto&) {}), NO_PTZ, "Select an NDI source."},
        {with([](auto& d) { d.ndi_source_name = "CAM (A)"; }), NO_PTZ, "Select an NDI stream."},
        {with([](auto& d) { d.ndi_source_name = "CAM (A)", d.ndi_stream_name = "A"; }), NO_PTZ, ""},
        {rtsp("  "), NO_PTZ, "Enter the camera IP address."},
        {rtsp("cam.local"), NO_PTZ, ""},
        {rtsp("cam.local/../x"), NO_PTZ, "Enter a valid camera IP address or host name (an IPv6 address in brackets)."},
        {rtsp("10.0.0.5", "99999"), NO_PTZ, "Enter a valid RTSP port (1-65535)."},
        {with([](auto& d) { d.protocol = "srt"; }), NO_PTZ, "Enter the camera IP address for SRT."},
        {with([](auto& d) { d.protocol = "srt", d.srt_mode = "listener"; }), NO_PTZ, ""},
        {with([](auto& d) { d.protocol = "camera"; }), NO_PTZ, "Select a local video device."},
        {with([](auto& d) { d.protocol = "camera", d.camera_device_name = "Cam"; }), NO_PTZ, ""},
        {with([](auto& d) { d.protocol = "webrtc"; }), NO_PTZ, "Selected protocol is not implemented yet."},
        {rtsp(""), onvif_no_host, "Enter the camera IP address."},
        {rtsp("cam"), onvif_no_host, "PTZ ONVIF camera IP is required."},
        {rtsp("cam"), onvif_no_port, "PTZ ONVIF port must be > 0."},
    };
    for (const Case& c : cases) {
        std::string got;
        try {
            const Value cfg = c.drafts.validate(c.ptz);
            EXPECT_EQ(cfg, c.drafts.current_cfg(c.ptz));
        } catch (const DataError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.error) << c.drafts.protocol.toStdString() << " " << c.drafts.rtsp_host.toStdString();
    }
}

TEST(FeedSourceRecord, AStoredRecordOfAnyShapeComesBackAsDrafts)
{
    FeedSourceDrafts d;
    d.apply_config(Value::object());
    EXPECT_EQ(d.protocol, "ndi");
    EXPECT_EQ(d.ndi_bandwidth, "high");
    EXPECT_EQ(d.rtsp_port, "554");
    EXPECT_EQ(d.srt_port, "9000");
    EXPECT_EQ(d.srt_mode, "caller");
    EXPECT_FALSE(d.flip_h || d.flip_v || d.rtsp_connected || d.srt_connected);

    d.apply_config(Value{{"protocol", "RTSP"}, {"rtsp", {{"host", "cam"}, {"port", 8554}}}, {"flip_vertical", 1}});
    EXPECT_EQ(d.protocol, "rtsp");
    EXPECT_EQ(d.rtsp_port, "8554");
    EXPECT_TRUE(d.rtsp_connected) << "a stored stream comes back connected";
    EXPECT_EQ(d.rtsp_connect_generation, 0);
    EXPECT_TRUE(d.flip_v);

    d.apply_config(Value{{"protocol", " rtsp"}, {"rtsp", {{"host", "cam"}, {"port", 0}}}});
    EXPECT_EQ(d.protocol, "ndi");
    EXPECT_EQ(d.rtsp_port, "554");
    EXPECT_FALSE(d.rtsp_connected);

    d.apply_config(Value{{"protocol", "srt"}, {"srt", {{"mode", " Listener "}}}, {"ndi", {{"bandwidth", " LOW "}}}});
    EXPECT_EQ(d.srt_mode, "listener");
    EXPECT_TRUE(d.srt_connected);
    EXPECT_EQ(d.ndi_bandwidth, "low");

    d.apply_config(Value{{"protocol", "srt"}, {"srt", {{"mode", "push"}}}, {"ndi", "not a map"}});
    EXPECT_EQ(d.srt_mode, "caller");
    EXPECT_FALSE(d.srt_connected);
    EXPECT_EQ(d.ndi_bandwidth, "high");
}

TEST(FeedSourceTexts, ReceiverTextsBecomeErrorsTitledByTheFeedsProtocol)
{
    struct Case {
        QString text;
        QString protocol;
        QString expected;
    };
    const Case cases[] = {
        {"  ", "rtsp", ""},
        {"Waiting for RTSP URL...", "rtsp", ""},
        {" Server said 401 UNAUTHORIZED ", "rtsp",
         "RTSP authentication failed.\n\nDetails: Server said 401 UNAUTHORIZED"},
        {"timeout, connection refused", "rtsp", "RTSP connection timed out.\n\nDetails: timeout, connection refused"},
        {"unauthorized timeout", "rtsp", "RTSP authentication failed.\n\nDetails: unauthorized timeout"},
        {"Connection refused", "rtsp", "RTSP connection was refused.\n\nDetails: Connection refused"},
        {"Failed to open stream x", "rtsp", "RTSP stream could not be opened.\n\nDetails: Failed to open stream x"},
        {"host not found", "rtsp", "Video source error.\n\nDetails: host not found"},
        {"rtsp authentication failed.", "rtsp", "Video source error.\n\nDetails: rtsp authentication failed."},
        {" RTSP connection timed out after 10 seconds. ", "rtsp", "RTSP connection timed out after 10 seconds."},
        {"Failed to open SRT stream. Retrying... (Connection timeout)", "srt",
         "SRT connection timed out.\n\nDetails: Failed to open SRT stream. Retrying... (Connection timeout)"},
        {"finder timeout", "ndi", "NDI connection timed out.\n\nDetails: finder timeout"},
        {"Camera closed", "camera", "Video source error.\n\nDetails: Camera closed"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_source_error(c.text, c.protocol), c.expected) << c.text.toStdString();
}

TEST(FeedSourceTexts, CredentialsAndPassphrasesAreMaskedInReceiverTexts)
{
    EXPECT_EQ(mask_receiver_text("Connecting to rtsp://admin:s3cret@10.0.0.5:554/live..."),
              "Connecting to rtsp://***@10.0.0.5:554/live...");
    EXPECT_EQ(mask_receiver_text("open srt://1.2.3.4:9000?mode=caller&passphrase=topsecret99&latency=20 failed"),
              "open srt://1.2.3.4:9000?mode=caller&passphrase=***&latency=20 failed");
    EXPECT_EQ(mask_receiver_text("Stream lost. Reconnecting..."), "Stream lost. Reconnecting...");
    // User name and password both, however the address holds them; every address of a text.
    for (const test::CredentialUrl& c : test::CREDENTIAL_URLS) {
        const QString text = QStringLiteral("Connecting to %1... (was rtsp://cam:s3cret@h/x)").arg(c.url);
        EXPECT_EQ(mask_receiver_text(text).toStdString(),
                  std::string("Connecting to ") + c.masked + "... (was rtsp://***@h/x)")
            << c.url;
    }
}

video::NDISourceInfo src(const std::string& client, const std::string& stream)
{
    return {client + " (" + stream + ")", client, stream, ""};
}

TEST(NdiSourcesModel, RowsClientsAndStreamsAsTheDialogReadsThem)
{
    NdiSourcesModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(model.client_names().isEmpty());

    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.reset_sources({src("CAM", "b"), src("cam", "x"), src("CAM", "A"), src("", "orphan"), src("CAM", "c")});
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model.rowCount(), 5);
    EXPECT_EQ(model.roleNames(),
              (QHash<int, QByteArray>{{257, "clientName"}, {258, "sourceName"}, {259, "streamName"}}));
    EXPECT_EQ(model.data(model.index(0), 258).toString(), "CAM (b)");
    EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.data(model.index(5, 0), 257).isValid());
    EXPECT_EQ(model.client_names().size(), 2) << "the empty client is not offered, CAM once";
    std::vector<QString> streams;
    for (const auto& row : model.streams_for_client(" CAM "))
        streams.push_back(row.streamName);
    EXPECT_EQ(streams, (std::vector<QString>{"A", "b", "c"}));
    EXPECT_TRUE(model.streams_for_client("Cam").empty());

    model.reset_sources({});
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
