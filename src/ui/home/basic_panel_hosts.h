#pragma once

// The in-memory canvas runtime host, beneath the QML hosts: it keeps its state in memory and shows
// nothing, so that tests run the home page without the canvas bridge and drive it by emitting its
// signals and reading what it was given. GUI thread only.

#include "core/sections.h"
#include "ui/home/panel_hosts.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bl::home {

// Makes the Basic* host below. The panels have no in-memory host: asking this factory for one
// throws; the UI features' factories stack their QML hosts on top of it.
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
