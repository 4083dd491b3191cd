/*
 * Joins the calibration window to the object the rest of the program calls. The constructor wires
 * up the bridge first, then builds the window on it and loads the page last; the destructor takes
 * the window down first. Most calls pass straight to the bridge, which holds the calibration
 * state, so the host itself keeps two pointers and the restore callback. A discard that must also
 * give the owner its old mesh back runs through discardMeshAndPrepareClose, also when the window
 * is hidden in the middle of an edit. The switch guards put their question through the bridge and
 * return before it is answered.
 */
#include "ui/calibration/calibration_host.h"

#include "core/log.h"
#include "ui/calibration/calibration_panel_bridge.h"

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.calibration_host"); }

}  // namespace

// ---------------------------------------------------------------- the window side

CalibrationWindowHost::CalibrationWindowHost(QmlCalibrationHost& host, CalibrationPanelBridge& bridge, QObject* parent)
    : QmlQuickWindowHost(parent), host_(host), bridge_(bridge)
{}

bool CalibrationWindowHost::_can_accept()
{
    // The flag set by prepare_direct_close holds for one close only. Accept and reject both clear
    // it, so it cannot carry over to a later close, and neither of them vetoes.
    skip_close_guard_once_ = false;
    return true;
}

bool CalibrationWindowHost::_can_reject()
{
    skip_close_guard_once_ = false;
    return true;
}

// Goes through the host, not the bridge, because only the host holds the restore callback.
// discard_mesh_edit below skips that callback and just ends the edit.
void CalibrationWindowHost::discardMeshAndPrepareClose() { host_.discardMeshAndPrepareClose(); }

void CalibrationWindowHost::discard_mesh_edit() { bridge_.discard_mesh_edit(); }

// ---------------------------------------------------------------- the host

QmlCalibrationHost::QmlCalibrationHost(QObject* parent, RestoreMesh restore_mesh)
    : CalibrationHost(parent), restore_mesh_(std::move(restore_mesh))
{
    // Must exist before the window, which takes it by reference and publishes it to the page.
    bridge_ = new CalibrationPanelBridge();
    CalibrationPanelBridge* b = bridge_;
    // Signal to signal, with no slot between. A domain signal added to the bridge stays unheard
    // outside the window until it is connected here as well.
    connect(b, &CalibrationPanelBridge::mesh_edit_started, this, &QmlCalibrationHost::mesh_edit_started);
    connect(b, &CalibrationPanelBridge::mesh_edit_stopped, this, &QmlCalibrationHost::mesh_edit_stopped);
    connect(b, &CalibrationPanelBridge::mesh_cleared, this, &QmlCalibrationHost::mesh_cleared);
    connect(b, &CalibrationPanelBridge::calibration_started, this, &QmlCalibrationHost::calibration_started);
    connect(b, &CalibrationPanelBridge::calibration_stopped, this, &QmlCalibrationHost::calibration_stopped);
    connect(b, &CalibrationPanelBridge::calibration_data_changed, this, &QmlCalibrationHost::calibration_data_changed);
    connect(b, &CalibrationPanelBridge::restore_fixture_values, this, &QmlCalibrationHost::restore_fixture_values);
    connect(b, &CalibrationPanelBridge::calibrated_points_changed, this,
            &QmlCalibrationHost::calibrated_points_changed);
    connect(b, &CalibrationPanelBridge::selected_point_changed, this, &QmlCalibrationHost::selected_point_changed);
    // From here the QObject base deletes the bridge, which happens after the destructor body has
    // already deleted the window.
    b->setParent(this);

    window_ = new CalibrationWindowHost(*this, *bridge_, this);
    connect(window_, &QmlQuickWindowHost::finished, this, &QmlCalibrationHost::finished);
    // Runs before the window host reports the close (finished), so the owner's save after the close
    // sees the mesh from before an edit the window manager cut short.
    connect(window_, &QmlQuickWindowHost::visibleChanged, this,
            [this] { log::guarded(logger(), "calibration window hidden", [this] { on_window_visibility(); }); });
    // Loaded last, so the bridge and the handlers above are in place when the page first reads its
    // bindings.
    window_->load_window(QStringLiteral("../calibration/CalibrationWindow.qml"),
                         {{QStringLiteral("calibrationBridge"), bridge_}});
}

QmlCalibrationHost::~QmlCalibrationHost()
{
    // The page goes before the bridge it binds to.
    delete window_;
    window_ = nullptr;
}

void QmlCalibrationHost::on_window_visibility()
{
    // Showing the window also lands here, hence the visibility test. An edit that ended before the
    // window was hidden is left alone, so a normal close restores nothing.
    if (!window_->isVisible() && bridge_->is_mesh_editing())
        discardMeshAndPrepareClose();
}

