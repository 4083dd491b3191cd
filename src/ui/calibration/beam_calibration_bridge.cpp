/*
 * Turns the state of the beam calibration model into the texts, flags and table rows that a QML
 * window binds to, and passes the user's actions back to it. Calls go down through the host's
 * operations and the slots into model_; news comes back through the BeamCalibrationEvents
 * overrides, where on_view_changed leads to _refresh_ui and so to a new read of the properties.
 * The getters work from the current fixture, mode, record and mesh at each read, and only rows()
 * keeps a result. Questions to the user leave their callbacks in pending_ until a handle* slot
 * brings the answer.
 */
#include "ui/calibration/beam_calibration_bridge.h"

#include "core/log_config.h"

#include <QVariantMap>

namespace bl {

namespace {

// The size is passed along because a string_view need not end in a null character.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// The model receives this object as its BeamCalibrationEvents. That base is already built here,
// but pending_ and rows_memo_ are declared after model_ and do not exist yet, so an event raised
// from the model's constructor must not reach them.
BeamCalibrationBridge::BeamCalibrationBridge(QObject* parent) : QObject(parent), model_(*this) {}

// ---------------------------------------------------------------- dialog requests

void BeamCalibrationBridge::_alert(const QString& title, const QString& body, const QString& severity)
{
    emit alertRequested(title, body, severity);
}

void BeamCalibrationBridge::_confirm(const QString& title, const QString& body, std::function<void()> on_accept,
                                     const QString& confirm_label, const QString& severity,
                                     std::function<void()> on_cancel)
{
    // Stored before the signal goes out: a directly connected handler may answer inside the
    // emission, and the callbacks must already be in place by then.
    pending_.ask_confirm(std::move(on_accept), std::move(on_cancel));
    emit confirmRequested(title, body, confirm_label, severity);
}

void BeamCalibrationBridge::_input(const QString& title, const QString& label, const QString& placeholder,
                                   const QString& current_value, std::function<void(const QString&)> on_accept)
{
    pending_.ask_input(std::move(on_accept));
    emit inputRequested(title, label, placeholder, current_value);
}

void BeamCalibrationBridge::on_alert(const std::string& title, const std::string& body)
{
    // Alerts from the model name no severity, so they go out with the default "warning".
    _alert(QString::fromStdString(title), QString::fromStdString(body));
}

// ---------------------------------------------------------------- view state

bool BeamCalibrationBridge::done() const
{
    // A fixture without a record counts as not done, so callers need no null check of their own.
    const home::BeamRecord* rec = model_.current_record();
    return rec && rec->completed;
}

bool BeamCalibrationBridge::showContent() const
{
    // These are the two conditions that emptyStateMessage and emptyStateHint test one by one; a
    // change to one of the three belongs in the others too, or the page could hide its content
    // without saying why.
    return !model_.current_fixture_id().empty() && mode() != home::BEAM_OFF;
}

QString BeamCalibrationBridge::emptyStateMessage() const
{
    // The fixture is tested before the mode, so with neither chosen the user is first told to
    // select a fixture.
    if (model_.current_fixture_id().empty())
        return QStringLiteral("Select a fixture to begin beam calibration");
    if (mode() == home::BEAM_OFF)
        return QStringLiteral("Choose a beam compensation mode first");
    return QStringLiteral("Beam calibration is ready");
}

QString BeamCalibrationBridge::emptyStateHint() const
{
    if (model_.current_fixture_id().empty())
        return QStringLiteral("Select a fixture in Topology or Fixture Settings.");
    if (mode() == home::BEAM_OFF)
        return QStringLiteral("Use Fixture Settings to choose Iris, Zoom only, or Zoom + Focus.");
    return {};
}

QString BeamCalibrationBridge::fixtureName() const
{
    // Falls back from the name to the id, and to a dash when no fixture is active.
    if (!model_.current_fixture_name().empty())
        return QString::fromStdString(model_.current_fixture_name());
    if (!model_.current_fixture_id().empty())
        return QString::fromStdString(model_.current_fixture_id());
    return QStringLiteral("-");
}

QString BeamCalibrationBridge::zoneName() const { return QString::fromStdString(model_.zone_name()); }

QString BeamCalibrationBridge::modeLabel() const { return qs(home::beam_mode_label(mode())); }

QVariantList BeamCalibrationBridge::columns() const
{
    // The leading "Point" heading pairs with the point number that build_rows puts first in each
    // row. Both then walk beam_mode_attrs for the same mode, which keeps headings and cells in the
    // same order.
    QVariantList out{QStringLiteral("Point")};
    // Any attribute other than "iris" and "zoom" gets the heading "Focus", so a new kind of
    // attribute needs its own case here.
    for (const std::string& attr : home::beam_mode_attrs(mode()))
        out.push_back(attr == "iris"   ? QStringLiteral("Iris")
                      : attr == "zoom" ? QStringLiteral("Zoom")
                                       : QStringLiteral("Focus"));
    return out;
}

bool BeamCalibrationBridge::allVisited() const
{
    const std::size_t n = model_.mesh_points().size();
    // Without the n >= 1 test an empty mesh would count as fully visited, since 0 >= 0 holds.
    return n >= 1 && model_.visited_count() >= n;
}

bool BeamCalibrationBridge::canStart() const
{
    return !model_.current_fixture_id().empty() && mode() != home::BEAM_OFF && !model_.mesh_points().empty();
}

QString BeamCalibrationBridge::startLabelIdle() const
{
    return done() ? QStringLiteral("Edit Calibration") : QStringLiteral("Start Calibration");
}

bool BeamCalibrationBridge::completed() const { return done(); }

bool BeamCalibrationBridge::canCompute() const
{
    // Needs a completed record, no running session and at least three mesh points. computeStatus
    // and statusText use the same limit of three for their mesh hint, so the numbers have to
    // change together.
    return model_.current_record() && mode() != home::BEAM_OFF && done() && !model_.is_calibrating() &&
           model_.mesh_points().size() >= 3;
}

bool BeamCalibrationBridge::isComputed() const { return model_.has_fit(model_.current_fixture_id()); }

QString BeamCalibrationBridge::computeStatus() const
{
    // The first unmet condition decides the text: mode, then mesh, then completion. With the mode
    // off, the user is not yet told about a missing mesh.
    if (mode() == home::BEAM_OFF)
        return QStringLiteral("Select a mode in Fixture Settings first.");
    if (model_.mesh_points().size() < 3)
        return QStringLiteral("Create and lock a calibration mesh first.");
    if (done())
        return QStringLiteral("Calibration complete. Click Compute.");
    return QStringLiteral("Calibrate all mesh points, then Compute.");
}

QString BeamCalibrationBridge::statusText() const
{
    // Read once, since current_mode() is returned here as a string by value and the text below
    // uses it again.
    const std::string m = mode();
    if (m == home::BEAM_OFF)
        return QStringLiteral("Disabled");
    if (model_.mesh_points().size() < 3)
        return QStringLiteral("Create and lock a calibration mesh first");
    // A running session comes before a completed record, so editing a finished calibration shows
    // "Calibrating" and not "Calibrated".
    if (model_.is_calibrating())
        return QStringLiteral("Calibrating: ") + fixtureName();
    if (done())
        return QStringLiteral("Calibrated \u2713 \u2014 ") + qs(home::beam_mode_label(m)) + QStringLiteral(" mode");
    return QStringLiteral("Ready \u2014 ") + qs(home::beam_mode_label(m)) + QStringLiteral(" mode");
}

QString BeamCalibrationBridge::pointStatus() const
{
    const int n = static_cast<int>(model_.mesh_points().size());
    if (n == 0)
        return {};
    const int idx = model_.current_point();
    // The model counts points from 0 and the text from 1: index 2 with two of nine points visited
    // reads "Selected point: 3 (2/9 done)". An index outside the mesh falls through to the general
    // hint.
    if (model_.is_calibrating() && idx >= 0 && idx < n)
        return QStringLiteral("Selected point: %1 (%2/%3 done)").arg(idx + 1).arg(model_.visited_count()).arg(n);
    return QStringLiteral("Click a mesh point on the overlay.");
}

QVariantList BeamCalibrationBridge::rows() const
{
    RowsMemo& memo = rows_memo_;
    // Whatever build_rows comes to depend on must be covered by this comparison, or QML would go
    // on seeing old rows after it changes.
    if (memo.records_version != model_.records_version() || memo.fixture_id != model_.current_fixture_id() ||
        memo.points != model_.mesh_points().size() || memo.calibrating != model_.is_calibrating() ||
        memo.current_point != model_.current_point()) {
        // The list is built before the key is updated. If building throws, the old key stays and
        // the next read tries again.
        memo.rows = build_rows();
        memo.records_version = model_.records_version();
        memo.fixture_id = model_.current_fixture_id();
        memo.points = model_.mesh_points().size();
        memo.calibrating = model_.is_calibrating();
        memo.current_point = model_.current_point();
    }
    return memo.rows;
}

QVariantList BeamCalibrationBridge::build_rows() const
{
    const home::BeamRecord* rec = model_.current_record();
    const std::string m = mode();
    const std::vector<std::string>& attrs = home::beam_mode_attrs(m);
    const int n = static_cast<int>(model_.mesh_points().size());
    QVariantList out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        QStringList cells{QString::number(i + 1)};
        // Empty when the point has no values for this mode; the row is still made, so row i stands
        // for mesh point i throughout.
        const auto values = home::BeamCalibration::point_values(rec, i, m);
        for (const std::string& attr : attrs) {
            // A point without values gets a dash for each attribute, which keeps its cell count
            // equal to the number of columns. It also means rec and values are dereferenced below
            // only when values exist.
            if (!values) {
                cells.push_back(QStringLiteral("\u2014"));
                continue;
            }
            // Without a stored maximum the attribute counts as 255 and its value is shown whole.
            // With a maximum of 65535, a value of 32896 is shown as 32896 >> 8 = 128.
            const std::int64_t* max = rec->attr_max.find(attr);
            const std::int64_t v = *values->find(attr);
            // Wide attributes show their coarse byte, as a console would.
            cells.push_back(QString::number((max ? *max : 255) > 255 ? (v >> 8) : v));
        }
        // The selected point is marked only during a session, and "current" then wins over "ok"
        // and "missing".
        const bool current = model_.is_calibrating() && i == model_.current_point();
        out.push_back(QVariantMap{{QStringLiteral("cells"), cells},
                                  {QStringLiteral("state"), current  ? QStringLiteral("current")
                                                            : values ? QStringLiteral("ok")
                                                                     : QStringLiteral("missing")}});
    }
    return out;
}

bool BeamCalibrationBridge::tableVisible() const
{
    const home::BeamRecord* rec = model_.current_record();
    const std::string m = mode();
    const int n = static_cast<int>(model_.mesh_points().size());
    bool has_data = false;
    // Stops at the first point that has values, as one is enough to show the table. During a
    // session the table shows even with none.
    for (int i = 0; i < n && !has_data; ++i)
        has_data = home::BeamCalibration::point_values(rec, i, m).has_value();
    return n >= 1 && !model_.current_fixture_id().empty() && (model_.is_calibrating() || has_data);
}

void BeamCalibrationBridge::_refresh_ui()
{
    // Holds the notify signal of each property in the header. A new property needs its signal here
    // as well, or its bindings keep their old value after a model change.
    emit _showContentChanged();
    emit _emptyStateMessageChanged();
    emit _emptyStateHintChanged();
    emit _fixtureNameChanged();
    emit _zoneNameChanged();
    emit _modeLabelChanged();
    emit _columnsChanged();
    emit _calibratingChanged();
    emit _allVisitedChanged();
    emit _canStartChanged();
    emit _startLabelIdleChanged();
    emit _completedChanged();
    emit _canComputeChanged();
    emit _isComputedChanged();
    emit _computeStatusChanged();
    emit _statusTextChanged();
    emit _pointStatusChanged();
    emit _pointStatusVisibleChanged();
    emit _fixturesDoneChanged();
    emit _rowsChanged();
    emit _currentRowChanged();
    emit _tableVisibleChanged();
}

// ---------------------------------------------------------------- inputs

void BeamCalibrationBridge::set_active_fixture(const std::string& fixture_id, const std::string& fixture_name,
                                               const json::Value& attr_caps)
{
    // The setters here emit nothing themselves; the page is refreshed when the model calls
    // on_view_changed.
    model_.set_active_fixture(fixture_id, fixture_name, attr_caps);
}
void BeamCalibrationBridge::set_active_zone(const std::string& zone_name) { model_.set_active_zone(zone_name); }
void BeamCalibrationBridge::set_mode(const std::string& mode) { model_.set_mode(mode); }
void BeamCalibrationBridge::set_mesh_points(const std::vector<home::MeshPoint>& points)
{
    model_.set_mesh_points(points);
}
void BeamCalibrationBridge::on_fixture_values_changed(const json::Value& state_map)
{
    model_.on_fixture_values_changed(state_map);
}
void BeamCalibrationBridge::on_point_clicked(int index) { model_.on_point_clicked(index); }

// ---------------------------------------------------------------- slots

void BeamCalibrationBridge::startStopCalibration()
{
    log_config::run_reporting_unhandled([this] { model_.start_stop(); });
}

void BeamCalibrationBridge::computeCalibration()
{
    log_config::run_reporting_unhandled([this] { model_.compute_current(); });
}

void BeamCalibrationBridge::onRowClicked(int idx)
{
    // The callback lets the model have just the current row read again, without the full round of
    // signals in _refresh_ui.
    log_config::run_reporting_unhandled(
        [this, idx] { model_.on_row_clicked(idx, [this] { emit _currentRowChanged(); }); });
}

void BeamCalibrationBridge::abort_calibration()
{
    // Passes true, the same force-abort argument that the host uses when its window closes.
    log_config::run_reporting_unhandled([this] { model_.stop(true); });
}

}  // namespace bl
