// The remote settings page: its bridge's reading of the section and its save, the interfaces with
// a saved one that is gone, a listing that fails, the live status from the diagnostics, and the real
// QML page offscreen on the bridge.

#include "support/event_loop.h"
#include "support/log_capture.h"
#include "ui/settings/remote_settings_bridge.h"
#include "ui/shell/quick_input.h"
#include "ui/shell/registry.h"

#include <QAbstractItemModelTester>
#include <QQmlContext>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using bl::json::Value;
using bl::RemoteSettingsInterfaces;
using bl::RemoteSettingsPageBridge;
using bl::dmx::NicInfo;

namespace {

// The order gives the indexes the tests use: en0 is 0 and en1 is 1. A saved interface that is not
// among these two gets index 2.
const std::vector<NicInfo> NICS = {{"en0", "192.168.1.20", "255.255.255.0", "192.168.1.255"},
                                   {"en1", "10.0.0.5", "255.0.0.0", "10.255.255.255"}};

// The same interfaces from the background fetch, or a listing that fails.
class TableSource final : public bl::dmx::InterfaceSource {
public:
    explicit TableSource(bool fail = false) : fail_(fail) {}
    std::vector<bl::dmx::InterfaceAddress> list() override
    {
        if (fail_)
            throw std::runtime_error("no interface table");
        // Names and addresses match NICS, so the end of the background fetch changes nothing that
        // a test compares.
        return {{"en0", true, "192.168.1.20", "255.255.255.0", ""}, {"en1", true, "10.0.0.5", "255.0.0.0", ""}};
    }

private:
    bool fail_;
};

// Supplies both ways a bridge gets its interfaces: `cached` for the list it shows at once and
// `source` for the background fetch. With `fail` set both throw, so neither can cover for the
// other.
RemoteSettingsInterfaces interfaces(bool fail = false)
{
    RemoteSettingsInterfaces i;
    // `fail` is captured by value, because the function outlives this call.
    i.cached = [fail]() -> std::vector<NicInfo> {
        if (fail)
            throw std::runtime_error("no interface table");
        return NICS;
    };
    i.source = std::make_shared<TableSource>(fail);
    return i;
}

// Returns the section that save() emits. This works because the signal arrives before save()
// returns; if none came, the result would be null. The connection is cut again because its handler
// writes to the local `out`, which is gone after the return.
Value saved_by(RemoteSettingsPageBridge& bridge)
{
    Value out;
    const auto c = QObject::connect(&bridge, &RemoteSettingsPageBridge::saved, [&](const Value& v) { out = v; });
    bridge.save();
    QObject::disconnect(c);
    return out;
}

}  // namespace

TEST(RemoteSettingsBridge, ReadsTheSectionLooselyAndSavesAllNineKeys)
{
    // max_clients is held between 1 and 64: 0 becomes 1 and 100 becomes 64. The text "12" is read
    // as 12, 7.9 is cut to 7, and "many" gives the default 4. A blank name and an unknown preset
    // fall back to their defaults, while known values are trimmed and the preset is put in lower
    // case.
    const struct {
        Value section;
        bool enabled;
        const char* name;
        int max_clients;
        const char* preset;
    } cases[] = {
        {Value(), false, "Brightloom Server", 4, "mid"},
        {{{"enabled", "yes"}, {"name", "  FOH  "}, {"max_clients", 0}, {"video_preset", " HIGH "}},
         true,
         "FOH",
         1,
         "high"},
        {{{"enabled", 0}, {"name", "   "}, {"max_clients", 100}, {"video_preset", "ultra"}},
         false,
         "Brightloom Server",
         64,
         "mid"},
        {{{"max_clients", "12"}}, false, "Brightloom Server", 12, "mid"},
        {{{"max_clients", 7.9}}, false, "Brightloom Server", 7, "mid"},
        {{{"max_clients", "many"}}, false, "Brightloom Server", 4, "mid"},
    };
    for (const auto& c : cases) {
        RemoteSettingsPageBridge bridge(c.section, {}, nullptr, interfaces());
        EXPECT_EQ(bridge.enabled(), c.enabled) << c.section.dump();
        EXPECT_EQ(bridge.name().toStdString(), c.name) << c.section.dump();
        EXPECT_EQ(bridge.maxClients(), c.max_clients) << c.section.dump();
        EXPECT_EQ(bridge.videoPreset().toStdString(), c.preset) << c.section.dump();
    }

    RemoteSettingsPageBridge bridge(
        Value{{"bind_host", "10.1.1.1"}, {"control_port", 5000}, {"password", " pw "}, {"bind_ip", " 10.0.0.5 "}}, {},
        nullptr, interfaces());
    EXPECT_EQ(bridge.selectedNicIndex(), 1);
    const Value saved = saved_by(bridge);
    EXPECT_EQ(bl::json::dump(saved, bl::json::compact_form()),
              R"({"enabled":false,"name":"Brightloom Server","bind_host":"0.0.0.0","control_port":43992,)"
              R"("max_clients":4,"password":" pw ","video_preset":"mid","nic_name":"en1","bind_ip":"10.0.0.5"})");
    EXPECT_EQ(saved_by(bridge), saved) << "a save without edits gives the same section again";
}

