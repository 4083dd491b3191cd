// The settings pages host: page bridges rebuilt from sections, their signals forwarded, the old
// bridge retired only once the new one stands, and the context-property map.

#include "ui/settings/shell_host.h"

#include "core/errors.h"
#include "ui/shell/app_state_bridge.h"
#include "ui/shell/settings_page_ports.h"
#include "ui/settings/shell_settings_pages.h"
#include "ui/settings/external_mappings_bridge.h"

#include "support/log_capture.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>

using bl::QmlShellHost;
using bl::json::Value;
using bl::test::LogCapture;

namespace {

// A remote page bridge that records its stop, which may be set to fail.
class RecordingRemoteBridge : public bl::RemoteSettingsBridge {
    Q_OBJECT
public:
    // The parameters hide the members of the same name, so each std::move takes from the parameter
    // and fills the member.
    RecordingRemoteBridge(Value section, DiagnosticsSupplier diagnostics, QObject* parent)
        : RemoteSettingsBridge(parent), section(std::move(section)), diagnostics(std::move(diagnostics))
    {}
    void stop() override
    {
        // Counted before the throw, so that a stop that fails is still seen as having been called.
        ++stops;
        if (fail_stop)
            throw std::runtime_error("timer gone");
    }
    Value section;
    DiagnosticsSupplier diagnostics;
    int stops = 0;
    bool fail_stop = false;
};

// A network or patch page that gives its section back as it came.
template <typename Page>
class EchoPage final : public Page {
public:
    // Anything but an object is held as an empty object, which is why a page built from a null
    // value later saves {} rather than null.
    EchoPage(const Value& section, QObject* parent)
        : Page(parent), _section(section.is_object() ? section : Value::object())
    {}
    const Value& section() const { return _section; }
    // The signals come from the base, which depends on the template parameter, so they are found
    // only through this->.
    void save() override { emit this->saved(_section); }
    void cancel() override { emit this->cancelled(); }

private:
    Value _section;
};
using EchoNetworkBridge = EchoPage<bl::NetworkBridge>;

// Echoing network and patch pages, the remote bridge recorded and a refusal to build on demand.
class Pages : public bl::SettingsPageFactory {
public:
    // May be switched at any time: each factory method looks at it through check() before it
    // builds, so a refusal throws with no new bridge made.
    bool refuse = false;
    std::unique_ptr<bl::NetworkBridge> make_network_bridge(const Value& s, QObject* p) override
    {
        check();
        return std::make_unique<EchoNetworkBridge>(s, p);
    }
    std::unique_ptr<bl::PatchBridge> make_patch_bridge(const Value& s, QObject* p) override
    {
        check();
        return std::make_unique<EchoPage<bl::PatchBridge>>(s, p);
    }
    std::unique_ptr<bl::RemoteSettingsBridge>
    make_remote_bridge(const Value& s, bl::RemoteSettingsBridge::DiagnosticsSupplier d, QObject* p) override
    {
        check();
        // The supplier is moved along untouched, so an empty one reaches the bridge empty and a
        // test can see that.
        return std::make_unique<RecordingRemoteBridge>(s, std::move(d), p);
    }
    std::unique_ptr<bl::ExternalMappingsBridge> make_external_bridge(const Value& s, bl::ExternalMappingsController* c,
                                                                     QObject* p) override
    {
        check();
        // The external page comes from the program's own factory, so its test runs against the
        // real bridge and not an echo.
        return basic.make_external_bridge(s, c, p);
    }

private:
    void check() const
    {
        if (refuse)
            throw bl::DataError("Section refused");
    }
    bl::ShellSettingsPageFactory basic;
};

// The host owns the factory; the raw pointer is kept only to switch refuse afterwards. It must
// stay declared before host, whose initializer reads it, and must not be used once the host is
// gone.
struct Rig {
    Pages* pages = new Pages;
    QmlShellHost host{nullptr, std::unique_ptr<bl::SettingsPageFactory>(pages)};
    bl::external::ExternalMappingsController controller{{}};
};

QStringList names(const bl::ContextProperties& props)
{
    QStringList out;
    for (const auto& [name, object] : props)
        out << name;
    return out;
}

// What the event loop does next time control returns to it.
void run_deferred_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// EchoPage is a template without Q_OBJECT, so qobject_cast cannot name it. An object of another
// type, or null, gives null.
auto* echo_network(QObject* o) { return dynamic_cast<EchoNetworkBridge*>(o); }

}  // namespace

TEST(ShellHost, ANewHostPublishesOnlyTheApplicationStateBridge)
{
    QmlShellHost host;
    const auto props = host.context_properties();
    // The order matters as well as the names: other tests here read the network bridge at index 1
    // and the video feed bridge at index 5.
    EXPECT_EQ(names(props), (QStringList{"appStateBridge", "networkBridge", "patchBridge", "remoteSettingsBridge",
                                         "externalMappingsBridge", "videoFeedBridge"}));
    EXPECT_EQ(props[0].second, host.app_state_bridge());
    EXPECT_EQ(host.app_state_bridge()->parent(), &host);
    // Pages without a bridge yet are still listed, with a null object, so the set of names stays
    // the same from the start.
    for (std::size_t i = 1; i < props.size(); ++i)
        EXPECT_EQ(props[i].second, nullptr) << props[i].first.toStdString();

    EXPECT_EQ(host.current_page_key(), "network");
    host.navigate("patch");
    EXPECT_EQ(host.current_page_key(), "patch");
    host.navigate("");
    EXPECT_EQ(host.current_page_key(), "network");
    EXPECT_TRUE(host.page_load_errors().isEmpty());
}

