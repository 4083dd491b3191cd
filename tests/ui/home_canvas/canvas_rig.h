#pragma once

// A home page whose canvas runtime is the real canvas bridge (the other panels on the in-memory
// hosts), with three zones: A and B side by side with a ready source, A carrying a calibration mesh
// of three points, and C, whose feed has no source, below them. The real home canvas QML is loaded
// offscreen on an 800 x 450 view bound to the bridge, so the canvas surface is 800 x 450 pixels
// and a canvas-normalised point (x, y) sits at pixel (800 x, 450 y).

#include "core/json_text.h"
#include "core/sections.h"
#include "support/event_loop.h"
#include "ui/calibration/beam_calibration_host.h"
#include "ui/home/basic_panel_hosts.h"
#include "ui/home/home_page.h"
#include "ui/calibration/calibration_host.h"
#include "ui/calibration/calibration_panel_bridge.h"
#include "ui/calibration/calibration_panel_hosts.h"
#include "ui/home_canvas/home_canvas_bridge.h"
#include "ui/panels/selected_fixture_panel_hosts.h"
#include "ui/panels/tracker_list_panel_hosts.h"
#include "ui/shell/quick_input.h"
#include "ui/shell/registry.h"
#include "video/feeds/feed_config.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bl::test {

using json::Value;

inline Value canvas_zone(const std::string& id, double x, double y, double w, double h, bool with_source,
                         const Value& mesh = Value::array())
{
    Value zone{{"id", id},
               {"name", "Zone " + id},
               {"canvas_rect", {{"x", x}, {"y", y}, {"w", w}, {"h", h}}},
               {"canvas_z", 0},
               {"crop", sections::zero_crop()},
               {"rotation_deg", 0.0},
               {"calibration", Value::object()}};
    zone["video_feed"] = Value{{"protocol", "rtsp"}, {"rtsp", {{"url", with_source ? "rtsp://127.0.0.1:9/cam" : ""}}}};
    if (!mesh.empty())
        zone["calibration"] =
            Value{{"mesh_points", mesh}, {"calib_data", Value::object()}, {"completed_fixtures", Value::array()}};
    return zone;
}

// A's mesh, feed-local.
inline const std::vector<home::MeshPoint>& zone_a_mesh()
{
    static const std::vector<home::MeshPoint> mesh{{0.25, 0.25}, {0.75, 0.25}, {0.5, 0.75}};
    return mesh;
}

inline Value points_json(const std::vector<home::MeshPoint>& pts)
{
    Value out = Value::array();
    for (const auto& [x, y] : pts)
        out.push_back(Value::array({x, y}));
    return out;
}

struct CanvasRig {
    home::HomePage page{nullptr,
                        with_calibration_host(with_tracker_panel_hosts(with_fixture_panel_hosts(with_home_canvas_bridge(
                                                                           home::make_basic_panel_host_factory())),
                                                                       make_beam_calibration_view))};
    HomeCanvasBridge* bridge = qobject_cast<HomeCanvasBridge*>(page.canvas_runtime);
    std::unique_ptr<QQuickView> view;

    static constexpr int WIDTH = 800;
    static constexpr int HEIGHT = 450;

    CanvasRig()
    {
        page.canvas().set_source_ready_test([](const Value& feed) { return video::source_ready(feed); });
        page.set_canvas_layout_mode("custom");
        page.set_zones(Value::array({canvas_zone("A", 0.05, 0.1, 0.4, 0.8, true, points_json(zone_a_mesh())),
                                     canvas_zone("B", 0.55, 0.1, 0.4, 0.8, true),
                                     canvas_zone("C", 0.40, 0.92, 0.2, 0.06, false)}));
    }

    QmlCalibrationHost& calibration() { return static_cast<QmlCalibrationHost&>(*page.calibration_panel); }
    home::HomeCanvasController& controller() { return page.canvas_ctrl(); }
    home::HomeMeshProxy& mesh_of(const std::string& zone) { return page.canvas().get_feed_item(zone)->mesh; }

