/*
 * Supplies a panel factory that can build only the in-memory canvas runtime; requests for the
 * panels throw std::logic_error. The runtime takes events by name and keeps a tracker list and,
 * apart from it, a map of positions by tracker name, which get_tracker_positions() joins.
 * Positions outlive changes to the list, so a tracker that is dropped and listed again gets its
 * last position back.
 */
#include "ui/home/basic_panel_hosts.h"

#include "core/loose.h"
#include "core/sections.h"

#include <stdexcept>

namespace bl::home {

namespace {

class BasicFactory final : public PanelHostFactory {
public:
    // The selected-fixture, topology, preset list, tracker list and tracking settings panels and the
    // calibration window have no stand-in: their QML hosts live in the UI features, whose factories
    // stack them on this one.
    PresetsHost* make_presets(QObject*) override { throw std::logic_error("the preset list panel has no stand-in"); }
    TrackersHost* make_trackers(QObject*) override { throw std::logic_error("the tracker list panel has no stand-in"); }
    SelectedFixtureHost* make_selected_fixture(QObject*) override
    {
        throw std::logic_error("the selected-fixture panel has no stand-in");
    }
    TrackingSettingsHost* make_tracking_settings(QObject*) override
    {
        throw std::logic_error("the tracking settings panel has no stand-in");
    }
    TopologyHost* make_topology(QObject*) override { throw std::logic_error("the topology panel has no stand-in"); }
    CalibrationHost* make_calibration(QObject*) override
    {
        throw std::logic_error("the calibration window has no stand-in");
    }
    CanvasRuntimeHost* make_canvas_runtime(QObject* parent) override { return new BasicCanvasRuntime(parent); }
    // The parts go unused, since this host draws nothing.
    CanvasRuntimeHost* make_canvas_runtime(const CanvasRuntimeParts&, QObject* parent) override
    {
        return make_canvas_runtime(parent);
    }
};

}  // namespace

std::unique_ptr<PanelHostFactory> make_basic_panel_host_factory() { return std::make_unique<BasicFactory>(); }

// ---------------------------------------------------------------- canvas runtime

void BasicCanvasRuntime::apply_runtime_event(const std::string& event_kind, const json::Value& args)
{
    // The new list replaces the old one, and a first argument that is not an array leaves it
    // empty.
    if (event_kind == "set_trackers") {
        trackers_.clear();
        if (!args.empty() && args[0].is_array())
            for (const auto& n : args[0])
                trackers_.push_back(loose::text_form(n));
    } else if (event_kind == "set_tracker_position" && args.size() >= 3) {
        // Both coordinates must parse, or the earlier position stays. The name need not be listed
        // yet.
        auto x = loose::to_float(args[1]);
        auto y = loose::to_float(args[2]);
        if (x && y)
            positions_[loose::text_form(args[0])] = json::Value::array({*x, *y});
    }
}

json::Value BasicCanvasRuntime::get_tracker_positions() const
{
    json::Value out = json::Value::object();
    for (const auto& name : trackers_) {
        if (name.empty())
            continue;
        auto it = positions_.find(name);
        // With trackers A and B listed and only A placed at 0.2, 0.4, the result is A at [0.2,
        // 0.4] and B at [0.5, 0.5]. Positions of unlisted trackers are left out.
        out[name] = it != positions_.end() ? *it : json::Value::array({0.5, 0.5});
    }
    return out;
}

}  // namespace bl::home
