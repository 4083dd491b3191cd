#pragma once

// The home page's position calibration window host, stacked on a factory that builds the other
// panels' hosts.

#include "ui/home/panel_hosts.h"

#include <memory>

namespace bl {

// QmlCalibrationHost; everything else from `hosts`.
std::unique_ptr<home::PanelHostFactory> with_calibration_host(std::unique_ptr<home::PanelHostFactory> hosts);

}  // namespace bl
