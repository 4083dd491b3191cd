// Opening a show through the running workspace (its main window, offscreen) with one part of the
// show scaled to 1k, 4k and 16k entries and the rest of it small: the time File > Open takes over
// that of the small show, per size, and what 4x the entries cost. An open should cost what its file
// holds, so 4x the entries should cost about 4x the time, never its square.
//
// Beside them, ids that a file aims at the member index: mask_attenuation ids chosen to collide under
// the unkeyed hash (std::hash, the same in every process) at 10k, 20k and 40k, each set beside plain
// ids of the same form; a hash no file can aim at opens both alike.
//
// bench_show_open                  every part at every size, the median of 3 opens each
// bench_show_open PART N           one part at one size, opened once (for a profiler); PART "chosen ids"
//                                  or "plain ids" for N of those

#include "bench_report.h"
#include "show_bench_rig.h"
#include "workspace_bench_main.h"

#include "core/calibration/calibration_transform.h"
#include "core/project_io.h"
#include "core/sections.h"
#include "ui/home/home_page.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using bl::Project;
using bl::json::Value;
using bl::bench::FixedChoice;
using bl::bench::run_until;

constexpr int BASE_FIXTURES = 8;
constexpr int BASE_TRACKERS = 4;
constexpr int ROUNDS = 3;
// A size whose single open takes longer than this is given once, and the larger sizes of its
// part are left out: the figures before a fix would otherwise take hours.
constexpr double SLOW_OPEN_S = 20.0;
// Below this an open's share is the machine's noise as much as the show's: no growth is read from it.
constexpr double NOISE_S = 0.02;

std::string fixture_id(int i) { return "F" + std::to_string(i); }
std::string tracker_name(int i) { return "T" + std::to_string(i); }

int aim(double v) { return static_cast<int>(std::lround(10000 + 40000 * v)); }

Value grid_mesh(int side)
{
    Value mesh = Value::array();
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            mesh.push_back(Value::array({x / double(side - 1), y / double(side - 1)}));
    return mesh;
}

// Each fixture's aim at each point, linear across the feed.
Value calib_points(const Value& mesh)
{
    Value points = Value::object();
    for (std::size_t p = 0; p < mesh.size(); ++p)
        points[std::to_string(p)] = Value::array({aim(mesh[p][0].get<double>()), aim(mesh[p][1].get<double>())});
    return points;
}

// What a scaled part puts into the show: the parts it touches are built with these counts.
struct Shape {
    int fixtures = BASE_FIXTURES;      // patched, calibrated in the zone, with offsets, assigned
    int trackers = BASE_TRACKERS;
    int placed = BASE_TRACKERS;        // trackers with a saved position
    int stray_positions = 0;           // saved positions of names that are no tracker
    int offsets = BASE_FIXTURES;       // of the first fixtures
    int assigned = BASE_FIXTURES;      // of the first fixtures
    int attenuation = 0;               // saved factors of the first fixtures
    int stray_attenuation = 0;         // saved factors of ids that are no fixture
    int presets = 2;
    int mesh_side = 3;                 // the zone's mesh, side x side points
    int calibrated = BASE_FIXTURES;    // fixtures with an aim at every mesh point, of the first ones
    int masks = 2;

    // The ids of the stray factors, when not gone_0, gone_1, ...
    std::vector<std::string> stray_ids;
};

