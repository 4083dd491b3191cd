// A random run of the home page, on its panel hosts and a real DMX engine, against two references:
// after every step, once the smoothing, the fades and the engine's own hand-off fades are over,
// (a) the engine's frame is that of a second engine handed the page's controls and attenuation
// whole, and the exported section holds the page's controls; (b) after the steps on which the page
// aims again at once, and after the others once every tracker is moved to where it stands, the
// frame is that of a page opening the show the page saves (its own engine on its controls too),
// with the rises and a fixture aimed by hand put back. The run is seeded: BL_DIFFRUN_SEED picks the
// seed, BL_DIFFRUN_STEPS the number of steps, BL_DIFFRUN_ONLY runs only the steps listed; a
// failure names the seed and the steps that led to it.

#include "home_page_test_rig.h"

#include "core/intensity_masks/intensity_masks.h"
#include "ui/calibration/beam_calibration_bridge.h"
#include "ui/calibration/beam_calibration_host.h"
#include "ui/calibration/calibration_host.h"
#include "ui/calibration/calibration_panel_bridge.h"
#include "ui/panels/preset_list_bridge.h"
#include "ui/panels/topology_bridge.h"

#include <QRectF>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

namespace bl::home {
namespace {

using json::Value;
using Frames = dmx::engine::LocalFrames;

// Two heads: "mh" with pan, tilt and a dimmer; "bm" with an 8-bit iris, zoom and focus besides.
fixture_catalog::FixtureCatalog diff_catalog()
{
    fixture_catalog::FixtureCatalog c = bl::test::moving_head_catalog();
    c["bm"] = Value::parse(R"({"fixture_type_id": "bm", "manufacturer": "Acme", "model": "Beam",
        "modes": [{"name": "std", "channels": 8, "attributes": [
          {"attr": "pan", "coarse": 1, "fine": 2}, {"attr": "tilt", "coarse": 3, "fine": 4},
          {"attr": "intensity", "coarse": 5, "default": 0}, {"attr": "iris", "coarse": 6, "default": 0},
          {"attr": "zoom", "coarse": 7, "default": 0}, {"attr": "focus", "coarse": 8, "default": 0}]}]})");
    return c;
}

const Value SHOW_MODE{{"enabled", true},
                      {"mode", "standalone"},
                      {"allowed_attrs", {"pan", "tilt", "intensity", "iris", "zoom", "focus"}}};

struct Patched {
    const char* id;
    const char* type;
    int channel;
};

Value patch_of(const std::vector<Patched>& fixtures)
{
    Value list = Value::array();
    for (const Patched& f : fixtures)
        list.push_back(Value{{"fixture_id", f.id},
                             {"name", std::string("Head ") + f.id},
                             {"fixture_type_id", f.type},
                             {"mode_name", std::string(f.type) == "bm" ? "std" : "16bit"},
                             {"patch_universe", 1},
                             {"patch_channel", f.channel}});
    return Value{{"fixtures", list}};
}

// The patch the run starts with, and the ones a patch edit saves.
const std::vector<std::vector<Patched>> PATCHES = {
    {{"A", "bm", 1}, {"B", "bm", 9}, {"C", "mh", 17}, {"D", "bm", 22}, {"E", "mh", 30}},
    {{"A", "bm", 1}, {"B", "bm", 9}, {"C", "mh", 17}, {"D", "bm", 22}, {"E", "mh", 30}, {"F", "bm", 40}},
    {{"A", "bm", 1}, {"B", "bm", 9}, {"C", "mh", 60}, {"D", "bm", 22}},
    {{"A", "bm", 101}, {"B", "bm", 9}, {"C", "mh", 17}, {"D", "bm", 22}, {"E", "mh", 30}, {"F", "bm", 40}},
};

const std::vector<std::string> ALL_FIXTURES = {"A", "B", "C", "D", "E", "F"};
const std::vector<std::string> TRACKERS = {"T1", "T2", "T3"};
// More zones than the drive remembers per fixture, in a grid of three by two.
const std::vector<std::string> ZONES = {"z1", "z2", "z3", "z4", "z5", "z6"};
const std::vector<MeshPoint> MESH = {{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}, {0.1, 0.9}, {0.5, 0.5}};

std::vector<std::string> fixture_ids(const Value& patch)
{
    std::vector<std::string> out;
    for (const auto& f : patch["fixtures"])
        out.push_back(f["fixture_id"].get<std::string>());
    return out;
}

bool is_beam_head(const Value& patch, const std::string& fx)
{
    for (const auto& f : patch["fixtures"])
        if (f["fixture_id"] == fx)
            return f["fixture_type_id"] == "bm";
    return false;
}

// Each zone aims each fixture its own way: a slanted plane with a bend, so that a fixture aimed
// with another zone's or another fixture's calibration shows in its values.
Value zone_calibration(std::size_t zone)
{
    Value data = Value::object();
    for (std::size_t j = 0; j < ALL_FIXTURES.size(); ++j) {
        Value points = Value::object();
        for (std::size_t i = 0; i < MESH.size(); ++i) {
            const auto [u, v] = MESH[i];
            const int pan = int(6000 + 3000 * zone + 28000 * u + 1500 * j + 1000 * u * v);
            const int tilt = int(10000 + 3000 * j + 25000 * v + 1500 * zone);
            points[std::to_string(i)] = Value::array({pan, tilt});
        }
        data[ALL_FIXTURES[j]] = points;
    }
    Value mesh = Value::array();
    for (const auto& [x, y] : MESH)
        mesh.push_back(Value::array({x, y}));
    Value completed = Value::array();
    for (const std::string& fx : ALL_FIXTURES)
        completed.push_back(fx);
    return Value{{"mesh_points", mesh}, {"calib_data", data}, {"completed_fixtures", completed}};
}

struct Show {
    Value patch;
    Value tracking;
    Value zones;
    Value home_canvas;
    std::vector<intensity_masks::IntensityMask> masks;
};

Show first_show()
{
    Show s;
    s.patch = patch_of(PATCHES[0]);
    s.zones = Value::array();
    for (std::size_t k = 0; k < ZONES.size(); ++k) {
        const double x = double(k % 3) / 3.0;
        const double y = double(k / 3) / 2.0;
        s.zones.push_back(Value{{"id", ZONES[k]},
                                {"name", "Zone " + std::to_string(k + 1)},
                                {"canvas_rect", {{"x", x}, {"y", y}, {"w", 1.0 / 3.0}, {"h", 0.5}}},
                                {"canvas_z", k},
                                {"video_feed", {{"flip_horizontal", false}, {"flip_vertical", false}}},
                                {"calibration", zone_calibration(k)}});
    }
    Value cal = zone_calibration(0);
    cal["global_settings"] = Value{{"deadzone", 0}, {"smoothing", 0}, {"crossfade_time", 0.0}};
    cal["tracker_positions"] = Value{{"T1", {0.15, 0.2}}, {"T2", {0.5, 0.3}}, {"T3", {0.8, 0.7}}};
    s.tracking = Value{{"trackers", {"T1", "T2", "T3"}},
                       {"assignments", {{"A", "T1"}, {"B", "T1"}, {"C", "T2"}, {"D", "T3"}}},
                       {"calibration", cal}};
    s.home_canvas = Value{{"layout_mode", "custom"}};
    return s;
}

// A page on its own engine, the engine told of every ownership change.
struct Stage {
    dmx::DmxEngine engine{nullptr, diff_catalog};
    DmxHomePageEngine adapter{engine};
    HomePage page{nullptr, test_panel_hosts(diff_catalog)};
    Value patch;
    Value ownership = Value::object();
    std::vector<intensity_masks::IntensityMask> masks;

