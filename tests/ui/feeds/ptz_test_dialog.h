#pragma once

// The dialog side of the PTZ section for its tests: a zone id the test sets and a count of the
// notifications the section asks for.

#include "ui/feeds/video_feed_ptz.h"

#include <memory>

namespace bl::test {

class PtzTestDialog : public VideoFeedPtzDialog {
public:
    PtzTestDialog() : section(std::make_unique<VideoFeedPtzSection>(*this)) {}

    QString current_zone_id() const override { return zone_id; }
    void emit_ptz_changed() override { ++changes; }

    QString zone_id = QStringLiteral("zone-a");
    int changes = 0;
    std::unique_ptr<VideoFeedPtzSection> section;
};

}  // namespace bl::test
