#pragma once

// The in-memory panel hosts: stand-ins for the QML panels not built yet. They keep their state in
// memory and show nothing; the home page runs on them until the QML hosts exist, and tests drive
// them by emitting their signals and reading what they were given. GUI thread only.

#include "core/sections.h"
#include "ui/home/panel_hosts.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bl::home {

// Makes the Basic* hosts below. Panels whose QML hosts exist have no stand-in here: asking this
// factory for one throws; the shell's factories stack the real hosts on top of it.
std::unique_ptr<PanelHostFactory> make_basic_panel_host_factory();

// Keeps the tracker list and positions that the overlay would draw.
class BasicCanvasRuntime final : public CanvasRuntimeHost {
    Q_OBJECT
public:
    using CanvasRuntimeHost::CanvasRuntimeHost;
    void apply_runtime_event(const std::string& event_kind, const json::Value& args) override;
    json::Value get_tracker_positions() const override;
    void shutdown() override { shut_down = true; }

    bool shut_down = false;

private:
    std::vector<std::string> trackers_;
    json::Value positions_ = json::Value::object();
};

}  // namespace bl::home
