// CalibrationPanelBridge: the display properties, the dialog requests and the zone record.

#include "ui/calibration/calibration_panel_bridge.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/loose.h"
#include "core/sections.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace bl {

using home::CalibState;

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.calibration_panel_bridge"); }

// Takes long long so that int values and the widened fixture count share one conversion.
QString num(long long v) { return QString::number(v); }

// A stored 16-bit value as the window shows it: its high byte.
QString coarse(int v) { return QString::number(v >> 8); }

}  // namespace

CalibrationPanelBridge::CalibrationPanelBridge(QObject* parent) : QObject(parent) {}

// ---------------------------------------------------------------- notification and requests

void CalibrationPanelBridge::set_state(CalibState state)
{
    // Stored before the signals go out, because the bindings read the properties again during the
    // emission and must find the new state.
    state_ = state;
    refresh_ui();
}

void CalibrationPanelBridge::refresh_ui()
{
    // The properties are computed from shared fields, so no record is kept of which one a change
    // touches. A new property needs its notify signal in this list, or it goes stale on the page.
    // activeZone and fixtureLabel have none of their own: they ride on _showContentChanged and
    // _statusTextChanged.
    emit _showContentChanged();
    emit _step1StateChanged();
    emit _meshButtonLabelChanged();
    emit _meshButtonCheckedChanged();
    emit _meshButtonEnabledChanged();
    emit _clearButtonEnabledChanged();
    emit _pointsLabelChanged();
    emit _calibratingChanged();
    emit _allVisitedChanged();
    emit _canStartChanged();
    emit _startLabelIdleChanged();
    emit _completedChanged();
    emit _calibrationSummaryChanged();
    emit _statusTextChanged();
    emit _pointStatusChanged();
    emit _pointStatusVisibleChanged();
    emit _fixturesDoneChanged();
    emit _rowsChanged();
    emit _tableVisibleChanged();
    emit _currentRowChanged();
}

void CalibrationPanelBridge::alert(const QString& title, const QString& body, const QString& severity)
{
    emit alertRequested(title, body, severity);
}

void CalibrationPanelBridge::confirm(const QString& title, const QString& body, std::function<void()> on_accept,
                                     const QString& confirm_label, const QString& severity,
                                     std::function<void()> on_cancel)
{
    // The actions are stored before the request is emitted, so a page that answers inside the
    // signal already finds them.
    pending_.ask_confirm(std::move(on_accept), std::move(on_cancel));
    emit confirmRequested(title, body, confirm_label, severity);
}

// The page's answers carry no id; pending_ holds the actions they belong to.
void CalibrationPanelBridge::handleConfirmAccepted() { pending_.accept(); }
void CalibrationPanelBridge::handleConfirmRejected() { pending_.reject(); }
void CalibrationPanelBridge::handleInputConfirmed(const QString& text) { pending_.input_confirmed(text); }
void CalibrationPanelBridge::handleInputRejected() { pending_.input_rejected(); }

// ---------------------------------------------------------------- point maps

const CalibrationPanelBridge::PointMap* CalibrationPanelBridge::find_points(const std::string& fixture_id) const
{
    // Null when nothing is stored for the fixture. An entry with an empty point map is still an
    // entry, a difference load_save_data relies on.
    return calib_data_.find(fixture_id);
}

CalibrationPanelBridge::PointMap& CalibrationPanelBridge::points_of(const std::string& fixture_id)
{
    // Hands out a reference for writing. Code that only looks uses find_points, which is const and
    // leaves the map and its version as they are.
    return calib_data_[fixture_id];
}

void CalibrationPanelBridge::erase_points(const std::string& fixture_id) { calib_data_.erase(fixture_id); }

const CalibrationPanelBridge::PointMap* CalibrationPanelBridge::current_points() const
{
    return find_points(current_fixture_id_);
}

namespace {

const CalibrationPanelBridge::PanTilt* value_at(const CalibrationPanelBridge::PointMap* points, int index)
{
    // Accepts a null map, so callers need not tell a fixture without values from a point without
    // one.
    return points ? points->find(index) : nullptr;
}

}  // namespace

