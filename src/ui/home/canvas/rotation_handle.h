#pragma once

// Where the rotation handle of a turned box (a feed in layout editing, an intensity mask) sits: the
// circle a fixed stem beyond the middle of the box's own top or bottom edge, on the side with more
// room to the nearest viewport border, the top on a tie. One function for every box, so the handle
// drawn, the handle hit and the side flag QML reads always agree. Plain geometry in viewport pixels.

#include <QPointF>
#include <QSizeF>

namespace bl::home {

// Gap between the box's top or bottom edge and the handle's centre, along the box's own vertical axis.
inline constexpr int ROT_STEM = 28;
// Hit radius of the handle.
inline constexpr int ROT_HANDLE_HIT = 22;

struct RotationHandlePlacement {
    QPointF top;     // candidate beyond the box's own top edge
    QPointF bottom;  // candidate beyond its own bottom edge
    bool below = false;
    QPointF pos() const { return below ? bottom : top; }
};

// centre and half_height in viewport pixels; rotation in degrees, positive clockwise on screen.
RotationHandlePlacement place_rotation_handle(QPointF centre, double half_height, double rotation_deg, QSizeF viewport);

// Distance from the point to the nearest border of the viewport; negative outside it.
double border_room(QPointF p, QSizeF viewport);

}  // namespace bl::home