TEST(RemoteSettingsBridge, SettersNormaliseAndEmitOnlyOnAChange)
{
    bl::test::LogCapture log({"ui.qml_shell.bridge.remote_settings_bridge"});
    RemoteSettingsPageBridge bridge(Value::object(), {}, nullptr, interfaces());
    QSignalSpy limit(&bridge, &RemoteSettingsPageBridge::_maxClientsChanged);
    QSignalSpy preview(&bridge, &RemoteSettingsPageBridge::videoPresetPreview);
    QSignalSpy name(&bridge, &RemoteSettingsPageBridge::_nameChanged);
    // 65 is cut to 64, a change from the default 4. Setting 64 next then changes nothing, so one
    // signal is expected for two calls.
    bridge.setMaxClients(65);
    bridge.setMaxClients(64);
    EXPECT_EQ(limit.count(), 1);
    EXPECT_EQ(bridge.maxClients(), 64);
    // " MID " normalises to the preset already set, and "ultra" is logged and ignored, so "Low"
    // alone gives a preview, already in lower case.
    bridge.setVideoPreset(" MID ");
    bridge.setVideoPreset("ultra");
    EXPECT_EQ(log.count("RemoteSettingsBridge.setVideoPreset: unknown preset 'ultra'"), 1);
    bridge.setVideoPreset("Low");
    ASSERT_EQ(preview.count(), 1);
    EXPECT_EQ(preview.at(0).at(0).toString(), "low");
    bridge.setName("");
    EXPECT_EQ(name.count(), 0) << "empty is the default name, which it already has";
    bridge.setName(" Stage ");
    EXPECT_EQ(bridge.name(), "Stage");
    bridge.setPassword("pw");
    // No captured message may hold the letters "pw", so log texts of this bridge that happen to
    // contain them would fail here too.
    for (const auto& r : log.records())
        EXPECT_EQ(r.message.find("pw"), std::string::npos) << r.message;
}

TEST(RemoteSettingsBridge, ASavedInterfaceThatIsGoneIsKeptAndShownUnavailable)
{
    // Neither listing has this address, so the bridge adds a third row for it, after the two real
    // ones, and selects that row.
    RemoteSettingsPageBridge bridge(Value{{"nic_name", "en9"}, {"bind_ip", "192.168.7.7"}}, {}, nullptr, interfaces());
    const QStringList names = bridge.nicNames().toStringList();
    ASSERT_EQ(names.size(), 3);
    EXPECT_EQ(names[0], QString::fromUtf8("en0 \u2014 192.168.1.20"));
    EXPECT_EQ(names[2], QString::fromUtf8("en9 \u2014 192.168.7.7 (unavailable)"));
    EXPECT_EQ(bridge.selectedNicIndex(), 2);
    Value saved = saved_by(bridge);
    EXPECT_EQ(saved["bind_ip"], "192.168.7.7") << "not moved to every interface by a save";
    EXPECT_EQ(saved["nic_name"], "en9");

    // The background fetch keeps the choice by address; choosing another interface is saved.
    ASSERT_TRUE(bl::test::wait_until([&] { return !bridge.fetching(); }));
    // Without the extra row being kept, the fetched list would have only rows 0 and 1, and the
    // choice would be lost.
    EXPECT_EQ(bridge.selectedNicIndex(), 2);
    bridge.selectNic(0);
    EXPECT_EQ(saved_by(bridge)["bind_ip"], "192.168.1.20");
    // -1 stands for all interfaces and is saved as an empty bind_ip.
    bridge.selectNic(-1);
    EXPECT_EQ(saved_by(bridge)["bind_ip"], "");
    // The spy starts after -1 was chosen, so choosing -1 again is no change. -2 and 3 lie outside
    // the rows, which go up to 2 at most, and are ignored.
    QSignalSpy chosen(&bridge, &RemoteSettingsPageBridge::_selectedNicChanged);
    for (int bad : {-1, -2, 3})
        bridge.selectNic(bad);
    EXPECT_EQ(chosen.count(), 0);
}

