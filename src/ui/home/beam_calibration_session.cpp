// The beam calibration session: started for the current fixture and zone, it records the fixture's
// live beam values at each mesh point the operator selects. It finishes once every point is
// visited, or aborts back to the values the fixture held when it started.

#include "ui/home/beam_calibration.h"

#include "core/loose.h"

#include <QString>  // complete for the log formatter's overloads

namespace bl::home {

// Runs one recording session around calibrating_: start_stop begins it, and later finishes or
// aborts it by comparing the visited points with the mesh size. Starting takes a snapshot of the
// fixture's record, and saving a point writes the live values straight into that record, so an
// abort has to copy the snapshot back. A completed finish and a stop both leave through
// end_session, which resets the state before the listeners hear of it.
void BeamCalibration::start_stop()
{
    if (!calibrating_) {
        start();
        return;
    }
    const std::size_t n = mesh_.size();
    if (n > 0 && visited_.size() >= n)
        finish();
    else
        stop(true);
}

void BeamCalibration::start()
{
    if (fx_id_.empty())
        return;
    if (mesh_.empty()) {
        events_.on_alert("No Mesh", "Create and lock a mesh before beam calibration.");
        return;
    }
    BeamRecord* rec = entry(fx_id_, true);
    if (!rec)
        return;
    const std::vector<std::string>& attrs = beam_mode_attrs(rec->mode);
    if (attrs.empty())
        return;
    std::string missing;
    for (const std::string& attr : attrs)
        if (!caps_.contains(attr))
            missing += (missing.empty() ? "" : ", ") + attr;
    if (!missing.empty()) {
        events_.on_alert("Unavailable Attributes",
                         "This fixture does not expose the required attributes: " + missing + ".");
        return;
    }
    sync_attr_max(*rec, rec->mode);
    // Only the point values and the completed flag are kept for an abort. They are copied before
    // any point is saved, because saving overwrites the record itself.
    snapshot_ = rec->calib_data;
    snapshot_completed_ = rec->completed;
    visited_.clear();
    // Points already recorded for the mode count as visited: with 4 mesh points and 3 complete
    // rows, one point is left to select.
    for (int i = 0; i < static_cast<int>(mesh_.size()); ++i)
        if (point_values(rec, i, rec->mode))
            visited_.insert(i);
    session_fx_ = fx_id_;
    session_zone_ = zone_name_;
    current_point_ = -1;
    calibrating_ = true;
    events_.on_session_started();
    events_.on_view_changed();
}

bool BeamCalibration::save_current_point()
{
    if (!calibrating_ || current_point_ < 0)
        return false;
    BeamRecord* rec = entry(session_fx_, true);
    if (!rec)
        return false;
    const std::vector<std::string>& attrs = beam_mode_attrs(rec->mode);
    if (attrs.empty())
        return false;
    BeamAttrValues values;
    // All or nothing: in zoom_focus with zoom known but focus missing, the point's earlier row
    // stays and visited_ is unchanged.
    for (const std::string& attr : attrs) {
        const std::int64_t* v = current_values_.find(attr);
        if (!v)
            return false;
        values.set(attr, *v);
    }
    rec->calib_data.set(current_point_, std::move(values));
    touched();
    visited_.insert(current_point_);
    return true;
}

void BeamCalibration::finish()
{
    if (!calibrating_)
        return;
    save_current_point();
    const std::size_t n = mesh_.size();
    if (n == 0)
        return;
    // Returning here leaves the session running, so the operator can go on with the remaining
    // points.
    if (visited_.size() < n) {
        events_.on_alert("Incomplete", "Visit all mesh points before finishing.");
        return;
    }
    if (BeamRecord* rec = entry(session_fx_, true))
        rec->completed = true;
    touched();
    end_session();
}

void BeamCalibration::stop(bool force_abort)
{
    if (!calibrating_)
        return;
    // Back into the session's own fixture, whichever is current now.
    if (BeamRecord* rec = entry(session_fx_, true); rec && force_abort) {
        rec->calib_data = snapshot_;
        rec->completed = snapshot_completed_;
        touched();
    }
    end_session();
}

void BeamCalibration::end_session()
{
    calibrating_ = false;
    current_point_ = -1;
    visited_.clear();
    session_fx_.clear();
    session_zone_.clear();
    events_.on_selected_point(-1);
    events_.on_session_stopped();
    events_.on_view_changed();
}

}  // namespace bl::home
