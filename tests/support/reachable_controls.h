#pragma once

// Whether every control a window shows can be reached by its user: each visible control lies inside
// the window, or inside a scrolling view that can scroll it into the window, and no clipping
// ancestor cuts it off. Scrolling is worked out, not performed, so the window is left as it was.
// Header only: the programs that include it link Qt Quick.

#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace bl::test {

struct Reach {
    int checked = 0;          // controls looked at
    QStringList unreachable;  // one line each: the control, where it sits and what cuts it off
    QStringList small;        // controls shorter than a hit target, with their height
};

// The least height of anything a user clicks.
constexpr double hit_target = 28.0;

namespace reach_detail {

// The controls a user operates; their own insides (a spin box's text, a combo box's field) are
// parts of them, not controls of their own.
inline bool is_control(const QQuickItem* item)
{
    for (const char* type : {"QQuickAbstractButton", "QQuickComboBox", "QQuickSpinBox", "QQuickSlider",
                             "QQuickRangeSlider", "QQuickTextField", "QQuickTextArea", "QQuickDial"})
        if (item->inherits(type))
            return true;
    return false;
}

inline QString describe(const QQuickItem* item)
{
    QString text = item->property("text").toString();
    if (text.isEmpty())
        text = item->property("placeholderText").toString();
    QString name =
        item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className()) : item->objectName();
    return text.isEmpty() ? name : name + " \"" + text.left(40) + "\"";
}

inline QString describe(const QRectF& r)
{
    return QStringLiteral("(%1,%2 %3x%4)")
        .arg(std::round(r.x()))
        .arg(std::round(r.y()))
        .arg(std::round(r.width()))
        .arg(std::round(r.height()));
}

inline double num(const QQuickItem* item, const char* property) { return item->property(property).toDouble(); }

// One axis of a scrolling view: where the control's span [lo, hi] (content coordinates) ends up once
// the view scrolls it into sight, as the offset that moves it there; false when it cannot get there.
inline bool scroll_axis(double lo, double hi, double view_pos, double view_size, double origin, double content,
                        bool scrolls, double& moved)
{
    const double tolerance = 1.0;
    double pos = view_pos;
    if (scrolls) {
        const double extent = std::max(content, view_size);
        if (lo < origin - tolerance || hi > origin + extent + tolerance)
            return false;
        if (lo < pos)
            pos = lo;
        else if (hi > pos + view_size)
            pos = std::min(lo, hi - view_size);
    }
    moved = view_pos - pos;
    return true;
}

}  // namespace reach_detail

// Every visible control under `root` (the whole window when null).
inline Reach reachable_controls(QQuickWindow* window, QQuickItem* root = nullptr)
{
    using namespace reach_detail;
    const double tolerance = 1.0;
    Reach result;
    QList<QQuickItem*> queue{root ? root : window->contentItem()};
    while (!queue.isEmpty()) {
        QQuickItem* item = queue.takeFirst();
        if (!item->isVisible() || item->opacity() <= 0.0)
            continue;
        if (!is_control(item)) {
            queue += item->childItems();
            continue;
        }
        if (item->width() <= 0 || item->height() <= 0)
            continue;
        ++result.checked;
        if (item->height() < hit_target - 0.5)
            result.small << describe(item) + QStringLiteral(" %1 px").arg(item->height());
        const QRectF own(0, 0, item->width(), item->height());
        QPointF shift;  // what the scrolling views below the current ancestor have moved it by
        QString fault;
        for (QQuickItem* up = item->parentItem(); up && fault.isEmpty(); up = up->parentItem()) {
            if (up->inherits("QQuickFlickable")) {
                QQuickItem* content = up->property("contentItem").value<QQuickItem*>();
                if (!content)
                    continue;
                const QRectF r = item->mapRectToItem(content, own).translated(shift);
                const int direction = up->property("flickableDirection").toInt();  // 0 auto, 1 h, 2 v, 3 both
                const double cw = num(up, "contentWidth"), ch = num(up, "contentHeight");
                const bool h =
                    (direction == 1 || direction == 3 || (direction == 0 && cw > up->width())) && cw > up->width();
                const bool v =
                    (direction == 2 || direction == 3 || (direction == 0 && ch > up->height())) && ch > up->height();
                double mx = 0, my = 0;
                if (!scroll_axis(r.left(), r.right(), num(up, "contentX"), up->width(), num(up, "originX"), cw, h,
                                 mx) ||
                    !scroll_axis(r.top(), r.bottom(), num(up, "contentY"), up->height(), num(up, "originY"), ch, v,
                                 my)) {
                    fault = "beyond what " + describe(up) + " scrolls to";
                    break;
                }
                shift += QPointF(mx, my);
            }
            if (up->clip()) {
                const QRectF r = item->mapRectToItem(up, own).translated(shift);
                if (r.left() < -tolerance || r.top() < -tolerance || r.right() > up->width() + tolerance ||
                    r.bottom() > up->height() + tolerance)
                    fault = "clipped by " + describe(up) + " " + describe(QRectF(0, 0, up->width(), up->height()));
            }
        }
        if (fault.isEmpty()) {
            const QRectF r = item->mapRectToScene(own).translated(shift);
            if (r.left() < -tolerance || r.top() < -tolerance || r.right() > window->width() + tolerance ||
                r.bottom() > window->height() + tolerance)
                fault = QStringLiteral("outside the window %1x%2").arg(window->width()).arg(window->height());
        }
        if (!fault.isEmpty())
            result.unreachable << describe(item) + " " + describe(item->mapRectToScene(own)) + ": " + fault;
    }
    return result;
}

}  // namespace bl::test
