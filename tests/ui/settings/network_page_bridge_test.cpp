// The network page's bridge: the section read and saved whole, the interface list refreshed in the
// background from an injected listing (the selection follows the address, a saved interface the
// host lacks is kept), the edit slots and their bounds, and a bridge that goes mid-fetch.

#include "ui/settings/network_page_bridge.h"

#include "core/errors.h"
#include "ui/settings/network_universe_model.h"
#include "ui/settings/shell_host.h"
#include "ui/settings/shell_settings_pages.h"

#include "held_interface_source.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

using bl::NetworkPageBridge;
using bl::json::Value;
using bl::test::HeldInterfaceSource;
using bl::test::wait_until;

namespace {

// Both interfaces are up and already in name order, so eth0 is index 0 and wlan0 is index 1
// throughout the tests.
const std::vector<bl::dmx::InterfaceAddress> TWO = {{"eth0", true, "10.0.0.5", "255.255.255.0", ""},
                                                    {"wlan0", true, "192.168.1.7", "255.255.255.0", ""}};

// The list the bridge opens with (from the shared cache) and the one background fetches get.
struct Rig {
    // Shared with the bridges, because a fetch may still be using it after its bridge has gone.
    std::shared_ptr<HeldInterfaceSource> source = std::make_shared<HeldInterfaceSource>();
    // Fills the shared cache by listing once, synchronously. That listing counts as a call, and
    // with the source held it would block the test for good, so a hold may only be set after the
    // rig is built.
    explicit Rig(const std::vector<bl::dmx::InterfaceAddress>& at_open = TWO)
    {
        source->set_entries(at_open);
        bl::dmx::update_nic_cache(bl::dmx::fetch_nics_raw(*source));
    }
    // A bridge starts a fetch as soon as it is built. This waits for it and lets the remaining
    // events run, so that spies attached later count only what the test itself causes.
    std::unique_ptr<NetworkPageBridge> open(const Value& section)
    {
        auto bridge = std::make_unique<NetworkPageBridge>(section, nullptr, source);
        EXPECT_TRUE(wait_until([&] { return !bridge->fetching(); }));
        QCoreApplication::processEvents();
        return bridge;
    }
};

// Returns the section carried by the saved signal, or a null value when save() sent none, which is
// how a refused save looks. It reads the spy right after the call, so it depends on the signal
// being sent before save() returns.
Value saved_of(NetworkPageBridge& bridge)
{
    QSignalSpy saved(&bridge, &NetworkPageBridge::saved);
    bridge.save();
    return saved.isEmpty() ? Value() : saved.at(0).at(0).value<Value>();
}

QStringList nic_names(const NetworkPageBridge& b) { return b.nicNames().toStringList(); }

}  // namespace

// The bridge gives the opened section back untouched as long as the page's state equals the one it
// opened with, even after edits that were undone. One lasting edit makes it write all six of its
// keys, those never touched included.
TEST(NetworkPageBridge, AnUneditedPageGivesItsSectionBackAndAnEditedOneTheSixKeys)
{
    Rig rig;
    const Value opened{{"show_mode", {{"enabled", true}}}};
    auto bridge = rig.open(opened);
    // The section names neither an interface nor an address, so nothing is selected, although two
    // interfaces are listed.
    EXPECT_EQ(bridge->selectedNicIndex(), -1);
    EXPECT_EQ(nic_names(*bridge), (QStringList{"eth0 \u2014 10.0.0.5", "wlan0 \u2014 192.168.1.7"}));
    EXPECT_EQ(bridge->showMode(), "standalone");
    // Visiting the page is no change.
    EXPECT_EQ(saved_of(*bridge), opened);
    // An edit and its undoing is none either; a kept edit writes the page's keys.
    bridge->setShowMode("merge");
    bridge->setShowMode("standalone");
    EXPECT_EQ(saved_of(*bridge), opened);
    bridge->setControlProtocol("artnet");
    bridge->setControlProtocol("");
    // A row added and removed again also counts as undone.
    bridge->addUniverse();
    bridge->removeUniverse(0);
    EXPECT_EQ(saved_of(*bridge), opened);
    bridge->selectNic(0);
    bridge->selectNic(-1);
    // The one edit that stays. The saved show_mode then holds mode and allowed_attrs, and the
    // enabled key it was opened with is gone.
    bridge->setShowMode("merge");
    EXPECT_EQ(saved_of(*bridge), Value::parse(R"({"show_mode": {"mode": "merge", "allowed_attrs": []}, "nic_name": "",
        "bind_ip": "", "control_protocol": "", "control_universe": 0, "universes": []})"));
}

