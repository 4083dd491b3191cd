// Tracker state and tracking settings mirrored into the canvas overlay and the selected-fixture
// panel.

#include "ui/home/drive/tracker_drive.h"

namespace bl::home {

void TrackerDrive::_sync_rise_sensitivity() { ports_.canvas->set_rise_sensitivity(settings().rise_sensitivity); }

void TrackerDrive::_sync_overlay_rise_sensitivity(std::int64_t notch) { ports_.canvas->set_rise_sensitivity(notch); }

void TrackerDrive::_sync_xy_sensitivity()
{
    const DriveSettings s = settings();
    ports_.fixture_info_panel->set_xy_sensitivity(s.trackpad_xy_coarse_sensitivity, s.trackpad_xy_fine_sensitivity);
}

void TrackerDrive::_sync_overlay_trackers(const std::vector<std::string>& trackers)
{
    ports_.canvas->set_trackers(trackers);
    ports_.canvas->set_trackers_live(!trackers.empty());
    // Every tracker the panel knows gets its colour, listed on the canvas or not.
    for (const auto& [name, rgb] : ports_.trackers_panel->get_colors())
        ports_.canvas->set_tracker_color(name, rgb);
    ports_.canvas->set_tracker_visibility_map(ports_.trackers_panel->get_visibility());
}

void TrackerDrive::_sync_overlay_tracker_rise(const std::string& name, std::int64_t value)
{
    ports_.canvas->set_tracker_rise(name, value);
}

void TrackerDrive::_sync_overlay_tracker_position(const std::string& name, double nx, double ny)
{
    ports_.canvas->set_tracker_position(name, nx, ny);
}

}  // namespace bl::home