void QmlCalibrationHost::set_active_zone(const std::string& name) { bridge_->set_active_zone(name); }
void QmlCalibrationHost::set_mesh_points(const std::vector<home::MeshPoint>& points)
{
    bridge_->set_mesh_points(points);
}
bool QmlCalibrationHost::set_current_fixture(const std::string& fx_id, const std::string& fx_name, bool force_abort)
{
    return bridge_->set_current_fixture(fx_id, fx_name, force_abort);
}
bool QmlCalibrationHost::is_calibrating() const { return bridge_->is_calibrating(); }
bool QmlCalibrationHost::is_mesh_editing() const { return bridge_->is_mesh_editing(); }
std::vector<home::MeshPoint> QmlCalibrationHost::mesh_points() const { return bridge_->mesh_points(); }
// Asks about the committed mesh, not the live point count of an open edit.
bool QmlCalibrationHost::has_mesh_points() const { return !bridge_->mesh_points().empty(); }
std::string QmlCalibrationHost::current_fixture_id() const { return bridge_->current_fixture_id(); }
std::string QmlCalibrationHost::current_fixture_label() const { return bridge_->current_fixture_label(); }
void QmlCalibrationHost::finish_mesh_edit() { bridge_->finish_mesh_edit(); }
bool QmlCalibrationHost::abort_calibration() { return bridge_->abort_calibration(); }
void QmlCalibrationHost::discard_mesh_edit() { bridge_->discard_mesh_edit(); }
void QmlCalibrationHost::on_fixture_values_changed(int pan, int tilt) { bridge_->on_fixture_values_changed(pan, tilt); }
void QmlCalibrationHost::on_point_clicked(int index) { bridge_->on_point_clicked(index); }
void QmlCalibrationHost::on_mesh_changed(const std::vector<home::MeshPoint>& points)
{
    bridge_->on_mesh_changed(points);
}
// A reference into the bridge, not a copy: do not keep it across a computation or a load, which
// replace or clear the maps.
const calibration::FixtureTransforms& QmlCalibrationHost::get_transforms() const { return bridge_->transforms(); }
std::optional<std::pair<int, int>> QmlCalibrationHost::get_fixture_point_values(const std::string& fx_id,
                                                                                int index) const
{
    // The int index picks the bridge's int overload, not the one that takes a JSON value.
    return bridge_->get_fixture_point_values(fx_id, index);
}
json::Value QmlCalibrationHost::get_save_data() const { return bridge_->get_save_data(); }
void QmlCalibrationHost::load_save_data(const json::Value& data) { bridge_->load_save_data(data); }
json::Value QmlCalibrationHost::save_zone() const { return bridge_->save_zone(); }
void QmlCalibrationHost::load_zone(const json::Value& data) { bridge_->load_zone(data); }

void QmlCalibrationHost::show_window()
{
    // show() alone does nothing for a window that is already open behind others; raising and
    // activating bring it to the user.
    window_->show();
    window_->raise_();
    window_->activateWindow();
}

bool QmlCalibrationHost::is_window_visible() const { return window_->isVisible(); }

void QmlCalibrationHost::discardMeshAndPrepareClose()
{
    // A copy, since the callback is foreign code and may call back into the bridge while it still
    // reads the list.
    const std::vector<home::MeshPoint> before = bridge_->mesh_points_before_edit();
    if (restore_mesh_) {
        try {
            // Runs while the edit is still open. An exception is logged and goes no further, so
            // the edit is discarded below even when the owner could not take its mesh back.
            restore_mesh_(before);
        } catch (...) {
            logger().log_error(log::Level::Warning, std::current_exception(),
                               "restore_mesh_cb failed during discard close");
        }
    }
    bridge_->discard_mesh_edit();
}

bool QmlCalibrationHost::request_mesh_switch_guard(const std::string&, std::function<void()> on_accept,
                                                   std::function<void()> on_cancel)
{
    // A question in a hidden window would never be answered. On false neither callback has run or
    // been kept, so the caller must decide by itself.
    if (!window_->isVisible())
        return false;
    bridge_->confirm(QStringLiteral("Abort Mesh Edit"),
                     QStringLiteral("Mesh editing is still active on this feed.\n\nDo you want to discard the current "
                                    "mesh edit and switch to another feed?"),
                     std::move(on_accept), QStringLiteral("Discard edits"), QStringLiteral("warning"),
                     std::move(on_cancel));
    // True means asked, not agreed: the outcome arrives later through on_accept or on_cancel.
    return true;
}

bool QmlCalibrationHost::request_calibration_switch_guard(const std::string&, std::function<void()> on_accept,
                                                          std::function<void()> on_cancel)
{
    if (!window_->isVisible())
        return false;
    // The question needs some name to show: the label first, then the id, then fixed words if both
    // are empty.
    std::string label = current_fixture_label();
    if (label.empty())
        label = current_fixture_id();
    if (label.empty())
        label = "current fixture";
    bridge_->confirm(QStringLiteral("Abort Calibration"),
                     "Calibration is still active for '" + QString::fromStdString(label) +
                         "'.\n\nDo you want to abort this calibration?",
                     std::move(on_accept), QStringLiteral("Abort calibration"), QStringLiteral("warning"),
                     std::move(on_cancel));
    return true;
}

}  // namespace bl
