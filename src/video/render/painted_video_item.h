#pragma once

// What the painted video items share: the frame pushed last, held as Qt's shared image handle (no
// pixel copy), and the two flips, which mirror the picture when it is painted, never the frame
// itself. Each item paints into an image that the scene graph shows as an opaque texture.
//
// GUI thread for everything but paint, which Qt Quick may call on its render thread while the GUI
// thread waits, so the fields need no lock.

#include <QImage>
#include <QQuickPaintedItem>

namespace bl::video {

class PaintedVideoItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(bool flipH READ flipH WRITE setFlipH NOTIFY _flipChanged)
    Q_PROPERTY(bool flipV READ flipV WRITE setFlipV NOTIFY _flipChanged)
public:
    explicit PaintedVideoItem(QQuickItem* parent = nullptr);

    bool flipH() const { return flip_h_; }
    bool flipV() const { return flip_v_; }
    void setFlipH(bool on) { set_flip(flip_h_, on); }
    void setFlipV(bool on) { set_flip(flip_v_, on); }
    // The frame held, null when none.
    const QImage& frame() const { return frame_; }

public slots:
    // A null image drops the frame. Every call repaints, changed or not.
    void pushFrame(const QImage& image);
    void clearFrame();

signals:
    // One signal for both flips.
    void _flipChanged();

protected:
    // Fills the whole item with the backdrop; true when a frame of some size is there to draw.
    bool paint_backdrop(QPainter* painter) const;

    QImage frame_;
    bool flip_h_ = false;
    bool flip_v_ = false;

private:
    void set_flip(bool& flag, bool on);
};

}  // namespace bl::video