int CalibrationPanelBridge::visited_in_mesh() const
{
    // session_visited_ can be compared with the mesh size only after indices outside the mesh are
    // left out: visited 0, 2 and 5 in a mesh of 4 points counts as 2.
    return static_cast<int>(std::count_if(session_visited_.begin(), session_visited_.end(),
                                          [this](int i) { return i >= 0 && i < point_count_; }));
}

// ---------------------------------------------------------------- display

bool CalibrationPanelBridge::showContent() const { return !active_zone_.empty(); }
QString CalibrationPanelBridge::activeZone() const { return QString::fromStdString(active_zone_); }

QString CalibrationPanelBridge::step1State() const
{
    switch (state_) {
    case CalibState::IDLE: return QStringLiteral("idle");
    case CalibState::MESH_EDIT: return QStringLiteral("active");
    // Past idle and edit the mesh is committed, so the first step stays done during a session and
    // after a computation.
    default: return QStringLiteral("done");
    }
}

QString CalibrationPanelBridge::meshButtonLabel() const
{
    switch (state_) {
    case CalibState::IDLE: return QStringLiteral("Start Mesh");
    case CalibState::MESH_EDIT: return QStringLiteral("Finish Mesh");
    default: return QStringLiteral("Edit Mesh");
    }
}

bool CalibrationPanelBridge::meshButtonChecked() const { return state_ == CalibState::MESH_EDIT; }
// Locked during a session, as values are stored by point index and a mesh change would shift what
// the indices mean.
bool CalibrationPanelBridge::meshButtonEnabled() const { return state_ != CalibState::CALIBRATING; }
bool CalibrationPanelBridge::clearButtonEnabled() const { return state_ == CalibState::MESH_EDIT && point_count_ > 0; }

QString CalibrationPanelBridge::pointsLabel() const
{
    QString text = num(point_count_) + " / " + num(home::MAX_CALIBRATION_POINTS) + " points";
    // A hint only, shown for 1 or 2 points and not for an empty mesh. canStart accepts a single
    // point, since a mesh that came from a record or from finish_mesh_edit may be that short.
    if (point_count_ > 0 && point_count_ < 3)
        text += QString::fromUtf8("  \u00b7  min. 3 required");
    return text;
}

bool CalibrationPanelBridge::calibrating() const { return state_ == CalibState::CALIBRATING; }
// Without the first test an empty mesh would count as fully visited, 0 >= 0.
bool CalibrationPanelBridge::allVisited() const { return point_count_ > 0 && visited_in_mesh() >= point_count_; }

bool CalibrationPanelBridge::canStart() const
{
    // Both settled states allow a start, so a fixture can be calibrated again after its map was
    // computed.
    return point_count_ >= 1 && (state_ == CalibState::MESH_LOCKED || state_ == CalibState::COMPUTED) &&
           !current_fixture_id_.empty();
}

bool CalibrationPanelBridge::completed() const { return completed_fixtures_.count(current_fixture_id_) != 0; }

QString CalibrationPanelBridge::startLabelIdle() const
{
    return completed() ? QStringLiteral("Edit Calibration") : QStringLiteral("Start Calibration");
}

QString CalibrationPanelBridge::calibrationSummary() const
{
    if (current_fixture_id_.empty() || !completed())
        return {};
    // Completed and computed are separate facts: a fixture can be marked completed and still have
    // no map, and only a map makes it ready for tracking.
    return transforms_.count(current_fixture_id_) ? QStringLiteral("Calibration saved and ready for tracking.")
                                                  : QStringLiteral("Calibration saved, but tracking is not ready yet.");
}

QString CalibrationPanelBridge::fixtureLabel() const { return QString::fromStdString(current_fixture_label()); }