TEST(RemoteSettingsBridge, AnInterfaceListingThatFailsShowsNone)
{
    bl::test::LogCapture log({"ui.qml_shell.bridge.remote_settings_bridge"});
    RemoteSettingsPageBridge bridge(Value{{"bind_ip", "10.0.0.5"}}, {}, nullptr, interfaces(true));
    // The count is taken before any event loop runs, so this one entry comes from the listing made
    // during construction.
    EXPECT_EQ(log.count("Interface listing failed"), 1);
    // The section has no nic_name, so the row shows the address by itself, without a name and dash
    // before it.
    EXPECT_EQ(bridge.nicNames().toStringList(), QStringList{"10.0.0.5 (unavailable)"});
    ASSERT_TRUE(bl::test::wait_until([&] { return !bridge.fetching(); }));
    // The saved address must outlive both failed listings, or a save at a bad moment would change
    // which interface the server binds to.
    EXPECT_EQ(saved_by(bridge)["bind_ip"], "10.0.0.5");
}

// A slow listing, so that a page rebuilt at once goes while its fetch still runs.
class SlowSource final : public bl::dmx::InterfaceSource {
public:
    std::vector<bl::dmx::InterfaceAddress> list() override
    {
        // Long enough for the loop in the test below to delete all its bridges before a listing
        // returns.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return {{"en0", true, "192.168.1.20", "255.255.255.0", ""}};
    }
};

TEST(RemoteSettingsBridge, ABridgeRebuiltWhileItsFetchRunsGoesSafely)
{
    QObject host;
    for (int i = 0; i < 3; ++i) {
        RemoteSettingsInterfaces slow = interfaces();
        // Only the background source is slow. The cached list still answers at once, so building
        // the bridge does not wait.
        slow.source = std::make_shared<SlowSource>();
        auto* bridge = new RemoteSettingsPageBridge(Value::object(), {}, &host, slow);
        // The fetch is started by the constructor, so it is already running when the bridge is
        // deleted a few lines below.
        EXPECT_TRUE(bridge->fetching());
        bridge->refreshNics();  // one fetch at a time
        bridge->stop();
        delete bridge;  // as the host's rebuild deletes the old page
    }
    // Longer than the 300 ms of a listing, with the event loop running, so that results which come
    // in late are delivered while their bridges are gone.
    bl::test::spin(std::chrono::milliseconds(400));
    // Getting here is the check, as destroying a running QThread would end the whole test program.
    SUCCEED() << "no running thread was destroyed";
}

