#include "ui/home/basic_panel_hosts.h"

#include "core/log.h"
#include "core/loose.h"
#include "core/sections.h"

#include <QTimer>

#include <set>
#include <stdexcept>

namespace bl::home {

namespace {

json::Value points_json(const std::vector<MeshPoint>& pts)
{
    json::Value out = json::Value::array();
    for (const auto& [x, y] : pts)
        out.push_back(json::Value::array({x, y}));
    return out;
}

class BasicFactory final : public PanelHostFactory {
public:
    // The selected-fixture, topology and preset list panels have no stand-in: their QML hosts live in
    // the shell, which stacks them on this factory.
    PresetsHost* make_presets(QObject*) override { throw std::logic_error("the preset list panel has no stand-in"); }
    TrackersHost* make_trackers(QObject* parent) override { return new BasicTrackersHost(parent); }
    SelectedFixtureHost* make_selected_fixture(QObject*) override
    {
        throw std::logic_error("the selected-fixture panel has no stand-in");
    }
    TrackingSettingsHost* make_tracking_settings(QObject* parent) override { return new BasicTrackingSettingsHost(parent); }
    TopologyHost* make_topology(QObject*) override { throw std::logic_error("the topology panel has no stand-in"); }
    CalibrationHost* make_calibration(QObject* parent) override { return new BasicCalibrationHost(parent); }
    CanvasRuntimeHost* make_canvas_runtime(QObject* parent) override { return new BasicCanvasRuntime(parent); }
    CanvasRuntimeHost* make_canvas_runtime(const CanvasRuntimeParts&, QObject* parent) override
    {
        return make_canvas_runtime(parent);
    }
};

}  // namespace

std::unique_ptr<PanelHostFactory> make_basic_panel_host_factory() { return std::make_unique<BasicFactory>(); }

// ---------------------------------------------------------------- trackers

void BasicTrackersHost::set_trackers(const std::vector<std::string>& names, const json::Value& colors,
                                     const json::Value&, const json::Value& visibility)
{
    colors_.clear();
    visibility_.clear();
    std::set<std::string> seen;
    for (const auto& raw : names) {
        std::string name = loose::strip_copy(raw);
        if (name.empty() || !seen.insert(sections::name_key(name)).second)
            continue;
        Rgb rgb{200, 200, 200};
        if (colors.is_object()) {
            auto it = colors.find(name);
            if (it != colors.end() && it->is_array() && it->size() >= 3)
                rgb = {static_cast<int>(loose::to_int_or((*it)[0], 200)), static_cast<int>(loose::to_int_or((*it)[1], 200)),
                       static_cast<int>(loose::to_int_or((*it)[2], 200))};
        }
        colors_.emplace_back(name, rgb);
        visibility_.emplace_back(name, loose::member_truthy(visibility, name, true));
    }
}

std::vector<std::string> BasicTrackersHost::trackers() const
{
    std::vector<std::string> out;
    for (const auto& [name, rgb] : colors_)
        out.push_back(name);
    return out;
}

// ---------------------------------------------------------------- tracking settings

void BasicTrackingSettingsHost::load_zone(const json::Value& data)
{
    offsets = data.is_object() ? data.value(sections::FIXTURE_OFFSETS, json::Value::object()) : json::Value::object();
    mesh_ = data.is_object() ? sections::point_pairs(data.value(sections::MESH_POINTS, json::Value::array()), false)
                             : std::vector<MeshPoint>{};
    beam_compensation =
        data.is_object() ? data.value(sections::BEAM_COMPENSATION, json::Value::object()) : json::Value::object();
}

void BasicTrackingSettingsHost::load_save_data(const json::Value& data)
{
    load_zone(data);
    global_settings =
        data.is_object() ? data.value(sections::GLOBAL_SETTINGS, json::Value::object()) : json::Value::object();
}

json::Value BasicTrackingSettingsHost::get_save_data() const
{
    return json::Value{{sections::FIXTURE_OFFSETS, offsets},
                       {sections::GLOBAL_SETTINGS, get_global_settings()},
                       {sections::BEAM_COMPENSATION, beam_compensation}};
}

json::Value BasicTrackingSettingsHost::get_global_settings() const
{
    json::Value out{{"deadzone", 0.0},
                    {"smoothing", 0.0},
                    {"crossfade_time", 0.0},
                    {"rise_sensitivity", 200},
                    {"rise_reset_time", 0.0},
                    {"trackpad_xy_coarse_sensitivity", 1.0},
                    {"trackpad_xy_fine_sensitivity", 1.0}};
    if (global_settings.is_object())
        for (auto it = global_settings.begin(); it != global_settings.end(); ++it)
            if (out.contains(it.key()))
                out[it.key()] = it.value();
    return out;
}

bool BasicTrackingSettingsHost::get_mask_enabled(const std::string& fx_id) const
{
    if (!offsets.is_object())
        return false;
    auto it = offsets.find(fx_id);
    return it != offsets.end() && it->is_object() && loose::member_truthy(*it, "mask_enabled", false);
}

// ---------------------------------------------------------------- calibration window

void BasicCalibrationHost::load_save_data(const json::Value& data)
{
    const bool map = data.is_object();
    mesh_ = map ? sections::point_pairs(data.value(sections::MESH_POINTS, json::Value::array()), false)
                : std::vector<MeshPoint>{};
    calib_data_ = map ? data.value(sections::CALIB_DATA, json::Value::object()) : json::Value::object();
    completed_ = map ? data.value(sections::COMPLETED_FIXTURES, json::Value::array()) : json::Value::array();
    transforms_.clear();
    if (!completed_.empty() && calib_data_.is_object())
        transforms_ = calibration::compute_transforms_from_calib_data(get_save_data());
}

bool BasicCalibrationHost::set_current_fixture(const std::string& fx_id, const std::string& fx_name, bool force_abort)
{
    if (fx_id == current_fixture)
        return true;
    if (calibrating) {
        if (!force_abort)
            return false;
        calibrating = false;
        emit calibration_stopped();
    }
    current_fixture = fx_id;
    current_name = fx_name.empty() ? fx_id : fx_name;
    return true;
}

bool BasicCalibrationHost::request_calibration_switch_guard(const std::string&, std::function<void()> on_accept,
                                                            std::function<void()> on_cancel)
{
    if (!visible)
        return false;
    ++questions_asked;
    pending_accept_ = std::move(on_accept);
    pending_cancel_ = std::move(on_cancel);
    return true;
}

bool BasicCalibrationHost::request_mesh_switch_guard(const std::string& zone_id, std::function<void()> on_accept,
                                                     std::function<void()> on_cancel)
{
    return request_calibration_switch_guard(zone_id, std::move(on_accept), std::move(on_cancel));
}

void BasicCalibrationHost::start_mesh_edit()
{
    mesh_before_edit_ = mesh_;
    mesh_editing_ = true;
    emit mesh_edit_started();
}

void BasicCalibrationHost::finish_mesh_edit()
{
    if (!mesh_editing_)
        return;
    mesh_editing_ = false;
    emit mesh_edit_stopped();
}

void BasicCalibrationHost::discard_mesh_edit()
{
    if (!mesh_editing_)
        return;
    mesh_ = mesh_before_edit_;
    mesh_editing_ = false;
    emit mesh_edit_stopped();
}

void BasicCalibrationHost::discardMeshAndPrepareClose()
{
    const std::vector<MeshPoint> before = mesh_before_edit_;
    if (restore_mesh_) {
        try {
            restore_mesh_(before);
        } catch (...) {
            log::get_logger("ui.home.panel_hosts")
                .log_error(log::Level::Warning, std::current_exception(),
                           "restore_mesh_cb failed during discard close");
        }
    }
    discard_mesh_edit();
}

bool BasicCalibrationHost::abort_calibration()
{
    if (!calibrating)
        return false;
    calibrating = false;
    emit selected_point_changed(-1);
    emit calibration_stopped();
    return true;
}

bool BasicCalibrationHost::answer_pending_question(bool accept)
{
    std::function<void()> action = accept ? pending_accept_ : pending_cancel_;
    if (!pending_accept_ && !pending_cancel_)
        return false;
    pending_accept_ = nullptr;
    pending_cancel_ = nullptr;
    QTimer::singleShot(0, this, [action] {
        if (action)
            log::guarded(log::get_logger("ui.home.panel_hosts"), "calibration switch answer", action);
    });
    return true;
}

std::optional<std::pair<int, int>> BasicCalibrationHost::get_fixture_point_values(const std::string& fx_id,
                                                                                  int index) const
{
    const std::string& id = fx_id.empty() ? current_fixture : fx_id;
    if (id.empty() || index < 0 || !calib_data_.is_object())
        return std::nullopt;
    auto fx = calib_data_.find(id);
    if (fx == calib_data_.end() || !fx->is_object())
        return std::nullopt;
    auto pt = fx->find(std::to_string(index));
    if (pt == fx->end() || !pt->is_array() || pt->size() < 2)
        return std::nullopt;
    auto pan = loose::to_int((*pt)[0]);
    auto tilt = loose::to_int((*pt)[1]);
    if (!pan || !tilt)
        return std::nullopt;
    return std::pair<int, int>{static_cast<int>(*pan), static_cast<int>(*tilt)};
}

json::Value BasicCalibrationHost::get_save_data() const
{
    return json::Value{{sections::MESH_POINTS, points_json(mesh_)},
                       {sections::CALIB_DATA, calib_data_},
                       {sections::COMPLETED_FIXTURES, completed_}};
}

// ---------------------------------------------------------------- canvas runtime

void BasicCanvasRuntime::apply_runtime_event(const std::string& event_kind, const json::Value& args)
{
    if (event_kind == "set_trackers") {
        trackers_.clear();
        if (!args.empty() && args[0].is_array())
            for (const auto& n : args[0])
                trackers_.push_back(loose::text_form(n));
    } else if (event_kind == "set_tracker_position" && args.size() >= 3) {
        auto x = loose::to_float(args[1]);
        auto y = loose::to_float(args[2]);
        if (x && y)
            positions_[loose::text_form(args[0])] = json::Value::array({*x, *y});
    }
}

json::Value BasicCanvasRuntime::get_tracker_positions() const
{
    json::Value out = json::Value::object();
    for (const auto& name : trackers_) {
        if (name.empty())
            continue;
        auto it = positions_.find(name);
        out[name] = it != positions_.end() ? *it : json::Value::array({0.5, 0.5});
    }
    return out;
}

}  // namespace bl::home