QString CalibrationPanelBridge::statusText() const
{
    // The order of these tests matters. Mesh problems come first, then a running session, then the
    // missing fixture, so each message names the next step open to the user. Four points in an
    // open edit give "Lock mesh first", none give "Add points first".
    if (state_ == CalibState::IDLE || state_ == CalibState::MESH_EDIT || point_count_ == 0)
        return point_count_ > 0 ? QStringLiteral("Lock mesh first") : QStringLiteral("Add points first");
    if (state_ == CalibState::CALIBRATING)
        return "Calibrating: " + fixtureLabel();
    if (current_fixture_id_.empty())
        return QStringLiteral("Select a fixture in topology first");
    if (completed())
        return (transforms_.count(current_fixture_id_) ? QString::fromUtf8("Calibration ready \u2713 \u2014 ")
                                                       : QString::fromUtf8("Calibration needs adjustment \u2014 ")) +
               fixtureLabel();
    return QString::fromUtf8("Ready \u2014 fixture: ") + fixtureLabel();
}

QString CalibrationPanelBridge::pointStatus() const
{
    if (state_ != CalibState::CALIBRATING)
        return {};
    // Counts visits of this session, while the check mark below depends on a stored value. A point
    // with a value from an earlier session therefore shows the mark before it is counted.
    const QString done = "  (" + num(visited_in_mesh()) + "/" + num(point_count_) + " done)";
    if (current_point_idx_ < 0)
        return "Click a point on the overlay" + done;
    const QString label = "Point " + num(current_point_idx_ + 1);
    // With point index 2, stored pan 32768 and tilt 16384, and 3 of 4 points visited, this reads
    // "Point 3 ✓  pan=128  tilt=64  (3/4 done)": the index is shown from 1 and the values as their
    // high bytes.
    if (const PanTilt* v = value_at(current_points(), current_point_idx_))
        return label + QString::fromUtf8(" \u2713  pan=") + coarse(v->first) + "  tilt=" + coarse(v->second) + done;
    return label + QString::fromUtf8("  \u2014 aim fixture, values saved live") + done;
}

bool CalibrationPanelBridge::pointStatusVisible() const { return state_ == CalibState::CALIBRATING; }

QString CalibrationPanelBridge::fixturesDone() const
{
    // Counts completed fixtures whether or not each has a map.
    const auto n = completed_fixtures_.size();
    if (n == 0)
        return {};
    if (n == 1)
        return QString::fromUtf8("1 fixture calibrated \u2713");
    return num(static_cast<long long>(n)) + QString::fromUtf8(" fixtures calibrated \u2713");
}

QVariantList CalibrationPanelBridge::rows() const
{
    RowsMemo& memo = rows_memo_;
    // These three are all that build_rows reads. If a row ever shows something more, that must be
    // compared here too, or the table keeps old rows.
    if (memo.points_version != calib_data_.version() || memo.point_count != point_count_ ||
        memo.fixture_id != current_fixture_id_) {
        memo.rows = build_rows();
        // The keys are written after the build, so a build that throws leaves the old rows with
        // the keys they belong to.
        memo.point_count = point_count_;
        memo.fixture_id = current_fixture_id_;
        memo.points_version = calib_data_.version();
    }
    return memo.rows;
}

QVariantList CalibrationPanelBridge::build_rows() const
{
    QVariantList out;
    out.reserve(point_count_);
    // Looked up once for the whole list; null when the fixture has no values, and then each row is
    // shown as missing.
    const PointMap* points = current_points();
    const QString dash = QString::fromUtf8("\u2014");
    // One row per mesh point, not per stored value, so a value whose index lies outside the mesh
    // gets no row. A first point stored as (32768, 16384) gives the cells 1, 128, 64 and state
    // "ok"; a point without a value gets dashes and "missing".
    for (int i = 0; i < point_count_; ++i) {
        const PanTilt* v = value_at(points, i);
        QVariantMap row;
        row.insert(QStringLiteral("cells"),
                   QVariantList{num(i + 1), v ? coarse(v->first) : dash, v ? coarse(v->second) : dash});
        row.insert(QStringLiteral("state"), v ? QStringLiteral("ok") : QStringLiteral("missing"));
        out.push_back(row);
    }
    return out;
}

bool CalibrationPanelBridge::tableVisible() const
{
    if (point_count_ <= 0 || current_fixture_id_.empty())
        return false;
    const PointMap* points = current_points();
    // During a session the table shows even with nothing stored, so the user sees which points are
    // still missing. Outside one it appears only once the fixture has values.
    return state_ == CalibState::CALIBRATING || (points && !points->empty());
}

