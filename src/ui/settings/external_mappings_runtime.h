#pragma once

// The workspace's running side of the mappings, carried by the mappings controller the pages learn
// through: the section in force, the control-universe source and the MIDI port names.

#include "external/mappings_controller.h"
#include "ui/shell/workspace_ports.h"

namespace bl {

class ControllerMappingsRuntime final : public ExternalMappingsRuntime {
public:
    explicit ControllerMappingsRuntime(external::ExternalMappingsController& controller) : _controller(controller) {}

    void set_dmx_engine(dmx::DmxEngine* engine) override { _controller.set_dmx_engine(engine); }
    void set_runtime_section(const json::Value& section) override { _controller.set_runtime_section(section); }
    // None without a MIDI system, so a show's port is not reported missing where no port could be.
    std::optional<std::vector<std::string>> midi_input_names() const override
    {
        if (!_controller.midi_available())
            return std::nullopt;
        return _controller.list_midi_inputs();
    }

private:
    external::ExternalMappingsController& _controller;
};

}  // namespace bl
