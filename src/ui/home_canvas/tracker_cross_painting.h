#pragma once

// TrackerCrossPainting: the tracker crosses beneath the canvas's cross items, painted in one item
// (QML type "TrackerCrossPainting" of module "Brightloom" 1.0). It reads the bridge's tracker rows
// and paints, in row order, every shown one that is not drawn as an item (HomeCanvasBridge keeps
// the last rows and the dragged, hovered and free-move ones as items), in the items' look: a show
// of thousands of trackers costs one painting, not four QML items per tracker. GUI thread only.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>

#include <unordered_map>

namespace bl {

class HomeCanvasBridge;

class TrackerCrossPainting : public QQuickPaintedItem {
    Q_OBJECT
    // The canvas bridge whose rows are painted; anything else paints nothing.
    Q_PROPERTY(QObject* bridge READ bridge WRITE setBridge NOTIFY bridgeChanged)
    // The ring of the free-move tracker (the theme's text colour on the items).
    Q_PROPERTY(QColor freeMoveRingColor READ freeMoveRingColor WRITE setFreeMoveRingColor NOTIFY freeMoveRingColorChanged)
    // The family of the name labels (the UI font on the items).
    Q_PROPERTY(QString fontFamily READ fontFamily WRITE setFontFamily NOTIFY fontFamilyChanged)
    // How many crosses the last paint drew, for the canvas's readers.
    Q_PROPERTY(int paintedCount READ paintedCount NOTIFY paintedCountChanged)

public:
    explicit TrackerCrossPainting(QQuickItem* parent = nullptr);

    QObject* bridge() const;
    void setBridge(QObject* bridge);
    QColor freeMoveRingColor() const { return ring_colour_; }
    void setFreeMoveRingColor(const QColor& colour);
    QString fontFamily() const { return font_.family(); }
    void setFontFamily(const QString& family);
    int paintedCount() const { return painted_count_; }

    void paint(QPainter* painter) override;

signals:
    void bridgeChanged();
    void freeMoveRingColorChanged();
    void fontFamilyChanged();
    void paintedCountChanged();

protected:
    void geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) override;

private:
    // The painting is out of date: repainted with the next frame, or dropped when nothing is painted.
    void refresh();
    // The cross and ring of one colour, at the painting's pixel ratio.
    const QImage& stamp(const QColor& colour, bool free_move, qreal dpr);

    QPointer<HomeCanvasBridge> bridge_;
    QMetaObject::Connection changed_;
    QColor ring_colour_{Qt::white};
    QFont font_;
    int painted_count_ = 0;
    std::unordered_map<quint64, QImage> stamps_;
    qreal stamp_dpr_ = 1.0;
};

// Makes "TrackerCrossPainting" known to QML; once per process, any number of calls.
void register_tracker_cross_painting();

}  // namespace bl