// -1 while no point is selected.
int CalibrationPanelBridge::currentRow() const { return current_point_idx_; }

// ---------------------------------------------------------------- the zone record

void CalibrationPanelBridge::set_active_zone(const std::string& name)
{
    active_zone_ = name;
    // An empty name means no zone: the page hides its content, and listeners such as the canvas
    // are told that no point is selected.
    if (active_zone_.empty())
        emit selected_point_changed(-1);
    refresh_ui();
}

json::Value CalibrationPanelBridge::get_save_data() const
{
    // Created as an object, and the list below as an array, so that an empty calibration is saved
    // as an empty map and list, not as null.
    json::Value calib = json::Value::object();
    for (const auto& [id, points] : calib_data_) {
        json::Value entry = json::Value::object();
        // JSON keys are text, so the point index is written as a decimal string that read_record
        // parses back. The full 16-bit values are saved, not the high bytes the window shows:
        // point 0 becomes "0": [32768, 16384].
        for (const auto& [index, value] : points)
            entry[std::to_string(index)] = json::Value::array({value.first, value.second});
        calib[id] = std::move(entry);
    }
    json::Value done = json::Value::array();
    for (const auto& id : completed_fixtures_)
        done.push_back(id);
    return json::Value{{sections::MESH_POINTS, home::mesh_points_json(mesh_points_)},
                       {sections::CALIB_DATA, std::move(calib)},
                       {sections::COMPLETED_FIXTURES, std::move(done)}};
}

namespace {

int stored_int(const json::Value& v, const std::string& what)
{
    // Integers, and numbers with a whole value; text holding a decimal integer as well.
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // NaN and infinity have no int value, and casting them would be undefined behaviour.
        if (!std::isfinite(d))
            throw DataError(what + " is not a number: " + loose::repr(v));
        // The cast cuts a fraction toward zero: 12.7 reads as 12.
        return static_cast<int>(d);
    }
    // Refused before the loose conversion, whatever that would make of them, so that a flag or a
    // gap in the record does not pass as a pan or tilt value.
    if (v.is_boolean() || v.is_null())
        throw DataError(what + " is not a number: " + loose::repr(v));
    const auto i = loose::to_int(v);
    // The converted number can be wider than int, so the range is checked before narrowing:
    // 2147483648 is refused, not wrapped.
    if (!i || *i < INT32_MIN || *i > INT32_MAX)
        throw DataError(what + " is not a number: " + loose::repr(v));
    return static_cast<int>(*i);
}

}  // namespace

// Static, so it cannot touch the bridge: it fills a local record or throws DataError.
CalibrationPanelBridge::Record CalibrationPanelBridge::read_record(const json::Value& data)
{
    // A value that counts as empty is a valid record with nothing in it; loading it resets the
    // zone to an empty mesh and the idle state.
    if (!loose::truthy(data))
        return {};
    if (!data.is_object())
        throw DataError("Zone calibration is not a map: " + loose::repr(data));
    Record r;
    if (auto it = data.find(sections::MESH_POINTS); it != data.end())
        r.mesh = home::read_mesh_points(*it, home::PointRule::SkipShort);
    // A missing or empty section just leaves its part of the record empty. Only content of the
    // wrong shape is an error.
    if (auto it = data.find(sections::CALIB_DATA); it != data.end() && loose::truthy(*it)) {
        if (!it->is_object())
            throw DataError("Zone calibration calib_data is not a map: " + loose::repr(*it));
        for (auto fx = it->begin(); fx != it->end(); ++fx) {
            const std::string id = fx.key();
            PointMap points;
            if (loose::truthy(*fx)) {
                if (!fx->is_object())
                    throw DataError("Calibration values of fixture '" + id + "' are not a map: " + loose::repr(*fx));
                for (auto pt = fx->begin(); pt != fx->end(); ++pt) {
                    // Checked to be an integer that fits int, but not against the mesh size; the
                    // display code leaves out indices beyond the mesh.
                    const auto index = loose::to_int(std::string_view(pt.key()));
                    if (!index || *index < INT32_MIN || *index > INT32_MAX)
                        throw DataError("Calibration point index of fixture '" + id +
                                        "' is not an integer: " + loose::repr(std::string_view(pt.key())));
                    const json::Value& v = *pt;
                    // Items after the first two are ignored.
                    if (!v.is_array() || v.size() < 2)
                        throw DataError("Calibration value of fixture '" + id +
                                        "' is not a pan/tilt pair: " + loose::repr(v));
                    const PanTilt value{stored_int(v[0], "Calibration pan"), stored_int(v[1], "Calibration tilt")};
                    points.set(static_cast<int>(*index), value);
                }
            }
            // Stored even when the fixture has no points, so that its entry survives a load and a
            // save and the fixture can stay selected.
            r.calib.set(id, std::move(points));
        }
    }
    if (auto it = data.find(sections::COMPLETED_FIXTURES); it != data.end() && loose::truthy(*it)) {
        if (!it->is_array())
            throw DataError("Zone calibration completed_fixtures is not a list: " + loose::repr(*it));
        // Ids that are not text are turned into it, since fixtures are looked up by string. The
        // set drops duplicates.
        for (const auto& id : *it)
            r.completed.insert(id.is_string() ? id.get<std::string>() : loose::text_form(id));
    }
    return r;
}

