#pragma once

// The home page's internals that tests call directly: HomePage makes this its friend. Each call
// goes to the page (or its part) as a slot would, only without the slot's guard.

#include "ui/home/home_page.h"

#include <string>
#include <vector>

namespace bl::home {

struct HomePageTestAccess {
    HomePage& page;

    void emit_tracking() { page._emit_tracking(); }
    void on_assignments_changed(const json::Value& assignments) { page._on_assignments_changed(assignments); }
    void on_trackers_changed(const std::vector<std::string>& trackers) { page._on_trackers_changed(trackers); }
    void on_tracker_deleted(const std::string& name) { page._on_tracker_deleted(name); }
    void on_feed_layout_changed() { page._on_feed_layout_changed(); }
    void rebuild_fixture_ownership() { page._rebuild_fixture_ownership(); }
    void override_single_fixture_ownership(const std::string& fx_id, const std::string& state)
    {
        page._override_single_fixture_ownership(fx_id, state);
    }
    void ensure_calibration_fixture_context() { page._ensure_calibration_fixture_context(); }

    PresetRuntime& presets() { return *page._presets; }
    CalibrationRuntime& calibration() { return *page._calibration; }
    const ZoneFits& zone_fits() { return page._zone_fits; }
};

inline HomePageTestAccess inside(HomePage& page) { return HomePageTestAccess{page}; }

}  // namespace bl::home
