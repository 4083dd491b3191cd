#pragma once

// The painted video items for QML: VideoPreviewItem and HomeVideoTile in the module "Brightloom" 1.0.

namespace bl::video {

// Registers both item types; calls after the first do nothing. GUI thread, before QML loads them.
void register_video_item_types();

}  // namespace bl::video