    // The zone's calibration mesh as the page stores it for the project.
    std::vector<home::MeshPoint> stored_mesh(const std::string& zone_id) const
    {
        for (const auto& z : page.zones())
            if (z.is_object() && sections::zone_id(z) == zone_id) {
                const Value cal = z.value(sections::CALIBRATION, Value::object());
                return sections::point_pairs(cal.value(sections::MESH_POINTS, Value::array()), false);
            }
        return {};
    }

    // Loads the real canvas QML bound to the bridge and shows it.
    ::testing::AssertionResult show()
    {
        view = std::make_unique<QQuickView>();
        qml_registry::configure_engine(view->engine());
        view->rootContext()->setContextProperty("homeCanvasBridge", bridge);
        view->rootContext()->setContextProperty("uiTypography", qml_registry::typography_bridge());
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(WIDTH, HEIGHT);
        view->setSource(
            QUrl::fromLocalFile(qml_registry::assets_qml_dir() + "/brightloom/home_canvas/HomeCanvasView.qml"));
        if (view->status() != QQuickView::Ready) {
            QString errors;
            for (const auto& e : view->errors())
                errors += e.toString() + "\n";
            return ::testing::AssertionFailure() << errors.toStdString();
        }
        if (!expose(view.get()))
            return ::testing::AssertionFailure() << "window not exposed";
        if (!wait_until([&] { return page.canvas().viewport_size() == QSize(WIDTH, HEIGHT); }))
            return ::testing::AssertionFailure() << "the canvas did not report its size";
        return ::testing::AssertionSuccess();
    }

    // Selects A and opens a mesh edit on it, as the calibration window's Edit Mesh does.
    void edit_mesh_of_a()
    {
        page.canvas().select_feed("A");
        calibration().panel_bridge().startMeshEdit();
    }

    // The window pixel of a canvas-normalised point and of a feed-local point of a zone.
    static QPoint pixel(double cnx, double cny)
    {
        return QPoint(int(std::lround(cnx * WIDTH)), int(std::lround(cny * HEIGHT)));
    }
    QPoint feed_pixel(const std::string& zone, double flx, double fly) const
    {
        const auto [x, y] = page.canvas().feed_local_to_canvas(zone, flx, fly);
        return pixel(x, y);
    }

    void press(QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mousePress(view.get(), button, Qt::NoModifier, at);
    }
    void move(QPoint to) { QTest::mouseMove(view.get(), to); }
    void release(QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseRelease(view.get(), button, Qt::NoModifier, at);
    }
    void click(QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        press(at, button);
        release(at, button);
    }

    // Centres of the drawn mesh points, in window pixels, by point index.
    std::vector<QPointF> drawn_points()
    {
        std::vector<QPointF> out;
        for (int i = 0;; ++i) {
            const std::string name = "meshPoint_" + std::to_string(i);
            QQuickItem* item = find_item(view.get(), name.c_str());
            if (!item)
                return out;
            out.push_back(item->mapToScene(QPointF(0, 0)));
        }
    }
};

// Feed-local points equal to within what a pixel-rounded press can place.
inline ::testing::AssertionResult near_points(const std::vector<home::MeshPoint>& got,
                                              const std::vector<home::MeshPoint>& want, double tolerance = 0.004)
{
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " points, want " << want.size();
    for (std::size_t i = 0; i < got.size(); ++i)
        if (std::abs(got[i].first - want[i].first) > tolerance || std::abs(got[i].second - want[i].second) > tolerance)
            return ::testing::AssertionFailure() << "point " << i << " at (" << got[i].first << ", " << got[i].second
                                                 << "), want (" << want[i].first << ", " << want[i].second << ")";
    return ::testing::AssertionSuccess();
}

}  // namespace bl::test
