// CalibrationPanelBridge: mesh editing with the values carried across an edit, the calibration
// session, and computing the maps.

#include "ui/calibration/calibration_panel_bridge.h"

#include "core/calibration/delaunay.h"
#include "core/log.h"
#include "core/loose.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

namespace bl {

using home::CalibState;

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.calibration_panel_bridge"); }

// Two points are one point across an edit when neither coordinate moved by this much.
constexpr double TOLERANCE = 1e-6;

const QString PARAGRAPH = QStringLiteral("\n\n");

}  // namespace

// ---------------------------------------------------------------- mesh editing

void CalibrationPanelBridge::startMeshEdit()
{
    // Both flags start cleared and the points are copied, because discard_mesh_edit restores this
    // copy and reconcile_after_mesh_edit uses it to find where each old point went. The copy has
    // to be taken before the edit changes anything, since the stored values are keyed by index
    // into this old list.
    mesh_mutated_in_edit_ = false;
    mesh_discarded_on_close_ = false;
    mesh_points_before_edit_ = mesh_points_;
    set_state(CalibState::MESH_EDIT);
    emit mesh_edit_started();
}

// Ends the edit only with an empty mesh or with at least 3 points. With 1 or 2 points it alerts
// and stays in MESH_EDIT so that editing can go on; with 0 points lock_mesh goes to IDLE.
void CalibrationPanelBridge::finishMeshEdit_qml()
{
    if (state_ != CalibState::MESH_EDIT)
        return;
    if (point_count_ > 0 && point_count_ < 3) {
        alert(QStringLiteral("Not Enough Points"),
              "You have " + QString::number(point_count_) + " point" + (point_count_ == 1 ? "" : "s") +
                  ", but at least 3 are required for calibration." + PARAGRAPH + "Add more points or clear the mesh.");
        return;
    }
    lock_mesh();
}

// Does not check the count, unlike finishMeshEdit_qml, so a mesh of 1 or 2 points can be locked
// here. A fixture still completed on such a mesh then gets an error in do_compute, which needs 3
// points.
void CalibrationPanelBridge::finish_mesh_edit()
{
    if (state_ == CalibState::MESH_EDIT)
        lock_mesh();
}

void CalibrationPanelBridge::lock_mesh()
{
    // The recompute waits for set_mesh_points, which the canvas side calls from mesh_edit_stopped
    // once the stored values are carried over to the finished mesh.
    set_state(point_count_ <= 0 ? CalibState::IDLE : CalibState::MESH_LOCKED);
    emit mesh_edit_stopped();
}

// Goes back to the points saved by startMeshEdit. Values and maps need no restoring, because
// on_mesh_changed alters only the count and the mutated flag. Clearing that flag keeps the next
// set_mesh_points from reconciling.
void CalibrationPanelBridge::discard_mesh_edit()
{
    if (state_ != CalibState::MESH_EDIT)
        return;
    // Set before mesh_edit_stopped goes out, so a handler of that signal can already ask
    // consume_mesh_discarded_on_close.
    mesh_discarded_on_close_ = true;
    mesh_points_ = mesh_points_before_edit_;
    point_count_ = static_cast<int>(mesh_points_.size());
    mesh_mutated_in_edit_ = false;
    set_state(point_count_ > 0 ? CalibState::MESH_LOCKED : CalibState::IDLE);
    emit mesh_edit_stopped();
}

bool CalibrationPanelBridge::consume_mesh_discarded_on_close()
{
    // Reading also resets the flag: after a discard the first call returns true and the next one
    // false.
    return std::exchange(mesh_discarded_on_close_, false);
}

void CalibrationPanelBridge::clearMesh()
{
    // Nothing is deleted until the callback runs. It captures this, so the bridge has to be alive
    // when the answer comes.
    confirm(
        QStringLiteral("Reset Mesh"),
        "This will delete all mesh points, calibration data and tracking maps." + PARAGRAPH +
            "This action cannot be undone.",
        [this] { do_clear_mesh(); }, QStringLiteral("Reset"));
}