    explicit Stage(const Value& p) : patch(p)
    {
        engine.set_patch(patch);
        engine.set_show_mode(SHOW_MODE);
        page.set_dmx_engine(&adapter);
        QObject::connect(&page, &HomePage::fixture_ownership_changed, [this](const Value& o) {
            ownership = o;
            engine.set_fixture_ownership(o);
        });
    }
    ~Stage() { engine.close(); }

    // The panels, as their QML reaches them.
    TopologyBridge& plan() { return static_cast<QmlHomeTopologyHost&>(*page.topology_panel).plan(); }
    HomePresetsBridge& presets() { return static_cast<QmlHomePresetsHost&>(*page.presets_panel).list(); }
    CalibrationPanelBridge& calibration()
    {
        return static_cast<QmlCalibrationHost&>(*page.calibration_panel).panel_bridge();
    }
    TrackingSettingsBridge& settings()
    {
        return static_cast<TrackingSettingsBridge&>(*page.tracking_settings->bridge());
    }
    BeamCalibrationBridge& beam() { return static_cast<QmlBeamCalibrationHost&>(settings().beam_view()).bridge(); }
    // What the page holds, read without the catching up that taking the state for an edit does.
    const TrackerDriveState& state() const { return std::as_const(page.drive()).state(); }

    void select(const std::string& fx) { page.topology_panel->set_selected_fixture(fx, true); }

    // As the workspace opens a show: the sections, then the masks.
    void open(const Show& s, SectionsApply why = SectionsApply::Open)
    {
        page.set_project_sections(s.patch, s.tracking, s.zones, s.home_canvas, why);
        masks = s.masks;
        page.set_intensity_masks(masks);
        page.canvas_surface()->set_intensity_masks(masks);
    }
    // As the workspace saves: the zones (with the calibration being edited), the tracking and canvas sections.
    Show save()
    {
        Show s;
        s.patch = patch;
        s.zones = page.flush_zones_to_project();
        s.tracking = page.export_tracking_section();
        s.home_canvas = page.export_home_canvas_section();
        s.masks = masks;
        return s;
    }

    bool fading()
    {
        if (!state().fade_state.empty())
            return true;
        for (const std::string& fx : fixture_ids(patch))
            if (engine.has_active_fade(fx))
                return true;
        return false;
    }
    // Ticks the smoothing and waits out the fades (the drive's and the engine's run on the clock).
    ::testing::AssertionResult settle()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            TrackerDrive& drive = page.drive();
            if (drive.smooth_timer().isActive())
                drive._tick_smoothing();
            // A build takes the fades that ended out of the engine's book.
            engine._build_local_frames();
            const bool fades = fading();
            if (!drive.smooth_timer().isActive() && !fades)
                return ::testing::AssertionSuccess();
            if (fades)
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        return ::testing::AssertionFailure() << "the smoothing or a fade never ended";
    }
    Frames frames() { return engine._build_local_frames(); }
};

