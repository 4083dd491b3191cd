#pragma once

// The engine as the tracker drive's port. Header-only on purpose: the home page (which links both
// libraries) makes it; the DMX library itself never depends on the user-interface code.

#include "dmx/engine/dmx_engine.h"
#include "ui/home/tracker_drive_ports.h"

namespace bl::dmx {

class TrackerDriveEngineAdapter final : public home::TrackerDriveEngine {
public:
    explicit TrackerDriveEngineAdapter(DmxEngine& engine) : engine_(engine) {}

    bool has_active_fade(const std::string& fx_id) override { return engine_.has_active_fade(fx_id); }
    home::LogicalValues get_logical_output(const std::string& fx_id) override { return engine_.get_logical_output(fx_id); }
    home::LogicalValues get_input_logical(const std::string& fx_id) override { return engine_.get_input_logical(fx_id); }
    void set_fixture_controls(const json::Value& controls) override { engine_.set_fixture_controls(controls); }
    void set_mask_attenuation(const json::Value& attenuation) override { engine_.set_mask_attenuation(attenuation); }
    void cancel_fade(const std::string& fx_id) override { engine_.cancel_fade(fx_id); }

private:
    DmxEngine& engine_;
};

}  // namespace bl::dmx
