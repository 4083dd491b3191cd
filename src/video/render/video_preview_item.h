#pragma once

// VideoPreviewItem: the painted Qt Quick item of the feed dialog's live preview. It shows the frame
// pushed last, whole, fitted into the item with its aspect ratio kept and centred, mirrored on
// request, on the video backdrop. It keeps no receiver, timer or decoder: the dialog bridge pushes
// frames (on the GUI thread) and sets the flips.

#include "video/render/painted_video_item.h"

class QQuickWindow;

namespace bl::video {

class VideoPreviewItem : public PaintedVideoItem {
    Q_OBJECT
public:
    explicit VideoPreviewItem(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;

public slots:
    // Repaints as soon as a new window's scene graph exists.
    void _on_window_changed(QQuickWindow* window);
};

}  // namespace bl::video