void CalibrationPanelBridge::do_clear_mesh()
{
    // The members are emptied before the first signal, so a handler that reads back finds no
    // points, values or maps.
    point_count_ = 0;
    mesh_points_.clear();
    calib_data_.clear();
    completed_fixtures_.clear();
    session_visited_.clear();
    current_point_idx_ = -1;
    transforms_.clear();
    emit mesh_cleared();
    emit calibration_data_changed();
    // Reset after mesh_cleared, because a handler that reports the empty mesh through
    // on_mesh_changed during an edit would set the flag again.
    mesh_mutated_in_edit_ = false;
    set_state(CalibState::IDLE);
    emit mesh_edit_stopped();
    emit_calibrated_points();
}

void CalibrationPanelBridge::on_mesh_changed(const std::vector<MeshPoint>& points)
{
    // Only the count follows the canvas here. mesh_points_ keeps the old list until
    // set_mesh_points delivers the new one, so the two can disagree during an edit.
    point_count_ = static_cast<int>(points.size());
    if (state_ == CalibState::MESH_EDIT)
        mesh_mutated_in_edit_ = true;
    refresh_ui();
}

void CalibrationPanelBridge::set_mesh_points(const std::vector<MeshPoint>& pts)
{
    // The mesh from before the edit coming back (a window closed mid-edit hands it back before the
    // discard) changed nothing: reconciling would only throw the maps away.
    if (mesh_mutated_in_edit_ && pts == mesh_points_before_edit_)
        mesh_mutated_in_edit_ = false;
    // Kept in a local because the member is reset before the recompute at the end is decided.
    const bool mesh_was_mutated = mesh_mutated_in_edit_;
    if (mesh_was_mutated) {
        reconcile_after_mesh_edit(pts);
        mesh_mutated_in_edit_ = false;
    }
    mesh_points_ = pts;
    point_count_ = static_cast<int>(mesh_points_.size());
    // During an edit the state is left alone. Otherwise an empty mesh falls back to IDLE unless a
    // session is running, and points that arrive in IDLE lead to COMPUTED when maps exist and to
    // MESH_LOCKED when they do not.
    if (state_ != CalibState::MESH_EDIT) {
        if (point_count_ <= 0 && state_ != CalibState::CALIBRATING) {
            current_point_idx_ = -1;
            emit selected_point_changed(-1);
            state_ = CalibState::IDLE;
        } else if (point_count_ > 0 && state_ == CalibState::IDLE) {
            state_ = transforms_.empty() ? CalibState::MESH_LOCKED : CalibState::COMPUTED;
        }
    }
    // Maps fitted to the old mesh are rebuilt from the values that survived. The recompute sets
    // the state itself, hence the return. An unchanged mesh skips this and keeps its maps.
    if (mesh_was_mutated && state_ == CalibState::MESH_LOCKED) {
        auto_recompute_after_calibration_change(
            !completed_fixtures_.empty(), QStringLiteral("Calibration Needs Attention"),
            "Mesh changes were saved, but tracking could not be prepared." + PARAGRAPH +
                "Tracking will not work until the calibration is corrected. Adjust the mesh or calibration points "
                "and try again." +
                PARAGRAPH);
        return;
    }
    refresh_ui();
}

