// Beam calibration: modes, records in their normal form, inputs, the stored form and the fit.
// The session lives in beam_calibration_session.cpp.

#include "ui/home/beam_calibration.h"

#include "core/calibration/calibration_transform.h"
#include "core/log.h"
#include "core/loose.h"
#include "core/numeric.h"

#include <QString>  // complete for the log formatter's overloads

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace bl::home {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.beam_calibration_bridge"); }

// Names from outside pass through here so that " Zoom " finds the same entry as the "zoom" of
// beam_mode_attrs().
std::string attr_key(std::string_view name) { return loose::lower(loose::strip(name)); }

// Covers each name that beam_mode_attrs() can return, so live values are collected whatever the
// mode is.
constexpr const char* BEAM_ATTRS[] = {"iris", "zoom", "focus"};

}  // namespace

// Unknown or empty text becomes Off, so callers can compare the result directly with the mode
// constants.
std::string normalise_beam_mode(std::string_view mode)
{
    const std::string m = loose::lower(loose::strip(mode));
    for (std::string_view known : {BEAM_IRIS, BEAM_ZOOM, BEAM_ZOOM_FOCUS})
        if (m == known)
            return m;
    return std::string(BEAM_OFF);
}

std::string normalise_beam_mode(const json::Value& mode)
{
    return loose::truthy(mode) ? normalise_beam_mode(std::string_view(loose::text_form(mode))) : std::string(BEAM_OFF);
}

// The order counts: compute() puts the first attribute in column 0 of the fit and the second in
// column 1, and evaluate_into() reads them back the same way, so a mode can have two attributes at
// most. The lists are static, which lets a Prepared entry keep a pointer to one.
const std::vector<std::string>& beam_mode_attrs(std::string_view mode)
{
    static const std::vector<std::string> none;
    static const std::vector<std::string> iris{"iris"};
    static const std::vector<std::string> zoom{"zoom"};
    static const std::vector<std::string> zoom_focus{"zoom", "focus"};
    if (mode == BEAM_IRIS)
        return iris;
    if (mode == BEAM_ZOOM)
        return zoom;
    if (mode == BEAM_ZOOM_FOCUS)
        return zoom_focus;
    return none;
}

std::string_view beam_mode_label(std::string_view mode)
{
    if (mode == BEAM_IRIS)
        return "Iris";
    if (mode == BEAM_ZOOM)
        return "Zoom only";
    if (mode == BEAM_ZOOM_FOCUS)
        return "Zoom + Focus";
    return "Off";
}

BeamAttrValues read_beam_attr_caps(const json::Value& attr_caps, log::Logger& log)
{
    BeamAttrValues caps;
    if (attr_caps.is_object())
        for (auto it = attr_caps.begin(); it != attr_caps.end(); ++it) {
            const auto v = loose::to_int(it.value());
            if (!v) {
                log.debug("Cannot parse attr cap for %r: %r", it.key(), it.value());
                continue;
            }
            // Zero and negative caps are dropped, because sync_attr_max() copies caps into
            // attr_max and compute() divides by those.
            if (*v > 0)
                caps.set(attr_key(it.key()), *v);
        }
    return caps;
}

// ---------------------------------------------------------------- records

BeamRecord* BeamCalibration::entry(const std::string& fx_id, bool create)
{
    // An empty id stands for the active fixture; with neither there is no record to give. The
    // lookup is on the non-const map because callers write through the result, whereas compute()
    // and prepared() read through the const one.
    const std::string& id = fx_id.empty() ? fx_id_ : fx_id;
    if (id.empty())
        return nullptr;
    if (BeamRecord* rec = records_.find(id))
        return rec;
    if (!create)
        return nullptr;
    touched();
    return &records_.set(id, BeamRecord{});
}