TEST(ShellHost, ARebuildReplacesTheBridgeAndForwardsBothUntilTheOldIsGone)
{
    Rig rig;
    // The spies watch the host and not the bridges, so they count only what the host has passed
    // on.
    QSignalSpy saved(&rig.host, &QmlShellHost::networkSaved);
    QSignalSpy cancelled(&rig.host, &QmlShellHost::networkCancelled);
    auto* app_state = rig.host.app_state_bridge();

    rig.host.set_network_config(Value());
    // A QPointer turns null when its object is deleted, which lets the end of this test tell a
    // scheduled deletion from one carried out.
    QPointer<EchoNetworkBridge> first = echo_network(rig.host.network_bridge());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->section(), Value::object());
    EXPECT_EQ(first->parent(), &rig.host);

    const Value section = {{"protocol", "artnet"}, {"universes", Value::array()}};
    rig.host.set_network_config(section);
    QPointer<EchoNetworkBridge> second = echo_network(rig.host.network_bridge());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(rig.host.context_properties()[1].second, second.data());

    // Until control returns to the event loop the old bridge still speaks through the host.
    ASSERT_FALSE(first.isNull());
    first->save();
    second->save();
    second->cancel();
    ASSERT_EQ(saved.count(), 2);
    // The order of the two records tells the senders apart: the first bridge held the empty
    // object, the second the section.
    EXPECT_EQ(saved.at(0).at(0).value<Value>(), Value::object());
    EXPECT_EQ(saved.at(1).at(0).value<Value>(), section);
    EXPECT_EQ(cancelled.count(), 1);
    // No event loop runs in the test, so the pending deletion has to be delivered by hand. Only
    // the replaced bridge may go.
    run_deferred_deletes();
    EXPECT_TRUE(first.isNull());
    EXPECT_FALSE(second.isNull());
    EXPECT_EQ(rig.host.app_state_bridge(), app_state);
}

TEST(ShellHost, ABridgeThatCannotBeBuiltLeavesThePageWithItsWorkingBridge)
{
    Rig rig;
    QSignalSpy saved(&rig.host, &QmlShellHost::patchSaved);
    rig.host.set_patch_config({{"fixtures", Value::array()}});
    QPointer<bl::PatchBridge> working = rig.host.patch_bridge();
    rig.host.set_remote_config(Value());
    QPointer<bl::RemoteSettingsBridge> remote = rig.host.remote_bridge();

    // Set only after the patch and remote pages have a working bridge, so that the calls below are
    // failed replacements. The external page has none yet and must stay without one.
    rig.pages->refuse = true;
    EXPECT_THROW(rig.host.set_patch_config({{"fixtures", "not a list"}}), bl::DataError);
    EXPECT_THROW(rig.host.set_remote_config(Value()), bl::DataError);
    EXPECT_THROW(rig.host.set_external_config(Value(), &rig.controller), bl::DataError);
    // Delivers any deletion the failed calls might have scheduled. Without it a bridge wrongly
    // marked for deletion would still look alive in the checks below.
    run_deferred_deletes();

    ASSERT_FALSE(working.isNull()) << "the working bridge was deleted";
    EXPECT_EQ(rig.host.patch_bridge(), working.data());
    EXPECT_EQ(rig.host.remote_bridge(), remote.data());
    // A count of 0 shows that the host builds the new bridge before it stops the old one. In the
    // other order a refusal would leave the page with a stopped bridge.
    EXPECT_EQ(static_cast<RecordingRemoteBridge*>(remote.data())->stops, 0) << "the current bridge keeps refreshing";
    EXPECT_EQ(rig.host.ext_bridge(), nullptr);
    // Called by name through the meta-object, as QML would. The one signal on the host shows that
    // the forwarding also outlived the refusal.
    QMetaObject::invokeMethod(working, "save");
    EXPECT_EQ(saved.count(), 1);
}

