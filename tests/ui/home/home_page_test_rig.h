#pragma once

// A home page on the in-memory panel hosts, with one event log that the page's signals and a
// recording engine write into, so that tests can check what happened in which order.

#include "beam_window_settings.h"
#include "home_page_test_access.h"

#include "core/sections.h"
#include "dmx/engine/dmx_engine.h"
#include "support/fixture_catalogs.h"
#include "ui/calibration/beam_calibration_host.h"
#include "ui/home/basic_panel_hosts.h"
#include "ui/home/home_page.h"
#include "ui/home/home_page_engine.h"
#include "ui/calibration/calibration_host.h"
#include "ui/calibration/calibration_panel_bridge.h"
#include "ui/calibration/calibration_panel_hosts.h"
#include "ui/panels/preset_list_host.h"
#include "ui/panels/selected_fixture_host.h"
#include "ui/panels/selected_fixture_panel_hosts.h"
#include "ui/panels/topology_host.h"
#include "ui/panels/tracker_list_bridge.h"
#include "ui/panels/tracker_list_host.h"
#include "ui/panels/tracker_list_panel_hosts.h"
#include "ui/panels/tracking_settings_bridge.h"
#include "ui/panels/tracking_settings_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace bl::home {

// The page's panel hosts: the QML hosts where a panel has them (the selected-fixture panel reading
// `catalog`, by default none, so that no defaults are written), the stand-ins for the rest.
inline std::unique_ptr<PanelHostFactory> test_panel_hosts(SelectedFixtureBridge::CatalogLoader catalog = [] {
    return fixture_catalog::FixtureCatalog{};
})
{
    return with_calibration_host(with_tracker_panel_hosts(
        with_fixture_panel_hosts(make_basic_panel_host_factory(), std::move(catalog)), make_beam_calibration_view));
}

}  // namespace bl::home

namespace bl::home::test_rig {

using json::Value;

inline Value patch_of(std::initializer_list<const char*> ids)
{
    Value fixtures = Value::array();
    for (const char* id : ids)
        fixtures.push_back(Value{{"fixture_id", id}, {"fixture_type_id", "mh"}, {"mode_name", "16bit"}});
    return Value{{"fixtures", fixtures}};
}

// A real DmxEngine in standalone show mode with two 5-channel heads (the shared moving head), A at
// 1.001 and B at 1.006, and a home page driving it whose ownership announcements reach the engine.
struct StandaloneTwoHeads {
    dmx::DmxEngine engine{nullptr, bl::test::moving_head_catalog};
    DmxHomePageEngine adapter{engine};
    HomePage page{nullptr, test_panel_hosts()};
    const Value patch = Value::parse(R"({"fixtures": [
        {"fixture_id": "A", "fixture_type_id": "mh", "mode_name": "16bit", "patch_universe": 1, "patch_channel": 1},
        {"fixture_id": "B", "fixture_type_id": "mh", "mode_name": "16bit", "patch_universe": 1, "patch_channel": 6}]})");

    StandaloneTwoHeads()
    {
        engine.set_patch(patch);
        engine.set_show_mode(
            Value{{"enabled", true}, {"mode", "standalone"}, {"allowed_attrs", {"pan", "tilt", "intensity"}}});
        page.set_dmx_engine(&adapter);
        QObject::connect(&page, &HomePage::fixture_ownership_changed, &engine, &dmx::DmxEngine::set_fixture_ownership);
    }
    ~StandaloneTwoHeads() { engine.close(); }

    // Intensity slots of A and B in the built universe-1 frame.
    std::pair<int, int> intensities()
    {
        const auto f = engine._build_local_frames().at(1);
        return {int(f[4]), int(f[9])};
    }
};

class RecordingPageEngine final : public HomePageEngine {
public:
    explicit RecordingPageEngine(std::vector<std::string>& events) : events_(events) {}
    bool has_active_fade(const std::string&) override { return false; }
    LogicalValues get_logical_output(const std::string&) override { return {}; }
    LogicalValues get_input_logical(const std::string&) override { return {}; }
    void set_fixture_controls(const json::Value&) override {}
    void set_mask_attenuation(const json::Value&) override {}
    void cancel_fade(const std::string& fx) override { events_.push_back("cancel_fade:" + fx); }
    void release_fixture(const std::string& fx, double d) override
    {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", d);
        events_.push_back("release:" + fx + "/" + buf);
    }

private:
    std::vector<std::string>& events_;
};

inline fixture_catalog::FixtureCatalog no_catalog() { return {}; }

struct PageRig {
    std::vector<std::string> events;
    HomePage page;
    RecordingPageEngine engine{events};
    Value last_ownership;
    Value last_tracking;
    // The preset list's duplicate-name warnings.
    int duplicate_warnings = 0;

    QmlHomeTrackersHost& trackers() { return static_cast<QmlHomeTrackersHost&>(*page.trackers_panel); }
    QmlHomeTopologyHost& topology() { return static_cast<QmlHomeTopologyHost&>(*page.topology_panel); }
    QmlHomePresetsHost& presets() { return static_cast<QmlHomePresetsHost&>(*page.presets_panel); }
    QmlCalibrationHost& calibration() { return static_cast<QmlCalibrationHost&>(*page.calibration_panel); }
    QmlHomeTrackingSettingsHost& settings()
    {
        if (auto* spy = dynamic_cast<BeamWindowSettings*>(page.tracking_settings))
            return spy->real;
        return static_cast<QmlHomeTrackingSettingsHost&>(*page.tracking_settings);
    }
    // The settings host when the rig was made with `beam_window`.
    BeamWindowSettings& beam_window() { return dynamic_cast<BeamWindowSettings&>(*page.tracking_settings); }
    TrackingSettingsBridge& settings_panel() { return settings().settings_bridge(); }
    QmlHomeSelectedFixtureHost& fixture_panel()
    {
        return static_cast<QmlHomeSelectedFixtureHost&>(*page.fixture_info_panel);
    }
    // What the plan view shows: its selected fixture and its tracker names.
    std::string plan_selection() { return topology().plan().selectedFixtureId().toStdString(); }
    std::vector<std::string> plan_trackers()
    {
        std::vector<std::string> out;
        for (const QString& t : topology().plan().trackerNames())
            out.push_back(t.toStdString());
        return out;
    }

    // beam_window: the settings host is BeamWindowSettings, for what needs a beam window.
    explicit PageRig(SelectedFixtureBridge::CatalogLoader catalog = no_catalog, bool beam_window = false)
        : page(nullptr, beam_window ? with_beam_window_settings(test_panel_hosts(std::move(catalog)))
                                    : test_panel_hosts(std::move(catalog)))
    {
        QObject::connect(&presets().list(), &HomePresetsBridge::alertRequested,
                         [this](const QString& title, const QString&, const QString&) {
                             duplicate_warnings += title == QLatin1String("Duplicate Preset");
                         });
        page.set_dmx_engine(&engine);
        QObject::connect(&page, &HomePage::fixture_ownership_changed, [this](const Value& o) {
            last_ownership = o;
            events.push_back("ownership:" + o.dump());
        });
        QObject::connect(&page, &HomePage::tracking_changed, [this](const Value& t) {
            last_tracking = t;
            events.push_back("tracking");
        });
    }

    void load(const Value& patch, const Value& tracking, const Value& zones = Value())
    {
        page.set_project_sections(patch, tracking, zones);
        events.clear();
    }

    int count(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }
};

}  // namespace bl::home::test_rig
