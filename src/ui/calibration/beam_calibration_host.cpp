/*
 * Joins the calibration bridge to its window and presents both to the rest of the program as one
 * BeamCalibrationView. Data calls go straight to the bridge, whose session signals are passed on
 * as the view's own. The window's visibility drives the rest: becoming visible rearms
 * close_notified_ and announces the opening, while a close goes through finalize_close, which may
 * run twice for one showing and announces the end only once the window is hidden.
 */
#include "ui/calibration/beam_calibration_host.h"

#include "core/log_config.h"
#include "ui/calibration/beam_calibration_bridge.h"

#include <QQuickWindow>

namespace bl {

// Keeps a plain reference to the host, which is sound because the host deletes this object in its
// own destructor.
BeamCalibrationWindowHost::BeamCalibrationWindowHost(QmlBeamCalibrationHost& host, QObject* parent)
    : QmlQuickWindowHost(parent), host_(host)
{}

void BeamCalibrationWindowHost::abort_calibration_qml()
{
    log_config::run_reporting_unhandled([this] { host_.abort_calibration(); });
}

// While the window is still visible this ends a running session but announces nothing; the
// visibility change that follows brings finalize_close round again for the announcement.
void BeamCalibrationWindowHost::_before_close() { host_.finalize_close(); }

QmlBeamCalibrationHost::QmlBeamCalibrationHost(QObject* parent) : BeamCalibrationView(parent)
{
    // Created before the window because load_window hands it to the page as "beamBridge".
    bridge_ = new BeamCalibrationBridge(this);
    BeamCalibrationBridge* b = bridge_;
    connect(b, &BeamCalibrationBridge::beam_calibration_started, this, &BeamCalibrationView::beam_calibration_started);
    connect(b, &BeamCalibrationBridge::beam_calibration_stopped, this, &BeamCalibrationView::beam_calibration_stopped);
    connect(b, &BeamCalibrationBridge::beam_restore_values_requested, this,
            &BeamCalibrationView::beam_restore_values_requested);
    connect(b, &BeamCalibrationBridge::selected_point_changed, this, &BeamCalibrationView::selected_point_changed);
    window_ = new BeamCalibrationWindowHost(*this, this);
    window_->load_window(QStringLiteral("../calibration/BeamCalibrationWindow.qml"),
                         {{QStringLiteral("beamBridge"), bridge_}});
    // Connected after loading, so visibility changes during load_window do not reach
    // on_visible_changed.
    connect(window_, &QmlQuickWindowHost::visibleChanged, this,
            [this] { log_config::run_reporting_unhandled([this] { on_visible_changed(); }); });
}

QmlBeamCalibrationHost::~QmlBeamCalibrationHost()
{
    // Cut first, so that a visibility change while the window is being destroyed cannot run
    // on_visible_changed, which reads window_ and the bridge.
    QObject::disconnect(window_, nullptr, this, nullptr);
    // Deleted by hand because QObject destroys children in the order they were added, which would
    // take the bridge, added first, before the window.
    delete window_;
}

// ---------------------------------------------------------------- forwarded

void QmlBeamCalibrationHost::reset_calibration_data_only() { bridge_->reset_calibration_data_only(); }
void QmlBeamCalibrationHost::set_active_zone(const std::string& zone_name) { bridge_->set_active_zone(zone_name); }
void QmlBeamCalibrationHost::set_active_fixture(const std::string& fx_id, const std::string& fx_name,
                                                const json::Value& attr_caps)
{
    bridge_->set_active_fixture(fx_id, fx_name, attr_caps);
}
void QmlBeamCalibrationHost::set_mode(const std::string& mode) { bridge_->set_mode(mode); }
void QmlBeamCalibrationHost::set_mesh_points(const std::vector<home::MeshPoint>& points)
{
    bridge_->set_mesh_points(points);
}
void QmlBeamCalibrationHost::on_fixture_values_changed(const json::Value& state_map)
{
    bridge_->on_fixture_values_changed(state_map);
}
void QmlBeamCalibrationHost::on_point_clicked(int index) { bridge_->on_point_clicked(index); }
bool QmlBeamCalibrationHost::is_beam_calibrating() const { return bridge_->is_beam_calibrating(); }
BeamCalibrationView::Status QmlBeamCalibrationHost::get_beam_status(const std::string& fx_id) const
{
    return bridge_->get_beam_status(fx_id);
}
// The bridge's method is not const; the call compiles because constness here covers the pointer
// bridge_ and not the object it points to.
json::Value QmlBeamCalibrationHost::evaluate_beam_values(const std::string& fx_id, double nx, double ny) const
{
    return bridge_->evaluate_beam_values(fx_id, nx, ny);
}
void QmlBeamCalibrationHost::evaluate_beam_values_into(const std::string& fx_id, double nx, double ny,
                                                       json::Value& out) const
{
    bridge_->evaluate_beam_values_into(fx_id, nx, ny, out);
}
bool QmlBeamCalibrationHost::has_beam_calibration(const std::string& fx_id) const
{
    return bridge_->has_beam_calibration(fx_id);
}
std::uint64_t QmlBeamCalibrationHost::beam_calibration_version() const { return bridge_->beam_calibration_version(); }
void QmlBeamCalibrationHost::clear_beam_data() { bridge_->clear_beam_data(); }
json::Value QmlBeamCalibrationHost::get_save_data() const { return bridge_->get_save_data(); }
void QmlBeamCalibrationHost::load_save_data(const json::Value& data) { bridge_->load_save_data(data); }

// ---------------------------------------------------------------- the window

void QmlBeamCalibrationHost::open_for_fixture(QWindow* parent_window)
{
    if (bridge_->current_fixture_id().empty())
        return;
    if (bridge_->current_mode() == home::BEAM_OFF) {
        bridge_->_alert(QStringLiteral("Beam Compensation"),
                        QStringLiteral("Select a mode (Iris, Zoom, or Zoom + Focus) before calibration."),
                        QStringLiteral("info"));
        return;
    }
    if (parent_window)
        window_->set_parent_window(parent_window);
    // Makes the page read its properties afresh before it appears.
    bridge_->refresh();
    window_->show();
    // Showing does nothing for a window that is already open, so it is also raised and activated
    // to bring it to the user.
    window_->raise_();
    window_->activateWindow();
}

bool QmlBeamCalibrationHost::isVisible() const { return window_->isVisible(); }

void QmlBeamCalibrationHost::abort_calibration() { bridge_->stop_calibration(true); }

bool QmlBeamCalibrationHost::request_feed_switch_guard(const std::string&, std::function<void()> on_accept,
                                                       std::function<void()> on_cancel)
{
    // On false neither callback is kept or run, so the caller has to carry on by itself. On true
    // exactly the stored callbacks carry the answer, which arrives through the bridge's
    // handleConfirm slots. What counts is the window being visible, not a session running.
    if (!window_->isVisible())
        return false;
    bridge_->_confirm(QStringLiteral("Abort Beam Calibration"),
                      QStringLiteral("Beam calibration is still active.\n\nDo you want to abort this calibration?"),
                      std::move(on_accept), QStringLiteral("Abort calibration"), QStringLiteral("warning"),
                      std::move(on_cancel));
    return true;
}

void QmlBeamCalibrationHost::finalize_close()
{
    if (close_notified_)
        return;
    // Comes before the visibility test, so the session already ends on the first pass, while the
    // window is still showing.
    if (bridge_->is_beam_calibrating())
        bridge_->stop_calibration(true);
    // Announced once hidden: the canvas reads the window's visibility to leave its feed selection.
    if (window_->isVisible())
        return;
    // Set before the signal, so a slot that leads back here during the emission returns at the top
    // and beam_dialog_closed is not sent twice.
    close_notified_ = true;
    emit beam_dialog_closed();
}

void QmlBeamCalibrationHost::on_visible_changed()
{
    if (window_->isVisible()) {
        // Rearms the announcement: without this reset, finalize_close would return at once for the
        // second and later showings and leave their sessions running.
        close_notified_ = false;
        emit beam_dialog_opened();
        return;
    }
    // Hidden past the close protocol (the window manager's close, code hiding it): the same end.
    finalize_close();
}

// Made without a QObject parent, so the returned pointer is the sole owner; deleting it also takes
// down the window and the bridge.
std::unique_ptr<BeamCalibrationView> make_beam_calibration_view() { return std::make_unique<QmlBeamCalibrationHost>(); }

}  // namespace bl