TEST(ShellHost, TheRemotePageStopsItsOldBridgeAndForwardsItsPreview)
{
    LogCapture logs;
    Rig rig;
    QSignalSpy saved(&rig.host, &QmlShellHost::remoteSaved);
    QSignalSpy preview(&rig.host, &QmlShellHost::remoteVideoPresetPreview);
    QSignalSpy cancelled(&rig.host, &QmlShellHost::remoteCancelled);

    rig.host.set_remote_config({{"video_preset", "mid"}}, [] { return Value{{"clients", 2}}; });
    // The cast holds because Pages makes no other kind of remote bridge.
    auto* first = static_cast<RecordingRemoteBridge*>(rig.host.remote_bridge());
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->diagnostics);
    EXPECT_EQ(first->diagnostics(), (Value{{"clients", 2}}));
    emit first->videoPresetPreview("high");
    emit first->saved({{"video_preset", "high"}});
    emit first->cancelled();
    EXPECT_EQ(preview.count(), 1);
    EXPECT_EQ(preview.at(0).at(0).toString(), "high");
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(cancelled.count(), 1);

    // A failing stop is logged and the new bridge is built and connected all the same.
    first->fail_stop = true;
    // The old bridge is stopped in this call but deleted only later, so first may still be read
    // below. Running the deferred deletes before those reads would leave it dangling.
    rig.host.set_remote_config(Value());
    EXPECT_EQ(first->stops, 1);
    auto* second = static_cast<RecordingRemoteBridge*>(rig.host.remote_bridge());
    ASSERT_NE(second, first);
    EXPECT_FALSE(second->diagnostics) << "an absent supplier is passed on as absent";
    const auto failed = logs.matching("RemoteSettingsBridge.stop failed");
    ASSERT_EQ(failed.size(), 1u);
    // The failure goes no further than a debug record with the error attached; the caller of
    // set_remote_config sees no exception.
    EXPECT_EQ(failed[0].level, bl::log::Level::Debug);
    EXPECT_TRUE(failed[0].has_error);
    emit second->videoPresetPreview("low");
    // One preview from each bridge, so the second was connected although stopping the first had
    // failed.
    EXPECT_EQ(preview.count(), 2);
}

TEST(ShellHost, TheRemotesPagesGetTargetsAndTheMappingUniverseUniverse0Included)
{
    Rig rig;
    const Value targets = Value::array({Value{{"kind", "preset"}, {"id", "p1"}}});
    // Null targets become an empty array, a universe is kept even when no protocol comes with it,
    // and 0 is not taken for "not set". The protocol is trimmed and put in lower case, so " sACN "
    // gives "sacn".
    const struct {
        const char* name;
        Value targets;
        int universe;
        QString protocol;
        Value want_targets;
        int want_universe;
        QString want_protocol;
    } cases[] = {
        {"defaults", Value(), 0, "", Value::array(), 0, ""},
        {"universe without protocol", targets, 3, QString(), targets, 3, ""},
        {"universe 0 is a universe", targets, 0, "artnet", targets, 0, "artnet"},
        {"protocol normalised", Value::array(), 7, " sACN ", Value::array(), 7, "sacn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.host.set_external_config({{"midi", {{"enabled", true}}}}, &rig.controller, c.targets, c.universe,
                                     c.protocol);
        // Fetched anew on each turn, since every set_external_config replaces the bridge.
        auto* bridge = qobject_cast<bl::ExternalMappingsPageBridge*>(rig.host.ext_bridge());
        ASSERT_NE(bridge, nullptr);
        EXPECT_EQ(bridge->targets(), c.want_targets);
        EXPECT_EQ(bridge->dmxMappingUniverse(), c.want_universe);
        EXPECT_EQ(bridge->dmxMappingProtocol(), c.want_protocol);
    }

    QSignalSpy saved(&rig.host, &QmlShellHost::externalSaved);
    QSignalSpy cancelled(&rig.host, &QmlShellHost::externalCancelled);
    auto* bridge = qobject_cast<bl::ExternalMappingsPageBridge*>(rig.host.ext_bridge());
    // Saving from one half of the page sends the whole section, MIDI and DMX input together, and
    // cancelling from the other half reaches the same host signal as any cancel of this page.
    bridge->saveDmx();
    bridge->cancelMidi();
    ASSERT_EQ(saved.count(), 1);
    // The MIDI part still carries the enabled flag given in the loop, and the members that were
    // not given appear with their defaults. Comparing the dumped text fixes the order of the
    // members too.
    EXPECT_EQ(saved.at(0).at(0).value<Value>().dump(),
              R"({"midi":{"enabled":true,"device_name":"","bindings":[]},"dmx_in":{"enabled":false,"bindings":[]}})");
    EXPECT_EQ(cancelled.count(), 1);
}

TEST(ShellHost, TheFeedsDialogBridgeIsOnlyReferenced)
{
    QmlShellHost host;
    QObject owner;
    // The bridge belongs to owner, and the host must neither take over as parent nor delete it,
    // unlike the page bridges it builds itself.
    QPointer<bl::VideoFeedBridge> feeds = new bl::VideoFeedBridge(&owner);
    host.set_video_bridge(feeds);
    EXPECT_EQ(host.context_properties()[5].second, feeds.data());
    EXPECT_EQ(feeds->parent(), &owner);
    // Null takes the reference back. The deferred deletes are then run so that a deletion
    // scheduled by the host would show in the last check.
    host.set_video_bridge(nullptr);
    EXPECT_EQ(host.context_properties()[5].second, nullptr);
    run_deferred_deletes();
    EXPECT_FALSE(feeds.isNull());
}

#include "shell_host_test.moc"