// A point counts as calibrated only if its row holds each attribute of the mode: in zoom and focus
// mode a row with just zoom gives nullopt. Attributes of other modes are left out of the result.
// In Off there is nothing to require, so an existing row gives an empty set, not nullopt.
std::optional<BeamAttrValues> BeamCalibration::point_values(const BeamRecord* rec, int idx, std::string_view mode)
{
    if (!rec)
        return std::nullopt;
    const BeamAttrValues* row = rec->calib_data.find(idx);
    if (!row)
        return std::nullopt;
    BeamAttrValues out;
    for (const std::string& attr : beam_mode_attrs(mode)) {
        const std::int64_t* v = row->find(attr);
        if (!v)
            return std::nullopt;
        out.set(attr, *v);
    }
    return out;
}

// Gives each attribute of the mode a range: the fixture's cap first, else the range the record
// already has, else 255. With a zoom cap of 200 and an empty record, zoom and focus mode gets zoom
// 200 and focus 255. The caps are those of the active fixture, so the record should be its own.
void BeamCalibration::sync_attr_max(BeamRecord& rec, std::string_view mode)
{
    for (const std::string& attr : beam_mode_attrs(mode)) {
        if (const std::int64_t* cap = caps_.find(attr))
            rec.attr_max.set(attr, *cap);
        else if (!rec.attr_max.contains(attr))
            rec.attr_max.set(attr, 255);
    }
    touched();
}

std::string BeamCalibration::current_mode() const
{
    const BeamRecord* rec = current_record();
    return rec ? rec->mode : std::string(BEAM_OFF);
}

BeamStatus BeamCalibration::status(const std::string& fx_id) const
{
    BeamStatus s;
    const BeamRecord* rec = fx_id.empty() ? nullptr : records_.find(fx_id);
    if (!rec)
        return s;
    s.mode = rec->mode;
    s.enabled = rec->mode != BEAM_OFF;
    // Progress is counted over the current mesh, so rows stored at indexes past its end do not add
    // to done. The completed flag is the stored one and is not worked out from done and total.
    s.total = static_cast<int>(mesh_.size());
    for (int i = 0; i < s.total; ++i)
        if (point_values(rec, i, rec->mode))
            ++s.done;
    s.completed = rec->completed;
    s.computed = has_fit(fx_id);
    return s;
}

// ---------------------------------------------------------------- inputs

void BeamCalibration::set_active_fixture(const std::string& fx_id, const std::string& fx_name,
                                         const json::Value& attr_caps)
{
    // A session records for the fixture it started with; it cannot carry over to another one.
    if (calibrating_ && fx_id != session_fx_)
        stop(true);
    fx_id_ = fx_id;
    fx_name_ = fx_name.empty() ? fx_id_ : fx_name;
    // The selection is an index in the previous fixture's pass, so it is dropped and the drop is
    // announced.
    current_point_ = -1;
    events_.on_selected_point(-1);
    // The caps of the last fixture are replaced, not merged. Records take up the new ones when
    // sync_attr_max() runs, not here.
    caps_ = read_beam_attr_caps(attr_caps, logger());
    events_.on_view_changed();
}

void BeamCalibration::set_active_zone(const std::string& zone_name)
{
    // A session is tied to the zone it started in too; naming the same zone again leaves it
    // running.
    if (calibrating_ && zone_name != session_zone_)
        stop(true);
    zone_name_ = zone_name;
    events_.on_view_changed();
}

void BeamCalibration::set_mode(const std::string& mode)
{
    // The first mode chosen for a fixture creates its record. With no active fixture there is
    // nowhere to keep a mode and the call does nothing.
    BeamRecord* rec = entry("", !fx_id_.empty());
    if (!rec)
        return;
    const std::string next = normalise_beam_mode(std::string_view(mode));
    const std::string old = rec->mode;
    if (next == old) {
        events_.on_view_changed();
        return;
    }
    // The session's values and visited points belong to the old mode's attributes.
    if (calibrating_) {
        // The record is looked up again after stop() instead of relying on the pointer taken
        // before it.
        stop(true);
        rec = entry("", true);
    }
    // Only a change between two active modes discards the points. Going from zoom to Off and back
    // to zoom finds the stored rows and the completed flag as they were.
    if (old != BEAM_OFF && next != BEAM_OFF) {
        rec->calib_data.clear();
        rec->completed = false;
    }
    // A fit answers the attributes of the mode it was made in, whatever the data hold: the next
    // evaluation makes one in the new mode.
    drop_fit(fx_id_);
    rec->mode = next;
    touched();
    current_point_ = -1;
    events_.on_selected_point(-1);
    // compute() needs a range for each attribute of the mode and gives up when one is missing.
    if (next != BEAM_OFF)
        sync_attr_max(*rec, next);
    events_.on_view_changed();
}

