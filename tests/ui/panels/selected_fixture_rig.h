#pragma once

// Shared by the selected-fixture, topology and preset list tests: a home page whose three panels
// are the real QML hosts (the others on the in-memory hosts), a catalog with a 16-bit spot whose
// attributes carry defaults, and the real DMX engine sending Art-Net to a capture node on
// 127.0.0.2 inside the test's private network namespace.

#include "core/json_text.h"
#include "core/project_io.h"
#include "core/sections.h"
#include "dmx/engine/dmx_engine.h"
#include "support/artnet_capture.h"
#include "support/event_loop.h"
#include "support/fixture_catalogs.h"
#include "support/test_env.h"
#include "ui/calibration/beam_calibration_host.h"
#include "ui/home/basic_panel_hosts.h"
#include "ui/home/home_page.h"
#include "ui/home/home_page_engine.h"
#include "ui/calibration/calibration_panel_hosts.h"
#include "ui/panels/preset_list_host.h"
#include "ui/panels/selected_fixture_host.h"
#include "ui/panels/selected_fixture_panel_hosts.h"
#include "ui/panels/tracker_list_panel_hosts.h"
#include "ui/panels/topology_host.h"
#include "ui/shell/quick_input.h"
#include "ui/shell/registry.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace bl::test {

using json::Value;

// The shared moving head ("mh") and "spot": mode "Default" with intensity on 1 (default 255), pan on
// 2/3 and tilt on 4/5 (default 128: the middle of their 16-bit range) and a gobo wheel on 6.
inline fixture_catalog::FixtureCatalog fixture_panels_catalog()
{
    auto c = moving_head_catalog();
    c["spot"] = json::Value::parse(R"({"fixture_type_id": "spot", "manufacturer": "Acme", "model": "Spot",
        "modes": [{"name": "Default", "channels": 6, "attributes": [
          {"attr": "intensity", "coarse": 1, "fine": null, "default": 255},
          {"attr": "pan", "coarse": 2, "fine": 3, "default": 128},
          {"attr": "tilt", "coarse": 4, "fine": 5, "default": 128},
          {"attr": "gobo", "coarse": 6, "fine": null, "default": 0}]}]})");
    return c;
}

// Two spots: "1" at 1.001 and "2" at 1.011, numeric ids as the patch page writes them.
inline Value two_spots_patch()
{
    return Value::parse(R"({"fixtures": [
        {"fixture_id": 1, "name": "Left", "fixture_type_id": "spot", "mode_name": "Default", "patch_universe": 1, "patch_channel": 1},
        {"fixture_id": 2, "name": "Right", "fixture_type_id": "spot", "mode_name": "Default", "patch_universe": 1, "patch_channel": 11}]})");
}

struct FixturePanelsPage {
    explicit FixturePanelsPage(SelectedFixtureBridge::CatalogLoader catalog = fixture_panels_catalog)
        : page(nullptr, with_calibration_host(with_tracker_panel_hosts(
                            with_fixture_panel_hosts(home::make_basic_panel_host_factory(), std::move(catalog)),
                            make_beam_calibration_view)))
    {}
    home::HomePage page;

    SelectedFixtureBridge& fixture() { return static_cast<SelectedFixtureBridge&>(*page.fixture_info_panel->bridge()); }
    TopologyBridge& plan() { return static_cast<TopologyBridge&>(*page.topology_panel->bridge()); }
    HomePresetsBridge& presets() { return static_cast<HomePresetsBridge&>(*page.presets_panel->bridge()); }
    // The page's own fixture controls for the fixture, as it saves them.
    Value controls(const std::string& fx_id) const
    {
        return page.export_tracking_section().value("fixture_controls", Value::object()).value(fx_id, Value());
    }
    Value stored(const std::string& fx_id, const std::string& attr) const
    {
        return controls(fx_id).value("attrs", Value::object()).value(attr, Value::object()).value("value", Value());
    }
};

// The engine sending local universe 1 as Art-Net universe 5 to 127.0.0.2, show mode off, so that
// every patched fixture's controls go out in full.
struct ArtNetWire {
    static constexpr int ARTNET_UNIVERSE = 5;
    ArtNetCaptureNode node;
    dmx::DmxEngine engine{nullptr, fixture_panels_catalog};
    home::DmxHomePageEngine adapter{engine};

