// The main engine and its bridge registry against a real QML engine, loading the staged pages and
// small documents written for the case.

#include "ui/shell/bridge_registry.h"
#include "ui/shell/qml_app_engine.h"
#include "ui/shell/registry.h"

#include "quick_input.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QColor>
#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <string>

using bl::QmlAppEngine;
using bl::log::Level;
using bl::test::LogCapture;
using bl::test::TempDir;

namespace {

const char* const ENGINE_LOG = "ui.qml_shell.engine";

// A document in a fresh folder; the engine loads it by its full path.
struct Doc {
    TempDir dir;
    QString write(const std::string& name, const std::string& qml)
    {
        bl::test::write_file(dir / name, qml);
        return QString::fromStdString((dir / name).string());
    }
};

QObject* root(QmlAppEngine& e, int i = 0) { return e.engine()->rootObjects().value(i); }

}  // namespace

TEST(QmlAppEngine, StartsWithRegistryTypographyAndTheAssetImportPath)
{
    LogCapture logs;
    QmlAppEngine engine(QCoreApplication::instance());
    EXPECT_TRUE(engine.engine()->rootObjects().isEmpty());
    EXPECT_EQ(engine.engine()->parent(), nullptr);
    EXPECT_TRUE(bl::test::has_import_path(*engine.engine(), bl::qml_registry::assets_qml_dir()));
    EXPECT_EQ(logs.count("QML import path added: " + bl::qml_registry::assets_qml_dir().toStdString(), Level::Debug,
                         "ui.qml_shell.registry"),
              1);

    // Before anything else is published: both names resolve, and the application's module imports.
    Doc doc;
    const QString file = doc.write("Probe.qml", R"(import QtQuick
import brightloom 1.0
QtObject {
    property bool hasRegistry: typeof registry.objectFor === "function"
    property string family: uiTypography.familyUI
    property color panel: BLTheme.panel
})");
    ASSERT_TRUE(engine.load_path(file));
    QObject* probe = root(engine);
    EXPECT_TRUE(probe->property("hasRegistry").toBool());
    EXPECT_EQ(probe->property("family").toString(), bl::qml_registry::family_ui());
    EXPECT_EQ(probe->property("panel").value<QColor>(), QColor("#11151b"));
    EXPECT_EQ(engine.engine()->rootContext()->contextProperty("registry").value<QObject*>(), engine.bridge_registry());

    // A second engine gets the import path too.
    QmlAppEngine second(nullptr);
    EXPECT_EQ(logs.count("QML import path added: " + bl::qml_registry::assets_qml_dir().toStdString()), 2);
}

TEST(QmlAppEngine, RegistryAnswersQmlByKeyAndOnlyThroughTheRegistry)
{
    LogCapture logs;
    QmlAppEngine engine(nullptr);
    QObject first, second;
    first.setObjectName("first");
    second.setObjectName("second");
    engine.register_bridge("bridge", &first);
    engine.register_bridge("bridge", &second);
    EXPECT_EQ(logs.count("BridgeRegistry: registered 'bridge' -> QObject", Level::Debug, ENGINE_LOG), 2);
    // Registering publishes nothing; publishing registers nothing.
    EXPECT_FALSE(engine.engine()->rootContext()->contextProperty("bridge").isValid());
    QObject published;
    engine.set_context_property("published", &published);
    EXPECT_EQ(engine.bridge_registry()->objectFor("published"), nullptr);
    logs.clear();

    Doc doc;
    ASSERT_TRUE(engine.load_path(doc.write("Lookup.qml", R"(import QtQuick
QtObject {
    property string found: registry.objectFor("bridge").objectName
    property bool missing: registry.objectFor("nothing here") === null
})")));
    EXPECT_EQ(root(engine)->property("found").toString(), "second");
    EXPECT_TRUE(root(engine)->property("missing").toBool());
    EXPECT_EQ(logs.messages(Level::Warning, ENGINE_LOG),
              std::vector<std::string>{"BridgeRegistry: no bridge for key 'nothing here'"});

    // An object that is gone reads as none.
    {
        QObject brief;
        engine.register_bridge("brief", &brief);
    }
    EXPECT_EQ(engine.bridge_registry()->objectFor("brief"), nullptr);
}

TEST(QmlAppEngine, ContextPropertiesArePublishedInOrderNullsIncludedAndReplaceable)
{
    QmlAppEngine engine(nullptr);
    QObject a, b;
    a.setObjectName("a");
    b.setObjectName("b");
    engine.set_context_properties({});
    engine.set_context_properties({{"pageBridge", &a}, {"absent", nullptr}});
    Doc doc;
    ASSERT_TRUE(engine.load_path(doc.write("Bound.qml", R"(import QtQuick
QtObject {
    property string page: pageBridge ? pageBridge.objectName : "none"
    property bool absentIsNull: absent === null
})")));
    QObject* bound = root(engine);
    EXPECT_EQ(bound->property("page").toString(), "a");
    EXPECT_TRUE(bound->property("absentIsNull").toBool());

    // The loaded QML follows a name published again.
    engine.set_context_properties({{"pageBridge", &b}});
    EXPECT_EQ(bound->property("page").toString(), "b");
    engine.set_context_properties({{"pageBridge", nullptr}});
    EXPECT_EQ(bound->property("page").toString(), "none");
}

TEST(QmlAppEngine, LoadsThePageFolderAndReportsWhatDidNotLoad)
{
    LogCapture logs;
    QmlAppEngine engine(nullptr);
    QObject actions;
    engine.set_context_properties({{"serverWorkspaceActions", &actions}, {"serverRuntimeBridge", nullptr}});

    // A page that is not there: the whole path is logged, nothing is loaded.
    EXPECT_FALSE(engine.load_page("NoSuchPage.qml"));
    EXPECT_EQ(logs.count("QML root not found: " + QmlAppEngine::pages_dir().toStdString() + "/NoSuchPage.qml",
                         Level::Error, ENGINE_LOG),
              1);
    EXPECT_TRUE(engine.engine()->rootObjects().isEmpty());

    // A document with an error before anything loaded.
    Doc doc;
    const QString broken = doc.write("Broken.qml", "import QtQuick\nItem { width: }\n");
    EXPECT_FALSE(engine.load_path(broken));
    EXPECT_EQ(logs.count("QmlAppEngine: root failed to load (no root objects)", Level::Error, ENGINE_LOG), 1);

    ASSERT_TRUE(engine.load_page("ServerWindow.qml"));
    EXPECT_EQ(logs.count("QmlAppEngine: root loaded from ServerWindow.qml - 1 root object(s)", Level::Info, ENGINE_LOG),
              1);
    auto* window = qobject_cast<QQuickWindow*>(root(engine));
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->objectName(), "serverWindow");

    // A second load that creates nothing is a failure, though the first root is still counted.
    logs.clear();
    EXPECT_FALSE(engine.load_path(broken));
    EXPECT_EQ(logs.count("QmlAppEngine: root failed to load (no root objects)", Level::Error, ENGINE_LOG), 1);
    EXPECT_EQ(engine.engine()->rootObjects().size(), 1);

    // Each successful load adds its root; the count covers them all.
    ASSERT_TRUE(engine.load_path(doc.write("Extra.qml", "import QtQuick\nQtObject {}\n")));
    EXPECT_EQ(logs.count("QmlAppEngine: root loaded from Extra.qml - 2 root object(s)", Level::Info, ENGINE_LOG), 1);
    EXPECT_EQ(root(engine), window) << "the main window stays the first root object";
}
