#include "ui/home/canvas/rotation_handle.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace bl::home {

double border_room(QPointF p, QSizeF viewport)
{
    return std::min({p.x(), viewport.width() - p.x(), p.y(), viewport.height() - p.y()});
}

RotationHandlePlacement place_rotation_handle(QPointF centre, double half_height, double rotation_deg, QSizeF viewport)
{
    const double t = rotation_deg * std::numbers::pi / 180.0;
    const double d = half_height + ROT_STEM;
    RotationHandlePlacement out;
    out.top = QPointF(centre.x() + d * std::sin(t), centre.y() - d * std::cos(t));
    out.bottom = QPointF(centre.x() - d * std::sin(t), centre.y() + d * std::cos(t));
    // Any pad around the handle is taken off all four borders alike, so it cannot change the choice.
    out.below = border_room(out.bottom, viewport) > border_room(out.top, viewport);
    return out;
}

}  // namespace bl::home