void BeamCalibration::set_mesh_points(const std::vector<MeshPoint>& points)
{
    // Points are compared index by index with a tolerance of 1e-6: a move from 0.5 to 0.5000001
    // keeps the calibration, one to 0.501 discards it. The tests are written as a negated "within
    // tolerance" so that a NaN coordinate counts as a change.
    bool changed = points.size() != mesh_.size();
    for (std::size_t i = 0; !changed && i < points.size(); ++i)
        changed = !(std::abs(points[i].first - mesh_[i].first) <= 1e-6) ||
                  !(std::abs(points[i].second - mesh_[i].second) <= 1e-6);
    mesh_ = points;
    if (changed) {
        // Stored rows are keyed by mesh index, so after a change they would describe other
        // positions. That holds for every fixture, not just the active one, hence the loop over
        // all records. The session is stopped before the rows are cleared.
        stop(true);
        for (auto& [id, rec] : records_)
            if (!rec.calib_data.empty() || rec.completed) {
                rec.calib_data.clear();
                rec.completed = false;
            }
        fits_.clear();
        touched();
    }
    events_.on_view_changed();
}

void BeamCalibration::on_fixture_values_changed(const json::Value& state_map)
{
    // The expected shape is fixture id, "attrs", attribute name, "value". With fx1 active, {"fx1":
    // {"attrs": {"zoom": {"value": 120}}}} sets zoom to 120 and leaves iris and focus at their
    // last values, since an update may carry only some attributes.
    if (fx_id_.empty() || !state_map.is_object())
        return;
    const auto fx = state_map.find(fx_id_);
    if (fx == state_map.end() || !fx->is_object())
        return;
    const auto attrs = fx->find("attrs");
    if (attrs == fx->end() || !attrs->is_object())
        return;
    for (const char* attr : BEAM_ATTRS) {
        const auto a = attrs->find(attr);
        if (a == attrs->end() || !a->is_object())
            continue;
        const auto value = a->find("value");
        if (value == a->end())
            continue;
        if (const auto v = loose::to_int(*value))
            current_values_.set(attr, *v);
        else
            logger().debug("Cannot parse beam attr value for %r", std::string(attr));
    }
    // While a session has a point selected, live values are written to that point as they arrive,
    // with no separate confirming step. The view is told only when the save reports true.
    if (calibrating_ && current_point_ >= 0 && save_current_point())
        events_.on_view_changed();
}

void BeamCalibration::on_point_clicked(int index)
{
    if (!calibrating_ || index < 0 || index >= static_cast<int>(mesh_.size()))
        return;
    // The point being left is saved while current_point_ still names it.
    if (current_point_ >= 0 && current_point_ != index)
        save_current_point();
    current_point_ = index;
    events_.on_selected_point(index);
    BeamRecord* rec = entry(session_fx_, true);
    if (!rec)
        return;
    // A point with a full set of values counts as visited at once, and the values go out for
    // restoring, for example {"zoom": 120, "focus": 40}. A point without them sends nothing.
    if (const auto values = point_values(rec, index, rec->mode)) {
        visited_.insert(index);
        json::Value restore = json::Value::object();
        for (const auto& [attr, v] : *values)
            restore[attr] = v;
        events_.on_restore_values(restore);
    }
    events_.on_view_changed();
}

void BeamCalibration::on_row_clicked(int index, const std::function<void()>& current_row_changed)
{
    if (index < 0 || index >= static_cast<int>(mesh_.size()))
        return;
    // Outside a session a click merely moves the selection and nothing is recorded; the callback
    // is used on this path only.
    if (!calibrating_) {
        current_point_ = index;
        events_.on_selected_point(index);
        current_row_changed();
        return;
    }
    // current_point_ is left alone here, because on_point_clicked() still needs the old index to
    // save the point being left.
    events_.on_selected_point(index);
    on_point_clicked(index);
}

