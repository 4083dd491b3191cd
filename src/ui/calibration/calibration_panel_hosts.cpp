/*
 * Wraps a panel host factory so that make_calibration returns a QmlCalibrationHost owned through
 * the given parent, while the forwarding base passes other requests to the wrapped factory.
 */
#include "ui/calibration/calibration_panel_hosts.h"

#include "ui/calibration/calibration_host.h"

namespace bl {

namespace {

class WithCalibrationHost final : public home::ForwardingPanelHostFactory {
public:
    using ForwardingPanelHostFactory::ForwardingPanelHostFactory;
    home::CalibrationHost* make_calibration(QObject* parent) override { return new QmlCalibrationHost(parent); }
};

}  // namespace

std::unique_ptr<home::PanelHostFactory> with_calibration_host(std::unique_ptr<home::PanelHostFactory> hosts)
{
    return std::make_unique<WithCalibrationHost>(std::move(hosts));
}

}  // namespace bl