// What each patched fixture's slots hold, by name, where two frames differ.
std::string differences(const Value& patch, const Frames& got, const Frames& want, const char* got_name,
                        const char* want_name)
{
    std::ostringstream out;
    const auto slot = [](const Frames& f, int channel) -> int {
        const auto it = f.find(1);
        return it == f.end() || channel < 1 || channel > 512 ? -1 : int(it->second[std::size_t(channel - 1)]);
    };
    for (const auto& f : patch["fixtures"]) {
        const int c = f["patch_channel"].get<int>();
        const bool beam = f["fixture_type_id"] == "bm";
        const auto describe = [&](const Frames& fr) {
            std::ostringstream s;
            s << "pan " << slot(fr, c) * 256 + slot(fr, c + 1) << " tilt " << slot(fr, c + 2) * 256 + slot(fr, c + 3)
              << " dim " << slot(fr, c + 4);
            if (beam)
                s << " iris " << slot(fr, c + 5) << " zoom " << slot(fr, c + 6) << " focus " << slot(fr, c + 7);
            return s.str();
        };
        const std::string g = describe(got);
        const std::string w = describe(want);
        if (g != w)
            out << "\n  fixture " << f["fixture_id"].get<std::string>() << ": " << got_name << " " << g << "; "
                << want_name << " " << w;
    }
    if (out.str().empty() && got != want)
        out << "\n  (slots outside the patched fixtures differ)";
    return out.str();
}

Value attenuation_of(const TrackerDriveState& s)
{
    Value out = Value::object();
    for (const auto& [fx, factor] : s.mask_attenuation)
        out[fx] = factor;
    return out;
}

// When a step is also compared with the show reopened.
enum class Reopen { No, AtOnce, AfterMoves };

class DifferentialRun {
public:
    explicit DifferentialRun(std::uint64_t seed) : seed_(seed)
    {
        const Show show = first_show();
        live_ = std::make_unique<Stage>(show.patch);
        reference_.set_patch(show.patch);
        reference_.set_show_mode(SHOW_MODE);
        live_->open(show);
        shows_.push_back(show);
        for (const auto& [name, at] : show.tracking["calibration"]["tracker_positions"].items())
            positions_[name] = {at[0].get<double>(), at[1].get<double>()};
    }
    ~DifferentialRun() { reference_.close(); }