TEST(RemoteSettingsBridge, StatusSummaryAndClientsFollowTheDiagnostics)
{
    // The third client is a text, not an object, and gets no row: the model must show 2 rows.
    Value diag = {{"running", true},
                  {"bind_host", "192.168.1.20"},
                  {"control_port", 43992},
                  {"client_count", 2},
                  {"video_fps", 18},
                  {"clients",
                   Value::array({Value{{"client_id", "10.0.0.9:5000"}, {"tracker", "A"}, {"authenticated", true}},
                                 Value{{"client_id", "10.0.0.9:5001"}, {"authenticated", false}}, "junk"})}};
    // `fail` and `diag` are captured by reference, so the test can change what the bridge reads
    // next. Both are declared before the bridge and so outlive it.
    bool fail = false;
    RemoteSettingsPageBridge bridge(
        Value{{"enabled", true}, {"name", "FOH's"}, {"video_preset", "high"}},
        [&]() -> Value {
            if (fail)
                throw std::runtime_error("server gone");
            return diag;
        },
        nullptr, interfaces());
    // Checks the model against Qt's rules at each change and aborts on a breach, so it also covers
    // the resets further down.
    QAbstractItemModelTester tester(bridge.clients(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(bridge.statusText(), "Status: listening as 'FOH's' on 192.168.1.20:43992");
    // The 2 is the diagnostics' client count and the 4 the default limit. Auth is off because the
    // section has no password, and FPS shows the measured 18.
    EXPECT_EQ(bridge.summaryText(), "Clients: 2/4 | Auth: off | Video: High (Q:86% W:1280 FPS:18)");
    auto* model = bridge.clients();
    ASSERT_EQ(model->rowCount(), 2);
    // A row has no children, as Qt expects of a flat list.
    EXPECT_EQ(model->rowCount(model->index(0, 0)), 0);
    EXPECT_EQ(model->data(model->index(0, 0), Qt::UserRole).toString(), "10.0.0.9:5000");
    EXPECT_EQ(model->data(model->index(0, 0), Qt::UserRole + 1).toString(), "A");
    // This client has no tracker, which shows as "-", and is not authenticated yet, which shows as
    // "pending".
    EXPECT_EQ(model->data(model->index(1, 0), Qt::UserRole + 1).toString(), "-");
    EXPECT_EQ(model->data(model->index(1, 0), Qt::UserRole + 2).toString(), "pending");
    // Data is given only under the named roles that QML delegates use, so the display role stays
    // empty.
    EXPECT_FALSE(model->data(model->index(0, 0), Qt::DisplayRole).isValid());
    EXPECT_EQ(model->roleNames().value(Qt::UserRole), "id");

    QSignalSpy status(&bridge, &RemoteSettingsPageBridge::_statusTextChanged);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    // Leaves time for a periodic refresh to run, which must compare before it signals.
    bl::test::spin(std::chrono::milliseconds(900));
    EXPECT_EQ(status.count(), 0) << "the same data changes nothing";
    EXPECT_EQ(resets.count(), 0);

    diag["clients"][0]["tracker"] = "B";
    diag["video_fps"] = 0;
    // The setter has the diagnostics read again at once, so the texts can be checked without
    // waiting. "disabled" wins although the server still reports that it is running.
    bridge.setEnabled(false);
    EXPECT_EQ(bridge.statusText(), "Status: disabled as 'FOH's' on 192.168.1.20:43992");
    // With a measured rate of 0 the summary shows 20 instead of the 0.
    EXPECT_EQ(bridge.summaryText(), "Clients: 2/4 | Auth: off | Video: High (Q:86% W:1280 FPS:20)");
    // One client's tracker changed, and the model answers with a single reset.
    EXPECT_EQ(resets.count(), 1);

    bl::test::LogCapture log({"ui.qml_shell.bridge.remote_settings_bridge"});
    fail = true;
    bridge.setEnabled(true);
    EXPECT_EQ(log.count("Diagnostics supplier failed"), 1);
    EXPECT_EQ(bridge.statusText(), QString::fromUtf8("Status: starting\u2026 as 'FOH's' on 0.0.0.0:43992"));
    EXPECT_EQ(model->rowCount(), 0);

    // An empty supplier means that there is no server to ask, which is shown differently from one
    // that fails.
    RemoteSettingsPageBridge without({}, {}, nullptr, interfaces());
    EXPECT_EQ(without.statusText(), "Status: unavailable");
    EXPECT_EQ(without.summaryText(), "Clients: -");
}

TEST(RemoteSettingsPage, TheQmlPageEditsTheBridgeAndMasksThePassword)
{
    bl::qml_registry::setup();
    Value diag = {{"running", true},
                  {"client_count", 1},
                  {"clients",
                   Value::array({Value{{"client_id", "10.0.0.9:5000"}, {"tracker", "A"}, {"authenticated", true}}})}};
    RemoteSettingsPageBridge bridge(
        Value{{"enabled", true}, {"password", "hunter2"}}, [&] { return diag; }, nullptr, interfaces());
    // Declared after the bridge and so destroyed before it, as the page's bindings read the bridge
    // for as long as the view exists.
    QQuickView view;
    bl::qml_registry::configure_engine(view.engine());
    // Set before the page is loaded, because its bindings look the name up as they are first
    // evaluated.
    view.rootContext()->setContextProperty("uiTypography", bl::qml_registry::typography_bridge());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(720, 560);
    ASSERT_TRUE(bl::test::load_and_show(&view, bl::qml_registry::assets_qml_dir() +
                                                   "/brightloom/settings/RemoteSettingsPage.qml"));
    // The page takes its bridge as a property of the root object, which exists only after loading.
    view.rootObject()->setProperty("bridge", QVariant::fromValue(static_cast<QObject*>(&bridge)));

    QQuickItem* password = bl::test::find_item(&view, "remotePassword");
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->property("echoMode").toInt(), 2) << "TextInput.Password";
    // The field holds the real text and masks only what it draws, so both properties are checked.
    EXPECT_NE(password->property("displayText").toString(), "hunter2");
    EXPECT_EQ(password->property("text").toString(), "hunter2");

    // A name typed into its field reaches the bridge when the field is left.
    ASSERT_TRUE(bl::test::click(&view, "remoteName"));
    // Selects the old name, so that the typed letters replace it instead of being added to it.
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    for (char c : std::string("Stage"))
        QTest::keyClick(&view, c);
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_TRUE(bl::test::wait_until([&] { return bridge.name() == "Stage"; }));

    // The enabled box and the client table show the bridge.
    ASSERT_TRUE(bl::test::click(&view, "remoteEnabled"));
    // The box started on, from the section, so one click turns the bridge off.
    EXPECT_FALSE(bridge.enabled());
    QQuickItem* clients = bl::test::find_item(&view, "remoteClients");
    ASSERT_NE(clients, nullptr);
    EXPECT_EQ(clients->property("count").toInt(), 1);
    QQuickItem* status = bl::test::find_item(&view, "remoteStatus");
    EXPECT_EQ(status->property("text").toString(), bridge.statusText());
    QQuickItem* nics = bl::test::find_item(&view, "remoteInterface");
    // Counts only the two real interfaces. "All interfaces" is what the box displays while none is
    // chosen, not a row of its own.
    EXPECT_EQ(nics->property("count").toInt(), 2);
    EXPECT_EQ(nics->property("displayText").toString(), "All interfaces");
}
