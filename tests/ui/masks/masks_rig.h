#pragma once

// The masks window as the program runs it, without the rest of the workspace: a home page on the
// real canvas bridge and panel hosts, its canvas QML loaded offscreen on an 800 x 450 view (a 16:9
// canvas), and the masks window host with the page's canvas model as its overlay. One feed, zone
// A, fills the canvas; fixture 7 (pan, tilt, intensity at 1.037) is assigned to tracker T.

#include "canvas_rig.h"

#include "core/sections.h"
#include "ui/calibration/beam_calibration_host.h"
#include "ui/calibration/calibration_panel_hosts.h"
#include "ui/masks/intensity_masks_bridge.h"
#include "ui/masks/intensity_masks_host.h"
#include "ui/masks/intensity_masks_model.h"
#include "ui/panels/tracker_list_panel_hosts.h"

#include <QQuickWindow>

namespace bl::test {

struct MasksRig {
    home::HomePage page{nullptr,
                        with_calibration_host(with_tracker_panel_hosts(with_fixture_panel_hosts(with_home_canvas_bridge(
                                                                           home::make_basic_panel_host_factory())),
                                                                       make_beam_calibration_view))};
    HomeCanvasBridge* canvas = qobject_cast<HomeCanvasBridge*>(page.canvas_runtime);
    std::unique_ptr<QQuickView> view;
    QmlIntensityMasksHost host{{}, page.canvas_surface()};
    QQuickWindow* window = host.window_host()->window();
    IntensityMasksBridge* bridge = host.bridge();

    static constexpr int WIDTH = 800;
    static constexpr int HEIGHT = 450;

    MasksRig()
    {
        // Fixture 7 calibrated over the whole of zone A (pan follows x, tilt y), taking part in the
        // masks, without smoothing: as a show file holds it.
        Value cal = Value::parse(R"({"mesh_points": [[0, 0], [1, 0], [0, 1], [1, 1]],
            "calib_data": {"7": {"0": [0, 0], "1": [65535, 0], "2": [0, 65535], "3": [65535, 65535]}},
            "completed_fixtures": ["7"], "global_settings": {"smoothing": 0},
            "fixture_offsets": {"7": {"mask_enabled": true}}})");
        const Value tracking{{"trackers", {"T"}}, {"assignments", {{"7", "T"}}}, {"calibration", cal}};
        Value zone = canvas_zone("A", 0.0, 0.0, 1.0, 1.0, true);
        zone["calibration"] = cal;
        page.canvas().set_source_ready_test([](const Value& feed) { return video::source_ready(feed); });
        page.set_project_sections(Value::parse(R"({"fixtures": [{"fixture_id": "7", "name": "Head",
            "fixture_type_id": "mh", "mode_name": "16bit", "channels": 5, "patch_universe": 1, "patch_channel": 37}]})"),
                                  tracking, Value::array({zone}));
        page.set_canvas_layout_mode("custom");
    }

    // Loads the real canvas QML bound to the canvas bridge and shows it.
    ::testing::AssertionResult show_canvas()
    {
        view = std::make_unique<QQuickView>();
        qml_registry::configure_engine(view->engine());
        view->rootContext()->setContextProperty("homeCanvasBridge", canvas);
        view->rootContext()->setContextProperty("uiTypography", qml_registry::typography_bridge());
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(WIDTH, HEIGHT);
        view->setSource(
            QUrl::fromLocalFile(qml_registry::assets_qml_dir() + "/brightloom/home_canvas/HomeCanvasView.qml"));
        if (view->status() != QQuickView::Ready)
            return ::testing::AssertionFailure() << "the canvas QML did not load";
        if (!expose(view.get()))
            return ::testing::AssertionFailure() << "canvas not exposed";
        if (!wait_until([&] { return page.canvas().viewport_size() == QSize(WIDTH, HEIGHT); }))
            return ::testing::AssertionFailure() << "the canvas did not report its size";
        return ::testing::AssertionSuccess();
    }

    // The window opened as the workspace opens it.
    ::testing::AssertionResult open(const std::vector<intensity_masks::IntensityMask>& masks = {})
    {
        host.set_masks(masks);
        host.show();
        host.raise_();
        host.activateWindow();
        if (!expose(window))
            return ::testing::AssertionFailure() << "the masks window was not exposed";
        return ::testing::AssertionSuccess();
    }

    // Types a value into one of the window's fields and confirms it with Enter.
    ::testing::AssertionResult type_into(const char* field, const QString& text)
    {
        QQuickItem* item = find_item(window, field);
        if (!item || !item->isEnabled())
            return ::testing::AssertionFailure() << field << " missing or disabled";
        if (auto r = click(window, field); !r)
            return r;
        if (!wait_until([&] { return item->hasActiveFocus(); }))
            return ::testing::AssertionFailure() << field << " took no focus";
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        for (const QChar ch : text)
            QTest::keyClick(window, ch.toLatin1());
        QTest::keyClick(window, Qt::Key_Return);
        return ::testing::AssertionSuccess();
    }

    static QPoint canvas_pixel(double cnx, double cny)
    {
        return QPoint(int(std::lround(cnx * WIDTH)), int(std::lround(cny * HEIGHT)));
    }
};

}  // namespace bl::test