// A section with stray spaces, mixed case and unknown keys is read and written back in its normal
// form. An unknown key at the top level is kept, one inside a universe row is dropped, and the
// keys missing from the row are filled with defaults.
TEST(NetworkPageBridge, ReadsTheSectionAndSavesItWholeInItsOrder)
{
    Rig rig;
    auto bridge = rig.open(Value::parse(R"({"keep": {"a": 1}, "bind_ip": " 192.168.1.7 ", "nic_name": "en9",
        "control_protocol": "", "control_universe": 7,
        "universes": [{"name": "Main", "protocol_universe": 3, "junk": true}],
        "show_mode": {"enabled": true, "mode": "merge", "allowed_attrs": [" Pan", "ZOOM", "gobo", "pan"]}})"));
    EXPECT_EQ(bridge->selectedNicIndex(), 1);
    bridge->setControlProtocol("Art-Net");
    bridge->setControlProtocol("ARTNET");
    // Choosing a protocol leaves a universe that is already set alone; only the next test of this
    // input shows 0 being raised to 1.
    EXPECT_EQ(bridge->controlUniverse(), 7);
    // The names are trimmed and put in lower case, the unknown gobo is dropped, and the second pan
    // counts once.
    EXPECT_EQ(bridge->allowedAttrs().toStringList(), (QStringList{"pan", "zoom"}));
    const Value saved = saved_of(*bridge);
    EXPECT_EQ(saved.dump(), Value::parse(R"({"keep": {"a": 1}, "bind_ip": "192.168.1.7", "nic_name": "wlan0",
        "control_protocol": "artnet", "control_universe": 7,
        "universes": [{"name": "Main", "enabled": true, "user_enabled": true, "direction": "out", "protocol": "artnet",
                       "mode": "broadcast", "destination_ip": "", "local_universe": 1, "amount": 1,
                       "protocol_universe": 3, "priority": 100}],
        "show_mode": {"mode": "merge", "allowed_attrs": ["pan", "zoom"]}})")
                                .dump());
}

// The constructor throws on a section it can't read, and the host must not have given up its old
// bridge by then.
TEST(NetworkPageBridge, ASectionItCannotReadIsRefusedAndTheHostKeepsItsBridge)
{
    Rig rig;
    EXPECT_THROW(NetworkPageBridge(Value{{"universes", Value::array({"not a row"})}}, nullptr, rig.source),
                 bl::DataError);
    EXPECT_THROW(NetworkPageBridge(Value{{"control_universe", "seven"}}, nullptr, rig.source), bl::DataError);

    // Through the program's own factory: the page keeps its working bridge.
    bl::QmlShellHost host(nullptr, std::make_unique<bl::ShellSettingsPageFactory>());
    host.set_network_config(Value::object());
    // A QPointer turns null when its object is destroyed, so it can tell a surviving bridge from a
    // deleted one where a raw pointer could not.
    QPointer<bl::NetworkBridge> working = host.network_bridge();
    EXPECT_THROW(host.set_network_config(Value{{"universes", Value::array({{{"amount", "many"}}})}}), bl::DataError);
    // Runs pending deletions first; a bridge merely scheduled to go would otherwise still look
    // alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(working.isNull());
    EXPECT_EQ(host.network_bridge(), working.data());
    // The context property must still name the same object, since that is what the QML side is
    // given.
    EXPECT_EQ(host.context_properties()[1].second, working.data());
}

