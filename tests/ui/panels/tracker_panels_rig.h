#pragma once

// A home page whose tracker list and tracking settings panels are the real QML hosts (the other
// panels on the in-memory hosts), a panel's real QML loaded offscreen bound to its bridge, and the
// round trip of a project through a .blm file into a second home page.

#include "core/json_text.h"
#include "core/errors.h"
#include "core/project_io.h"
#include "dmx/engine/dmx_engine.h"
#include "support/artnet_capture.h"
#include "support/event_loop.h"
#include "support/test_env.h"
#include "ui/calibration/beam_calibration_host.h"
#include "ui/home/basic_panel_hosts.h"
#include "ui/home/home_page.h"
#include "ui/home/home_page_engine.h"
#include "ui/calibration/calibration_panel_hosts.h"
#include "ui/panels/tracker_list_bridge.h"
#include "ui/panels/tracker_list_host.h"
#include "ui/panels/selected_fixture_panel_hosts.h"
#include "ui/panels/tracker_list_panel_hosts.h"
#include "ui/panels/tracking_settings_bridge.h"
#include "ui/panels/tracking_settings_host.h"
#include "ui/panels/tracker_list_model.h"
#include "ui/shell/quick_input.h"
#include "ui/shell/registry.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bl::test {

using json::Value;

struct PanelPage {
    home::HomePage page{nullptr,
                        with_calibration_host(
                            with_tracker_panel_hosts(with_fixture_panel_hosts(home::make_basic_panel_host_factory()),
                                                     make_beam_calibration_view))};

    HomeTrackersBridge& trackers() { return static_cast<HomeTrackersBridge&>(*page.trackers_panel->bridge()); }
    HomeTrackersModel& model() { return trackers().model(); }
    TrackingSettingsBridge& settings()
    {
        return static_cast<TrackingSettingsBridge&>(*page.tracking_settings->bridge());
    }
    // What the page keeps of its trackers in the tracking section.
    Value tracking(std::string_view key) { return page.export_tracking_section().value(key, Value()); }
};

// One panel's real QML in an offscreen view, bound to the bridge under its context name.
struct PanelView {
    std::unique_ptr<QQuickView> view;

    ::testing::AssertionResult load(const char* qml_file, const char* context_name, QObject* bridge, QSize size)
    {
        view = std::make_unique<QQuickView>();
        qml_registry::configure_engine(view->engine());
        view->rootContext()->setContextProperty(context_name, bridge);
        view->rootContext()->setContextProperty("uiTypography", qml_registry::typography_bridge());
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(size);
        return load_and_show(view.get(), qml_registry::assets_qml_dir() + "/brightloom/panels/" + qml_file);
    }

    QQuickItem* item(const std::string& name) { return find_item(view.get(), name.c_str()); }
    QPoint centre(const std::string& name)
    {
        QQuickItem* i = item(name);
        return i ? i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint() : QPoint(-1, -1);
    }
    ::testing::AssertionResult click(const std::string& name) { return bl::test::click(view.get(), name.c_str()); }
    // Waits until the item is shown and laid out inside the window: popups open and place their
    // content on the event loop.
    bool shown(const std::string& name)
    {
        return wait_until([&] {
            QQuickItem* i = item(name);
            if (!i || !i->isVisible() || i->width() <= 0)
                return false;
            const QRectF r = i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
            return QRectF(QPointF(0, 0), view->size()).contains(r);
        });
    }
    // Latin-1 text, a key press per character (QTest types into windows one key at a time).
    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(view.get(), k, mods); }
};

// The page's project as the workspace saves it, written to a .blm file and read back.
inline Project save_and_reopen(home::HomePage& page, const Value& patch, const std::filesystem::path& file)
{
    Project project = Project::new_empty();
    project.set_section("patch", patch);
    project.set_section("tracking", page.export_tracking_section());
    project.set_section("zones", page.flush_zones_to_project());
    project.save(file);
    return Project::load(file);
}

inline void open_project(home::HomePage& page, const Project& project)
{
    page.set_project_sections(project.get_section("patch", Value::object()),
                              project.get_section("tracking", Value::object()),
                              project.get_section("zones", Value::array()));
}

// The real DMX engine, standalone, with one Art-Net output to a capture node on 127.0.0.2, driven
// by a home page; for suites named ...OnLoopback, which run only in a private network namespace.
class PanelsOnLoopback : public ::testing::Test {
protected:
    void SetUp() override { BL_REQUIRE_PRIVATE_NETWORK(); }
    void TearDown() override
    {
        if (engine)
            engine->close();
    }
    void start_engine(std::function<fixture_catalog::FixtureCatalog()> catalog, const Value& patch, int universe)
    {
        engine = std::make_unique<dmx::DmxEngine>(nullptr, std::move(catalog));
        engine->set_patch(patch);
        engine->set_network_cfg(loopback_artnet_output(universe));
        engine->set_show_mode(Value{{"enabled", false}});
    }
    // The page drives the engine from now on, ownership changes included.
    void drive_with(home::HomePage& page)
    {
        adapter = std::make_unique<home::DmxHomePageEngine>(*engine);
        page.set_dmx_engine(adapter.get());
        QObject::connect(&page, &home::HomePage::fixture_ownership_changed, engine.get(),
                         &dmx::DmxEngine::set_fixture_ownership);
    }
    std::unique_ptr<dmx::DmxEngine> engine;
    std::unique_ptr<home::DmxHomePageEngine> adapter;
};

}  // namespace bl::test
