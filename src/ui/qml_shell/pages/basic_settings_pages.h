#pragma once

// The stand-in for the feeds dialog's bridge until the dialog is built: the host publishes it and
// the setup view shows the page as not loaded. GUI thread only.

#include "ui/qml_shell/pages/settings_page_ports.h"

namespace bl {

class BasicVideoFeedBridge final : public VideoFeedBridge {
    Q_OBJECT
public:
    using VideoFeedBridge::VideoFeedBridge;
};

}  // namespace bl