// Values are keyed by point index, so each has to follow its point to the new index. With old
// points A, B, C, D and B removed, old_to_new becomes 0, -1, 1, 2: the value at 3 moves to 2 and
// the one at 1 is dropped. A point moved by the tolerance or more counts as removed and added, so
// it loses its value.
void CalibrationPanelBridge::reconcile_after_mesh_edit(const std::vector<MeshPoint>& new_points)
{
    const std::vector<MeshPoint>& old = mesh_points_before_edit_;
    if (old.empty() && calib_data_.empty())
        return;
    std::vector<bool> matched_old(old.size(), false);
    // Old index -> new index, -1 for a point that went.
    std::vector<int> old_to_new(old.size(), -1);
    for (std::size_t new_idx = 0; new_idx < new_points.size(); ++new_idx) {
        const auto [nx, ny] = new_points[new_idx];
        for (std::size_t old_idx = 0; old_idx < old.size(); ++old_idx) {
            // Each old point is matched once, so two new points on the same spot cannot both
            // inherit its value.
            if (matched_old[old_idx])
                continue;
            const auto [ox, oy] = old[old_idx];
            if (std::abs(nx - ox) < TOLERANCE && std::abs(ny - oy) < TOLERANCE) {
                old_to_new[old_idx] = static_cast<int>(new_idx);
                matched_old[old_idx] = true;
                break;
            }
        }
    }
    auto new_index_of = [&](int old_idx) -> std::optional<int> {
        if (old_idx < 0 || static_cast<std::size_t>(old_idx) >= old_to_new.size() || old_to_new[old_idx] < 0)
            return std::nullopt;
        return old_to_new[old_idx];
    };
    FixturePoints new_calib;
    for (const auto& [id, points] : std::as_const(calib_data_)) {
        PointMap remapped;
        for (const auto& [old_idx, value] : points)
            if (const auto n = new_index_of(old_idx))
                remapped.set(*n, value);
        if (!remapped.empty())
            new_calib.set(id, std::move(remapped));
    }
    calib_data_ = std::move(new_calib);

    // A fixture stays completed only with a value at every point of the new mesh; an emptied mesh
    // leaves nothing completed.
    const std::size_t n_new = new_points.size();
    // Removing one of 4 points leaves a fully calibrated fixture with 3 values for 3 points, still
    // completed. Adding a point to 4 leaves it with 4 values for 5 points, so it has to be
    // calibrated again.
    std::erase_if(completed_fixtures_, [&](const std::string& id) {
        const PointMap* points = find_points(id);
        return n_new == 0 || !points || points->size() < n_new;
    });
    // The maps belong to the old positions, and the visited set and the selection to the old
    // numbering, so none of them can be kept.
    transforms_.clear();
    session_visited_.clear();
    current_point_idx_ = -1;
    emit_calibrated_points();
}

// ---------------------------------------------------------------- session

std::string CalibrationPanelBridge::current_fixture_label() const
{
    return current_fixture_name_.empty() ? current_fixture_id_ : current_fixture_name_;
}

std::vector<std::string> CalibrationPanelBridge::completed_fixture_ids() const
{
    std::vector<std::string> out;
    for (const auto& id : completed_fixtures_)
        if (!id.empty())
            out.push_back(id);
    // Sorted so that the result does not depend on the order in which the set holds the ids.
    std::sort(out.begin(), out.end());
    return out;
}

