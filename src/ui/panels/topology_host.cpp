/*
 * Creates the bridge as a child of the host, so Qt deletes it with the host, and wires three
 * bridge signals straight to host signals.
 */
#include "ui/panels/topology_host.h"

namespace bl {

QmlHomeTopologyHost::QmlHomeTopologyHost(QObject* parent)
    : home::TopologyHost(parent), bridge_(new TopologyBridge(this))
{
    connect(bridge_, &TopologyBridge::assignmentsChanged, this, &home::TopologyHost::assignments_changed);
    connect(bridge_, &TopologyBridge::selectedFixtureChanged, this, &home::TopologyHost::selected_fixture_changed);
    connect(bridge_, &TopologyBridge::layoutPositionsChanged, this, &home::TopologyHost::layout_positions_changed);
}

}  // namespace bl
