// CanvasOverlay's one paint pass: feed decorations, the mask-edit dimming, the masks and on top the
// tracker crosses. Everything is drawn in widget pixels from canvas-normalised state.

#include "ui/canvas_overlay/canvas_overlay.h"

#include "ui/home/canvas/rotation_handle.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <vector>

namespace bl::canvas_overlay {

namespace {

const QColor BORDER_NORMAL("#334155");
const QColor BORDER_SELECTED("#06b6d4");
const QColor BORDER_HOVER("#64748b");
constexpr int HANDLE_R = 7;
constexpr int ROT_STEM = home::ROT_STEM;
constexpr int ROT_HANDLE_R = 7;

constexpr QColor MASK_RED(220, 38, 38);
const QColor SHADOW(0, 0, 0, 160);

QFont bold_font(int pixel_size)
{
    QFont f;
    f.setPixelSize(pixel_size);
    f.setBold(true);
    return f;
}

// Text with its drop shadow one pixel down and right.
void shadowed_text(QPainter& p, const QRectF& box, int flags, const QString& text, const QColor& shadow,
                   const QColor& colour)
{
    p.setPen(shadow);
    p.drawText(box.translated(1, 1), flags, text);
    p.setPen(colour);
    p.drawText(box, flags, text);
}

QPen pen(const QColor& c, double width, Qt::PenStyle style = Qt::SolidLine)
{
    QPen out(c, width, style);
    return out;
}

}  // namespace

void CanvasOverlay::paintEvent(QPaintEvent* /*event*/)
{
    if (_runtime_suspended)
        return;
    const std::vector<std::string> visible = _visible_tracker_names();
    const bool trackers_due = !visible.empty();
    const bool masks_due = !_masks.empty() && _mask_edit;
    const bool deco_due =
        _feed_deco_enabled && !_feed_deco.empty() && (_feed_deco_editing || _feed_deco_multi || _feed_deco_calib);
    if (!trackers_due && !masks_due && !deco_due)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (deco_due)
        _paint_feed_decorations(p);
    if (_mask_edit)
        p.fillRect(rect(), QColor(0, 0, 0, 130));
    if (masks_due)
        _paint_masks(p);
    if (trackers_due)
        _paint_trackers(p, visible);
}

// ---------------------------------------------------------------- trackers

void CanvasOverlay::_paint_trackers(QPainter& p, const std::vector<std::string>& visible) const
{
    const QFont font = bold_font(10);
    p.setFont(font);
    const QFontMetrics metrics(font);
    for (const auto& name : visible) {
        const auto pos_it = _tracker_pos.find(name);
        const auto [nx, ny] = pos_it != _tracker_pos.end() ? pos_it->second : std::pair{0.5, 0.5};
        const QPointF at = _to_widget(nx, ny);
        const double x = at.x();
        const double y = at.y();
        const auto col_it = _tracker_colors.find(name);
        const home::Rgb rgb = col_it != _tracker_colors.end() ? col_it->second : home::Rgb{255, 255, 255};
        const bool active = name == _tracker_hover || name == _tracker_drag || name == _free_move_tracker;
        const QColor colour(rgb.r, rgb.g, rgb.b, active ? 255 : 220);
        const double arm = CROSS_ARM + (active ? 3 : 0);
        const double thick = CROSS_THICK + (active ? 1.0 : 0.0);

        QPen shadow_pen = pen(QColor(0, 0, 0, 160), thick + 2);
        shadow_pen.setCapStyle(Qt::RoundCap);
        p.setPen(shadow_pen);
        p.drawLine(QPointF(x - arm + 1, y + 1), QPointF(x + arm + 1, y + 1));
        p.drawLine(QPointF(x + 1, y - arm + 1), QPointF(x + 1, y + arm + 1));

        QPen cross_pen = pen(colour, thick);
        cross_pen.setCapStyle(Qt::RoundCap);
        p.setPen(cross_pen);
        constexpr double gap = 4;
        p.drawLine(QPointF(x - arm, y), QPointF(x - gap, y));
        p.drawLine(QPointF(x + gap, y), QPointF(x + arm, y));
        p.drawLine(QPointF(x, y - arm), QPointF(x, y - gap));
        p.drawLine(QPointF(x, y + gap), QPointF(x, y + arm));

        p.setPen(pen(colour, 1.0));
        p.setBrush(colour);
        p.drawEllipse(at, 3.0, 3.0);

        if (name == _free_move_tracker) {
            QPen ring = pen(QColor(rgb.r, rgb.g, rgb.b, 210), 1.5, Qt::CustomDashLine);
            ring.setDashPattern({4.0, 4.0});
            ring.setDashOffset(_free_move_anim_offset);
            p.setPen(ring);
            p.setBrush(Qt::NoBrush);
            const double ring_r = CROSS_ARM + 9;
            p.drawEllipse(at, ring_r, ring_r);
        }

        const QRectF text_rect(x - 60, y + arm + 4, 120, 16);
        const QString full = QString::fromStdString(name);
        const QString shown = metrics.elidedText(full, Qt::ElideRight, 120);
        shadowed_text(p, text_rect, shown == full ? Qt::AlignCenter : Qt::AlignLeft, shown, SHADOW, colour);

        const auto rise_it = _tracker_rise.find(name);
        const int rise = rise_it != _tracker_rise.end() ? rise_it->second : 0;
        if (rise != 0) {
            const QString mark = QString::fromUtf8(rise > 0 ? "\u25b2Rise" : "\u25bcRise");
            shadowed_text(p, QRectF(x + arm + 4, y - 8, 48, 16), Qt::AlignLeft, mark, SHADOW,
                          QColor(255, 200, 80, 230));
        }
    }
}

// ---------------------------------------------------------------- masks

void CanvasOverlay::_paint_masks(QPainter& p) const
{
    const QRect r = rect();
    for (std::size_t i = 0; i < _masks.size(); ++i) {
        const intensity_masks::IntensityMask& m = *_masks[i];
        const bool selected = static_cast<int>(i) == _mask_selected_idx;
        const bool hover = static_cast<int>(i) == _mask_hover_idx;
        const QPointF centre = _to_widget(m.cx, m.cy);
        const double hw = m.width / 2.0 * r.width();
        const double hh = m.height / 2.0 * r.height();
        if (!(hw >= 1) || !(hh >= 1))
            continue;

        p.save();
        p.translate(centre);
        p.rotate(m.rotation);
        const int fill_alpha = hover ? 255 : 195;
        const double feather = std::max(0.0, std::min(1.0, m.feather));
        const QColor solid(MASK_RED.red(), MASK_RED.green(), MASK_RED.blue(), fill_alpha);
        const QRectF body(-hw, -hh, hw * 2, hh * 2);
        if (feather > 0 && feather * hw > 0.5 && feather * hh > 0.5) {
            _paint_feathered_fill(p, hw, hh, m.rotation, centre, feather, solid);
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(solid);
            p.drawRect(body);
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(selected ? pen(QColor(255, 255, 255, 200), 2.0, Qt::DashLine) : pen(QColor(220, 38, 38, 180), 1.0));
        p.drawRect(body);
        if (selected) {
            const RotationHandleInfo h = _rotation_handle_info(m);
            constexpr double handle_r = 6.0;
            p.setPen(pen(QColor(255, 255, 255, 220), 1.5));
            p.drawLine(h.stem_start, h.handle);
            p.setBrush(QColor(255, 255, 255, 240));
            p.drawEllipse(h.handle, handle_r, handle_r);
            p.setPen(pen(MASK_RED, 2.0));
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(h.handle.x() - 3, h.handle.y() - 3, 6, 6), 480, 4800);
        }
        p.restore();

        if (selected)
            for (const QPointF& cp : _mask_corners_widget(m)) {
                p.setPen(pen(QColor(255, 255, 255, 220), 1.5));
                p.setBrush(QColor(220, 38, 38, 220));
                p.drawEllipse(cp, MASK_HANDLE_R, MASK_HANDLE_R);
            }

        p.setFont(bold_font(9));
        const QRectF text_rect(centre.x() - 40, centre.y() - 7, 80, 14);
        shadowed_text(p, text_rect, Qt::AlignCenter, QStringLiteral("Mask %1").arg(i + 1), QColor(0, 0, 0, 180),
                      QColor(255, 255, 255, 220));
    }
}

// The fading border is an alpha ramp along each of the mask's own axes, multiplied. Only the part of
// the mask that can land on the widget is rendered, at most MAX_FEATHER_PIXMAP pixels a side (scaled
// up when drawn beyond that): a mask many canvases wide costs no more than the widget it covers.
void CanvasOverlay::_paint_feathered_fill(QPainter& p, double hw, double hh, double rotation_deg, QPointF centre,
                                          double feather, const QColor& colour) const
{
    const QRectF body(-hw, -hh, hw * 2, hh * 2);
    // The widget in the mask's frame: its corners turned back about the mask's centre.
    QTransform to_local;
    to_local.rotate(-rotation_deg);
    to_local.translate(-centre.x(), -centre.y());
    const QRectF widget_local = to_local.mapRect(QRectF(rect()));
    const QRectF part = body.intersected(widget_local);
    if (part.isEmpty())
        return;
    // Both ramps are linear, so a coarse picture scaled up smoothly shows the same fade.
    const double scale =
        std::min({1.0, MAX_FEATHER_PIXMAP / std::ceil(part.width()), MAX_FEATHER_PIXMAP / std::ceil(part.height())});
    const int pw = std::max(1, static_cast<int>(part.width() * scale + 0.5));
    const int ph = std::max(1, static_cast<int>(part.height() * scale + 0.5));
    const double fx = std::min(0.5, feather * hw / (hw * 2));
    const double fy = std::min(0.5, feather * hh / (hh * 2));
    // One ramp per axis, as a linear gradient with the stops 0 clear, f opaque, 1 - f opaque and
    // 1 clear would give it, sampled at the pixel centres of the picture; the alpha is their product.
    const auto ramp = [](int n, double scale, double offset, double full, double f) {
        std::vector<double> out(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double t = ((i + 0.5) / scale + offset) / full;
            out[static_cast<std::size_t>(i)] = std::clamp(std::min(t, 1.0 - t) / f, 0.0, 1.0);
        }
        return out;
    };
    const std::vector<double> rx = ramp(pw, scale, part.left() - body.left(), body.width(), fx);
    const std::vector<double> ry = ramp(ph, scale, part.top() - body.top(), body.height(), fy);

    QImage pix(pw, ph, QImage::Format_ARGB32_Premultiplied);
    if (pix.isNull())
        return;
    const double alpha = colour.alpha();
    const int r = colour.red();
    const int g = colour.green();
    const int b = colour.blue();
    for (int y = 0; y < ph; ++y) {
        auto* line = reinterpret_cast<QRgb*>(pix.scanLine(y));
        const double row = alpha * ry[static_cast<std::size_t>(y)];
        for (int x = 0; x < pw; ++x) {
            const int a = static_cast<int>(row * rx[static_cast<std::size_t>(x)] + 0.5);
            line[x] = qRgba(r * a / 255, g * a / 255, b * a / 255, a);
        }
    }
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(part, pix, QRectF(pix.rect()));
    p.restore();
}

// ---------------------------------------------------------------- feed decorations

void CanvasOverlay::_paint_feed_decorations(QPainter& p) const
{
    const int cw = width();
    const int ch = height();
    if (cw <= 0 || ch <= 0)
        return;
    for (const FeedDecoration& deco : _feed_deco) {
        if (!deco.rect_frac)
            continue;
        const QRectF rf = *deco.rect_frac;
        const QRectF vr = deco.visible_rect_frac.value_or(rf);
        const double fw = rf.width() * cw;
        const double fh = rf.height() * ch;
        const double half_w = fw / 2;
        const double half_h = fh / 2;
        const double cx_px = (rf.x() + rf.width() / 2) * cw;
        const double cy_px = (rf.y() + rf.height() / 2) * ch;
        const QRectF local_full(-half_w, -half_h, fw, fh);
        const QRectF local_vis((vr.x() - rf.x()) * cw - half_w, (vr.y() - rf.y()) * ch - half_h, vr.width() * cw,
                               vr.height() * ch);
        const bool hovered = deco.zone_id == _feed_deco_hover;

        p.save();
        p.translate(cx_px, cy_px);
        p.rotate(deco.rotation_deg);

        if (deco.has_crop && _feed_deco_editing && !_layout_chrome_suppressed) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 140));
            if (local_vis.left() > local_full.left() + 1)
                p.drawRect(QRectF(local_full.left(), local_full.top(), local_vis.left() - local_full.left(),
                                  local_full.height()));
            if (local_vis.right() < local_full.right() - 1)
                p.drawRect(QRectF(local_vis.right(), local_full.top(), local_full.right() - local_vis.right(),
                                  local_full.height()));
            if (local_vis.top() > local_full.top() + 1)
                p.drawRect(
                    QRectF(local_vis.left(), local_full.top(), local_vis.width(), local_vis.top() - local_full.top()));
            if (local_vis.bottom() < local_full.bottom() - 1)
                p.drawRect(QRectF(local_vis.left(), local_vis.bottom(), local_vis.width(),
                                  local_full.bottom() - local_vis.bottom()));
            p.setPen(pen(QColor(255, 200, 50, 200), 1.0, Qt::DashLine));
            p.setBrush(Qt::NoBrush);
            p.drawRect(local_vis);
        }

        p.setBrush(Qt::NoBrush);
        if (deco.selected)
            p.setPen(pen(BORDER_SELECTED, 2.0));
        else if (hovered)
            p.setPen(pen(BORDER_HOVER, 1.5));
        else
            p.setPen(pen(BORDER_NORMAL, 1.0));
        p.drawRect(local_full);

        if (!deco.name.empty()) {
            p.setFont(bold_font(10));
            shadowed_text(p, QRectF(-half_w + 4, -half_h + 2, 200, 14), Qt::AlignLeft,
                          QString::fromStdString(deco.name), SHADOW, QColor(200, 200, 200, 200));
        }

        const bool show_handles = _feed_deco_editing && !_layout_chrome_suppressed && (deco.selected || hovered);
        if (show_handles) {
            const QPointF corners[] = {{-half_w, -half_h}, {half_w, -half_h}, {half_w, half_h}, {-half_w, half_h}};
            for (const QPointF& c : corners) {
                p.setPen(pen(QColor(255, 255, 255, 200), 1.5));
                p.setBrush(deco.selected ? BORDER_SELECTED : QColor(100, 116, 139));
                p.drawEllipse(c, HANDLE_R, HANDLE_R);
            }
        }
        if (show_handles && deco.selected) {
            const bool top =
                !home::place_rotation_handle(QPointF(cx_px, cy_px), half_h, deco.rotation_deg, QSizeF(cw, ch)).below;
            const QPointF stem_start(0, top ? -half_h : half_h);
            const QPointF knob(0, top ? -(half_h + ROT_STEM) : half_h + ROT_STEM);
            p.setPen(pen(QColor(255, 255, 255, 200), 1.5));
            p.drawLine(stem_start, knob);
            p.setBrush(BORDER_SELECTED);
            p.drawEllipse(knob, ROT_HANDLE_R, ROT_HANDLE_R);
            constexpr double arc_r = 4;
            p.setPen(pen(QColor(255, 255, 255, 180), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(knob.x() - arc_r, knob.y() - arc_r, 2 * arc_r, 2 * arc_r), 480, 4800);
        }
        p.restore();
    }
}

}  // namespace bl::canvas_overlay
