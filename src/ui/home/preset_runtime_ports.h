#pragma once

// What the preset runtime needs of its neighbours, each as a small interface so the runtime can be
// built and tested on its own and the home page hands it the real objects: the preset list panel,
// the topology plan whose assignments a snapshot stores, and the page, which holds the tracking
// section (the preset records are its "presets" list) and carries out a recall. GUI thread only.

#include "core/json_text.h"

#include <functional>
#include <string>

namespace bl::home {

// The preset list panel. Implemented by PresetsHost.
class PresetListPanel {
public:
    virtual ~PresetListPanel() = default;
    virtual void set_presets(const json::Value& presets) = 0;
    // Preset name -> row number from 1.
    virtual json::Value get_numbers() const = 0;
    virtual void show_duplicate_preset_warning() = 0;
};

// The topology plan: the assignments it shows now (fixture id -> tracker name). Implemented by
// TopologyHost.
class PresetPlanView {
public:
    virtual ~PresetPlanView() = default;
    virtual json::Value assignments() const = 0;
};

// The home page's side of the presets.
class PresetPage {
public:
    virtual ~PresetPage() = default;
    // The live tracking section; the runtime keeps its "presets" list.
    virtual json::Value& tracking() = 0;
    // Makes `next` (fixture id -> tracker name as text) the live assignments as an edit of the plan
    // would: the hand-off fade, the section, the plan view, the re-drive, the announcement and the
    // ownership rebuild, in that order.
    virtual void recall_assignments(const json::Value& next) = 0;
    // Hands the section's controls to the engine and announces the section.
    virtual void publish_tracking() = 0;
};

// The neighbours handed to the runtime; all but new_id are required.
struct PresetRuntimePorts {
    PresetListPanel* presets_panel = nullptr;
    PresetPlanView* plan = nullptr;
    PresetPage* page = nullptr;
    // A fresh preset id; none: a random UUID (PresetRuntime::new_preset_id).
    std::function<std::string()> new_id;
};

}  // namespace bl::home
