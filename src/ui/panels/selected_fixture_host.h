#pragma once

// QmlHomeSelectedFixtureHost: the selected-fixture panel as the home page, its runtimes and the
// workspace drive it. It owns the panel's one bridge (the object QML binds to, published as
// "selectedFixtureBridge"), forwards the page's calls to it and re-emits its state changes, invert
// toggles and normalised entries on direct connections, so the page has taken a change in before
// the bridge call that caused it returns. GUI thread only.

#include "ui/home/panel_hosts.h"
#include "ui/panels/selected_fixture_bridge.h"

namespace bl {

class QmlHomeSelectedFixtureHost final : public home::SelectedFixtureHost {
    Q_OBJECT
public:
    explicit QmlHomeSelectedFixtureHost(QObject* parent = nullptr,
                                        SelectedFixtureBridge::CatalogLoader load_catalog = {});

    QObject* bridge() const override { return bridge_; }
    SelectedFixtureBridge& panel() const { return *bridge_; }

    void reload_fixture_catalog() override { bridge_->reload_fixture_catalog(); }
    void set_state_map(const json::Value& state_map) override { bridge_->set_state_map(state_map); }
    bool ensure_all_defaults(const json::Value& fixtures) override { return bridge_->ensure_all_defaults(fixtures); }
    json::Value state_map() const override { return bridge_->state_map(); }
    void set_fixture(const json::Value& fixture) override { bridge_->load_fixture(fixture); }
    json::Value fixture() const override { return bridge_->current_fixture(); }
    void set_attr_values(const json::Value& values) override { bridge_->set_attr_values(values); }
    void set_attr_value(const std::string& attr, std::int64_t value) { bridge_->set_attr_value(attr, value); }
    std::optional<json::Value> get_attr_value(const std::string& attr) const { return bridge_->get_attr_value(attr); }
    // Attribute name -> {"max": slider maximum} of the shown fixture.
    json::Value controls() const override;
    json::Value catalog() const override { return bridge_->catalog(); }

    std::optional<std::string> shown_fixture_id() const override;
    void update_attr_display(const std::string& attr, std::int64_t value) override
    {
        bridge_->update_attr_display(attr, value);
    }
    void set_attr_visual_value(const std::string& attr, std::int64_t value) override
    {
        bridge_->set_attr_visual_value(attr, value);
    }
    void set_xy_sensitivity(double coarse, double fine) override { bridge_->set_xy_sensitivity(coarse, fine); }

private:
    SelectedFixtureBridge* bridge_;
};

}  // namespace bl
