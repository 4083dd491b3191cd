#pragma once

// The workspace benchmarks' show: a show file of the shape users make, written by the generator
// below (N 16-bit heads across universes, T trackers, calibrated zones with a mesh and an aim per
// point for every fixture, offsets, masks, beam compensation for some fixtures, remote control on),
// the real workspace that loads it through its open dialog, loopback clients that select a
// tracker each and read what the server sends, and the GUI thread's CPU clock.

#include "core/project_io.h"
#include "core/sections.h"
#include "remote/remote_test_client.h"
#include "support/artnet_capture.h"
#include "support/free_port.h"
#include "ui/workspace/workspace.h"

#include <QApplication>
#include <QEventLoop>
#include <QQuickWindow>
#include <QTimer>

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace bl::bench {

using json::Value;

struct ShowShape {
    int fixtures = 64;
    int trackers = 64;
    // The trackers the fixtures follow, the first so many of the list (0: all of them).
    int followed = 0;
    // Side by side across the canvas, each with its own calibration of every fixture.
    int zones = 1;
    // A side x side grid of mesh points per zone.
    int mesh_side = 3;
    // Every beam_every-th fixture is a zoom/focus head with beam compensation (0: none).
    int beam_every = 8;
    int masks = 8;
};

// Where the generator put things: each fixture's first channel (from 1) and universe (from 1).
struct ShowLayout {
    std::vector<std::string> fixture_ids;
    std::vector<int> universe;
    std::vector<int> channel;
    std::vector<std::string> trackers;
    int universes = 1;
};

// Channels: pan, pan fine, tilt, tilt fine, intensity; the beam heads add zoom and focus.
inline constexpr int HEAD_CHANNELS = 5;
inline constexpr int BEAM_HEAD_CHANNELS = 7;

// Fixture i follows tracker i % followed. Its aims follow the feed linearly, pan and tilt 10000 at one
// corner to 50000 at the other, so a capture can read back from pan and tilt where the tracker
// was; the first fixture of each tracker has no offset for the same reason, the others do.
inline ShowLayout write_show_file(const std::string& file, const ShowShape& shape, int control_port)
{
    ShowLayout out;
    Value tracking = sections::default_tracking_section();
    for (int t = 0; t < shape.trackers; ++t) {
        out.trackers.push_back("T" + std::to_string(t));
        tracking["trackers"].push_back(out.trackers.back());
    }

    Value mesh = Value::array();
    for (int y = 0; y < shape.mesh_side; ++y)
        for (int x = 0; x < shape.mesh_side; ++x)
            mesh.push_back(Value::array({x / double(shape.mesh_side - 1), y / double(shape.mesh_side - 1)}));
    const auto aim = [](double v) { return static_cast<int>(std::lround(10000 + 40000 * v)); };

    Value patch = Value::array();
    Value calib_data = Value::object();
    Value completed = Value::array();
    Value offsets = Value::object();
    Value beam = Value::object();
    int universe = 1;
    int next_channel = 1;
    for (int i = 0; i < shape.fixtures; ++i) {
        const std::string id = "F" + std::to_string(i);
        const bool beam_head = shape.beam_every > 0 && i % shape.beam_every == shape.beam_every - 1;
        const int width = beam_head ? BEAM_HEAD_CHANNELS : HEAD_CHANNELS;
        if (next_channel + width - 1 > 512) {
            ++universe;
            next_channel = 1;
        }
        out.fixture_ids.push_back(id);
        out.universe.push_back(universe);
        out.channel.push_back(next_channel);
        patch.push_back(Value{{"fixture_id", id},
                              {"name", (beam_head ? "Wash " : "Spot ") + std::to_string(i)},
                              {"fixture_type_id", beam_head ? "mh_beam" : "mh"},
                              {"mode_name", "16bit"},
                              {"channels", width},
                              {"patch_universe", universe},
                              {"patch_channel", next_channel}});
        next_channel += width;
        const int followed = shape.followed > 0 ? std::min(shape.followed, shape.trackers) : shape.trackers;
        tracking["assignments"][id] = out.trackers[static_cast<std::size_t>(i % followed)];

        Value points = Value::object();
        for (std::size_t p = 0; p < mesh.size(); ++p)
            points[std::to_string(p)] = Value::array({aim(mesh[p][0].get<double>()), aim(mesh[p][1].get<double>())});
        calib_data[id] = std::move(points);
        completed.push_back(id);
        const bool first_of_tracker = i < followed;
        offsets[id] = Value{{"pan_offset", first_of_tracker ? 0 : (i % 7) * 10},
                            {"tilt_offset", first_of_tracker ? 0 : -(i % 5) * 10},
                            {"mask_enabled", i % 2 == 0}};
        if (beam_head) {
            Value rows = Value::object();
            for (std::size_t p = 0; p < mesh.size(); ++p)
                rows[std::to_string(p)] = Value{{"zoom", 40 + 20 * static_cast<int>(p % 3)},
                                                {"focus", 200 - 30 * static_cast<int>(p / 3)}};
            beam[id] = Value{{"mode", "zoom_focus"},
                             {"attr_max", {{"zoom", 255}, {"focus", 255}}},
                             {"calib_data", std::move(rows)},
                             {"completed", true}};
        }
    }
    out.universes = universe;
    // Offsets and beam data live in each zone's calibration as well: loading the show selects a zone,
    // whose calibration then fills the panels the drive reads them from.
    const Value calibration{{"mesh_points", mesh},
                            {"calib_data", calib_data},
                            {"completed_fixtures", completed},
                            {"fixture_offsets", offsets},
                            {"beam_compensation", beam}};
    tracking["calibration"] = calibration;

    Value zones = Value::array();
    for (int z = 0; z < shape.zones; ++z) {
        const double w = 1.0 / shape.zones;
        zones.push_back(Value{{"id", "zone_" + std::to_string(z)},
                              {"name", "Stage " + std::to_string(z + 1)},
                              {"canvas_rect", {{"x", z * w}, {"y", 0.0}, {"w", w}, {"h", 1.0}}},
                              {"canvas_z", z},
                              {"rotation_deg", 0.0},
                              {"calibration", calibration}});
    }

    Value masks = Value::array();
    for (int m = 0; m < shape.masks; ++m)
        masks.push_back(Value{{"id", "mask_" + std::to_string(m)},
                              {"name", "Mask " + std::to_string(m + 1)},
                              {"cx", 0.05 + 0.11 * m},
                              {"cy", 0.2 + 0.07 * m},
                              {"width", 0.1},
                              {"height", 0.08},
                              {"rotation", 12.0 * m},
                              {"feather", 0.3}});

    Value net = test::loopback_artnet_output(1);
    net["universes"][0]["amount"] = out.universes;
    Value remote = default_remote_section();
    remote["enabled"] = true;
    remote["control_port"] = control_port;
    remote["bind_ip"] = "127.0.0.1";
    remote["max_clients"] = std::max(64, shape.trackers);

    const char* head_attrs = R"([{"attr": "pan", "coarse": 1, "fine": 2}, {"attr": "tilt", "coarse": 3, "fine": 4},
        {"attr": "intensity", "coarse": 5})";
    Project p = Project::new_empty();
    p.set_section("network", net);
    p.set_section("fixture_library",
                  Value::array({Value::parse(std::string(R"({"fixture_type_id": "mh", "manufacturer": "Acme",
        "model": "Spot", "modes": [{"name": "16bit", "channels": 5, "attributes": )") +
                                             head_attrs + "]}]}"),
                                Value::parse(std::string(R"({"fixture_type_id": "mh_beam", "manufacturer": "Acme",
        "model": "Wash", "modes": [{"name": "16bit", "channels": 7, "attributes": )") +
                                             head_attrs +
                                             R"(, {"attr": "zoom", "coarse": 6}, {"attr": "focus", "coarse": 7}]}]})")}));
    p.set_section("patch", Value{{"fixtures", patch}});
    p.set_section("tracking", tracking);
    p.set_section("zones", zones);
    p.set_section("intensity_masks", Value{{"masks", masks}});
    p.set_section("remote", remote);
    p.save(file);
    return out;
}

// The CPU the calling thread has used, in seconds.
inline double thread_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline double process_cpu_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline double rss_mb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Runs the event loop as the program does (exec), checking `done` every 5 ms.
inline bool run_until(const std::function<bool()>& done, int ms)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(5);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

class FixedChoice final : public FileDialogs {
public:
    QString open_file(const QString&, const QString&, const QString&) override { return file; }
    QString save_file(const QString&, const QString&, const QString&) override { return file; }
    QString file;
};

// The workspace with its main window (offscreen) after File > Open of the show, remote server running.
struct LoadedShow {
    std::unique_ptr<ServerQmlWorkspace> ws;
    std::string error;

    explicit LoadedShow(const std::string& file)
    {
        ws = std::make_unique<ServerQmlWorkspace>(static_cast<QApplication*>(QCoreApplication::instance()));
        auto dialogs = std::make_unique<FixedChoice>();
        dialogs->file = QString::fromStdString(file);
        ws->set_file_dialogs(std::move(dialogs));
        ws->build_engine();
        auto* w = qobject_cast<QQuickWindow*>(ws->window());
        if (!w || !run_until([&] { return w->isExposed(); }, 20000)) {
            error = "the main window did not show";
            return;
        }
        ws->fileOpen();
        if (!run_until([&] { return ws->remote_server()->is_running(); }, 20000))
            error = "the show did not start the remote server";
    }
    ~LoadedShow()
    {
        if (ws) {
            ws->shutdown();
            ws.reset();
            QCoreApplication::processEvents();
        }
    }
    QQuickWindow* window() const { return qobject_cast<QQuickWindow*>(ws->window()); }
};

// Clients that have each selected a tracker; a thread of their own reads and drops what the
// server sends them, as a client keeps reading.
class Clients {
public:
    // Empty when a client did not get its tracker.
    bool connect(int port, const std::vector<std::string>& trackers)
    {
        for (const auto& t : trackers) {
            socks_.push_back(std::make_unique<test::RemoteTestClient>(port));
            socks_.back()->send(remote::make_select_tracker_message(t));
            if (socks_.back()->read_until("ack").value("message", "") != "tracker:" + t)
                return false;
        }
        reader_ = std::thread([this] {
            char sink[65536];
            while (running_) {
                for (auto& s : socks_)
                    while (::recv(s->fd(), sink, sizeof sink, MSG_DONTWAIT) > 0) {
                    }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        return true;
    }
    ~Clients()
    {
        running_ = false;
        if (reader_.joinable())
            reader_.join();
    }
    test::RemoteTestClient& operator[](std::size_t i) { return *socks_[i]; }
    std::size_t size() const { return socks_.size(); }

private:
    std::vector<std::unique_ptr<test::RemoteTestClient>> socks_;
    std::atomic<bool> running_{true};
    std::thread reader_;
};

}  // namespace bl::bench
