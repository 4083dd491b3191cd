// CanvasOverlay's one paint pass: feed decorations, the mask-edit dimming, the masks and on top the
// tracker crosses. Everything is drawn in widget pixels from canvas-normalised state.

#include "ui/canvas_overlay/canvas_overlay.h"

#include "ui/canvas_overlay/mask_raster.h"
#include "ui/home/canvas/rotation_handle.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

namespace bl::canvas_overlay {

namespace {

// Paints the overlay in one pass, with paintEvent deciding what is due and calling the painters
// from the bottom up. Decorations and crosses go straight to the widget, while masks are composed
// in a cached device-pixel picture that is then blitted. _mask_layer compares fresh keys with
// those stored beside the picture, and a mismatch rebuilds it band by band through mask_coverage_.
// Handles and labels follow once the bands are resolved. The picture, its keys and the coverage
// buffer are therefore state that const methods change and successive paints share.
const QColor BORDER_NORMAL("#334155");
const QColor BORDER_SELECTED("#06b6d4");
const QColor BORDER_HOVER("#64748b");
constexpr int HANDLE_R = 7;
constexpr int ROT_STEM = home::ROT_STEM;
constexpr int ROT_HANDLE_R = 7;

// Carries no strength of its own: fills and outlines apply theirs as coverage, and resolve()
// treats this colour as opaque.
constexpr QColor MASK_RED(220, 38, 38);
// The mask-edit dimming over the whole widget, and a mask's outline when it is not selected.
constexpr int MASK_DIM_ALPHA = 130;
constexpr int MASK_OUTLINE_ALPHA = 180;
const QColor SHADOW(0, 0, 0, 160);

// Sized in pixels, not points, so text keeps its fit in the callers' fixed boxes whatever the
// screen's font DPI.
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
    // The shadow goes first so that the coloured text covers all but its edge. The painter's pen
    // is left at the text colour, so callers set their own before the next stroke.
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
    // Any of the three modes brings out borders and names; crop shading and handles further need
    // the editing mode.
    const bool deco_due =
        _feed_deco_enabled && !_feed_deco.empty() && (_feed_deco_editing || _feed_deco_multi || _feed_deco_calib);
    if (!trackers_due && !masks_due && !deco_due)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Painted ahead of the mask layer, so the dimming darkens the decorations too, while the
    // crosses drawn last keep their strength.
    if (deco_due)
        _paint_feed_decorations(p);
    if (_mask_edit) {
        // The dimming and every mask; drawn unscaled at the origin, this is a plain blit.
        const QImage& layer = _mask_layer(p.device() ? p.device()->devicePixelRatio() : 1.0);
        if (!layer.isNull())
            p.drawImage(QPointF(0, 0), layer);
    }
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
        // A tracker with no stored position is drawn at the canvas centre, and one with no stored
        // colour in white.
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

        // Two pixels wider than the cross and shifted by one, the shadow is flush with the cross's
        // left and top sides and shows two pixels on the right and bottom. It runs unbroken
        // through the centre, behind the gap left in the arms.
        QPen shadow_pen = pen(QColor(0, 0, 0, 160), thick + 2);
        shadow_pen.setCapStyle(Qt::RoundCap);
        p.setPen(shadow_pen);
        p.drawLine(QPointF(x - arm + 1, y + 1), QPointF(x + arm + 1, y + 1));
        p.drawLine(QPointF(x + 1, y - arm + 1), QPointF(x + 1, y + arm + 1));

        QPen cross_pen = pen(colour, thick);
        cross_pen.setCapStyle(Qt::RoundCap);
        p.setPen(cross_pen);
        // The arms stop 4 px from the centre to leave room for the dot, which reaches 3.5 px with
        // its pen; their round caps extend into that gap by half the thickness.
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
            // Dash lengths and offset count in pen widths: at 1.5 px, 4 on and 4 off give 6 px
            // each, and the pattern repeats after an offset of 8.
            ring.setDashPattern({4.0, 4.0});
            ring.setDashOffset(_free_move_anim_offset);
            p.setPen(ring);
            // The dot left its colour as the brush, which would otherwise fill the ring.
            p.setBrush(Qt::NoBrush);
            const double ring_r = CROSS_ARM + 9;
            p.drawEllipse(at, ring_r, ring_r);
        }

