#pragma once

// HomeVideoTile: the Qt Quick item that shows one zone's live video on the home canvas. It paints
// the newest frame it was given, mirrored by the zone's flips and restricted to its source crop,
// into its bounds on the video backdrop. The crop does not zoom: the cropped part keeps the size and
// place it has in the whole frame fitted into the tile. It decodes nothing, owns no receiver and
// knows no zone; the wrapping QML item places, sizes and rotates it.

#include "video/render/painted_video_item.h"

#include <QRectF>

namespace bl::video {

class HomeVideoTile : public PaintedVideoItem {
    Q_OBJECT
    Q_PROPERTY(QRectF sourceCrop READ sourceCrop WRITE setSourceCrop NOTIFY _sourceCropChanged)
public:
    explicit HomeVideoTile(QQuickItem* parent = nullptr) : PaintedVideoItem(parent) {}

    QRectF sourceCrop() const { return source_crop_; }
    // Stored as given: not clamped, not normalised.
    void setSourceCrop(const QRectF& crop);

    void paint(QPainter* painter) override;

signals:
    void _sourceCropChanged();

private:
    QRectF source_crop_{0.0, 0.0, 1.0, 1.0};
};

}  // namespace bl::video