    explicit ArtNetWire(const Value& patch)
    {
        engine.set_patch(patch);
        Value net{{"bind_ip", "127.0.0.1"}, {"nic_name", "lo"}};
        net["universes"] = Value::array({Value{{"name", "Out"},
                                               {"enabled", true},
                                               {"user_enabled", true},
                                               {"direction", "out"},
                                               {"protocol", "artnet"},
                                               {"mode", "unicast"},
                                               {"destination_ip", "127.0.0.2"},
                                               {"local_universe", 1},
                                               {"amount", 1},
                                               {"protocol_universe", ARTNET_UNIVERSE},
                                               {"priority", 100}}});
        engine.set_network_cfg(net);
        engine.set_show_mode(Value{{"enabled", false}});
    }
    ~ArtNetWire() { engine.close(); }

    // Slots first..first+n-1 (1-based DMX channels) of the newest captured frame.
    template <std::size_t N>
    std::optional<std::array<int, N>> channels(int first)
    {
        const auto f = node.latest(ARTNET_UNIVERSE);
        if (!f)
            return std::nullopt;
        std::array<int, N> out{};
        for (std::size_t i = 0; i < N; ++i)
            out[i] = (*f)[static_cast<std::size_t>(first - 1) + i];
        return out;
    }
    // Waits until the channels show `want`; the last seen channels are in `seen`.
    template <std::size_t N>
    bool shows(int first, const std::array<int, N>& want, std::optional<std::array<int, N>>& seen)
    {
        return wait_until([&] {
            seen = channels<N>(first);
            return seen == want;
        });
    }
};

// One of the panels' real QML offscreen, with the bridges it binds to as context properties.
struct FixturePanelView {
    std::unique_ptr<QQuickView> view;

    ::testing::AssertionResult load(const char* qml_file, const std::vector<std::pair<const char*, QObject*>>& context,
                                    QSize size)
    {
        view = std::make_unique<QQuickView>();
        qml_registry::configure_engine(view->engine());
        for (const auto& [name, object] : context)
            view->rootContext()->setContextProperty(name, object);
        view->rootContext()->setContextProperty("uiTypography", qml_registry::typography_bridge());
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(size);
        view->setSource(QUrl::fromLocalFile(qml_registry::assets_qml_dir() + "/brightloom/panels/" + qml_file));
        if (view->status() != QQuickView::Ready) {
            QString errors;
            for (const auto& e : view->errors())
                errors += e.toString() + "\n";
            return ::testing::AssertionFailure() << errors.toStdString();
        }
        if (!expose(view.get()))
            return ::testing::AssertionFailure() << "window not exposed";
        return ::testing::AssertionSuccess();
    }

    QQuickItem* item(const std::string& name) const { return find_item(view.get(), name.c_str()); }
    // Waits for the item to be there and shown, as delegates and popups appear on the event loop.
    QQuickItem* wait_item(const std::string& name) const
    {
        QQuickItem* found = nullptr;
        wait_until([&] {
            found = item(name);
            return found && found->isVisible() && found->width() > 0;
        });
        return found;
    }
    // A point of the item, as fractions of its size, in window coordinates.
    QPoint at(const std::string& name, double fx = 0.5, double fy = 0.5) const
    {
        QQuickItem* i = wait_item(name);
        return i ? i->mapToScene(QPointF(i->width() * fx, i->height() * fy)).toPoint() : QPoint(-1, -1);
    }
    // A press, moves in steps to `to`, and a release, as a hand drags.
    void drag(QPoint from, QPoint to, int steps = 8) const
    {
        QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, from);
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(view.get(), from + (to - from) * i / steps);
        QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, to);
    }
    void type(const QString& text) const
    {
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
    }
};

// The page's show as the workspace saves it, through a .blm file and back.
inline Project saved_project(home::HomePage& page, const Value& patch, const std::filesystem::path& file)
{
    Project project = Project::new_empty();
    project.set_section("patch", patch);
    project.set_section("tracking", page.export_tracking_section());
    project.save(file);
    return Project::load(file);
}

}  // namespace bl::test