        const QRectF text_rect(x - 60, y + arm + 4, 120, 16);
        const QString full = QString::fromStdString(name);
        // The limit of 120 matches the width of text_rect, so the two must change together. A name
        // that had to be cut starts at the box's left edge; one that fits is centred.
        const QString shown = metrics.elidedText(full, Qt::ElideRight, 120);
        shadowed_text(p, text_rect, shown == full ? Qt::AlignCenter : Qt::AlignLeft, shown, SHADOW, colour);

        const auto rise_it = _tracker_rise.find(name);
        const int rise = rise_it != _tracker_rise.end() ? rise_it->second : 0;
        if (rise != 0) {
            // Only the sign of the value is shown, as an up or down triangle; its size has no
            // effect.
            const QString mark = QString::fromUtf8(rise > 0 ? "\u25b2Rise" : "\u25bcRise");
            shadowed_text(p, QRectF(x + arm + 4, y - 8, 48, 16), Qt::AlignLeft, mark, SHADOW,
                          QColor(255, 200, 80, 230));
        }
    }
}

// ---------------------------------------------------------------- masks

// A selected mask's rotation handle (stem, knob and its turn mark) and corner handles, over the
// layer in its device pixels, drawn by the mask rasterizer: the painter would hand each of these
// small strokes to its thread pool.
void CanvasOverlay::_paint_mask_handles(QImage& layer, std::size_t idx, qreal dpr) const
{
    const intensity_masks::IntensityMask& m = *_masks[idx];
    const QPointF centre = _to_widget(m.cx, m.cy);
    const double t = m.rotation * std::numbers::pi / 180.0;
    // A point of the mask's own frame in device pixels.
    const auto device = [&](QPointF local) {
        // Rotation is clockwise on screen because y grows downwards: at 90 degrees, local (10, 0)
        // lands 10 widget pixels below the centre. The ratio is applied last, after turning and
        // moving.
        return QPointF(centre.x() + local.x() * std::cos(t) - local.y() * std::sin(t),
                       centre.y() + local.x() * std::sin(t) + local.y() * std::cos(t)) *
               dpr;
    };
    // The stem and knob come in the mask's own frame and pass through device(), whereas the
    // corners below are already widget points and need only the ratio.
    const RotationHandleInfo h = _rotation_handle_info(m);
    constexpr double handle_r = 6.0;
    const QColor white(255, 255, 255, 220);
    // The stem is laid before the knob so that the knob covers its end.
    composite_segment(layer, device(h.stem_start), device(h.handle), 1.5 * dpr, white);
    composite_disc(layer, device(h.handle), handle_r * dpr, QColor(255, 255, 255, 240), white, 1.5 * dpr);
    // The painter's arc of 480 to 5280 sixteenths of a degree: 30 degrees on, for 300.
    composite_arc(layer, device(h.handle), 3.0 * dpr, 30.0, 300.0, m.rotation, 2.0 * dpr, MASK_RED);
    for (const QPointF& cp : _mask_corners_widget(m))
        composite_disc(layer, cp * dpr, MASK_HANDLE_R * dpr, QColor(220, 38, 38, 220), white, 1.5 * dpr);
}

void CanvasOverlay::_paint_mask_label(QPainter& p, std::size_t idx) const
{
    const intensity_masks::IntensityMask& m = *_masks[idx];
    const QPointF centre = _to_widget(m.cx, m.cy);
    p.setFont(bold_font(9));
    // The box is centred on the mask but not turned with it, so the label stays level. Its number
    // is the list position plus one, so masks skipped for their size do not renumber the others.
    const QRectF text_rect(centre.x() - 40, centre.y() - 7, 80, 14);
    shadowed_text(p, text_rect, Qt::AlignCenter, QStringLiteral("Mask %1").arg(idx + 1), QColor(0, 0, 0, 180),
                  QColor(255, 255, 255, 220));
}