// ---------------------------------------------------------------- interpolation

void BeamCalibration::drop_fit(const std::string& fx_id)
{
    // Prepared entries point into fits_, so a removal has to step the generation to make them
    // stale. When there was no fit to remove, they stay valid.
    if (fits_.erase(fx_id))
        ++fits_generation_;
}

// Fits mesh positions to attribute values scaled to 0..1 and stores the result in fits_. The
// returned text explains the outcome; compute_current() shows it on failure, while recompute_all()
// and prepared() ignore it.
std::pair<bool, std::string> BeamCalibration::compute(const std::string& fx_id)
{
    const BeamRecord* rec = fx_id.empty() ? nullptr : std::as_const(records_).find(fx_id);
    if (!rec)
        return {false, "No beam config."};
    const std::vector<std::string>& attrs = beam_mode_attrs(rec->mode);
    if (attrs.empty()) {
        // Without this, a fit made earlier would outlive the mode it answers for.
        drop_fit(fx_id);
        return {false, "Mode is Off."};
    }
    if (!rec->completed) {
        drop_fit(fx_id);
        return {false, "Calibration not finished."};
    }
    if (mesh_.size() < 3) {
        drop_fit(fx_id);
        return {false, "Need at least 3 mesh points."};
    }
    std::vector<double> maxima;
    for (const std::string& attr : attrs) {
        const std::int64_t* m = rec->attr_max.find(attr);
        if (!m)
            return {false, "Missing max range for " + attr + "."};
        maxima.push_back(static_cast<double>(*m));
    }
    calibration::Rows src;
    calibration::Rows dst;
    for (int i = 0; i < static_cast<int>(mesh_.size()); ++i) {
        // Points lacking a value are skipped instead of failing the fit. With five mesh points of
        // which two have values, the mesh size check passes and the count below stops the fit with
        // "2 found".
        const auto values = point_values(rec, i, rec->mode);
        if (!values)
            continue;
        src.push_back({mesh_[static_cast<std::size_t>(i)].first, mesh_[static_cast<std::size_t>(i)].second});
        // Rows have two columns in each mode; with one attribute the second stays 0 and
        // evaluate_into() does not read it. For a range of 200, a value of 50 becomes 0.25 and one
        // of 230 is clamped to 1.
        std::array<double, 2> row{0.0, 0.0};
        for (std::size_t a = 0; a < attrs.size(); ++a)
            row[a] = std::clamp(static_cast<double>(*values->find(attrs[a])) / maxima[a], 0.0, 1.0);
        dst.push_back(row);
    }
    if (src.size() < 3) {
        drop_fit(fx_id);
        return {false, "Need at least 3 calibrated points (" + std::to_string(src.size()) + " found)."};
    }
    try {
        calibration::DelaunayTransform fit = calibration::delaunay_fit(src, dst);
        // Points on one line give no triangle: the fit would answer one value everywhere.
        if (fit.triangles.empty()) {
            drop_fit(fx_id);
            return {false, "The calibrated points lie on one line; spread them over the zone."};
        }
        fits_[fx_id] = std::move(fit);
        // A replaced fit needs the step as much as a removed one, so that entries prepared from
        // the earlier fit are rebuilt.
        ++fits_generation_;
    } catch (const std::exception& e) {
        drop_fit(fx_id);
        return {false, std::string("Compute failed: ") + e.what()};
    }
    return {true, "Beam interpolation computed."};
}

void BeamCalibration::compute_current()
{
    if (fx_id_.empty())
        return;
    const auto [ok, message] = compute(fx_id_);
    // Only a failure raises an alert; success shows through the view update.
    if (!ok)
        events_.on_alert("Beam Compute", message);
    events_.on_view_changed();
}

void BeamCalibration::recompute_all()
{
    // Starting from no fits means a record that is not completed, or whose compute() fails, ends
    // up without one.
    fits_.clear();
    touched();
    for (const auto& [id, rec] : records_)
        if (rec.completed)
            compute(id);
}