// Starts a session from MESH_LOCKED or COMPUTED, ends one from CALIBRATING, and does nothing in
// other states. Ending completes the fixture only if every mesh point was visited; otherwise the
// session is rolled back.
void CalibrationPanelBridge::startStopCalibration()
{
    if (state_ == CalibState::MESH_LOCKED || state_ == CalibState::COMPUTED) {
        const PointMap* points = current_points();
        // A copy is needed because the session writes straight into the fixture's stored values,
        // and abort_calibration puts this copy back.
        session_calib_snapshot_ = points ? *points : PointMap{};
        session_was_completed_ = completed_fixtures_.count(current_fixture_id_) != 0;
        session_visited_.clear();
        // Points that already have a value count as visited, so a fully calibrated fixture can be
        // finished again at once. Indices outside the mesh are left out: with 3 points and values
        // at 0, 1 and 5, the set starts as 0 and 1.
        for (const auto& [index, value] : session_calib_snapshot_)
            if (index >= 0 && index < point_count_)
                session_visited_.insert(index);
        current_point_idx_ = -1;
        set_state(CalibState::CALIBRATING);
        emit calibration_started();
        return;
    }
    if (state_ != CalibState::CALIBRATING)
        return;
    // Stored before counting, because a point that was selected but got no new value since is not
    // in the visited set yet.
    save_current_point();
    if (visited_in_mesh() < point_count_) {
        abort_calibration();
        return;
    }
    completed_fixtures_.insert(current_fixture_id_);
    current_point_idx_ = -1;
    emit selected_point_changed(-1);
    // Rebuilds the maps of all completed fixtures, not just this one. It has to run before the
    // signals and the state change below, which rely on the new transforms_.
    do_compute();
    emit calibration_data_changed();
    set_state(transforms_.empty() ? CalibState::MESH_LOCKED : CalibState::COMPUTED);
    emit calibration_stopped();
    if (transforms_.empty())
        alert(QStringLiteral("Calibration Not Ready"),
              "Calibration points were saved, but tracking could not be prepared." + PARAGRAPH +
                  (compute_status_text_.empty() ? QStringLiteral("Unknown error.")
                                                : QString::fromStdString(compute_status_text_)) +
                  PARAGRAPH +
                  "Tracking will not work until the calibration is corrected. Adjust the mesh or add more "
                  "calibration points and try again.");
}

// Undoes the session by restoring the values and the completed mark saved at its start. Returns
// false, changing nothing, when no session is running.
bool CalibrationPanelBridge::abort_calibration()
{
    if (state_ != CalibState::CALIBRATING)
        return false;
    // An empty snapshot means there were no values before, so the fixture's entry is removed
    // instead of being kept empty.
    if (session_calib_snapshot_.empty())
        erase_points(current_fixture_id_);
    else
        points_of(current_fixture_id_) = session_calib_snapshot_;
    if (session_was_completed_)
        completed_fixtures_.insert(current_fixture_id_);
    else
        completed_fixtures_.erase(current_fixture_id_);
    session_visited_.clear();
    current_point_idx_ = -1;
    emit selected_point_changed(-1);
    emit_calibrated_points();
    // Values recorded in a session reach the maps only through do_compute, so the maps from before
    // still fit the restored values and decide the state.
    set_state(transforms_.empty() ? CalibState::MESH_LOCKED : CalibState::COMPUTED);
    emit calibration_stopped();
    return true;
}

void CalibrationPanelBridge::on_point_clicked(int index)
{
    if (state_ != CalibState::CALIBRATING)
        return;
    // Only points of the mesh can be aimed at: a stale index from the canvas would store a value
    // no map can use, and count towards completion.
    if (index < 0 || index >= point_count_)
        return;
    // The last pan and tilt go to the point being left, which only works while current_point_idx_
    // still names it.
    if (current_point_idx_ >= 0 && current_point_idx_ != index)
        save_current_point();
    current_point_idx_ = index;
    emit selected_point_changed(index);
    if (const PointMap* points = current_points())
        if (const PanTilt* value = points->find(index)) {
            // The new index is already set when restore_fixture_values goes out, so values coming
            // back through on_fixture_values_changed are stored under this point and not the
            // previous one.
            session_visited_.insert(index);
            emit restore_fixture_values(value->first, value->second);
        }
    emit_calibrated_points();
    refresh_ui();
}

void CalibrationPanelBridge::onRowClicked(int row)
{
    if (row < 0 || row >= point_count_)
        return;
    if (state_ == CalibState::CALIBRATING) {
        on_point_clicked(row);
        return;
    }
    // Outside a session a click on a row only moves the selection; no value is stored or restored.
    current_point_idx_ = row;
    emit selected_point_changed(row);
    emit _currentRowChanged();
}

