#pragma once

// The home page's hosts of the selected-fixture, topology and preset list panels, stacked on a
// factory that builds the other panels' hosts.

#include "ui/home/panel_hosts.h"
#include "ui/panels/selected_fixture_bridge.h"

#include <memory>

namespace bl {

// QmlHomeSelectedFixtureHost (reading its catalog through `catalog`, the fixture library's merged
// catalog when none is given), QmlHomeTopologyHost and QmlHomePresetsHost; everything else from
// `hosts`.
std::unique_ptr<home::PanelHostFactory> with_fixture_panel_hosts(std::unique_ptr<home::PanelHostFactory> hosts,
                                                                 SelectedFixtureBridge::CatalogLoader catalog = {});

}  // namespace bl