Project make_show(const Shape& s)
{
    Value tracking = bl::sections::default_tracking_section();
    for (int t = 0; t < s.trackers; ++t)
        tracking["trackers"].push_back(tracker_name(t));

    Value patch = Value::array();
    int universe = 1;
    int channel = 1;
    for (int i = 0; i < s.fixtures; ++i) {
        if (channel + 4 > 512) {
            ++universe;
            channel = 1;
        }
        patch.push_back(Value{{"fixture_id", fixture_id(i)},
                              {"name", "Spot " + std::to_string(i)},
                              {"fixture_type_id", "mh"},
                              {"mode_name", "16bit"},
                              {"channels", 5},
                              {"patch_universe", universe},
                              {"patch_channel", channel}});
        channel += 5;
    }
    for (int i = 0; i < std::min(s.assigned, s.fixtures); ++i)
        tracking["assignments"][fixture_id(i)] = tracker_name(i % s.trackers);
    for (int i = 0; i < s.attenuation; ++i)
        tracking["mask_attenuation"][fixture_id(i)] = 0.5;
    for (int i = 0; i < s.stray_attenuation; ++i)
        tracking["mask_attenuation"][s.stray_ids.empty() ? "gone_" + std::to_string(i) : s.stray_ids[i]] = 0.5;

    Value presets = Value::array();
    for (int p = 0; p < s.presets; ++p)
        presets.push_back(Value{{"preset_id", "preset_" + std::to_string(p)},
                                {"name", "Preset " + std::to_string(p + 1)},
                                {"number", p + 1},
                                {"mapping", {{fixture_id(p % s.fixtures), tracker_name(p % s.trackers)}}}});
    tracking["presets"] = std::move(presets);

    const Value mesh = grid_mesh(s.mesh_side);
    const Value points = calib_points(mesh);
    Value calib_data = Value::object();
    Value completed = Value::array();
    for (int i = 0; i < std::min(s.calibrated, s.fixtures); ++i) {
        calib_data[fixture_id(i)] = points;
        completed.push_back(fixture_id(i));
    }
    Value offsets = Value::object();
    for (int i = 0; i < std::min(s.offsets, s.fixtures); ++i)
        offsets[fixture_id(i)] = Value{{"pan_offset", (i % 7) * 10}, {"tilt_offset", -(i % 5) * 10}};
    Value positions = Value::object();
    for (int t = 0; t < std::min(s.placed, s.trackers); ++t)
        positions[tracker_name(t)] = Value::array({0.1 + 0.8 * ((t * 37) % 101) / 101.0, 0.5});
    for (int k = 0; k < s.stray_positions; ++k)
        positions["gone_" + std::to_string(k)] = Value::array({0.5, 0.5});

    // The show's own calibration holds the offsets and positions; the zone's the mesh and the aims.
    tracking["calibration"] = Value{{"mesh_points", grid_mesh(3)},
                                    {"calib_data", Value::object()},
                                    {"completed_fixtures", Value::array()},
                                    {"tracker_positions", positions},
                                    {"fixture_offsets", offsets}};
    Value zones = Value::array({Value{{"id", "zone_0"},
                                      {"name", "Stage"},
                                      {"canvas_rect", {{"x", 0.0}, {"y", 0.0}, {"w", 1.0}, {"h", 1.0}}},
                                      {"canvas_z", 0},
                                      {"rotation_deg", 0.0},
                                      {"calibration", Value{{"mesh_points", mesh},
                                                            {"calib_data", calib_data},
                                                            {"completed_fixtures", completed},
                                                            {"fixture_offsets", offsets}}}}});
    Value masks = Value::array();
    for (int m = 0; m < s.masks; ++m)
        masks.push_back(Value{{"id", "mask_" + std::to_string(m)},
                              {"name", "Mask " + std::to_string(m + 1)},
                              {"cx", 0.05 + 0.9 * ((m * 37) % 101) / 101.0},
                              {"cy", 0.05 + 0.9 * ((m * 17) % 89) / 89.0},
                              {"width", 0.1},
                              {"height", 0.08},
                              {"rotation", 12.0 * (m % 30)},
                              {"feather", 0.3}});

    Project p = Project::new_empty();
    p.set_section("fixture_library", Value::array({Value::parse(R"({"fixture_type_id": "mh", "manufacturer": "Acme",
        "model": "Spot", "modes": [{"name": "16bit", "channels": 5, "attributes": [
        {"attr": "pan", "coarse": 1, "fine": 2}, {"attr": "tilt", "coarse": 3, "fine": 4},
        {"attr": "intensity", "coarse": 5}]}]})")}));
    p.set_section("patch", Value{{"fixtures", patch}});
    p.set_section("tracking", tracking);
    p.set_section("zones", zones);
    p.set_section("intensity_masks", Value{{"masks", masks}});
    return p;
}

struct Part {
    const char* name;
    std::vector<int> sizes;
    std::function<void(Shape&, int)> scale;
    bool exempt = false;  // its growth is set by a quadratic fit: printed, not judged
};

std::vector<Part> parts()
{
    const std::vector<int> all = {1000, 4000, 16000};
    // Grids of 32, 64 and 128 points a side.
    const std::vector<int> meshes = {32, 64, 128};
    return {
        {"fixtures in the patch", all, [](Shape& s, int n) { s.fixtures = n; }},
        {"trackers", all, [](Shape& s, int n) { s.trackers = n; }},
        {"tracker positions (placed trackers)", all, [](Shape& s, int n) { s.trackers = s.placed = n; }},
        {"tracker positions of no tracker", all, [](Shape& s, int n) { s.stray_positions = n; }},
        {"fixture offsets of patched fixtures", all, [](Shape& s, int n) { s.fixtures = s.offsets = n; }},
        {"assignments of patched fixtures", all, [](Shape& s, int n) { s.fixtures = s.assigned = n; }},
        {"mask_attenuation of patched fixtures", all, [](Shape& s, int n) { s.fixtures = s.attenuation = n; }},
        {"mask_attenuation of no fixture", all, [](Shape& s, int n) { s.stray_attenuation = n; }},
        {"presets", all, [](Shape& s, int n) { s.presets = n; }},
        {"intensity masks", all, [](Shape& s, int n) { s.masks = n; }},
        {"mesh points in one zone", meshes,
         [](Shape& s, int side) {
             s.mesh_side = side;
             s.calibrated = 0;
         }},
        {"calibration points, 4 fixtures", {32, 64},
         [](Shape& s, int side) {
             s.mesh_side = side;
             s.calibrated = 4;
         },
         true},
    };
}

// Ids of one form, gone_ and seven digits, whose unkeyed hashes put every one of them among the first
// 1024 slots of the member index at every size up to 40k members (2^17 slots): one probe run that
// holds them all, as in a file aimed at that hash. Found by trying numbers in turn, 1 in 128 of them.
const std::vector<std::string>& chosen_ids()
{
    static const std::vector<std::string> ids = [] {
        constexpr std::size_t table = std::size_t{1} << 17;
        constexpr std::size_t run = 1024;
        std::vector<std::string> out;
        for (long n = 1000000; out.size() < 40000; ++n) {
            std::string id = "gone_" + std::to_string(n);
            if ((std::hash<std::string_view>{}(id) & (table - 1)) < run)
                out.push_back(std::move(id));
        }
        return out;
    }();
    return ids;
}

// Plain ids of the same form: consecutive numbers.
std::vector<std::string> plain_ids(int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back("gone_" + std::to_string(2000000 + i));
    return out;
}

const std::vector<int> CHOSEN_SIZES = {10000, 20000, 40000};
// The chosen ids may cost at most this many times the plain ones (below NOISE_S, NOISE_S).
constexpr double CHOSEN_OVER_PLAIN = 2.0;

int entries(const Part& part, int size) { return part.sizes.front() < 1000 ? size * size : size; }

class Opener {
public:
    Opener() : dir_(), small_(dir_.filePath("small.blm").toStdString())
    {
        make_show(Shape{}).save(small_);
        ws_ = std::make_unique<bl::ServerQmlWorkspace>(static_cast<QApplication*>(QCoreApplication::instance()));
        auto dialogs = std::make_unique<FixedChoice>();
        choice_ = dialogs.get();
        ws_->set_file_dialogs(std::move(dialogs));
        ws_->build_engine();
        auto* w = qobject_cast<QQuickWindow*>(ws_->window());
        ok_ = w && run_until([&] { return w->isExposed(); }, 20000);
        ok_ = ok_ && open(small_) >= 0.0;
    }
    ~Opener()
    {
        ws_->shutdown();
        ws_.reset();
        QCoreApplication::processEvents();
    }
    bool ok() const { return ok_; }
    std::string write(Project show, const std::string& name)
    {
        std::string file = dir_.filePath(QString::fromStdString(name)).toStdString();
        show.save(file);
        return file;
    }
    // Seconds from File > Open to the events it posted handled; < 0 when the show did not open.
    // The GUI thread's CPU for it is left in last_cpu().
    double open(const std::string& file)
    {
        choice_->file = QString::fromStdString(file);
        const double c0 = bl::bench::thread_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        ws_->fileOpen();
        QCoreApplication::processEvents();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        last_cpu_ = bl::bench::thread_cpu_seconds() - c0;
        const auto& path = ws_->project().file_path();
        if (!path || path->string() != file || ws_->project().dirty())
            return -1.0;
        return s;
    }
    double last_cpu() const { return last_cpu_; }
    // A timed open of the file, from the small show opened (untimed) before it.
    double open_from_small(const std::string& file)
    {
        if (open(small_) < 0.0)
            return -1.0;
        run_until([] { return false; }, 50);
        return open(file);
    }
    bl::home::HomePage* home() const { return ws_->home(); }

private:
    QTemporaryDir dir_;
    std::string small_;
    std::unique_ptr<bl::ServerQmlWorkspace> ws_;
    FixedChoice* choice_ = nullptr;
    bool ok_ = false;
    double last_cpu_ = 0.0;
};

struct Timing {
    double wall = 0.0;
    double cpu = 0.0;  // the GUI thread's
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The position fit the calibration-points part makes once per calibrated fixture, on its own.
double fit_seconds(int side)
{
    Shape s;
    s.mesh_side = side;
    s.calibrated = 4;
    const Value zones = make_show(s).get_section("zones", Value::array());
    const Value& cal = zones[0]["calibration"];
    const auto t0 = std::chrono::steady_clock::now();
    bl::calibration::compute_transforms_from_calib_data(cal);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report()
{
    Opener opener;
    if (!opener.ok()) {
        std::printf("the workspace did not open the small show\n");
        return;
    }
    const auto timed = [&](const std::string& file) -> std::optional<Timing> {
        std::vector<double> wall, cpu;
        for (int r = 0; r < ROUNDS; ++r) {
            const double s = opener.open_from_small(file);
            if (s < 0.0)
                return std::nullopt;
            wall.push_back(s);
            cpu.push_back(opener.last_cpu());
            if (s > SLOW_OPEN_S)
                break;
        }
        return Timing{median(wall), median(cpu)};
    };
    const std::optional<Timing> base = timed(opener.write(make_show(Shape{}), "base.blm"));
    if (!base) {
        std::printf("the small show did not open again\n");
        return;
    }
    std::printf("small show (%d fixtures, %d trackers): File > Open %.3f s, GUI thread CPU %.3f s\n", BASE_FIXTURES,
                BASE_TRACKERS, base->wall, base->cpu);
    std::printf("per part: seconds over the small show's open (the median of %d opens), the GUI thread's CPU over "
                "the small show's, and the time at 4x the entries over the time before\n",
                ROUNDS);
    struct Verdict {
        const Part* part;
        std::vector<double> at;  // seconds over the small show's, per size opened
        double fit_s = 0.0;
        bool complete = true;
    };
    const std::vector<Part> all = parts();
    std::vector<Verdict> verdicts;
    for (const Part& part : all) {
        std::printf("%s\n", part.name);
        Verdict v{&part, {}};
        for (int size : part.sizes) {
            Shape shape;
            part.scale(shape, size);
            const std::optional<Timing> t = timed(opener.write(make_show(shape), "scaled.blm"));
            if (!t) {
                std::printf("  the show of %d entries did not open\n", entries(part, size));
                return;
            }
            v.at.push_back(std::max(t->wall - base->wall, 0.0));
            std::printf("  %6d: %8.3f s  (CPU %8.3f s)", entries(part, size), v.at.back(),
                        std::max(t->cpu - base->cpu, 0.0));
            if (v.at.size() > 1 && v.at[v.at.size() - 2] >= NOISE_S)
                std::printf("  x%.1f", v.at.back() / v.at[v.at.size() - 2]);
            if (part.exempt) {
                v.fit_s = fit_seconds(size);
                std::printf("  (the position fits alone %.3f s)", v.fit_s);
            }
            std::printf("\n");
            std::fflush(stdout);
            if (t->wall > SLOW_OPEN_S) {
                v.complete = part.sizes.back() == size;
                if (!v.complete)
                    std::printf("  (larger sizes left out: one open took over %.0f s)\n", SLOW_OPEN_S);
                break;
            }
        }
        verdicts.push_back(std::move(v));
    }
    std::printf("mask_attenuation of no fixture, ids chosen against the unkeyed hash beside plain ids\n");
    struct Chosen {
        int size;
        double plain, chosen;
    };
    std::vector<Chosen> chosen;
    for (int size : CHOSEN_SIZES) {
        Chosen c{size, 0.0, 0.0};
        for (const bool aimed : {false, true}) {
            Shape shape;
            shape.stray_attenuation = size;
            shape.stray_ids =
                aimed ? std::vector<std::string>(chosen_ids().begin(), chosen_ids().begin() + size) : plain_ids(size);
            const std::optional<Timing> t = timed(opener.write(make_show(shape), "scaled.blm"));
            if (!t) {
                std::printf("  the show of %d %s ids did not open\n", size, aimed ? "chosen" : "plain");
                return;
            }
            (aimed ? c.chosen : c.plain) = std::max(t->wall - base->wall, 0.0);
        }
        std::printf("  %6d: chosen %8.3f s, plain %8.3f s  x%.1f\n", size, c.chosen, c.plain,
                    c.chosen / std::max(c.plain, NOISE_S));
        std::fflush(stdout);
        chosen.push_back(c);
    }
    // Judged: a growth per 4x at most 5 (read only from sizes whose share is NOISE_S or more), 16k
    // entries under 0.5 s, a mesh of 4k points under 1 s.
    std::printf("summary (target / ours, above 1 is better):\n");
    for (const auto& v : verdicts) {
        const Part& part = *v.part;
        const std::size_t last = v.at.size() - 1;
        if (part.exempt) {
            std::printf("  %-38s         (%d entries %.3f s, %.3f s of it the position fits: not judged)\n", part.name,
                        entries(part, part.sizes[last]), v.at[last], v.fit_s);
            continue;
        }
        const bool mesh = part.sizes.front() < 1000;
        const std::size_t judged = mesh ? 1 : part.sizes.size() - 1;
        const double target = mesh ? 1.0 : 0.5;
        const bool reached = judged <= last;
        const double s = reached ? v.at[judged] : v.at[last];
        std::printf("  %-38s %6.2f  (%d entries %.3f s against %.1f: %s)\n", part.name, target / std::max(s, 1e-3),
                    entries(part, part.sizes[reached ? judged : last]), s, target,
                    bl::bench::verdict(reached && s <= target));
        double worst = 0.0;
        for (std::size_t k = 1; k <= last; ++k)
            if (v.at[k - 1] >= NOISE_S)
                worst = std::max(worst, v.at[k] / v.at[k - 1]);
        std::printf("  %-38s %6.2f  (x%.1f per 4x entries against x5: %s)\n", "  growth", 5.0 / std::max(worst, 1e-3),
                    worst, bl::bench::verdict(v.complete && worst <= 5.0));
    }
    for (const Chosen& c : chosen) {
        const double over = c.chosen / std::max(c.plain, NOISE_S);
        std::printf("  %-38s %6.2f  (%d entries %.3f s, plain ids %.3f s: x%.1f against x%.0f: %s)\n",
                    ("ids chosen against the hash, " + std::to_string(c.size / 1000) + "k").c_str(),
                    CHOSEN_OVER_PLAIN / std::max(over, 1e-3), c.size, c.chosen, c.plain, over, CHOSEN_OVER_PLAIN,
                    bl::bench::verdict(over <= CHOSEN_OVER_PLAIN));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    bl::bench::run_in_workspace_app(argc, argv, [&] {
        if (argc == 3 && (argv[1] == std::string("chosen ids") || argv[1] == std::string("plain ids"))) {
            const int n = std::min(std::atoi(argv[2]), CHOSEN_SIZES.back());
            Opener opener;
            Shape shape;
            shape.stray_attenuation = n;
            shape.stray_ids = argv[1][0] == 'c'
                                  ? std::vector<std::string>(chosen_ids().begin(), chosen_ids().begin() + n)
                                  : plain_ids(n);
            const double s = opener.open_from_small(opener.write(make_show(shape), "scaled.blm"));
            std::printf("%s, %d: File > Open %.3f s, GUI thread CPU %.3f s\n", argv[1], n, s, opener.last_cpu());
            return;
        }
        if (argc == 3) {
            for (const Part& part : parts())
                if (part.name == std::string(argv[1])) {
                    Opener opener;
                    Shape shape;
                    part.scale(shape, std::atoi(argv[2]));
                    const double s = opener.open_from_small(opener.write(make_show(shape), "scaled.blm"));
                    std::printf("%s, %s: File > Open %.3f s, GUI thread CPU %.3f s\n", argv[1], argv[2], s,
                                opener.last_cpu());
                    return;
                }
            std::printf("no part named '%s'\n", argv[1]);
            return;
        }
        report();
    });
    return 0;
}
