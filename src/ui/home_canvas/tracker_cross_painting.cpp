#include "ui/home_canvas/tracker_cross_painting.h"

#include "core/loose.h"
#include "ui/home_canvas/home_canvas_bridge.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QtQml/qqml.h>

#include <algorithm>
#include <cmath>

namespace bl {

namespace {

// The cross items' measures (TrackerLayer.qml): arms of 32 by 2, a ring of 12 with a border of 2
// (3 on the free-move tracker), the name 2 pixels right of the arms and 2 above their top.
constexpr double ARM = 32.0;
constexpr double ARM_WIDTH = 2.0;
constexpr double RING = 12.0;
constexpr double LABEL_DX = ARM / 2 + 2.0;
constexpr double LABEL_DY = -ARM / 2 - 2.0;

}  // namespace

TrackerCrossPainting::TrackerCrossPainting(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setRenderTarget(QQuickPaintedItem::Image);
    setAntialiasing(true);
    // Nothing to paint until a bridge has rows beneath its items.
    setFlag(ItemHasContents, false);
    font_.setPixelSize(12);
    font_.setWeight(QFont::DemiBold);
}

QObject* TrackerCrossPainting::bridge() const { return bridge_.data(); }

void TrackerCrossPainting::setBridge(QObject* bridge)
{
    auto* next = qobject_cast<HomeCanvasBridge*>(bridge);
    if (next == bridge_.data())
        return;
    disconnect(changed_);
    bridge_ = next;
    if (next)
        changed_ = connect(next, &HomeCanvasBridge::_trackerPaintingChanged, this, &TrackerCrossPainting::refresh);
    emit bridgeChanged();
    refresh();
}

void TrackerCrossPainting::setFreeMoveRingColor(const QColor& colour)
{
    if (colour == ring_colour_)
        return;
    ring_colour_ = colour;
    stamps_.clear();
    emit freeMoveRingColorChanged();
    update();
}

void TrackerCrossPainting::setFontFamily(const QString& family)
{
    if (family == font_.family())
        return;
    font_.setFamily(family);
    emit fontFamilyChanged();
    update();
}

void TrackerCrossPainting::geometryChange(const QRectF& new_geometry, const QRectF& old_geometry)
{
    QQuickPaintedItem::geometryChange(new_geometry, old_geometry);
    if (new_geometry.size() != old_geometry.size())
        update();
}

void TrackerCrossPainting::refresh()
{
    const int count = bridge_ ? bridge_->painted_tracker_count() : 0;
    if (count != painted_count_) {
        painted_count_ = count;
        emit paintedCountChanged();
    }
    // A small show has every cross an item: no texture is kept for an empty painting.
    setFlag(ItemHasContents, count > 0);
    if (count > 0)
        update();
}

const QImage& TrackerCrossPainting::stamp(const QColor& colour, bool free_move, qreal dpr)
{
    const quint64 key = (quint64(colour.rgba()) << 1) | (free_move ? 1u : 0u);
    if (dpr != stamp_dpr_) {
        stamps_.clear();
        stamp_dpr_ = dpr;
    }
    auto it = stamps_.find(key);
    if (it != stamps_.end())
        return it->second;
    const int side = static_cast<int>(std::ceil(ARM * dpr));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    const double c = ARM / 2;
    p.fillRect(QRectF(0.0, c - ARM_WIDTH / 2, ARM, ARM_WIDTH), colour);
    p.fillRect(QRectF(c - ARM_WIDTH / 2, 0.0, ARM_WIDTH, ARM), colour);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The ring's border lies inside its 12 pixels, as a Rectangle's does.
    const double border = free_move ? 3.0 : 2.0;
    p.setPen(QPen(free_move ? ring_colour_ : colour, border));
    p.setBrush(Qt::NoBrush);
    const double d = RING - border;
    p.drawEllipse(QRectF(c - d / 2, c - d / 2, d, d));
    p.end();
    return stamps_.emplace(key, std::move(image)).first->second;
}

void TrackerCrossPainting::paint(QPainter* painter)
{
    if (!bridge_)
        return;
    const json::Value& records = bridge_->tracker_records();
    const std::vector<int>& items = bridge_->tracker_item_rows();
    const double w = width();
    const double h = height();
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->setFont(font_);
    // The label's top where the items' Text has it; text is drawn from its baseline.
    const double ascent = QFontMetricsF(font_).ascent();
    auto item = items.begin();
    const int n = static_cast<int>(records.size());
    for (int i = 0; i < n; ++i) {
        // The rows drawn as items are sorted: one walk along them skips each.
        while (item != items.end() && *item < i)
            ++item;
        if (item != items.end() && *item == i)
            continue;
        const json::Value& rec = records[static_cast<std::size_t>(i)];
        if (!rec.is_object() || !loose::member_truthy(rec, "visible", true))
            continue;
        const double cx = loose::member_float(rec, "nx", 0.5) * w;
        const double cy = loose::member_float(rec, "ny", 0.5) * h;
        const QColor colour(QString::fromStdString(loose::member_text(rec, "color", "")));
        // The cross and ring are the same few pixels for every tracker of a colour: drawn once each.
        painter->drawImage(QPointF(cx - ARM / 2, cy - ARM / 2),
                           stamp(colour, loose::member_truthy(rec, "free_move", false), dpr));
        painter->setPen(colour);
        painter->drawText(QPointF(cx + LABEL_DX, cy + LABEL_DY + ascent),
                          QString::fromStdString(loose::member_text(rec, "name", "")));
    }
}

void register_tracker_cross_painting()
{
    static const bool registered = [] {
        qmlRegisterType<TrackerCrossPainting>("Brightloom", 1, 0, "TrackerCrossPainting");
        return true;
    }();
    (void)registered;
}

}  // namespace bl
