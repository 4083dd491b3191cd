#include "ui/shell/cross_painting.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QtQml/qqml.h>

#include <array>
#include <cmath>

namespace bl {

namespace {

// The cross items' measures (TrackerLayer.qml): arms of 32 by 2, a ring of 12 with a border of 2
// (3 on the free-move cross), the name 2 pixels right of the arms and 2 above their top.
constexpr double ARM = 32.0;
constexpr double ARM_WIDTH = 2.0;
constexpr double RING = 12.0;
constexpr double LABEL_DX = ARM / 2 + 2.0;
constexpr double LABEL_DY = -ARM / 2 - 2.0;

constexpr std::array<const char*, 6> ROLES{"name", "nx", "ny", "color", "visible", "free_move"};
enum Role { NAME, NX, NY, COLOR, VISIBLE, FREE_MOVE };

}  // namespace

CrossPainting::CrossPainting(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setRenderTarget(QQuickPaintedItem::Image);
    setAntialiasing(true);
    // Nothing to paint until a model has rows.
    setFlag(ItemHasContents, false);
    font_.setPixelSize(12);
    font_.setWeight(QFont::DemiBold);
}

QObject* CrossPainting::model() const { return model_.data(); }

void CrossPainting::setModel(QObject* model)
{
    auto* next = qobject_cast<QAbstractItemModel*>(model);
    if (next == model_.data())
        return;
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    model_ = next;
    roles_.assign(ROLES.size(), -1);
    if (next) {
        const QHash<int, QByteArray> names = next->roleNames();
        for (std::size_t r = 0; r < ROLES.size(); ++r)
            roles_[r] = names.key(ROLES[r], -1);
        // Every announcement repaints: the painting is made whole from the rows each time.
        connections_ = {
            connect(next, &QAbstractItemModel::dataChanged, this, &CrossPainting::repaint),
            connect(next, &QAbstractItemModel::modelReset, this, &CrossPainting::refresh),
            connect(next, &QAbstractItemModel::rowsInserted, this, &CrossPainting::refresh),
            connect(next, &QAbstractItemModel::rowsRemoved, this, &CrossPainting::refresh),
            connect(next, &QAbstractItemModel::rowsMoved, this, &CrossPainting::repaint),
            connect(next, &QAbstractItemModel::layoutChanged, this, &CrossPainting::repaint),
        };
    }
    emit modelChanged();
    refresh();
}

void CrossPainting::setFreeMoveRingColor(const QColor& colour)
{
    if (colour == ring_colour_)
        return;
    ring_colour_ = colour;
    stamps_.clear();
    emit freeMoveRingColorChanged();
    repaint();
}

void CrossPainting::setFontFamily(const QString& family)
{
    if (family == font_.family())
        return;
    font_.setFamily(family);
    emit fontFamilyChanged();
    repaint();
}

void CrossPainting::geometryChange(const QRectF& new_geometry, const QRectF& old_geometry)
{
    QQuickPaintedItem::geometryChange(new_geometry, old_geometry);
    if (new_geometry.size() != old_geometry.size())
        repaint();
}

void CrossPainting::repaint()
{
    if (flags() & ItemHasContents)
        update();
}

void CrossPainting::refresh()
{
    const int count = model_ ? model_->rowCount() : 0;
    if (count != count_) {
        count_ = count;
        emit countChanged();
    }
    // No texture is kept for a painting without rows. The update goes first, while the item still
    // has contents, so that a painting emptied is taken down.
    const bool had = flags() & ItemHasContents;
    if (count > 0 && !had)
        setFlag(ItemHasContents, true);
    if (count > 0 || had)
        update();
    if (count == 0 && had)
        setFlag(ItemHasContents, false);
}

const QImage& CrossPainting::stamp(const QColor& colour, bool free_move, qreal dpr)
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

void CrossPainting::paint(QPainter* painter)
{
    if (!model_)
        return;
    const double w = width();
    const double h = height();
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->setFont(font_);
    // The label's top where the items' Text has it; text is drawn from its baseline.
    const double ascent = QFontMetricsF(font_).ascent();
    const auto cell = [&](const QModelIndex& at, Role role) {
        return roles_[role] >= 0 ? model_->data(at, roles_[role]) : QVariant();
    };
    const int n = model_->rowCount();
    for (int i = 0; i < n; ++i) {
        const QModelIndex at = model_->index(i, 0);
        const QVariant shown = cell(at, VISIBLE);
        if (shown.isValid() && !shown.toBool())
            continue;
        const QVariant nx = cell(at, NX);
        const QVariant ny = cell(at, NY);
        const double cx = (nx.isValid() ? nx.toDouble() : 0.5) * w;
        const double cy = (ny.isValid() ? ny.toDouble() : 0.5) * h;
        const QColor colour(cell(at, COLOR).toString());
        // The cross and ring are the same few pixels for every cross of a colour: drawn once each.
        painter->drawImage(QPointF(cx - ARM / 2, cy - ARM / 2), stamp(colour, cell(at, FREE_MOVE).toBool(), dpr));
        painter->setPen(colour);
        painter->drawText(QPointF(cx + LABEL_DX, cy + LABEL_DY + ascent), cell(at, NAME).toString());
    }
}

void register_cross_painting()
{
    static const bool registered = [] {
        qmlRegisterType<CrossPainting>("Brightloom", 1, 0, "CrossPainting");
        return true;
    }();
    (void)registered;
}

}  // namespace bl