void CalibrationPanelBridge::on_fixture_values_changed(int pan, int tilt)
{
    // Remembered in every state, because save_current_point stores these last values for a point
    // that is left without a change.
    current_pan_ = pan;
    current_tilt_ = tilt;
    if (state_ != CalibState::CALIBRATING || current_point_idx_ < 0)
        return;
    // Only the first value at a point adds to the calibrated indices, so later movements on it
    // skip that signal.
    const bool was_visited = session_visited_.count(current_point_idx_) != 0;
    points_of(current_fixture_id_).set(current_point_idx_, {pan, tilt});
    session_visited_.insert(current_point_idx_);
    if (!was_visited)
        emit_calibrated_points();
    emit _pointStatusChanged();
    emit _allVisitedChanged();
    emit _rowsChanged();
}

void CalibrationPanelBridge::save_current_point()
{
    if (current_point_idx_ < 0 || current_fixture_id_.empty())
        return;
    points_of(current_fixture_id_).set(current_point_idx_, {current_pan_, current_tilt_});
    session_visited_.insert(current_point_idx_);
    emit_calibrated_points();
}

void CalibrationPanelBridge::emit_calibrated_points()
{
    std::vector<int> indices;
    if (const PointMap* points = current_points())
        for (const auto& [index, value] : *points)
            indices.push_back(index);
    emit calibrated_points_changed(indices);
}

// Returns false only when a session is running and force_abort is not set, and then changes
// nothing. The id already in use returns true at once and leaves a running session alone.
bool CalibrationPanelBridge::set_current_fixture(const std::string& fixture_id, const std::string& fixture_name,
                                                 bool force_abort)
{
    if (fixture_id == current_fixture_id_)
        return true;
    if (state_ == CalibState::CALIBRATING) {
        if (!force_abort)
            return false;
        // Has to run before the id changes, because it restores the values under
        // current_fixture_id_.
        abort_calibration();
    }
    current_fixture_id_ = fixture_id;
    current_fixture_name_ = fixture_name.empty() ? fixture_id : fixture_name;
    current_point_idx_ = -1;
    emit selected_point_changed(-1);
    emit_calibrated_points();
    refresh_ui();
    return true;
}

std::optional<CalibrationPanelBridge::PanTilt>
CalibrationPanelBridge::get_fixture_point_values(const std::string& fixture_id, const json::Value& point_index) const
{
    const std::string id = fixture_id.empty() ? current_fixture_id_ : fixture_id;
    if (id.empty())
        return std::nullopt;
    const auto index = loose::to_int(point_index);
    if (!index) {
        logger().debug("Cannot parse point_index %r", point_index);
        return std::nullopt;
    }
    // Checked before the cast to int, which could otherwise turn a huge number into the index of
    // another point.
    if (*index < 0 || *index > INT32_MAX)
        return std::nullopt;
    const PointMap* points = find_points(id);
    const PanTilt* value = points ? points->find(static_cast<int>(*index)) : nullptr;
    if (!value)
        return std::nullopt;
    return *value;
}

std::optional<CalibrationPanelBridge::PanTilt>
CalibrationPanelBridge::get_fixture_point_values(const std::string& fixture_id, int point_index) const
{
    return get_fixture_point_values(fixture_id, json::Value(point_index));
}

// ---------------------------------------------------------------- computing the maps

