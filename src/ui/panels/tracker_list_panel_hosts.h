#pragma once

// The home page's hosts of the tracker list and tracking settings panels, stacked on a factory that
// builds the other panels' hosts.

#include "ui/home/panel_hosts.h"

#include <memory>

namespace bl {

// QmlHomeTrackersHost and QmlHomeTrackingSettingsHost; everything else from `hosts`.
std::unique_ptr<home::PanelHostFactory> with_tracker_panel_hosts(std::unique_ptr<home::PanelHostFactory> hosts);

}  // namespace bl