    // One step and its checks; false after the first failure, which is reported. Each step draws
    // from its own numbers, so that a run of some of the steps alone does what they did in the whole.
    bool step(int n)
    {
        random_.seed(seed_ * 1000003u + std::uint64_t(n));
        const auto [what, reopen] = random_step();
        trail_.push_back("step " + std::to_string(n) + ": " + what);
        if (trail_.size() > 60)
            trail_.pop_front();
        if (!check(what, reopen))
            return false;
        return !::testing::Test::HasFailure();
    }
    std::string trail() const
    {
        std::string out;
        for (const std::string& s : trail_)
            out += "\n  " + s;
        return out;
    }

private:
    using Step = std::pair<std::string, Reopen>;

    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(random_() % n); }
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random_); }
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }
    template <class T>
    const T& one_of(const std::vector<T>& v)
    {
        return v[pick(v.size())];
    }
    std::vector<std::string> patched() const { return fixture_ids(live_->patch); }
    std::string beam_head()
    {
        std::vector<std::string> heads;
        for (const std::string& fx : patched())
            if (is_beam_head(live_->patch, fx))
                heads.push_back(fx);
        return one_of(heads);
    }

    // --- moves

    void move(Stage& s, const std::string& tracker, double x, double y)
    {
        ASSERT_TRUE(s.page.apply_remote_tracker_move(tracker, Value(x), Value(y))) << tracker;
    }
    // A place on one of the zones as they lie now, well away from where the tracker stands, so
    // that no deadzone swallows the move.
    std::pair<double, double> somewhere_else(const std::string& tracker)
    {
        const auto [x0, y0] = positions_[tracker];
        for (int tries = 0;; ++tries) {
            const std::string& zone = one_of(ZONES);
            auto [x, y] = live_->page.canvas().feed_local_to_canvas(zone, uniform(0.05, 0.95), uniform(0.05, 0.95));
            x = std::clamp(x, 0.0, 1.0);
            y = std::clamp(y, 0.0, 1.0);
            if (std::hypot(x - x0, y - y0) >= 0.05 || tries > 50)
                return {x, y};
        }
    }
    // Every tracker away and back to where it stands: the fixtures aimed anew as the page stands.
    void restand(Stage& s)
    {
        for (const std::string& t : TRACKERS) {
            const auto [x, y] = positions_[t];
            move(s, t, x > 0.5 ? x - 0.06 : x + 0.06, y);
            move(s, t, x, y);
        }
    }

    // --- the steps

    Step random_step()
    {
        // Weights: moves most, then the edits.
        static const std::vector<std::pair<int, Step (DifferentialRun::*)()>> kinds = {
            {14, &DifferentialRun::step_move},       {6, &DifferentialRun::step_assignment},
            {3, &DifferentialRun::step_preset},      {4, &DifferentialRun::step_feed},
            {2, &DifferentialRun::step_zone_select}, {2, &DifferentialRun::step_position_calibration},
            {2, &DifferentialRun::step_mesh},        {4, &DifferentialRun::step_setting},
            {3, &DifferentialRun::step_offsets},     {2, &DifferentialRun::step_masks},
            {4, &DifferentialRun::step_beam},        {1, &DifferentialRun::step_beam_file},
            {2, &DifferentialRun::step_rise},        {2, &DifferentialRun::step_intensity},
            {1, &DifferentialRun::step_patch},       {1, &DifferentialRun::step_load},
            {1, &DifferentialRun::step_save_reopen},
        };
        int total = 0;
        for (const auto& [w, f] : kinds)
            total += w;
        int at = int(pick(std::size_t(total)));
        for (const auto& [w, f] : kinds) {
            if (at < w) {
                // Half the edits come right after a stream of moves, as an operator's do: whatever
                // the page keeps of the moves for later must not reach the engine in place of them.
                if (f == &DifferentialRun::step_move || pick(2) == 0)
                    return (this->*f)();
                const std::string moves = step_move().first;
                Step edit = (this->*f)();
                edit.first = moves + ", then " + edit.first;
                return edit;
            }
            at -= w;
        }
        return step_move();
    }

    Step step_move()
    {
        std::ostringstream what;
        const int n = 1 + int(pick(3));
        what << "move";
        for (int i = 0; i < n; ++i) {
            const std::string& t = one_of(TRACKERS);
            const auto [x, y] = somewhere_else(t);
            move(*live_, t, x, y);
            positions_[t] = {x, y};
            what << " " << t << " to (" << x << ", " << y << ")";
        }
        return {what.str(), Reopen::No};
    }

    Step step_assignment()
    {
        const std::vector<std::string> fixtures = patched();
        const Value assignments = live_->plan().assignments();
        std::vector<std::string> assigned;
        std::vector<std::string> free;
        for (const std::string& fx : fixtures)
            (assignments.contains(fx) ? assigned : free).push_back(fx);
        std::ostringstream what;
        const std::size_t kind = pick(4);
        if ((kind == 0 || kind == 1 || assigned.empty()) && !free.empty()) {
            const std::string& fx = one_of(free);
            const std::string& t = one_of(TRACKERS);
            what << "assign " << fx << " to " << t << " (its first tracker)";
            live_->plan().assignFixture(QString::fromStdString(fx), QString::fromStdString(t));
        } else if (kind == 2 && assigned.size() >= 2) {
            // Two fixtures of different trackers change places, one drop after the other.
            const std::string a = one_of(assigned);
            std::string b;
            for (const std::string& other : assigned)
                if (assignments[other] != assignments[a])
                    b = other;
            if (b.empty())
                return step_move();
            const std::string ta = assignments[a].get<std::string>();
            const std::string tb = assignments[b].get<std::string>();
            what << "swap " << a << " (" << ta << ") and " << b << " (" << tb << ")";
            live_->plan().assignFixture(QString::fromStdString(a), QString::fromStdString(tb));
            live_->plan().assignFixture(QString::fromStdString(b), QString::fromStdString(ta));
        } else if (kind == 3 && !assigned.empty()) {
            const std::string& fx = one_of(assigned);
            what << "unassign " << fx;
            live_->plan().assignFixture(QString::fromStdString(fx), QString());
        } else if (!assigned.empty()) {
            const std::string& fx = one_of(assigned);
            std::string t = one_of(TRACKERS);
            if (assignments[fx] == t)
                t = TRACKERS[(std::find(TRACKERS.begin(), TRACKERS.end(), t) - TRACKERS.begin() + 1) % TRACKERS.size()];
            what << "move " << fx << " from " << assignments[fx].get<std::string>() << " to " << t;
            live_->plan().assignFixture(QString::fromStdString(fx), QString::fromStdString(t));
        } else {
            return step_move();
        }
        return {what.str(), snapped()};
    }

    // An assignment edit or a recall aims the fixtures again with the deadzone applied: with one
    // set, a tracker that has not moved since it last aimed leaves its fixtures where they are
    // until it moves.
    Reopen snapped()
    {
        const Value deadzone = live_->settings().get_global_settings().value("deadzone", Value(0));
        return deadzone.get<double>() > 0.0 ? Reopen::AfterMoves : Reopen::AtOnce;
    }

    Step step_preset()
    {
        HomePresetsBridge& presets = live_->presets();
        const int rows = presets.model().rowCount();
        if (rows == 0 || pick(3) == 0) {
            const std::string name = "P" + std::to_string(++preset_names_);
            presets.setDraftName(QString::fromStdString(name));
            presets.addPreset();
            return {"preset " + name + " stored from " + live_->plan().assignments().dump(), Reopen::No};
        }
        const int row = int(pick(std::size_t(rows)));
        presets.applyPresetRow(row);
        return {"preset row " + std::to_string(row) + " recalled: " + live_->plan().assignments().dump(), snapped()};
    }

    Step step_feed()
    {
        HomeCanvasModel& canvas = live_->page.canvas();
        const std::string& zone = one_of(ZONES);
        std::ostringstream what;
        switch (pick(5)) {
        case 0: {
            const double w = uniform(0.2, 0.4);
            const double h = uniform(0.3, 0.55);
            const QRectF rect(uniform(0.0, 1.0 - w), uniform(0.0, 1.0 - h), w, h);
            what << "feed " << zone << " placed at " << rect.x() << ", " << rect.y() << " size " << w << " x " << h;
            canvas.take_pre_drag_snapshot();
            canvas.apply_feed_rect(zone, rect);
            emit canvas.feed_layout_changed();
            break;
        }
        case 1: {
            FeedCrop crop;
            crop.left = uniform(0.0, 0.2);
            crop.top = uniform(0.0, 0.2);
            crop.right = uniform(0.0, 0.2);
            crop.bottom = uniform(0.0, 0.2);
            what << "feed " << zone << " cropped " << crop.left << " " << crop.top << " " << crop.right << " "
                 << crop.bottom;
            canvas.take_pre_drag_snapshot();
            canvas.apply_feed_crop(zone, crop);
            emit canvas.feed_layout_changed();
            break;
        }
        case 2: {
            const double deg = one_of(std::vector<double>{0.0, 15.0, 90.0, 180.0, -30.0});
            what << "feed " << zone << " turned to " << deg;
            canvas.take_pre_drag_snapshot();
            canvas.apply_feed_rotation(zone, deg);
            emit canvas.feed_layout_changed();
            break;
        }
        case 3: {
            const bool h = pick(2) == 0;
            const bool v = pick(2) == 0;
            what << "feed " << zone << " flipped " << h << " " << v;
            canvas.set_feed_flip(zone, h, v);
            break;
        }
        default:
            what << "feed " << zone << " reset";
            emit canvas.feed_reset_transform(QString::fromStdString(zone));
            break;
        }
        return {what.str(), Reopen::AfterMoves};
    }

    Step step_zone_select()
    {
        const std::string& zone = one_of(ZONES);
        emit live_->page.canvas().feed_selected(QString::fromStdString(zone));
        return {"zone " + zone + " selected for calibration", Reopen::AfterMoves};
    }

    // The selected fixture aimed by hand at every point of the loaded zone's mesh, then the run
    // finished; now and then a point is left out, which ends the run as aborted. Midway the page is
    // compared with the show reopened, with the fixture aimed by hand there too.
    Step step_position_calibration()
    {
        const std::string fx = one_of(patched());
        live_->select(fx);
        CalibrationPanelBridge& cal = live_->calibration();
        const std::size_t points = cal.mesh_points().size();
        if (points < 3)
            return step_move();
        cal.startStopCalibration();
        if (!cal.is_calibrating())
            return step_move();
        const int p0 = between(8000, 30000);
        const int t0 = between(8000, 30000);
        const std::size_t skipped = pick(6) == 0 ? pick(points) : points;
        for (std::size_t i = 0; i < points; ++i) {
            if (i == skipped)
                continue;
            cal.on_point_clicked(int(i));
            const auto [u, v] = cal.mesh_points()[i];
            live_->page.fixture_info_panel->set_attr_values(
                Value{{"pan", int(p0 + 20000 * u)}, {"tilt", int(t0 + 20000 * v)}});
        }
        std::string what = "position calibration of " + fx + " in " + live_->page.canvas_ctrl().last_calib_zone_id() +
                           " from " + std::to_string(p0) + "/" + std::to_string(t0) +
                           (skipped < points ? ", point " + std::to_string(skipped) + " left out" : "");
        if (pick(3) == 0) {
            hand_aimed_ = fx;
            restand(*live_);
            const bool ok = check(what + " (midway)", Reopen::AfterMoves);
            hand_aimed_.clear();
            if (!ok)
                return {what + " (failed midway)", Reopen::No};
        }
        cal.startStopCalibration();
        return {what, Reopen::AtOnce};
    }

    Step step_mesh()
    {
        CalibrationPanelBridge& cal = live_->calibration();
        HomeMeshProxy* mesh = live_->page.mesh_overlay();
        if (!mesh || cal.is_calibrating())
            return step_move();
        std::vector<MeshPoint> points = mesh->get_points();
        std::ostringstream what;
        what << "mesh of " << live_->page.canvas_ctrl().last_calib_zone_id();
        cal.startMeshEdit();
        if (points.size() > 3 && pick(3) == 0) {
            const std::size_t i = pick(points.size());
            points.erase(points.begin() + std::ptrdiff_t(i));
            what << ": point " << i << " removed";
        } else if (pick(2) == 0 && !points.empty()) {
            const std::size_t i = pick(points.size());
            points[i] = {std::clamp(points[i].first + uniform(-0.05, 0.05), 0.0, 1.0),
                         std::clamp(points[i].second + uniform(-0.05, 0.05), 0.0, 1.0)};
            what << ": point " << i << " moved";
        } else {
            points.push_back({uniform(0.2, 0.8), uniform(0.2, 0.8)});
            what << ": a point added";
        }
        mesh->set_points(points);
        cal.finishMeshEdit_qml();
        return {what.str(), Reopen::AfterMoves};
    }

    Step step_setting()
    {
        TrackingSettingsBridge& s = live_->settings();
        std::ostringstream what;
        switch (pick(7)) {
        case 0: {
            const int v = one_of(std::vector<int>{0, 10, 40});
            what << "deadzone " << v;
            s.onDeadzone(v);
            break;
        }
        case 1: {
            const int v = one_of(std::vector<int>{0, 0, 35, 70});
            what << "smoothing " << v;
            s.onSmoothing(v);
            break;
        }
        case 2: {
            // Fades run on the clock: short ones keep the run short.
            const int v = one_of(std::vector<int>{0, 0, 0, 1});
            what << "cross-fade " << v << " tenths";
            s.onCrossfade(v);
            break;
        }
        case 3: {
            const int v = one_of(std::vector<int>{50, 200, 800});
            what << "rise sensitivity " << v;
            s.onRiseSensitivity(v);
            break;
        }
        case 4: {
            const int v = one_of(std::vector<int>{0, 0, 1});
            what << "rise reset time " << v << " tenths";
            s.onRiseReset(v);
            break;
        }
        case 5: {
            const int v =
                between(TrackingSettingsBridge::TRACKPAD_XY_SENS_MIN, TrackingSettingsBridge::TRACKPAD_XY_SENS_MAX);
            what << "coarse sensitivity " << v;
            s.onTrackpadXyCoarseSensitivity(v);
            break;
        }
        default: {
            const int v =
                between(TrackingSettingsBridge::TRACKPAD_XY_SENS_MIN, TrackingSettingsBridge::TRACKPAD_XY_SENS_MAX);
            what << "fine sensitivity " << v;
            s.onTrackpadXyFineSensitivity(v);
            break;
        }
        }
        return {what.str(), Reopen::AtOnce};
    }

    Step step_offsets()
    {
        const std::string fx = one_of(patched());
        live_->select(fx);
        TrackingSettingsBridge& s = live_->settings();
        std::ostringstream what;
        what << fx << ": ";
        switch (pick(5)) {
        case 0: {
            const int v = between(-2000, 2000);
            what << "pan offset " << v;
            s.onPanOffset(v);
            break;
        }
        case 1: {
            const int v = between(-2000, 2000);
            what << "tilt offset " << v;
            s.onTiltOffset(v);
            break;
        }
        case 2:
            what << "offsets reset";
            s.onPanReset();
            s.onTiltReset();
            break;
        default: {
            const bool on = pick(3) != 0;
            what << "mask " << (on ? "on" : "off");
            s.onMaskToggled(on);
            break;
        }
        }
        return {what.str(), Reopen::AtOnce};
    }

    Step step_masks()
    {
        std::vector<intensity_masks::IntensityMask> masks;
        const std::size_t n = pick(3);
        std::ostringstream what;
        what << n << " masks";
        for (std::size_t i = 0; i < n; ++i) {
            intensity_masks::IntensityMask m;
            m.id = "m" + std::to_string(i);
            m.cx = uniform(0.1, 0.9);
            m.cy = uniform(0.1, 0.9);
            m.width = uniform(0.2, 0.6);
            m.height = uniform(0.2, 0.6);
            m.rotation = uniform(-30.0, 30.0);
            masks.push_back(m);
            what << " (" << m.cx << ", " << m.cy << ")";
        }
        // As the workspace hands over the masks page's list.
        live_->masks = masks;
        live_->page.set_intensity_masks(masks);
        live_->page.canvas_surface()->set_intensity_masks(masks);
        return {what.str(), Reopen::AfterMoves};
    }

    // A beam head's mode picked in the panel (now and then through "Off"), or its values recorded at
    // every point of the loaded mesh and the fit computed.
    Step step_beam()
    {
        const std::string fx = beam_head();
        live_->select(fx);
        TrackingSettingsBridge& s = live_->settings();
        const QVariantList modes = s.beamModes();
        std::ostringstream what;
        what << fx << ": beam ";
        if (pick(3) != 0 || live_->beam().get_beam_status(fx).mode == BEAM_OFF) {
            const int off = int(modes.indexOf(QStringLiteral("Off")));
            if (pick(3) == 0 && off >= 0) {
                s.onBeamModeActivated(off);
                what << "Off, then ";
            }
            const int index = int(pick(std::size_t(modes.size())));
            s.onBeamModeActivated(index);
            what << modes[index].toString().toStdString();
            return {what.str(), Reopen::AtOnce};
        }
        BeamCalibrationBridge& beam = live_->beam();
        const std::string mode = beam.get_beam_status(fx).mode;
        const std::size_t points = live_->page.tracking_settings->mesh_points().size();
        beam.startStopCalibration();
        if (!beam.is_beam_calibrating())
            return {what.str() + "run refused", Reopen::No};
        const int base = between(0, 120);
        for (std::size_t i = 0; i < points; ++i) {
            beam.onRowClicked(int(i));
            Value values = Value::object();
            for (const std::string& attr : beam_mode_attrs(mode))
                values[attr] = std::clamp(base + between(0, 130), 0, 255);
            live_->page.fixture_info_panel->set_attr_values(values);
        }
        beam.startStopCalibration();
        beam.computeCalibration();
        what << mode << " recorded at " << points << " points from " << base;
        return {what.str(), Reopen::AfterMoves};
    }

    // A show whose beam record of a head holds every attribute at every point of the zone the show
    // opens on (as a file may), completed in one mode; then, now and then, the mode changed
    // through "Off" in the panel: the fit of the mode before must not drive the attributes of the
    // new one.
    Step step_beam_file()
    {
        Show show = live_->save();
        const std::string fx = beam_head();
        const std::string first = one_of(std::vector<std::string>{"iris", "zoom_focus"});
        Value& zone = show.zones[0];
        Value rows = Value::object();
        const Value& mesh = zone["calibration"].value("mesh_points", Value::array());
        for (std::size_t i = 0; i < mesh.size(); ++i) {
            const double u = mesh[i][0].get<double>();
            const double v = mesh[i][1].get<double>();
            rows[std::to_string(i)] =
                Value{{"iris", int(20 + 200 * u)}, {"zoom", int(230 - 180 * v)}, {"focus", int(40 + 150 * u * v)}};
        }
        const Value record{{"mode", first},
                           {"attr_max", {{"iris", 255}, {"zoom", 255}, {"focus", 255}}},
                           {"calib_data", rows},
                           {"completed", true}};
        zone["calibration"]["beam_compensation"][fx] = record;
        show.tracking["calibration"]["beam_compensation"][fx] = record;
        live_->open(show);
        positions_from(show);
        std::string what = "load the show with " + fx + "'s beam record in " + zone["id"].get<std::string>() +
                           " holding every attribute, " + first;
        if (pick(2) == 0) {
            live_->select(fx);
            TrackingSettingsBridge& s = live_->settings();
            const QVariantList modes = s.beamModes();
            const QString next = first == "iris" ? QStringLiteral("Zoom + Focus") : QStringLiteral("Iris");
            s.onBeamModeActivated(int(modes.indexOf(QStringLiteral("Off"))));
            s.onBeamModeActivated(int(modes.indexOf(next)));
            what += ", then Off, then " + next.toStdString();
        }
        return {what, opened()};
    }

    Step step_rise()
    {
        const std::string& t = one_of(TRACKERS);
        if (pick(3) == 0) {
            emit live_->page.canvas().tracker_rise_reset(QString::fromStdString(t));
            return {"rise of " + t + " reset", Reopen::AtOnce};
        }
        const int delta = between(-700, 700);
        live_->page.apply_remote_tracker_rise(t, Value(delta));
        return {"rise of " + t + " by " + std::to_string(delta), Reopen::AtOnce};
    }

    Step step_intensity()
    {
        const std::string fx = one_of(patched());
        live_->select(fx);
        const int v = between(0, 255);
        live_->page.fixture_info_panel->set_attr_values(Value{{"intensity", v}});
        return {fx + ": intensity " + std::to_string(v), Reopen::AtOnce};
    }

    // As the patch page's save: the home state stored, the patch replaced on the engine, the show
    // applied again as after a save.
    Step step_patch()
    {
        const Show saved = live_->save();
        const std::size_t variant = pick(PATCHES.size());
        const Value patch = patch_of(PATCHES[variant]);
        live_->patch = patch;
        live_->engine.set_patch(patch);
        reference_.set_patch(patch);
        Show next = saved;
        next.patch = patch;
        live_->open(next, SectionsApply::SaveReload);
        return {"patch " + std::to_string(variant) + " saved", opened()};
    }

    // Another show opened: one saved before, or the last one saved with a beam record changed in the
    // file (removed, set off, or its mode changed with its data kept).
    Step step_load()
    {
        Show show = live_->save();
        std::string what = "the show saved now";
        const std::size_t kind = pick(4);
        if (kind == 0 && !shows_.empty()) {
            show = one_of(shows_);
            what = "a show saved before";
        } else if (kind >= 2) {
            for (Value& zone : show.zones) {
                Value& beam = zone["calibration"]["beam_compensation"];
                if (!beam.is_object() || beam.empty())
                    continue;
                const std::string fx = beam.begin().key();
                if (kind == 2) {
                    beam.erase(fx);
                    what = "the show saved now, the beam record of " + fx + " in " + zone["id"].get<std::string>() +
                           " removed";
                } else {
                    beam[fx]["mode"] = one_of(std::vector<std::string>{"off", "iris", "zoom_focus"});
                    what = "the show saved now, the beam mode of " + fx + " in " + zone["id"].get<std::string>() +
                           " set to " + beam[fx]["mode"].get<std::string>();
                }
                break;
            }
        }
        shows_.push_back(show);
        if (shows_.size() > 4)
            shows_.erase(shows_.begin());
        live_->patch = show.patch;
        live_->open(show);
        live_->engine.set_patch(show.patch);
        reference_.set_patch(show.patch);
        positions_from(show);
        return {"load " + what, opened()};
    }

    Step step_save_reopen()
    {
        const Show show = live_->save();
        live_->open(show);
        positions_from(show);
        return {"save and reopen", opened()};
    }

    // A show opened aims and dims every fixture at once.
    Reopen opened() const { return Reopen::AtOnce; }

    void positions_from(const Show& show)
    {
        const Value& at = show.tracking["calibration"]["tracker_positions"];
        for (const std::string& t : TRACKERS)
            if (at.contains(t))
                positions_[t] = {at[t][0].get<double>(), at[t][1].get<double>()};
    }

    // --- the checks

    bool check(const std::string& what, Reopen reopen)
    {
        if (::testing::Test::HasFailure() || !check_engine(what))
            return false;
        if (reopen == Reopen::AfterMoves) {
            restand(*live_);
            if (!check_engine(what + ", every tracker moved to where it stands"))
                return false;
        }
        return reopen == Reopen::No || check_reopened(what);
    }

    bool check_engine(const std::string& what)
    {
        Stage& s = *live_;
        const auto settled = s.settle();
        if (!settled) {
            ADD_FAILURE() << what << ": " << settled.message() << trail();
            return false;
        }
        // Read before anything takes the state for an edit, which brings the section's copy up to date.
        const Value controls = s.state().selected_fixture_controls();
        const Value attenuation = attenuation_of(s.state());
        const Frames live = s.frames();
        reference_.set_fixture_ownership(s.ownership);
        reference_.set_fixture_controls(controls);
        reference_.set_mask_attenuation(attenuation);
        const Frames whole = reference_._build_local_frames();
        if (live != whole) {
            ADD_FAILURE() << "after " << what << ", the engine's frame is not that of the page's controls:"
                          << differences(s.patch, live, whole, "engine", "page") << "\nthe steps:" << trail();
            return false;
        }
        const Value exported = s.page.export_tracking_section().value("fixture_controls", Value::object());
        if (!json::equal(exported, controls)) {
            ADD_FAILURE() << "after " << what << ", the exported controls are not the page's:\n  exported "
                          << exported.dump() << "\n  page " << controls.dump() << "\nthe steps:" << trail();
            return false;
        }
        return true;
    }

    bool check_reopened(const std::string& what)
    {
        Stage& s = *live_;
        const Frames before = s.frames();
        const std::string zone = s.page.canvas_ctrl().last_calib_zone_id();
        const OrderedMap<std::string, std::int64_t> rises = s.state().tracker_rise_offsets;
        const Value hand_aimed = hand_aimed_.empty() ? Value() : s.state().selected_fixture_controls()[hand_aimed_];
        const Show saved = s.save();
        if (!s.settle() || s.frames() != before) {
            ADD_FAILURE() << "after " << what << ", saving changed the frame:"
                          << differences(s.patch, s.frames(), before, "saved", "before") << "\nthe steps:" << trail();
            return false;
        }

        // A new page now and then; in between the same one opens one show after another, as the
        // program does: nothing of the show before may show in the frame.
        if (!reopening_ || ++reopened_ % 5 == 0)
            reopening_ = std::make_unique<Stage>(saved.patch);
        Stage& fresh = *reopening_;
        fresh.patch = saved.patch;
        fresh.engine.set_patch(saved.patch);
        // An opened show starts on its first calibrated zone, whose offsets and beam data then aim
        // every fixture (and stay in the controls where a fit answers nothing): the zone the page
        // has loaded goes first.
        Show opened = saved;
        for (std::size_t i = 1; i < opened.zones.size(); ++i)
            if (opened.zones[i]["id"] == zone) {
                Value first = opened.zones[i];
                opened.zones.erase(i);
                opened.zones.insert(opened.zones.begin(), first);
            }
        fresh.open(opened);
        for (const auto& [tracker, rise] : rises)
            if (rise != 0)
                fresh.page.apply_remote_tracker_rise(tracker, Value(rise));
        if (!hand_aimed_.empty()) {
            fresh.select(hand_aimed_);
            fresh.calibration().startStopCalibration();
            fresh.page.fixture_info_panel->set_attr_values(
                Value{{"pan", hand_aimed["attrs"]["pan"]["value"]}, {"tilt", hand_aimed["attrs"]["tilt"]["value"]}});
        }
        const auto settled = fresh.settle();
        if (!settled) {
            ADD_FAILURE() << what << ": the reopened show: " << settled.message() << trail();
            return false;
        }
        const Frames reopened = fresh.frames();
        reference_.set_fixture_ownership(fresh.ownership);
        reference_.set_fixture_controls(fresh.state().selected_fixture_controls());
        reference_.set_mask_attenuation(attenuation_of(fresh.state()));
        if (const Frames whole = reference_._build_local_frames(); reopened != whole) {
            ADD_FAILURE() << "after " << what << ", the reopened page's engine is not on its controls:"
                          << differences(fresh.patch, reopened, whole, "engine", "page") << "\nthe steps:" << trail();
            return false;
        }
        if (reopened != before) {
            ADD_FAILURE() << "after " << what << ", the page's frame is not that of its show reopened:"
                          << differences(s.patch, before, reopened, "page", "reopened") << "\nthe steps:" << trail();
            return false;
        }
        return true;
    }

    std::uint64_t seed_;
    std::mt19937_64 random_;
    std::unique_ptr<Stage> live_;
    dmx::DmxEngine reference_{nullptr, diff_catalog};
    std::map<std::string, std::pair<double, double>> positions_;
    std::vector<Show> shows_;
    std::deque<std::string> trail_;
    std::string hand_aimed_;
    int preset_names_ = 0;
    std::unique_ptr<Stage> reopening_;
    int reopened_ = 0;
};

std::uint64_t env_number(const char* name, std::uint64_t fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

TEST(HomePageDifferential, EveryStepLeavesTheEngineOnThePagesControlsAndTheShowReopensAsItRuns)
{
    const std::uint64_t seed = env_number("BL_DIFFRUN_SEED", 6061);
    const int steps = int(env_number("BL_DIFFRUN_STEPS", 200));
    SCOPED_TRACE("seed " + std::to_string(seed) + " (BL_DIFFRUN_SEED), " + std::to_string(steps) +
                 " steps (BL_DIFFRUN_STEPS)");
    // BL_DIFFRUN_ONLY: the numbers of the steps to run (comma-separated), the others left out, to
    // narrow a failure down.
    std::set<int> only;
    if (const char* list = std::getenv("BL_DIFFRUN_ONLY"))
        for (std::istringstream in(list); in.good();) {
            int n = 0;
            if (in >> n)
                only.insert(n);
            in.ignore(1);
        }
    DifferentialRun run(seed);
    for (int n = 1; n <= steps; ++n)
        if ((only.empty() || only.count(n)) && !run.step(n))
            break;
}

}  // namespace
}  // namespace bl::home
