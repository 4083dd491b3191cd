/*
 * Wraps an existing host factory: presets, selected-fixture and topology hosts are made here, and
 * the base class takes over the wrapped factory for the rest. The catalog loader lives in the
 * wrapper and goes to each selected-fixture host it makes.
 */
#include "ui/panels/selected_fixture_panel_hosts.h"

#include "ui/panels/preset_list_host.h"
#include "ui/panels/selected_fixture_host.h"
#include "ui/panels/topology_host.h"

namespace bl {

namespace {

class WithFixturePanels final : public home::ForwardingPanelHostFactory {
public:
    WithFixturePanels(std::unique_ptr<home::PanelHostFactory> hosts, SelectedFixtureBridge::CatalogLoader catalog)
        : ForwardingPanelHostFactory(std::move(hosts)), catalog_(std::move(catalog))
    {}
    home::PresetsHost* make_presets(QObject* parent) override { return new QmlHomePresetsHost(parent); }
    home::SelectedFixtureHost* make_selected_fixture(QObject* parent) override
    {
        // The loader is copied, not moved, so that a second call still has one to pass on.
        return new QmlHomeSelectedFixtureHost(parent, catalog_);
    }
    home::TopologyHost* make_topology(QObject* parent) override { return new QmlHomeTopologyHost(parent); }

private:
    SelectedFixtureBridge::CatalogLoader catalog_;
};

}  // namespace

std::unique_ptr<home::PanelHostFactory> with_fixture_panel_hosts(std::unique_ptr<home::PanelHostFactory> hosts,
                                                                 SelectedFixtureBridge::CatalogLoader catalog)
{
    return std::make_unique<WithFixturePanels>(std::move(hosts), std::move(catalog));
}

}  // namespace bl
