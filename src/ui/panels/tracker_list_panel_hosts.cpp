#include "ui/panels/tracker_list_panel_hosts.h"

#include "ui/panels/tracker_list_host.h"
#include "ui/panels/tracking_settings_host.h"

namespace bl {

namespace {

class WithTrackerPanels final : public home::ForwardingPanelHostFactory {
public:
    using ForwardingPanelHostFactory::ForwardingPanelHostFactory;
    home::TrackersHost* make_trackers(QObject* parent) override { return new QmlHomeTrackersHost(parent); }
    home::TrackingSettingsHost* make_tracking_settings(QObject* parent) override
    {
        return new QmlHomeTrackingSettingsHost(parent);
    }
};

}  // namespace

std::unique_ptr<home::PanelHostFactory> with_tracker_panel_hosts(std::unique_ptr<home::PanelHostFactory> hosts)
{
    return std::make_unique<WithTrackerPanels>(std::move(hosts));
}

}  // namespace bl
