/*
 * Creates the bridge as a child of the host, relays three of its signals, and reshapes its slider
 * caps and fixture key into what the home page reads.
 */
#include "ui/panels/selected_fixture_host.h"

namespace bl {

QmlHomeSelectedFixtureHost::QmlHomeSelectedFixtureHost(QObject* parent,
                                                       SelectedFixtureBridge::CatalogLoader load_catalog)
    : home::SelectedFixtureHost(parent), bridge_(new SelectedFixtureBridge(this, std::move(load_catalog)))
{
    connect(bridge_, &SelectedFixtureBridge::stateChanged, this, &home::SelectedFixtureHost::state_changed);
    connect(bridge_, &SelectedFixtureBridge::invertToggled, this, &home::SelectedFixtureHost::invert_toggled);
    connect(bridge_, &SelectedFixtureBridge::entriesNormalized, this, &home::SelectedFixtureHost::controls_normalized);
}

json::Value QmlHomeSelectedFixtureHost::controls() const
{
    json::Value out = json::Value::object();
    const json::Value caps = bridge_->attr_caps();
    // A cap of 255 under "dimmer" comes out as {"dimmer": {"max": 255}}.
    for (const auto& [name, cap] : caps.items())
        out[name] = json::Value{{"max", cap}};
    return out;
}

std::optional<std::string> QmlHomeSelectedFixtureHost::shown_fixture_id() const
{
    std::optional<std::string> key = bridge_->_fixture_key();
    // A present but empty key also means that no fixture is shown, so callers need to test for
    // nullopt alone.
    if (key && key->empty())
        return std::nullopt;
    return key;
}

}  // namespace bl