TEST(NetworkPageBridge, TheSelectionFollowsTheAddressThroughAChangedListing)
{
    Rig rig;
    auto bridge = rig.open(Value{{"bind_ip", "192.168.1.7"}});
    ASSERT_EQ(bridge->selectedNicIndex(), 1);

    // The listing changes: a new interface sorts first, so the chosen address moves.
    rig.source->set_entries({{"aa0", true, "172.16.0.2", "255.255.0.0", ""}, TWO[0], TWO[1]});
    QSignalSpy list(bridge.get(), &NetworkPageBridge::_nicListChanged);
    QSignalSpy selected(bridge.get(), &NetworkPageBridge::_selectedNicChanged);
    bridge->refreshNics();
    ASSERT_TRUE(wait_until([&] { return list.count() == 1; }));
    // The address is the same, but the index has moved, and that alone has to be announced or a
    // view would go on showing the old row.
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(nic_names(*bridge).first(), "aa0 \u2014 172.16.0.2");
    EXPECT_EQ(bridge->selectedNicIndex(), 2);

    // The chosen interface goes: nothing is selected.
    rig.source->set_entries({TWO[0]});
    bridge->refreshNics();
    ASSERT_TRUE(wait_until([&] { return list.count() == 2; }));
    EXPECT_EQ(bridge->selectedNicIndex(), -1);

    // A failed listing keeps the list.
    bridge->selectNic(0);
    rig.source->fail = true;
    bl::test::LogCapture log;
    bridge->refreshNics();
    // Waits for the end of the fetch and not for a list signal, because a failed listing must not
    // send one.
    ASSERT_TRUE(wait_until([&] { return !bridge->fetching(); }));
    bl::test::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(nic_names(*bridge), QStringList{"eth0 \u2014 10.0.0.5"});
    EXPECT_EQ(bridge->selectedNicIndex(), 0);
}

// An interface that was saved but isn't listed gets an entry of its own after the listed ones,
// here index 2 behind eth0 and wlan0. Opening and saving on a host without it therefore doesn't
// lose the choice.
TEST(NetworkPageBridge, ASavedInterfaceTheHostLacksIsKeptAsUnavailable)
{
    Rig rig;
    auto bridge = rig.open(Value{{"nic_name", "en7"}, {"bind_ip", "10.9.9.9"}});
    EXPECT_EQ(nic_names(*bridge).last(), "en7 \u2014 10.9.9.9 (unavailable)");
    EXPECT_EQ(bridge->selectedNicIndex(), 2);
    Value saved = saved_of(*bridge);
    EXPECT_EQ(saved["nic_name"], "en7");
    EXPECT_EQ(saved["bind_ip"], "10.9.9.9");

    // Another choice is saved as such; the kept one can be chosen again.
    bridge->selectNic(0);
    EXPECT_EQ(saved_of(*bridge)["bind_ip"], "10.0.0.5");
    // The extra entry stays in the list after another one was chosen, so it can still be picked.
    bridge->selectNic(2);
    EXPECT_EQ(saved_of(*bridge)["bind_ip"], "10.9.9.9");

    // When the interface comes back it is an ordinary entry, still selected.
    rig.source->set_entries({TWO[0], {"en7", true, "10.9.9.9", "255.0.0.0", ""}});
    QSignalSpy list(bridge.get(), &NetworkPageBridge::_nicListChanged);
    bridge->refreshNics();
    ASSERT_TRUE(wait_until([&] { return list.count() == 1; }));
    EXPECT_EQ(nic_names(*bridge), (QStringList{"en7 \u2014 10.9.9.9", "eth0 \u2014 10.0.0.5"}));
    EXPECT_EQ(bridge->selectedNicIndex(), 0);
}

