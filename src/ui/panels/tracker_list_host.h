#pragma once

// QmlHomeTrackersHost: the tracker list panel as the home page and the tracker drive use it. It
// owns the panel's HomeTrackersBridge (what QML binds to), relays the bridge's six tracker signals
// under the home page's names, inside the bridge's own emission and in its order, and forwards the
// loading and reading calls. It holds no tracker data of its own. GUI thread only.

#include "ui/home/panel_hosts.h"

namespace bl {

class HomeTrackersBridge;

class QmlHomeTrackersHost final : public home::TrackersHost {
    Q_OBJECT
public:
    explicit QmlHomeTrackersHost(QObject* parent = nullptr);

    QObject* bridge() const override;
    HomeTrackersBridge& trackers_bridge() const { return *_bridge; }

    // `numbers` is not used: the rows are numbered by their order.
    void set_trackers(const std::vector<std::string>& names, const json::Value& colors, const json::Value& numbers,
                      const json::Value& visibility) override;
    std::vector<std::string> trackers() const override;
    home::TrackerColors get_colors() const override;
    home::TrackerVisibility get_visibility() const override;
    json::Value get_numbers() const;
    // The colour of exactly that name; (200, 200, 200) for a name not in the list.
    home::Rgb get_color(const std::string& name) const;

private:
    HomeTrackersBridge* _bridge;
};

}  // namespace bl
