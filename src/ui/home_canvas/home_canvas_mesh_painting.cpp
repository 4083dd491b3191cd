// HomeMeshPainting: large calibration meshes painted as one item.

#include "ui/home_canvas/home_canvas_mesh_painting.h"

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QGuiApplication>
#include <QLineF>
#include <QPainter>
#include <QPen>
#include <QString>
#include <QtQml/qqml.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace bl {

namespace {

// The look of MeshLayer.qml's items, in item pixels.
constexpr double POINT_RADIUS = 7.0;
constexpr double LINE_WIDTH = 1.5;
constexpr double BACKGROUND_POINT_RADIUS = 4.0;
// How far from its centre a point's drawing reaches (the selection ring, and its smoothed edge).
constexpr double POINT_REACH = POINT_RADIUS + 5.0 + 1.0;
constexpr double LINE_REACH = LINE_WIDTH / 2.0 + 1.0;

// The looks of a point: selected or not, calibrated or not, and the other feeds' points.
constexpr int SELECTED = 2;
constexpr int CALIBRATED = 1;
constexpr int BACKGROUND_STYLE = 4;
constexpr int STYLES = 5;
// A point is stamped from a picture of its look drawn at the nearest of this many places across a
// pixel, each way: within an eighth of a pixel of where it lies.
constexpr int PHASES = 4;

int style_of(const HomeCanvasBridge::MeshPointRecord& p, bool background)
{
    return background ? BACKGROUND_STYLE : (p.selected ? SELECTED : 0) | (p.calibrated ? CALIBRATED : 0);
}

QColor fill_of(int style)
{
    switch (style) {
    case SELECTED | CALIBRATED: return QColor(0x3b, 0x82, 0xf6);
    case SELECTED: return QColor(0xfb, 0x92, 0x3c);
    case CALIBRATED: return QColor(0xf5, 0x9e, 0x0b);
    default: return QColor(0xef, 0x44, 0x44);
    }
}

QColor ring_of(int style)
{
    switch (style) {
    case SELECTED | CALIBRATED: return QColor(0x93, 0xc5, 0xfd);
    case SELECTED: return QColor(0xfe, 0xd7, 0xaa);
    case CALIBRATED: return QColor(0xfd, 0xe6, 0x8a);
    default: return QColor(0xfc, 0xa5, 0xa5);
    }
}

QColor rgba(int r, int g, int b, double a)
{
    QColor c(r, g, b);
    c.setAlphaF(static_cast<float>(a));
    return c;
}

QPen line_pen(const QColor& colour, double width)
{
    QPen pen(colour, width);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

// A ring of a QML Rectangle of this outer radius and border width: the border lies inside the
// Rectangle, so the stroke runs half its width within the outer radius.
void ring(QPainter* painter, QPointF centre, double outer_radius, double border, const QColor& colour)
{
    painter->setPen(line_pen(colour, border));
    painter->setBrush(Qt::NoBrush);
    const double r = outer_radius - border / 2.0;
    painter->drawEllipse(centre, r, r);
}

// How far from its centre a point of the style reaches.
double reach_of(int style) { return style == BACKGROUND_STYLE ? BACKGROUND_POINT_RADIUS + 1.0 : POINT_REACH; }

// A point of the style without its number, as MeshLayer.qml's items draw it.
void draw_point(QPainter* painter, QPointF centre, int style)
{
    if (style == BACKGROUND_STYLE) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(rgba(239, 68, 68, 0.45));
        painter->drawEllipse(centre, BACKGROUND_POINT_RADIUS, BACKGROUND_POINT_RADIUS);
        return;
    }
    if (style & SELECTED)
        ring(painter, centre, POINT_RADIUS + 5.0, 2.5, QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.86f));
    ring(painter, centre, POINT_RADIUS + 2.0, 2.0, ring_of(style));
    painter->setPen(line_pen(rgba(0, 0, 0, 0.7), 1.0));
    painter->setBrush(fill_of(style));
    painter->drawEllipse(centre, POINT_RADIUS - 0.5, POINT_RADIUS - 0.5);
}

}  // namespace

void register_home_canvas_item_types()
{
    static const bool registered = [] {
        qmlRegisterType<HomeMeshPainting>("Brightloom", 1, 0, "HomeMeshPainting");
        return true;
    }();
    (void)registered;
}