TEST(NetworkPageBridge, ABridgeGoingMidFetchLeavesTheListingToFinish)
{
    Rig rig;
    // The rig's own listing is counted too: the bridge's fetch is the one after it.
    const int before = rig.source->calls;
    // Set only now, because the rig's constructor lists on this thread and would never return from
    // a held source.
    rig.source->hold();
    {
        auto* owner = new QObject;
        // The constructor starts the fetch by itself, and the owner is what will delete the
        // bridge.
        new NetworkPageBridge(Value::object(), owner, rig.source);
        ASSERT_TRUE(wait_until([&] { return rig.source->calls == before + 1; }));
        owner->deleteLater();
        // Deletes the owner and its bridge now, while the worker is still waiting in the listing.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(rig.source->returned, before) << "the fetch is still held";
    rig.source->release();
    ASSERT_TRUE(wait_until([&] { return rig.source->returned == before + 1; }));
    // Time for the finished fetch to report to a bridge that no longer exists. Nothing is checked
    // afterwards; the test passes if that does no harm.
    bl::test::spin(std::chrono::milliseconds(100));
}

TEST(NetworkPageBridge, ControlInputShowModeAndAttributes)
{
    Rig rig;
    auto bridge = rig.open(Value::object());
    QSignalSpy proto(bridge.get(), &NetworkPageBridge::_controlProtocolChanged);
    QSignalSpy universe(bridge.get(), &NetworkPageBridge::_controlUniverseChanged);
    QSignalSpy show(bridge.get(), &NetworkPageBridge::_showModeChanged);

    // Trimmed and put in lower case. Turning a protocol on while the universe is 0 moves it to 1,
    // and each of the two properties is announced once.
    bridge->setControlProtocol(" SACN ");
    EXPECT_EQ(bridge->controlProtocol(), "sacn");
    EXPECT_EQ(bridge->controlUniverse(), 1);
    EXPECT_EQ(proto.count(), 1);
    EXPECT_EQ(universe.count(), 1);
    bridge->setControlUniverse(0);
    // Universe 0 can still be set by hand. Choosing the protocol that is already active changes
    // nothing, so the 0 is not raised to 1 again.
    bridge->setControlProtocol("sacn");
    EXPECT_EQ(bridge->controlUniverse(), 0);
    EXPECT_EQ(proto.count(), 1);
    {
        bl::test::LogCapture log;
        // An unknown protocol or mode is logged and the old value is kept.
        bridge->setControlProtocol("dmx");
        EXPECT_TRUE(!log.matching("NetworkBridge.setControlProtocol: unknown proto 'dmx'").empty());
        bridge->setShowMode("live");
        EXPECT_TRUE(!log.matching("NetworkBridge.setShowMode: unknown mode 'live'").empty());
    }
    EXPECT_EQ(bridge->controlProtocol(), "sacn");
    bridge->setControlProtocol("");
    EXPECT_EQ(bridge->controlUniverse(), 0);

    bridge->setShowMode("Merge");
    EXPECT_EQ(bridge->showMode(), "merge");
    EXPECT_EQ(show.count(), 1);
    bridge->setAttrEnabled("tilt", true);
    bridge->setAttrEnabled("Intensity", true);
    bridge->setAttrEnabled("tilt", true);
    // One for the mode and one for each of the three calls with a known name. Enabling tilt a
    // second time announces again although the set is the same, while the unknown gobo below
    // announces nothing.
    EXPECT_EQ(show.count(), 4);
    bridge->setAttrEnabled("gobo", true);
    EXPECT_EQ(show.count(), 4);
    // Intensity comes first although tilt was enabled before it, so the list does not follow the
    // order of the calls.
    EXPECT_EQ(bridge->allowedAttrs().toStringList(), (QStringList{"intensity", "tilt"}));
    bridge->selectAllAttrs();
    EXPECT_EQ(bridge->allowedAttrs().toStringList().size(), 6);
    bridge->deselectAllAttrs();
    EXPECT_TRUE(bridge->allowedAttrs().toStringList().isEmpty());

    QSignalSpy nic(bridge.get(), &NetworkPageBridge::_selectedNicChanged);
    // With two interfaces the last index is 1, so 2 is ignored, and -1 changes nothing while
    // nothing is selected.
    bridge->selectNic(2);
    bridge->selectNic(-1);
    EXPECT_EQ(nic.count(), 0);
    bridge->selectNic(1);
    bridge->selectNic(-1);
    // One for selecting and one for clearing.
    EXPECT_EQ(nic.count(), 2);
}

// Works on three rows, one rule after another, and each step builds on the values left by those
// before it. Moving or removing an edit can change what later checks should expect.
TEST(NetworkPageBridge, RowEditsAreBoundedAndMultiRowEditsKeepTheirRules)
{
    Rig rig;
    auto bridge = rig.open(Value::object());
    auto* model = bridge->universe_model();
    QSignalSpy conflicts(bridge.get(), &NetworkPageBridge::hasConflictsChanged);
    // Two rows with the same defaults claim the same universe, which is a conflict from the start.
    bridge->addUniverse();
    bridge->addUniverse();
    EXPECT_TRUE(bridge->hasConflicts());
    // Sent when the answer flips, not for each added row.
    EXPECT_EQ(conflicts.count(), 1);
    // There is no row 5, so this is ignored; the next call removes the second row and ends the
    // conflict.
    bridge->removeUniverse(5);
    bridge->removeUniverse(1);
    EXPECT_FALSE(bridge->hasConflicts());
    bridge->addUniverse();
    bridge->addUniverse();
    // Reads the row anew on each call and returns a copy, so a check never sees values from before
    // the last edit. The index is not checked.
    const auto row = [&](int i) { return model->to_list()[static_cast<std::size_t>(i)]; };

    // The amount stays within 512 universes and the protocol's range; the universe within its range.
    bridge->setUniverseField(0, "amount", 1'000'000);
    EXPECT_EQ(row(0).amount, 512);
    bridge->setUniverseField(0, "amount", 0);
    EXPECT_EQ(row(0).amount, 1);
    bridge->setUniverseField(0, "protocol_universe", 99999);
    EXPECT_EQ(row(0).protocol_universe, 32767);
    // Starting at 32767, the last universe, there is room for one only, so 40 is cut to 1.
    bridge->setUniverseField(0, "amount", 40);
    EXPECT_EQ(row(0).amount, 1);
    bridge->setUniverseField(0, "protocol_universe", 32000);
    // Numbers given as text are accepted. From 32000 to 32767 there are 768 universes, so here the
    // limit of 512 applies and not the end of the range.
    bridge->setUniverseField(0, "amount", "600");
    EXPECT_EQ(row(0).amount, 512);
    {
        bl::test::LogCapture log;
        bridge->setUniverseField(0, "amount", "lots");
        EXPECT_TRUE(!log.matching("NetworkBridge.setUniverseField failed").empty());
    }
    EXPECT_EQ(row(0).amount, 512);

    // Protocol switches.
    bridge->setUniverseField(1, "mode", "unicast");
    bridge->setUniverseField(1, "destination_ip", "10.0.0.9");
    // Unicast and its destination don't survive the switch: the row takes the new protocol's
    // multicast mode, its address is cleared and its universe is 1.
    bridge->setUniverseField(1, "protocol", "sacn");
    EXPECT_EQ(row(1).protocol, "sacn");
    EXPECT_EQ(row(1).mode, "multicast");
    EXPECT_EQ(row(1).destination_ip, "");
    EXPECT_EQ(row(1).protocol_universe, 1);
    bridge->setUniverseField(1, "protocol_universe", 7);
    // Here an unknown protocol falls back to artnet, whereas the control protocol above refuses
    // one. Universe 7 is valid for artnet too and is kept.
    bridge->setUniverseField(1, "protocol", "xyz");
    EXPECT_EQ(row(1).protocol, "artnet");
    EXPECT_EQ(row(1).mode, "broadcast");
    EXPECT_EQ(row(1).protocol_universe, 7);

    // A mode over mixed protocols is refused; repeats count once, in ascending order.
    bridge->setUniverseField(2, "protocol", "sacn");
    // Row 1 is artnet and row 2 is sacn by now, so one mode can't be set for both, and neither row
    // may be touched.
    bridge->setUniverseFieldMulti({1, 2}, "mode", "unicast");
    EXPECT_EQ(row(1).mode, "broadcast");
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    // The repeated 2 and the missing row 9 are there on purpose: each existing row must be written
    // once, and the bad index must not stop the others.
    bridge->setUniverseFieldMulti({2, 0, 2, 9}, "enabled", false);
    EXPECT_FALSE(row(0).enabled);
    EXPECT_FALSE(row(2).enabled);
    std::vector<int> whole_rows;
    // The third argument of dataChanged lists the changed roles. Only signals with all 11 count as
    // a whole-row write, which sorts out smaller updates sent along the way.
    for (const auto& args : changed)
        if (args.at(2).value<QList<int>>().size() == 11)
            whole_rows.push_back(args.at(0).toModelIndex().row());
    EXPECT_EQ(whole_rows, (std::vector<int>{0, 2}));
    // A missing index is skipped, but an entry that isn't a number rejects the whole call, so row
    // 0 stays disabled.
    bridge->setUniverseFieldMulti({0, "x"}, "enabled", true);
    EXPECT_FALSE(row(0).enabled) << "a bad entry changes no row";

    // Saving is refused while conflicts stand.
    bridge->setUniverseField(1, "protocol_universe", 4);
    bridge->setUniverseField(0, "enabled", true);
    bridge->setUniverseField(0, "protocol_universe", 4);
    bridge->setUniverseField(0, "amount", 1);
    ASSERT_TRUE(bridge->hasConflicts());
    bl::test::LogCapture log;
    // No saved signal was sent, so the helper returns its null value.
    EXPECT_TRUE(saved_of(*bridge).is_null());
    EXPECT_TRUE(!log.matching("NetworkBridge.save: blocked \u2014 universe conflicts must be resolved first").empty());
}
