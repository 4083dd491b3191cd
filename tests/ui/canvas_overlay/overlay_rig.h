#pragma once

// A canvas overlay of a given size with what its tests share: mask records, the signals it sends
// as they arrive, its picture, and pointer input at canvas-normalised points.

#include "ui/canvas_overlay/canvas_overlay.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace bl::canvas_overlay::test {

using intensity_masks::IntensityMask;

inline MaskRecord mask_record(double cx, double cy, double w, double h, double rotation = 0.0, double feather = 0.0)
{
    auto m = std::make_shared<IntensityMask>();
    m->cx = cx;
    m->cy = cy;
    m->width = w;
    m->height = h;
    m->rotation = rotation;
    m->feather = feather;
    return m;
}

struct Moved {
    std::string name;
    double x = 0;
    double y = 0;
};

struct OverlayRig {
    CanvasOverlay w;
    std::vector<Moved> moved;
    std::vector<std::pair<std::string, int>> rise_changes;
    std::vector<std::string> rise_resets;
    int masks_changed = 0;
    std::vector<int> selected;

    explicit OverlayRig(int width = 1000, int height = 500)
    {
        w.resize(width, height);
        QObject::connect(&w, &CanvasOverlay::tracker_moved, [this](const QString& n, double x, double y) {
            moved.push_back({n.toStdString(), x, y});
        });
        QObject::connect(&w, &CanvasOverlay::tracker_rise_changed,
                         [this](const QString& n, int d) { rise_changes.emplace_back(n.toStdString(), d); });
        QObject::connect(&w, &CanvasOverlay::tracker_rise_reset,
                         [this](const QString& n) { rise_resets.push_back(n.toStdString()); });
        QObject::connect(&w, &CanvasOverlay::masks_changed, [this](const MaskList&) { ++masks_changed; });
        QObject::connect(&w, &CanvasOverlay::mask_selected, [this](int i) { selected.push_back(i); });
    }

    // Live trackers at the given positions.
    void trackers(const std::vector<std::tuple<std::string, double, double>>& at)
    {
        std::vector<std::string> names;
        for (const auto& [n, x, y] : at)
            names.push_back(n);
        w.set_trackers(names);
        for (const auto& [n, x, y] : at)
            w.set_tracker_position(n, x, y);
        w.set_trackers_live(true);
    }

    QPoint px(double nx, double ny) const { return QPointF(nx * w.width(), ny * w.height()).toPoint(); }
    void press(QPoint at, Qt::MouseButton b = Qt::LeftButton) { QTest::mousePress(&w, b, {}, at); }
    // Sent straight to the widget, with no button held, so it also arrives where the pointer of an
    // earlier test already stood.
    void move(QPoint to)
    {
        QMouseEvent e(QEvent::MouseMove, QPointF(to), QPointF(w.mapToGlobal(to)), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &e);
    }
    void release(QPoint at, Qt::MouseButton b = Qt::LeftButton) { QTest::mouseRelease(&w, b, {}, at); }
    void drag(QPoint from, QPoint to, int steps = 4)
    {
        press(from);
        for (int i = 1; i <= steps; ++i)
            move(from + (to - from) * i / steps);
        release(to);
    }

    QImage picture()
    {
        QImage img(w.size(), QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        w.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        return img;
    }
};

}  // namespace bl::canvas_overlay::test
