#pragma once

// HomeMeshPainting: the calibration meshes of the home canvas bridge painted as one item, for
// meshes too large to be drawn with an item per point and line (HomeCanvasBridge::mesh_painted()).
// It reads the bridge's records directly, in the look of MeshLayer.qml's items: one painting for
// the other feeds' meshes (`background`), one for the shown mesh. A change repaints only the
// area of the records that changed, so a drag step costs the dragged point and its lines' pixels.
//
// GUI thread, but for paint(), which Qt Quick may call on its render thread while the GUI thread
// waits: it reads only the item's own copy of the records, and the stamps and glyphs it keeps are
// made and used there alone.

#include "ui/home_canvas/home_canvas_bridge.h"

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QRawFont>

#include <vector>

namespace bl {

class HomeMeshPainting : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QObject* bridge READ bridge WRITE setBridge NOTIFY bridgeChanged)
    Q_PROPERTY(bool background READ background WRITE setBackground NOTIFY backgroundChanged)

public:
    explicit HomeMeshPainting(QQuickItem* parent = nullptr);

    QObject* bridge() const { return bridge_; }
    void setBridge(QObject* bridge);
    bool background() const { return background_; }
    void setBackground(bool background);

    void paint(QPainter* painter) override;

signals:
    void bridgeChanged();
    void backgroundChanged();

protected:
    void geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) override;

private:
    // Takes the bridge's records when they differ from those painted, and repaints where they did.
    void sync();
    QRectF point_area(const HomeCanvasBridge::MeshPointRecord& p) const;
    QRectF edge_area(const HomeCanvasBridge::MeshEdgeRecord& e) const;
    // A point's look drawn once, to be stamped at every point of that look.
    struct Stamp {
        QImage image;
        int half = 0;
    };
    const Stamp& stamp(int style, int phase_x, int phase_y, double scale);
    // The glyphs of the digits, looked up once: a number is painted from them without laying it out.
    void prepare_digits();
    void paint_number(QPainter* painter, QPointF centre, int number) const;

    QPointer<HomeCanvasBridge> bridge_;
    bool background_ = false;
    // What is painted: empty while the bridge draws the records with items.
    std::vector<HomeCanvasBridge::MeshPointRecord> points_;
    std::vector<HomeCanvasBridge::MeshEdgeRecord> edges_;
    // By look and place across a pixel, for the device pixels of stamp_scale_ item pixels each.
    std::vector<Stamp> stamps_;
    double stamp_scale_ = 0.0;
    struct Digits {
        QRawFont font;
        quint32 glyph[10] = {};
        double advance[10] = {};
        double ascent = 0.0;
        double height = 0.0;
    } digits_;
};

// Makes HomeMeshPainting known to QML, in the "Brightloom" 1.0 module; once per process.
void register_home_canvas_item_types();

}  // namespace bl
