#pragma once

// CrossPainting: crosses painted in one item (QML type "CrossPainting" of module "Brightloom" 1.0),
// one per row of a list model with the roles name, nx, ny (0..1 of the item's size), color,
// visible and free_move, later rows over earlier ones, in the look of the canvas's tracker cross
// items: arms of 32 by 2, a ring of 12 (its border 2, or 3 in the free-move colour), and the name
// right of the arms and above them. Thousands of crosses cost one painting, not items of their own.
// The model's announcements repaint it. GUI thread only.

#include <QAbstractItemModel>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>

#include <unordered_map>
#include <vector>

namespace bl {

class CrossPainting : public QQuickPaintedItem {
    Q_OBJECT
    // The rows painted; anything that is no item model paints nothing.
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    // The ring of a free-move cross.
    Q_PROPERTY(QColor freeMoveRingColor READ freeMoveRingColor WRITE setFreeMoveRingColor NOTIFY freeMoveRingColorChanged)
    // The family of the name labels.
    Q_PROPERTY(QString fontFamily READ fontFamily WRITE setFontFamily NOTIFY fontFamilyChanged)
    // The model's rows, shown or hidden.
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit CrossPainting(QQuickItem* parent = nullptr);

    QObject* model() const;
    void setModel(QObject* model);
    QColor freeMoveRingColor() const { return ring_colour_; }
    void setFreeMoveRingColor(const QColor& colour);
    QString fontFamily() const { return font_.family(); }
    void setFontFamily(const QString& family);
    int count() const { return count_; }

    void paint(QPainter* painter) override;

signals:
    void modelChanged();
    void freeMoveRingColorChanged();
    void fontFamilyChanged();
    void countChanged();

protected:
    void geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) override;

private:
    // The painting is out of date: repainted with the next frame, or taken down when it has no rows.
    void refresh();
    // Repainted with the next frame, when it has anything to paint.
    void repaint();
    // The cross and ring of one colour, at the painting's pixel ratio.
    const QImage& stamp(const QColor& colour, bool free_move, qreal dpr);

    QPointer<QAbstractItemModel> model_;
    std::vector<QMetaObject::Connection> connections_;
    // The roles by name: name, nx, ny, color, visible, free_move.
    std::vector<int> roles_;
    QColor ring_colour_{Qt::white};
    QFont font_;
    int count_ = 0;
    std::unordered_map<quint64, QImage> stamps_;
    qreal stamp_dpr_ = 1.0;
};

// Makes "CrossPainting" known to QML; once per process, any number of calls.
void register_cross_painting();

}  // namespace bl