HomeMeshPainting::HomeMeshPainting(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void HomeMeshPainting::setBridge(QObject* bridge)
{
    auto* b = qobject_cast<HomeCanvasBridge*>(bridge);
    if (b == bridge_)
        return;
    if (bridge_)
        disconnect(bridge_, nullptr, this, nullptr);
    bridge_ = b;
    if (b) {
        if (background_) {
            connect(b, &HomeCanvasBridge::_backgroundMeshPointsChanged, this, &HomeMeshPainting::sync);
            connect(b, &HomeCanvasBridge::_backgroundMeshEdgesChanged, this, &HomeMeshPainting::sync);
        } else {
            connect(b, &HomeCanvasBridge::_meshPointsChanged, this, &HomeMeshPainting::sync);
            connect(b, &HomeCanvasBridge::_meshEdgesChanged, this, &HomeMeshPainting::sync);
        }
    }
    sync();
    emit bridgeChanged();
}

void HomeMeshPainting::setBackground(bool background)
{
    if (background == background_)
        return;
    background_ = background;
    // Connected again to the records of this kind.
    QPointer<HomeCanvasBridge> b = bridge_;
    bridge_ = nullptr;
    if (b)
        disconnect(b, nullptr, this, nullptr);
    setBridge(b);
    emit backgroundChanged();
}

void HomeMeshPainting::geometryChange(const QRectF& new_geometry, const QRectF& old_geometry)
{
    QQuickPaintedItem::geometryChange(new_geometry, old_geometry);
    if (new_geometry.size() != old_geometry.size())
        update();
}

QRectF HomeMeshPainting::point_area(const HomeCanvasBridge::MeshPointRecord& p) const
{
    const double reach = reach_of(background_ ? BACKGROUND_STYLE : 0);
    return QRectF(p.x * width() - reach, p.y * height() - reach, 2 * reach, 2 * reach);
}

QRectF HomeMeshPainting::edge_area(const HomeCanvasBridge::MeshEdgeRecord& e) const
{
    return QRectF(QPointF(e.ax * width(), e.ay * height()), QPointF(e.bx * width(), e.by * height()))
        .normalized()
        .adjusted(-LINE_REACH, -LINE_REACH, LINE_REACH, LINE_REACH);
}

void HomeMeshPainting::sync()
{
    static const std::vector<HomeCanvasBridge::MeshPointRecord> no_points;
    static const std::vector<HomeCanvasBridge::MeshEdgeRecord> no_edges;
    const HomeCanvasBridge* b = bridge_.data();
    const bool painted = b && (background_ ? b->background_mesh_painted() : b->mesh_painted());
    const auto& points =
        !painted ? no_points : background_ ? b->background_mesh_point_records() : b->mesh_point_records();
    const auto& edges = !painted ? no_edges : background_ ? b->background_mesh_edge_records() : b->mesh_edge_records();
    if (points == points_ && edges == edges_)
        return;

    // Where the records differ, place by place: what was painted there and what is now. Lists of
    // another length are painted again whole.
    QRectF dirty;
    bool whole = points.size() != points_.size() || edges.size() != edges_.size();
    for (std::size_t i = 0; !whole && i < points.size(); ++i)
        if (!(points[i] == points_[i]))
            dirty |= point_area(points[i]) | point_area(points_[i]);
    for (std::size_t i = 0; !whole && i < edges.size(); ++i)
        if (!(edges[i] == edges_[i]))
            dirty |= edge_area(edges[i]) | edge_area(edges_[i]);
    points_ = points;
    edges_ = edges;
    if (whole)
        update();
    else if (!dirty.isEmpty())
        update(dirty.toAlignedRect());
}

void HomeMeshPainting::prepare_digits()
{
    if (digits_.font.isValid())
        return;
    // The numbers' font as the items' Text gives it: the program's default, 8 pixels, bold.
    QFont font = QGuiApplication::font();
    font.setPixelSize(8);
    font.setBold(true);
    digits_.font = QRawFont::fromFont(font);
    const QList<quint32> glyphs = digits_.font.glyphIndexesForString(QStringLiteral("0123456789"));
    if (glyphs.size() != 10) {
        digits_.font = QRawFont();
        return;
    }
    const QList<QPointF> advances = digits_.font.advancesForGlyphIndexes(glyphs);
    for (int d = 0; d < 10; ++d) {
        digits_.glyph[d] = glyphs[d];
        digits_.advance[d] = advances.value(d).x();
    }
    digits_.ascent = digits_.font.ascent();
    digits_.height = digits_.font.ascent() + digits_.font.descent();
}

void HomeMeshPainting::paint_number(QPainter* painter, QPointF centre, int number) const
{
    // Its digits' glyphs, placed as a line of text centred on the point.
    constexpr int MOST = 12;
    quint32 glyphs[MOST];
    QPointF places[MOST];
    char digits[MOST];
    int n = 0;
    for (unsigned v = static_cast<unsigned>(std::max(0, number)); n == 0 || (v > 0 && n < MOST); v /= 10)
        digits[n++] = static_cast<char>(v % 10);
    double x = 0.0;
    for (int i = 0; i < n; ++i) {
        const int d = digits[n - 1 - i];
        glyphs[i] = digits_.glyph[d];
        places[i] = QPointF(x, 0.0);
        x += digits_.advance[d];
    }
    const QPointF origin(centre.x() - x / 2.0, centre.y() - digits_.height / 2.0 + digits_.ascent);
    for (int i = 0; i < n; ++i)
        places[i] += origin;
    QGlyphRun run;
    run.setRawFont(digits_.font);
    run.setRawData(glyphs, places, n);
    painter->drawGlyphRun(QPointF(0.0, 0.0), run);
}

const HomeMeshPainting::Stamp& HomeMeshPainting::stamp(int style, int phase_x, int phase_y, double scale)
{
    if (scale != stamp_scale_) {
        stamps_.assign(static_cast<std::size_t>(STYLES * PHASES * PHASES), Stamp());
        stamp_scale_ = scale;
    }
    Stamp& st = stamps_[static_cast<std::size_t>((style * PHASES + phase_y) * PHASES + phase_x)];
    if (st.image.isNull()) {
        // Device pixels: the point's centre lies `half` pixels and the phase's place in from the corner.
        st.half = static_cast<int>(std::ceil(reach_of(style) * scale)) + 1;
        st.image = QImage(2 * st.half, 2 * st.half, QImage::Format_ARGB32_Premultiplied);
        st.image.fill(Qt::transparent);
        QPainter painter(&st.image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.scale(scale, scale);
        draw_point(&painter,
                   QPointF((st.half + (phase_x + 0.5) / PHASES) / scale, (st.half + (phase_y + 0.5) / PHASES) / scale),
                   style);
        painter.end();
        st.image.setDevicePixelRatio(scale);
    }
    return st;
}

void HomeMeshPainting::paint(QPainter* painter)
{
    if (points_.empty() && edges_.empty())
        return;
    // On the thread that paints, which is the one the glyphs are used on.
    if (!background_)
        prepare_digits();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    // Only what reaches into the area being painted again is drawn.
    const QRectF area = painter->hasClipping() ? painter->clipBoundingRect() : boundingRect();
    const double w = width();
    const double h = height();

    std::vector<QLineF> lines;
    lines.reserve(edges_.size());
    for (const auto& e : edges_)
        if (edge_area(e).intersects(area))
            lines.emplace_back(e.ax * w, e.ay * h, e.bx * w, e.by * h);
    painter->setPen(line_pen(background_ ? rgba(34, 197, 94, 0.35) : QColor(0x22, 0xc5, 0x5e), LINE_WIDTH));
    painter->drawLines(lines.data(), static_cast<int>(lines.size()));

    // Pixels of the device as whole multiples of the item's: points are stamped there, drawn
    // one by one under any other transform.
    const QTransform to_device = painter->deviceTransform();
    const double scale = to_device.m11();
    const bool stamped = to_device.type() <= QTransform::TxScale && scale > 0.0 && scale == to_device.m22();
    for (const auto& p : points_) {
        if (!point_area(p).intersects(area))
            continue;
        const QPointF c(p.x * w, p.y * h);
        const int style = style_of(p, background_);
        if (stamped) {
            const QPointF d = to_device.map(c);
            const double ix = std::floor(d.x());
            const double iy = std::floor(d.y());
            const int px = std::clamp(static_cast<int>((d.x() - ix) * PHASES), 0, PHASES - 1);
            const int py = std::clamp(static_cast<int>((d.y() - iy) * PHASES), 0, PHASES - 1);
            const Stamp& st = stamp(style, px, py, scale);
            painter->drawImage(to_device.inverted().map(QPointF(ix - st.half, iy - st.half)), st.image);
        } else {
            draw_point(painter, c, style);
        }
        if (!background_ && digits_.font.isValid()) {
            painter->setPen(Qt::white);
            paint_number(painter, c, p.index + 1);
        }
    }
}

}  // namespace bl