// Gathers what an evaluation needs (fit, attribute list, ranges) and keeps it per fixture, so
// repeated evaluations skip the lookups. An entry is reused only while both the records' version
// and the fit generation match those it was stamped with.
const BeamCalibration::Prepared& BeamCalibration::prepared(const std::string& fx_id)
{
    static const Prepared none;
    auto held = prepared_.find(fx_id);
    if (held != prepared_.end() && held->second.records_version == records_.version() &&
        held->second.fits_generation == fits_generation_)
        return held->second;
    // Read through the const map: a read leaves the records' version as it is.
    const BeamRecord* rec = fx_id.empty() ? nullptr : std::as_const(records_).find(fx_id);
    if (!rec) {
        // The fixture's record is gone, so its entry goes as well.
        if (held != prepared_.end())
            prepared_.erase(held);
        return none;
    }
    Prepared p;
    if (rec->mode != BEAM_OFF) {
        auto fit = fits_.find(fx_id);
        // The fit is made on first demand. A failed attempt is remembered in unfittable_, or each
        // later rebuild of the entry would run the same failing computation again.
        if (fit == fits_.end() && rec->completed && !unfittable_.count(fx_id)) {
            if (!compute(fx_id).first)
                unfittable_.insert(fx_id);
            fit = fits_.find(fx_id);
        }
        // Without a fit the entry is still stored, with a null fit, so a fixture that is Off or
        // not calibrated gets its answer from the cache too.
        if (fit != fits_.end()) {
            p.fit = &fit->second;
            p.attrs = &beam_mode_attrs(rec->mode);
            for (const std::string& attr : *p.attrs) {
                const std::int64_t* m = rec->attr_max.find(attr);
                // The fallback is the same 255 that sync_attr_max() uses.
                p.maxima.push_back(m ? static_cast<double>(*m) : 255.0);
            }
        }
    }
    // The stamps are taken last, because compute() above may have stepped the generation; a value
    // read before it would make the entry stale at once.
    p.records_version = records_.version();
    p.fits_generation = fits_generation_;
    return prepared_.insert_or_assign(fx_id, std::move(p)).first->second;
}

json::Value BeamCalibration::evaluate(const std::string& fx_id, double nx, double ny)
{
    json::Value out = json::Value::object();
    evaluate_into(fx_id, nx, ny, out);
    return out;
}

// Writes the attribute values at (nx, ny) into the caller's object, which can be passed in again
// for the next call to avoid rebuilding it. With no usable fit the object comes back empty, so
// callers can tell that from a result of zeros.
void BeamCalibration::evaluate_into(const std::string& fx_id, double nx, double ny, json::Value& out)
{
    const Prepared& p = prepared(fx_id);
    calibration::NormPair at;
    bool fitted = p.fit != nullptr;
    if (fitted) {
        try {
            at = transform_cache_.apply(*p.fit, nx, ny, p.mesh);
        } catch (...) {
            // A failing transform is treated like a missing fit, so one bad evaluation does not
            // throw into the caller.
            logger().log_error(log::Level::Debug, std::current_exception(),
                               "apply_transform failed for beam at (%.3f, %.3f)", nx, ny);
            fitted = false;
        }
    }
    if (!fitted) {
        out = json::Value::object();
        return;
    }
    const std::vector<std::string>& attrs = *p.attrs;
    auto* held = out.get_ptr<json::Value::object_t*>();
    // The keys must match in order as well as in name, since the loop below writes by position and
    // not by key.
    const bool in_place = held && held->size() == attrs.size() &&
                          std::equal(attrs.begin(), attrs.end(), held->begin(),
                                     [](const std::string& attr, const auto& item) { return attr == item.first; });
    if (!in_place) {
        out = json::Value::object();
        for (const std::string& attr : attrs)
            out[attr] = 0;
        held = out.get_ptr<json::Value::object_t*>();
    }
    for (std::size_t a = 0; a < attrs.size(); ++a) {
        const double max = p.maxima[a];
        const double coord = a == 0 ? at.first : at.second;
        // With a range of 200, 0.333 gives 66.6 and is stored as 67, while 1.2 gives 240 and is
        // clamped to 200. Ties go to the even number: 127.5 becomes 128 and 126.5 becomes 126.
        const double v = std::clamp(round_half_even(coord * max), 0.0, max);
        auto& slot = (held->begin() + static_cast<std::ptrdiff_t>(a))->second;
        // A NaN passes through the clamp, and converting it to an integer is undefined, so it is
        // stored as 0.
        slot = std::isfinite(v) ? static_cast<std::int64_t>(v) : 0;
    }
}

