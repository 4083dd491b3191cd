/*
 * Wraps a panel host factory and replaces two of its products, the tracker list host and the
 * tracking settings host, leaving the rest to the forwarding base class. The wrapper takes over
 * both the inner factory and the beam view maker.
 */
#include "ui/panels/tracker_list_panel_hosts.h"

#include "ui/panels/tracker_list_host.h"
#include "ui/panels/tracking_settings_host.h"

namespace bl {

namespace {

class WithTrackerPanels final : public home::ForwardingPanelHostFactory {
public:
    WithTrackerPanels(std::unique_ptr<home::PanelHostFactory> hosts, BeamCalibrationViewMaker make_beam_view)
        : ForwardingPanelHostFactory(std::move(hosts)), make_beam_view_(std::move(make_beam_view))
    {}
    home::TrackersHost* make_trackers(QObject* parent) override { return new QmlHomeTrackersHost(parent); }
    home::TrackingSettingsHost* make_tracking_settings(QObject* parent) override
    {
        // The maker is passed on without being moved from, so a later call can build another host
        // with it.
        return new QmlHomeTrackingSettingsHost(make_beam_view_, parent);
    }

private:
    BeamCalibrationViewMaker make_beam_view_;
};

}  // namespace

std::unique_ptr<home::PanelHostFactory> with_tracker_panel_hosts(std::unique_ptr<home::PanelHostFactory> hosts,
                                                                 BeamCalibrationViewMaker make_beam_view)
{
    return std::make_unique<WithTrackerPanels>(std::move(hosts), std::move(make_beam_view));
}

}  // namespace bl
