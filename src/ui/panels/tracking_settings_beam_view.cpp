/*
 * Supplies the beam calibration view used in the program, a new QmlBeamCalibrationHost owned by
 * the caller at each call, and turns a fixture's capabilities into an object of attribute maxima.
 */
#include "ui/shell/beam_calibration_view.h"

#include "core/log.h"
#include "ui/calibration/beam_calibration_host.h"

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.home_tracking_settings_bridge"); }

}  // namespace

json::Value beam_attr_caps(const json::Value& attr_caps)
{
    json::Value caps = json::Value::object();
    for (const auto& [attr, max] : home::read_beam_attr_caps(attr_caps, logger()))
        caps[attr] = max;
    return caps;
}

std::unique_ptr<BeamCalibrationView> make_beam_calibration_view() { return std::make_unique<QmlBeamCalibrationHost>(); }

}  // namespace bl
