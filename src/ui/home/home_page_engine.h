#pragma once

// The DMX engine behind the home page. Header-only: the user-interface library does not link the
// DMX library; whoever holds both (the workspace, tests, benchmarks) makes the adapter.

#include "dmx/engine/dmx_engine.h"
#include "ui/home/home_page.h"

namespace bl::home {

class DmxHomePageEngine final : public HomePageEngine {
public:
    explicit DmxHomePageEngine(dmx::DmxEngine& engine) : engine_(engine) {}

    bool has_active_fade(const std::string& fx_id) override { return engine_.has_active_fade(fx_id); }
    LogicalValues get_logical_output(const std::string& fx_id) override { return engine_.get_logical_output(fx_id); }
    LogicalValues get_input_logical(const std::string& fx_id) override { return engine_.get_input_logical(fx_id); }
    void set_fixture_controls(const json::Value& controls) override { engine_.set_fixture_controls(controls); }
    void update_fixture_controls(const json::Value& controls, const std::vector<std::string>& changed) override
    {
        engine_.update_fixture_controls(controls, changed);
    }
    void update_moved_fixtures(const json::Value& controls, const std::vector<std::string>& changed,
                               std::span<const PanTiltWrite> pan_tilt) override
    {
        // The changed entries last: they are read from the map as it stands, the latest of all. One
        // publication for both.
        const dmx::DmxEngine::Operation op(&engine_);
        if (!pan_tilt.empty()) {
            writes_.clear();
            for (const PanTiltWrite& w : pan_tilt)
                writes_.push_back({w.at, &w.fixture_id, w.pan, w.tilt, w.others.empty() ? nullptr : &w.others});
            engine_.update_pan_tilt(controls, writes_);
        }
        if (!changed.empty())
            engine_.update_fixture_controls(controls, changed);
    }
    void set_mask_attenuation(const json::Value& attenuation) override { engine_.set_mask_attenuation(attenuation); }
    void update_mask_attenuation(const json::Value& attenuation,
                                 const std::vector<std::pair<std::string, double>>& changed) override
    {
        engine_.update_mask_attenuation(attenuation, changed);
    }
    void cancel_fade(const std::string& fx_id) override { engine_.cancel_fade(fx_id); }
    void release_fixture(const std::string& fx_id, double duration) override { engine_.release_fixture(fx_id, duration); }
    void begin_operation() override { engine_.begin_operation(); }
    void end_operation() noexcept override { engine_.end_operation(); }

    dmx::DmxEngine& engine() const { return engine_; }

private:
    dmx::DmxEngine& engine_;
    std::vector<dmx::engine::FrameBuilder::PanTiltWrite> writes_;  // kept for its room
};

}  // namespace bl::home