void CalibrationPanelBridge::load_save_data(const json::Value& data)
{
    // All of the record is read before anything changes, so a bad record leaves the calibration
    // that was loaded, never the mesh of one zone with the values of another.
    Record record = read_record(data);

    // A session or a mesh edit does not run on into another record: each ends through its own
    // operation, so its listeners (fixture ownership, the canvas's mesh-edit mode) see it end.
    if (state_ == CalibState::CALIBRATING)
        abort_calibration();
    // The state is read again here, after a possible abort. Both must end before the members below
    // are replaced, so that whatever they put back goes into the old record and not into the new
    // one.
    if (state_ == CalibState::MESH_EDIT)
        discard_mesh_edit();

    mesh_points_ = std::move(record.mesh);
    // Taken from the member, as the record's list has been moved from. The count is a field of its
    // own because during an edit it follows the canvas while the committed mesh stays put.
    point_count_ = static_cast<int>(mesh_points_.size());
    calib_data_ = std::move(record.calib);
    completed_fixtures_ = std::move(record.completed);
    // Visited and selected indices belong to the old mesh and mean nothing in the new one.
    session_visited_.clear();
    current_point_idx_ = -1;
    // Cleared here because the first two branches below compute nothing, and the previous zone's
    // maps would otherwise stay in use.
    transforms_.clear();
    // The selected fixture survives the load if the new record has an entry for it, even an empty
    // one. Otherwise id and name go together, so the label cannot outlive its fixture.
    if (!current_fixture_id_.empty() && !find_points(current_fixture_id_)) {
        current_fixture_id_.clear();
        current_fixture_name_.clear();
    }
    // The mesh decides first: without points the state is idle, even if the record lists completed
    // fixtures. State is assigned directly in these branches, not through set_state, so the page
    // is told once, at the end.
    if (mesh_points_.empty()) {
        state_ = CalibState::IDLE;
    } else if (completed_fixtures_.empty()) {
        state_ = CalibState::MESH_LOCKED;
    } else {
        try {
            do_compute();
            // A computation that yields no map leaves the mesh merely locked, from where a session
            // can still be started.
            state_ = transforms_.empty() ? CalibState::MESH_LOCKED : CalibState::COMPUTED;
        } catch (...) {
            logger().log_error(log::Level::Warning, std::current_exception(), "Auto-recompute failed after load");
            // A failed computation does not fail the load: mesh and values stay, so the user can
            // correct the calibration.
            state_ = CalibState::MESH_LOCKED;
        }
    }
    // Announced last, when state, mesh and values agree, since listeners may read the bridge from
    // inside the signal.
    emit_calibrated_points();
    refresh_ui();
}

}  // namespace bl
