#pragma once

// Driving the real position calibration window host from tests: a session for the current fixture,
// the window shown or hidden, and the window's confirmations answered as the user would.

#include "support/event_loop.h"
#include "ui/calibration/calibration_host.h"
#include "ui/calibration/calibration_panel_bridge.h"

#include <QObject>
#include <QQuickWindow>

#include <vector>

namespace bl::test {

// A mesh of three points, in feed-local coordinates.
inline std::vector<home::MeshPoint> triangle_mesh() { return {{0.2, 0.2}, {0.8, 0.2}, {0.5, 0.8}}; }

// Starts a session for the host's current fixture, on a three-point mesh when it has none.
inline bool start_calibration_session(QmlCalibrationHost& host)
{
    CalibrationPanelBridge& bridge = host.panel_bridge();
    if (bridge.mesh_points().empty())
        bridge.set_mesh_points(triangle_mesh());
    bridge.startStopCalibration();
    return host.is_calibrating();
}

inline bool show_calibration_window(QmlCalibrationHost& host)
{
    host.show_window();
    return wait_until([&] { return host.is_window_visible(); });
}

inline bool hide_calibration_window(QmlCalibrationHost& host)
{
    if (QQuickWindow* w = host.window_host().window())
        w->hide();
    return wait_until([&] { return !host.is_window_visible(); });
}

// Counts the confirmations the window is asked to show and answers the one pending.
class CalibrationQuestions {
public:
    explicit CalibrationQuestions(QmlCalibrationHost& host) : bridge_(host.panel_bridge())
    {
        QObject::connect(&bridge_, &CalibrationPanelBridge::confirmRequested, &bridge_,
                         [this](const QString& title, const QString& body, const QString&, const QString&) {
                             ++asked;
                             pending_ = true;
                             last_title = title;
                             last_body = body;
                         });
    }
    // False when nothing is pending.
    bool answer(bool accept)
    {
        if (!pending_)
            return false;
        pending_ = false;
        if (accept)
            bridge_.handleConfirmAccepted();
        else
            bridge_.handleConfirmRejected();
        return true;
    }

    int asked = 0;
    QString last_title;
    QString last_body;

private:
    CalibrationPanelBridge& bridge_;
    bool pending_ = false;
};

}  // namespace bl::test