// The mask layer: the mask-edit dimming and over it the masks in list order, in one premultiplied
// picture of the widget's size in device pixels. Fills and red outlines are one colour, laid by
// the mask rasterizer as a transmittance and turned into colour once; the selected mask's dashed
// outline, the handles and the labels go over all fills. The picture is kept while nothing it is
// drawn from changes, so a repaint for a tracker only blits it.
std::vector<CanvasOverlay::MaskLayerKey> CanvasOverlay::_mask_layer_keys() const
{
    // Entry i belongs to mask i, and _mask_layer relies on that when it indexes the keys. Any
    // further mask property that affects the drawing has to be added here, or a change to it would
    // leave the old picture on screen.
    std::vector<MaskLayerKey> out;
    out.reserve(_masks.size());
    for (std::size_t i = 0; i < _masks.size(); ++i) {
        const intensity_masks::IntensityMask& m = *_masks[i];
        out.push_back({m.cx, m.cy, m.width, m.height, m.rotation, m.feather, static_cast<int>(i) == _mask_hover_idx,
                       static_cast<int>(i) == _mask_selected_idx});
    }
    return out;
}

const QImage& CanvasOverlay::_mask_layer(qreal dpr) const
{
    std::vector<MaskLayerKey> keys = _mask_layer_keys();
    // Rounded to whole device pixels: a width of 801 at a ratio of 1.25 gives 1001.
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (!mask_layer_.isNull() && mask_layer_.size() == pixels && mask_layer_.devicePixelRatio() == dpr &&
        keys == mask_layer_keys_)
        return mask_layer_;
    // Stored before drawing, because the loops below read hover and selection from these keys.
    mask_layer_keys_ = std::move(keys);
    // Neither new memory nor a reused picture is cleared: the bands cover all rows, and resolve()
    // writes each row over its full width.
    if (mask_layer_.size() != pixels)
        mask_layer_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    // Null when the widget has no area or the allocation fails. The null test above then makes the
    // next call try again.
    if (mask_layer_.isNull())
        return mask_layer_;
    // With the ratio set, painters address the picture in widget units: the labels need no
    // scaling, and the blit maps pixel to pixel.
    mask_layer_.setDevicePixelRatio(dpr);

    const QRect r = rect();
    // The masks drawn, with their shapes in device pixels and fill alpha.
    struct Drawn {
        // Index into _masks and the keys, not into this list, which leaves out skipped masks.
        std::size_t idx;
        TurnedRect shape;
        bool feathered;
        double feather;
        double fill_alpha;
    };
    std::vector<Drawn> drawn;
    for (std::size_t i = 0; i < _masks.size(); ++i) {
        const intensity_masks::IntensityMask& m = *_masks[i];
        const QPointF centre = _to_widget(m.cx, m.cy);
        const double hw = m.width / 2.0 * r.width();
        const double hh = m.height / 2.0 * r.height();
        // Masks under two widget pixels in width or height are skipped, label included. The
        // negated form also rejects NaN, which a plain less-than test would let through.
        if (!(hw >= 1) || !(hh >= 1))
            continue;
        const std::optional<TurnedRect> shape =
            TurnedRect::make(centre.x() * dpr, centre.y() * dpr, hw * dpr, hh * dpr, m.rotation);
        // make() refuses non-finite values, such as an infinite size that passed the test above.
        if (!shape)
            continue;
        const double feather = std::max(0.0, std::min(1.0, m.feather));
        // The ramp is feather times the half extent, so feather 0.02 on a half width of 20 gives
        // 0.4 px and the mask is laid solid with a smoothed edge. A hovered mask is fully opaque.
        drawn.push_back({i, *shape, feather > 0 && feather * hw > 0.5 && feather * hh > 0.5, feather,
                         (mask_layer_keys_[i].hovered ? 255 : 195) / 255.0});
    }
    // Band by band, so the coverage each mask reads and writes stays in the cache.
    constexpr int BAND_ROWS = 32;
    const QRgb dim = qPremultiply(qRgba(0, 0, 0, MASK_DIM_ALPHA));
    for (int y0 = 0; y0 < pixels.height(); y0 += BAND_ROWS) {
        // Resets the band to full transmittance, so each mask is laid again in each band and
        // clipped to its rows. A height of 100 gives bands of 32, 32, 32 and 4.
        mask_coverage_.begin(pixels.width(), y0, std::min(BAND_ROWS, pixels.height() - y0));
        // Each lay multiplies the transmittance, so mask order does not matter here. Two plain
        // fills let through 60/255 each, about 0.055 together, which leaves roughly 94% red.
        for (const Drawn& d : drawn) {
            if (d.feathered)
                mask_coverage_.lay_feathered(d.shape, d.feather, d.fill_alpha);
            else
                mask_coverage_.lay_solid(d.shape, d.fill_alpha);
            if (!mask_layer_keys_[d.idx].selected)
                mask_coverage_.lay_outline(d.shape, 1.0 * dpr, MASK_OUTLINE_ALPHA / 255.0);
        }
        // Has to run before the next begin() discards the band. One plain fill has a share of 195:
        // its alpha becomes 195 + 31 = 226 and its premultiplied red 168.
        mask_coverage_.resolve(mask_layer_, MASK_RED.rgb(), dim);
    }

    // Waits until all bands are resolved, since resolve() overwrites the pixels. The handles come
    // after the dashes so that they cover them at the corners.
    for (const Drawn& d : drawn)
        if (mask_layer_keys_[d.idx].selected) {
            composite_dashed_outline(mask_layer_, d.shape, 2.0 * dpr, QColor(255, 255, 255, 200));
            _paint_mask_handles(mask_layer_, d.idx, dpr);
        }
    // Labels are glyphs the painter blits itself.
    if (!drawn.empty()) {
        // The painter ends with this block, so it has let go of the picture before the caller
        // blits it.
        QPainter lp(&mask_layer_);
        lp.setRenderHint(QPainter::Antialiasing);
        for (const Drawn& d : drawn)
            _paint_mask_label(lp, d.idx);
    }
    return mask_layer_;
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
        // Without a visible part the whole rectangle counts as visible, and no crop strip is
        // drawn.
        const QRectF vr = deco.visible_rect_frac.value_or(rf);
        const double fw = rf.width() * cw;
        const double fh = rf.height() * ch;
        const double half_w = fw / 2;
        const double half_h = fh / 2;
        const double cx_px = (rf.x() + rf.width() / 2) * cw;
        const double cy_px = (rf.y() + rf.height() / 2) * ch;
        const QRectF local_full(-half_w, -half_h, fw, fh);
        // Relative to the feed's centre: on a 1000 px canvas, a feed at 0.2 of width 0.4 spans
        // -200 to 200, and a visible part at 0.3 of width 0.2 spans -100 to 100.
        const QRectF local_vis((vr.x() - rf.x()) * cw - half_w, (vr.y() - rf.y()) * ch - half_h, vr.width() * cw,
                               vr.height() * ch);
        const bool hovered = deco.zone_id == _feed_deco_hover;

        // Paired with the restore at the end of the loop body; skipping that would carry this
        // feed's move and turn over to the next one.
        p.save();
        // Moving before turning makes the feed rotate about its own centre.
        p.translate(cx_px, cy_px);
        p.rotate(deco.rotation_deg);

        // The side strips take the full height and the top and bottom ones only the visible width,
        // so the translucent strips do not overlap and darken the corners twice. Differences of up
        // to one pixel are ignored.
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
        // Selection takes precedence over hover, and the border follows the full rectangle even
        // when the feed is cropped.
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
            // Only the side is taken from the result. The position is worked out again in the
            // feed's frame, because the painter is already moved and turned.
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
            // Angles are in sixteenths of a degree: from 30 degrees for 300, leaving a 60-degree
            // opening on the right.
            p.drawArc(QRectF(knob.x() - arc_r, knob.y() - arc_r, 2 * arc_r, 2 * arc_r), 480, 4800);
        }
        p.restore();
    }
}

}  // namespace bl::canvas_overlay
