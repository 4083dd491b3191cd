/*
 * Connects the home page's tracker interface to the list panel's bridge. Loading runs from
 * set_trackers through the bridge's load_data, the getters read the bridge's current state at each
 * call, and changes come back as the bridge's signals. The relays are made in the constructor,
 * before the bridge can be handed out, so no change is missed.
 */
#include "ui/panels/tracker_list_host.h"

#include "ui/panels/tracker_list_bridge.h"
#include "ui/panels/tracker_list_model.h"

namespace bl {

// The bridge is a child of this host, so Qt deletes it with the host and the raw pointer needs no
// delete.
QmlHomeTrackersHost::QmlHomeTrackersHost(QObject* parent)
    : home::TrackersHost(parent), _bridge(new HomeTrackersBridge(this))
{
    connect(_bridge, &HomeTrackersBridge::trackersChanged, this, &QmlHomeTrackersHost::trackers_changed);
    connect(_bridge, &HomeTrackersBridge::trackerNumbersChanged, this, &QmlHomeTrackersHost::tracker_numbers_changed);
    connect(_bridge, &HomeTrackersBridge::trackerRenamed, this, &QmlHomeTrackersHost::tracker_renamed);
    connect(_bridge, &HomeTrackersBridge::trackerDeleted, this, &QmlHomeTrackersHost::tracker_deleted);
    connect(_bridge, &HomeTrackersBridge::trackerColorChanged, this, &QmlHomeTrackersHost::tracker_color_changed);
    connect(_bridge, &HomeTrackersBridge::trackerVisibilityChanged, this,
            &QmlHomeTrackersHost::tracker_visibility_changed);
}

QObject* QmlHomeTrackersHost::bridge() const { return _bridge; }

void QmlHomeTrackersHost::set_trackers(const std::vector<std::string>& names, const json::Value& colors,
                                       const json::Value&, const json::Value& visibility)
{
    json::Value list = json::Value::array();
    for (const auto& name : names)
        list.push_back(name);
    _bridge->load_data(list, colors, visibility);
}

std::vector<std::string> QmlHomeTrackersHost::trackers() const { return _bridge->trackers(); }
home::TrackerColors QmlHomeTrackersHost::get_colors() const { return _bridge->colors(); }
home::TrackerVisibility QmlHomeTrackersHost::get_visibility() const { return _bridge->visibility_map(); }
json::Value QmlHomeTrackersHost::get_numbers() const { return _bridge->numbers(); }

home::Rgb QmlHomeTrackersHost::get_color(const std::string& name) const
{
    // colors() returns a fresh list, which the loop keeps alive while it runs. Names are compared
    // exactly, so "spot" does not find "Spot" and gets the default colour.
    for (const auto& [n, rgb] : _bridge->colors())
        if (n == name)
            return rgb;
    return HomeTrackersModel::DEFAULT_COLOR;
}

}  // namespace bl
