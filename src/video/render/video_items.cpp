/*
 * Registers the painted items with QML through a function-local static, whose initializer runs
 * once per process however often the function is called.
 */
#include "video/render/video_items.h"

#include "video/render/home_video_tile.h"
#include "video/render/video_preview_item.h"

#include <QtQml/qqml.h>

namespace bl::video {

void register_video_item_types()
{
    static const bool registered = [] {
        qmlRegisterType<VideoPreviewItem>("Brightloom", 1, 0, "VideoPreviewItem");
        qmlRegisterType<HomeVideoTile>("Brightloom", 1, 0, "HomeVideoTile");
        return true;
    }();
    (void)registered;
}

}  // namespace bl::video
