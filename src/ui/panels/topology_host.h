#pragma once

// QmlHomeTopologyHost: the topology panel as the home page and its preset runtime drive it. It owns
// the panel's one bridge (published as "homeTopologyBridge"), passes each call on to the bridge and
// re-emits the bridge's assignment, selection and layout signals on direct connections, so that an
// assignment made in QML reaches the tracking section before the QML call returns. GUI thread only.

#include "ui/home/panel_hosts.h"
#include "ui/panels/topology_bridge.h"

namespace bl {

class QmlHomeTopologyHost final : public home::TopologyHost {
    Q_OBJECT
public:
    explicit QmlHomeTopologyHost(QObject* parent = nullptr);

    QObject* bridge() const override { return bridge_; }
    TopologyBridge& plan() const { return *bridge_; }

    void set_data(const json::Value& fixtures, const std::vector<std::string>& trackers,
                  const json::Value& assignments) override
    {
        bridge_->set_data(fixtures, trackers, assignments);
    }
    void set_tracker_colors(const home::TrackerColors& colors) override { bridge_->set_tracker_colors(colors); }
    void set_layout_positions(const json::Value& layout) override { bridge_->set_layout_positions(layout); }
    // Synchronises the positions first, as the bridge's own reading does.
    json::Value layout_positions() const override { return bridge_->layout_positions(); }
    json::Value assignments() const override { return bridge_->assignments(); }
    void set_trackers_only(const std::vector<std::string>& trackers) override { bridge_->set_trackers_only(trackers); }
    void apply_assignments(const json::Value& assignments) override { bridge_->apply_assignments(assignments); }
    void set_selected_fixture(const std::string& fx_id, bool emit_signal = true) override
    {
        bridge_->set_selected_fixture(fx_id, emit_signal);
    }
    json::Value fixture_by_id(const std::string& fx_id) const override { return bridge_->fixture_by_id(fx_id); }

private:
    TopologyBridge* bridge_;
};

}  // namespace bl
