// The three panels in the running program's main window: a show opened through the workspace, a
// fixture assigned on the Topology tab, selected for the Fixture tab and stored as a preset, and
// the saved show holding all of it.

#include "selected_fixture_rig.h"

#include "ui/workspace/workspace.h"
#include "ui/shell/workspace_ports.h"

#include <QApplication>
#include <QQuickWindow>

namespace bl::test {
namespace {

// Every file dialog answers with the one show file.
class OneFileDialogs final : public FileDialogs {
public:
    explicit OneFileDialogs(QString file) : file_(std::move(file)) {}
    QString open_file(const QString&, const QString&, const QString&) override { return file_; }
    QString save_file(const QString&, const QString&, const QString&) override { return file_; }

private:
    QString file_;
};

// The item of that name that is shown: the main window holds several panels' prompts.
QQuickItem* shown_item(QQuickWindow* window, const char* name)
{
    QList<QQuickItem*> queue{window->contentItem()};
    while (!queue.isEmpty()) {
        QQuickItem* item = queue.takeFirst();
        if (item->objectName() == QLatin1String(name) && item->isVisible() && item->width() > 0)
            return item;
        queue += item->childItems();
    }
    return nullptr;
}

QPoint centre_of(QQuickItem* item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

TEST(FixturePanelsInTheMainWindow, AssignSelectAndStoreFromTheHomeView)
{
    TempDir dir;
    const auto file = dir / "show.blm";
    {
        Project show = Project::new_empty();
        show.set_section("patch", two_spots_patch());
        show.set_section("tracking", Value::parse(R"({"trackers": ["Lead"]})"));
        show.set_section("fixture_library", Value::array({fixture_panels_catalog().at("spot")}));
        show.save(file);
    }

    QCoreApplication::setApplicationName(QStringLiteral("Brightloom"));
    QCoreApplication::setOrganizationName(QStringLiteral("Brightloom"));
    qml_registry::setup();
    ServerQmlWorkspace workspace(static_cast<QApplication*>(QCoreApplication::instance()));
    workspace.set_file_dialogs(std::make_unique<OneFileDialogs>(QString::fromStdString(file.string())));
    workspace.build_engine();
    auto* window = qobject_cast<QQuickWindow*>(workspace.window());
    ASSERT_TRUE(window);
    window->resize(1280, 800);
    ASSERT_TRUE(expose(window));
    ASSERT_TRUE(workspace.fileOpen());
    home::HomePage& page = *workspace.home();

    // Topology tab: fixture 1 dragged onto Lead.
    ASSERT_TRUE(click(window, "topologyTabButton"));
    QQuickItem* fixture = nullptr;
    QQuickItem* lead = nullptr;
    ASSERT_TRUE(wait_until([&] {
        fixture = shown_item(window, "fixtureNode_1");
        lead = shown_item(window, "trackerNode_Lead");
        return fixture && lead;
    }));
    const QPoint from = centre_of(fixture);
    const QPoint to = centre_of(lead);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
    for (int i = 1; i <= 8; ++i)
        QTest::mouseMove(window, from + (to - from) * i / 8);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to);
    ASSERT_TRUE(wait_until([&] {
        return page.tracking()["assignments"] == Value{{"1", "Lead"}};
    })) << page.tracking()["assignments"].dump();
    // The plan names the fixture it holds by the fixture's name, not "Fixture 1".
    ASSERT_TRUE(wait_until([&] { return shown_item(window, "topologySelection") != nullptr; }));
    EXPECT_EQ(shown_item(window, "topologySelection")->property("text").toString(), "Left");

    // Fixture tab: the fixture pressed on the plan is the one shown, with its attribute rows.
    ASSERT_TRUE(click(window, "fixtureTabButton"));
    QQuickItem* name = nullptr;
    ASSERT_TRUE(wait_until([&] { return (name = shown_item(window, "selectedFixtureName")) != nullptr; }));
    EXPECT_EQ(name->property("text").toString(), "Left");
    EXPECT_TRUE(wait_until([&] { return shown_item(window, "attrSlider_pan") != nullptr; }))
        << "the type came with the show, so its attributes are known";

    // Presets: type a name and store.
    QQuickItem* field = shown_item(window, "presetNameField");
    ASSERT_TRUE(field);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre_of(field));
    for (const char c : std::string("Opening"))
        QTest::keyClick(window, c);
    ASSERT_TRUE(click(window, "storePresetButton"));
    ASSERT_TRUE(wait_until([&] { return page.tracking()["presets"].size() == 1; }));

    ASSERT_TRUE(workspace.fileSave());
    const Value saved = Project::load(file).get_section("tracking", Value::object());
    EXPECT_EQ(saved["assignments"], (Value{{"1", "Lead"}}));
    EXPECT_EQ(saved["presets"][0]["name"], "Opening");
    EXPECT_EQ(saved["presets"][0]["mapping"], (Value{{"1", "Lead"}}));
    EXPECT_EQ(saved["fixture_controls"]["1"]["attrs"]["pan"]["value"], 32768) << "the defaults of the embedded type";
    workspace.shutdown();
}

}  // namespace
}  // namespace bl::test
