#pragma once

// The home page's hosts of the tracker list and tracking settings panels, stacked on a factory that
// builds the other panels' hosts.

#include "ui/home/panel_hosts.h"
#include "ui/shell/beam_calibration_view.h"

#include <memory>

namespace bl {

// QmlHomeTrackersHost and QmlHomeTrackingSettingsHost, whose beam calibration windows come from
// `make_beam_view`; everything else from `hosts`.
std::unique_ptr<home::PanelHostFactory> with_tracker_panel_hosts(std::unique_ptr<home::PanelHostFactory> hosts,
                                                                 BeamCalibrationViewMaker make_beam_view);

}  // namespace bl