void CalibrationPanelBridge::do_compute()
{
    // Read before the maps are cleared; it only picks the wording of the status. After a mesh edit
    // that dropped the maps the text therefore says Computed.
    const bool recompute = !transforms_.empty();
    transforms_.clear();
    std::vector<std::string> errors;
    const auto n_mesh = static_cast<int>(mesh_points_.size());
    // The triangulation depends on the points alone: fixtures aimed at the points in the same order
    // share it, and only their values differ.
    std::vector<const calibration::DelaunayTransform*> fitted;
    for (const std::string& fx_id : completed_fixtures_) {
        calibration::Rows src;
        calibration::Rows dst;
        if (const PointMap* points = find_points(fx_id))
            for (const auto& [index, value] : *points) {
                // A stored index outside the mesh would read past the end of mesh_points_.
                if (index < 0 || index >= n_mesh)
                    continue;
                const auto& [x, y] = mesh_points_[static_cast<std::size_t>(index)];
                src.push_back({x, y});
                // Dividing by 65535 brings pan and tilt to the 0 to 1 scale: 65535 becomes 1.0 and
                // 13107 becomes 0.2.
                dst.push_back({value.first / 65535.0, value.second / 65535.0});
            }
        if (src.size() < 3) {
            errors.push_back(fx_id + ": need \u22653 pts (" + std::to_string(src.size()) + " found)");
            continue;
        }
        try {
            calibration::DelaunayTransform fit;
            // The comparison covers coordinates and order alike, so a fixture with values at only
            // some of the points does not take over a triangulation made for all of them.
            const auto same = std::find_if(fitted.begin(), fitted.end(),
                                           [&](const calibration::DelaunayTransform* f) { return f->src == src; });
            if (same != fitted.end()) {
                fit.triangles = (*same)->triangles;
                fit.hull = (*same)->hull;
                fit.src = std::move(src);
                fit.dst = std::move(dst);
            } else {
                fit = calibration::delaunay_fit(src, dst);
            }
            // Points on one line (or on one spot) give no triangle: such a map would aim the fixture
            // at one place wherever the tracker is.
            if (fit.triangles.empty()) {
                errors.push_back(fx_id + ": points are collinear or coincide, no triangle can be formed");
                continue;
            }
            // fitted keeps pointers into transforms_, so that container must not move its elements
            // on insertion. Only successful fits get here, and later fixtures can share them.
            fitted.push_back(&transforms_.insert_or_assign(fx_id, std::move(fit)).first->second);
        } catch (const std::exception& e) {
            // A failure is recorded for this fixture alone; the loop goes on, and nothing has been
            // inserted for it.
            errors.push_back(fx_id + ": " + e.what());
        }
    }
    const std::size_t n = transforms_.size();
    // One map is enough for success, with the failures appended. Two maps and one failure give
    // "Computed 2 calibration maps." followed by that error.
    if (n >= 1) {
        compute_status_text_ = "\u2713 " + std::string(recompute ? "Re-computed" : "Computed") + " " +
                               std::to_string(n) + " calibration map" + (n == 1 ? "" : "s") + ".";
        if (!errors.empty()) {
            compute_status_text_ += "  Errors: ";
            for (std::size_t i = 0; i < errors.size(); ++i)
                compute_status_text_ += (i ? ", " : "") + errors[i];
        }
    } else {
        // Only the first error is shown. Each completed fixture yields a map or an error, so the
        // unknown error text appears only when no fixture was completed.
        compute_status_text_ =
            "Calibration mapping failed. " + (errors.empty() ? std::string("Unknown error.") : errors.front());
    }
}

void CalibrationPanelBridge::auto_recompute_after_calibration_change(bool alert_on_failure,
                                                                     const QString& failure_title,
                                                                     const QString& failure_prefix)
{
    // With no completed fixture there is nothing to fit, so this is not treated as a failure and
    // raises no alert.
    if (completed_fixtures_.empty()) {
        set_state(point_count_ > 0 ? CalibState::MESH_LOCKED : CalibState::IDLE);
        emit calibration_data_changed();
        return;
    }
    do_compute();
    emit calibration_data_changed();
    if (!transforms_.empty()) {
        set_state(CalibState::COMPUTED);
        return;
    }
    set_state(point_count_ > 0 ? CalibState::MESH_LOCKED : CalibState::IDLE);
    // The state is settled before the alert. The status text is appended directly to
    // failure_prefix, so the caller has to end the prefix with its own spacing.
    if (alert_on_failure)
        alert(failure_title,
              failure_prefix + (compute_status_text_.empty() ? QStringLiteral("Unknown error.")
                                                             : QString::fromStdString(compute_status_text_)));
}

}  // namespace bl