// ---------------------------------------------------------------- stored form

json::Value BeamCalibration::get_save_data() const
{
    // Fits are not part of the stored form; load_save_data() computes them again from the points.
    json::Value out = json::Value::object();
    for (const auto& [id, rec] : records_) {
        json::Value max = json::Value::object();
        for (const auto& [attr, v] : rec.attr_max)
            max[attr] = v;
        json::Value calib = json::Value::object();
        for (const auto& [idx, row] : rec.calib_data) {
            if (row.empty())
                continue;
            json::Value r = json::Value::object();
            for (const auto& [attr, v] : row)
                r[attr] = v;
            // JSON keys are text, so index 3 is stored as "3" and parsed back on loading.
            calib[std::to_string(idx)] = std::move(r);
        }
        out[id] = json::Value{{"mode", rec.mode},
                              {"attr_max", std::move(max)},
                              {"calib_data", std::move(calib)},
                              {"completed", rec.completed}};
    }
    return out;
}

void BeamCalibration::load_save_data(const json::Value& raw)
{
    // The session's snapshot belongs to the data being replaced.
    stop(true);
    records_.clear();
    touched();
    if (!raw.is_object())
        return;
    for (auto it = raw.begin(); it != raw.end(); ++it) {
        // Bad input is dropped at the smallest level possible: an item that is not an object loses
        // that fixture, an unreadable value only that attribute.
        const json::Value& item = it.value();
        if (!item.is_object())
            continue;
        BeamRecord rec;
        // A missing mode reads as null and so becomes Off.
        rec.mode = normalise_beam_mode(item.value("mode", json::Value()));
        if (const auto max = item.find("attr_max"); max != item.end() && max->is_object())
            for (auto m = max->begin(); m != max->end(); ++m) {
                const auto v = loose::to_int(m.value());
                if (!v) {
                    logger().debug("Cannot parse beam attr_max for key %r: %r", m.key(), m.value());
                    continue;
                }
                // Ranges from stored data must be positive for the same reason as caps: they are
                // divisors in compute().
                if (*v > 0)
                    rec.attr_max.set(attr_key(m.key()), *v);
            }
        if (const auto calib = item.find("calib_data"); calib != item.end() && calib->is_object())
            for (auto p = calib->begin(); p != calib->end(); ++p) {
                const auto idx = loose::to_int(std::string_view(p.key()));
                if (!idx) {
                    logger().debug("Cannot parse beam calib_data key %r as int", p.key());
                    continue;
                }
                // The bounds are checked before the index is narrowed to int. An index past the
                // current mesh is kept, which does no harm to compute() and status(), as both walk
                // the mesh's own indexes.
                if (*idx < 0 || *idx > std::numeric_limits<int>::max() || !p.value().is_object())
                    continue;
                BeamAttrValues row;
                for (auto a = p.value().begin(); a != p.value().end(); ++a) {
                    if (const auto v = loose::to_int(a.value()))
                        row.set(attr_key(a.key()), *v);
                    else
                        logger().debug("Cannot parse beam calib_data value for attr %r: %r", a.key(), a.value());
                }
                rec.calib_data.set(static_cast<int>(*idx), std::move(row));
            }
        rec.completed = loose::truthy(item.value("completed", json::Value()));
        records_.set(it.key(), std::move(rec));
    }
    // Runs once all records are in place, and fits only those marked completed.
    recompute_all();
    events_.on_view_changed();
}

void BeamCalibration::clear_beam_data()
{
    // Points and completed flags go for all fixtures, while modes and ranges stay, so calibration
    // can start over without choosing the mode again.
    stop(true);
    for (auto& [id, rec] : records_) {
        rec.calib_data.clear();
        rec.completed = false;
    }
    fits_.clear();
    touched();
    events_.on_view_changed();
}

}  // namespace bl::home
