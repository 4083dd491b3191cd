// The application state bridge and the workspace view bridge: what they store, what they announce
// and in which order, as the workspace's handlers and QML see it.

#include "ui/shell/app_state_bridge.h"
#include "ui/shell/server_workspace_bridge.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using bl::AppStateBridge;
using bl::ServerWorkspaceBridge;
using Trail = std::vector<std::string>;

// Two silences are pinned here besides the announcements: a refresh with equal values emits
// nothing, and the setters store text without trimming it. The defaults are checked first because
// the expected trail builds on them: an empty name, not dirty, an empty mode.
TEST(AppStateBridge, AnnouncesOnlyChangedValuesAfterStoringThem)
{
    AppStateBridge bridge;
    EXPECT_EQ(bridge.projectName(), "");
    EXPECT_FALSE(bridge.projectDirty());
    EXPECT_EQ(bridge.showMode(), "");

    // Each emission is seen with the values stored so far.
    Trail seen;
    // The slot reads through the property system, the way QML does, instead of the C++ getters. It
    // runs inside the emitting setter, so it would record the old value if a setter emitted before
    // storing.
    QObject::connect(&bridge, &AppStateBridge::stateChanged, [&] {
        seen.push_back(bridge.property("projectName").toString().toStdString() + "|" +
                       (bridge.property("projectDirty").toBool() ? "dirty" : "clean") + "|" +
                       bridge.property("showMode").toString().toStdString());
    });
    const auto refresh = [&](const QString& name, bool dirty, const QString& mode) {
        bridge.set_project_name(name);
        bridge.set_project_dirty(dirty);
        bridge.set_show_mode(mode);
    };
    // Each setter changes one value and so emits once. After the name is set, the other two still
    // hold their defaults, giving "show.blm|clean|"; the dirty flag and then the mode fill in the
    // rest.
    refresh("show.blm", true, "merge");
    EXPECT_EQ(seen, (Trail{"show.blm|clean|", "show.blm|dirty|", "show.blm|dirty|merge"}));
    seen.clear();
    refresh("show.blm", true, "merge");
    EXPECT_TRUE(seen.empty()) << "an unchanged refresh announces nothing";
    // Three setters run but only two emit, since the dirty flag is already true. Going back to an
    // empty name counts as a change, and the spaces around the mode must survive.
    refresh("", true, " Odd Mode ");
    EXPECT_EQ(seen, (Trail{"|dirty|merge", "|dirty| Odd Mode "})) << "stored exactly as given";
}

// Drives one bridge through a chain of transitions and compares the exact signals of each. The
// view signal comes before the page signal, both carry the previous and the new value, and
// stateChanged closes the transition once, however many values changed.
TEST(ServerWorkspaceBridge, TransitionsAnnounceViewThenPageThenStateOnce)
{
    ServerWorkspaceBridge bridge;
    EXPECT_EQ(bridge.currentView(), "home");
    EXPECT_EQ(bridge.currentSetupPage(), "network");

    // The workspace's handlers run inside the transition; each notes what the bridge reads then.
    Trail trail;
    // The "reads" part shows which values are already stored when a handler runs. In "open patch"
    // the view handler still reads the page "network", so the page is stored only after
    // viewChanged has been delivered.
    QObject::connect(&bridge, &ServerWorkspaceBridge::viewChanged, [&](const QString& prev, const QString& cur) {
        trail.push_back("view " + prev.toStdString() + ">" + cur.toStdString() + " reads " +
                        bridge.currentView().toStdString() + "/" + bridge.currentSetupPage().toStdString());
    });
    QObject::connect(&bridge, &ServerWorkspaceBridge::setupPageChanged, [&](const QString& prev, const QString& cur) {
        trail.push_back("page " + prev.toStdString() + ">" + cur.toStdString() + " reads " +
                        bridge.currentView().toStdString() + "/" + bridge.currentSetupPage().toStdString());
    });
    QObject::connect(&bridge, &ServerWorkspaceBridge::stateChanged, [&] { trail.push_back("state"); });

    // The rows depend on each other: each starts from the view and page the row before it left, so
    // inserting or moving one changes what later rows expect. An empty page and a left-out page
    // differ: openSetup("") keeps "remote", while the call by name without an argument falls back
    // to "network".
    const struct {
        const char* name;
        std::function<void()> step;
        Trail trail;
    } steps[] = {
        {"home again", [&] { bridge.goHome(); }, {}},
        {"open patch",
         [&] { bridge.openSetup("patch"); },
         {"view home>setup reads setup/network", "page network>patch reads setup/patch", "state"}},
        {"same page", [&] { bridge.openSetup("patch"); }, {}},
        {"another page", [&] { bridge.openSetup("remote"); }, {"page patch>remote reads setup/remote", "state"}},
        {"builder keeps the page",
         [&] { bridge.openFixtureBuilder(); },
         {"view setup>fixture_builder reads fixture_builder/remote", "state"}},
        {"setup with an empty page returns to it",
         [&] { bridge.openSetup(""); },
         {"view fixture_builder>setup reads setup/remote", "state"}},
        {"close from setup", [&] { bridge.closeCurrentView(); }, {"view setup>home reads home/remote", "state"}},
        {"setup without a page opens network",
         [&] { QMetaObject::invokeMethod(&bridge, "openSetup"); },
         {"view home>setup reads setup/remote", "page remote>network reads setup/network", "state"}},
        {"an empty view is home", [&] { bridge.set_workspace(""); }, {"view setup>home reads home/network", "state"}},
        {"any text is taken as given",
         [&] { bridge.set_workspace("Setup", QString("Custom")); },
         {"view home>Setup reads Setup/network", "page network>Custom reads Setup/Custom", "state"}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        // Cleared before the step, so a row is compared with its own signals only; an empty
        // expected trail means the step must be silent.
        trail.clear();
        s.step();
        EXPECT_EQ(trail, s.trail);
    }

    // The starting view and page can also be handed to the constructor, in that order, in place of
    // "home" and "network".
    ServerWorkspaceBridge builder(QStringLiteral("fixture_builder"), QStringLiteral("dmx"));
    EXPECT_EQ(builder.currentView(), "fixture_builder");
    EXPECT_EQ(builder.currentSetupPage(), "dmx");
}
