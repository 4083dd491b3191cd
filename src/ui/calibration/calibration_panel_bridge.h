#pragma once

// CalibrationPanelBridge: everything the position calibration window does, behind the context
// property "calibrationBridge" of its own window. It holds one zone's calibration at a time: the
// committed mesh (feed-local points, a point's place in the list is its index), each fixture's
// 16-bit pan/tilt per point, the completed fixtures and the maps computed from them, the state
// (CalibState) and the window's alert and confirmation requests. The window host forwards the rest
// of the program's calls and re-emits the nine domain signals.
//
// Every property is computed on read but the rows, which are kept as last built (below); after a
// change the bridge re-emits all notify signals (the live capture of a point re-emits three, a row
// click outside a session one). GUI thread only.

#include "core/calibration/calibration_transform.h"
#include "core/json_text.h"
#include "ui/home/drive/calibration_state.h"
#include "ui/home/drive/tracker_drive_ordered_map.h"
#include "ui/shell/pending_questions.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace bl {

class CalibrationPanelBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showContent READ showContent NOTIFY _showContentChanged)
    Q_PROPERTY(QString activeZone READ activeZone NOTIFY _showContentChanged)
    Q_PROPERTY(QString step1State READ step1State NOTIFY _step1StateChanged)
    Q_PROPERTY(QString meshButtonLabel READ meshButtonLabel NOTIFY _meshButtonLabelChanged)
    Q_PROPERTY(bool meshButtonChecked READ meshButtonChecked NOTIFY _meshButtonCheckedChanged)
    Q_PROPERTY(bool meshButtonEnabled READ meshButtonEnabled NOTIFY _meshButtonEnabledChanged)
    Q_PROPERTY(bool clearButtonEnabled READ clearButtonEnabled NOTIFY _clearButtonEnabledChanged)
    Q_PROPERTY(QString pointsLabel READ pointsLabel NOTIFY _pointsLabelChanged)
    Q_PROPERTY(bool calibrating READ calibrating NOTIFY _calibratingChanged)
    Q_PROPERTY(bool allVisited READ allVisited NOTIFY _allVisitedChanged)
    Q_PROPERTY(bool canStart READ canStart NOTIFY _canStartChanged)
    Q_PROPERTY(QString startLabelIdle READ startLabelIdle NOTIFY _startLabelIdleChanged)
    Q_PROPERTY(bool completed READ completed NOTIFY _completedChanged)
    Q_PROPERTY(QString calibrationSummary READ calibrationSummary NOTIFY _calibrationSummaryChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY _statusTextChanged)
    Q_PROPERTY(QString fixtureLabel READ fixtureLabel NOTIFY _statusTextChanged)
    Q_PROPERTY(QString pointStatus READ pointStatus NOTIFY _pointStatusChanged)
    Q_PROPERTY(bool pointStatusVisible READ pointStatusVisible NOTIFY _pointStatusVisibleChanged)
    Q_PROPERTY(QString fixturesDone READ fixturesDone NOTIFY _fixturesDoneChanged)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY _rowsChanged)
    Q_PROPERTY(bool tableVisible READ tableVisible NOTIFY _tableVisibleChanged)
    Q_PROPERTY(int currentRow READ currentRow NOTIFY _currentRowChanged)
public:
    using MeshPoint = home::MeshPoint;
    using PanTilt = std::pair<int, int>;
    // One fixture's values: point index -> (pan, tilt), in the order they were first stored. A
    // table of thousands of points looks each one up: by hash, not along the list.
    using PointMap = home::OrderedMap<int, PanTilt>;
    // Fixture id -> its values, in the order the fixtures were first stored. Versioned: any write
    // goes through the map and draws a new version, which the rows below are checked against.
    using FixturePoints = home::OrderedMap<std::string, PointMap, true>;

    explicit CalibrationPanelBridge(QObject* parent = nullptr);

    // --- display (computed on read)
    bool showContent() const;
    QString activeZone() const;
    QString step1State() const;
    QString meshButtonLabel() const;
    bool meshButtonChecked() const;
    bool meshButtonEnabled() const;
    bool clearButtonEnabled() const;
    QString pointsLabel() const;
    bool calibrating() const;
    bool allVisited() const;
    bool canStart() const;
    QString startLabelIdle() const;
    bool completed() const;
    QString calibrationSummary() const;
    QString statusText() const;
    QString fixtureLabel() const;
    QString pointStatus() const;
    bool pointStatusVisible() const;
    QString fixturesDone() const;
    QVariantList rows() const;
    bool tableVisible() const;
    int currentRow() const;

    home::CalibState state() const { return state_; }

    // --- mesh
    // Takes the mesh; after an edit that changed it, carries every fixture's values to the points
    // that kept their place and recomputes.
    void set_mesh_points(const std::vector<MeshPoint>& pts);
    bool is_mesh_editing() const { return state_ == home::CalibState::MESH_EDIT; }
    std::vector<MeshPoint> mesh_points() const { return mesh_points_; }
    // The mesh as it was when the last edit began (the window host hands it back on a discard).
    const std::vector<MeshPoint>& mesh_points_before_edit() const { return mesh_points_before_edit_; }
    // Finishes an edit without the three-point check.
    void finish_mesh_edit();
    // Whether an edit was discarded since the last call.
    bool consume_mesh_discarded_on_close();
    // The live point list of the canvas during an edit (its count only).
    void on_mesh_changed(const std::vector<MeshPoint>& points);

    // --- session
    // False, changing nothing, when a session runs and force_abort is not given.
    bool set_current_fixture(const std::string& fixture_id, const std::string& fixture_name = "",
                             bool force_abort = false);
    bool is_calibrating() const { return state_ == home::CalibState::CALIBRATING; }
    std::string current_fixture_id() const { return current_fixture_id_; }
    std::string current_fixture_label() const;
    // Non-empty ids, sorted.
    std::vector<std::string> completed_fixture_ids() const;
    // The fixture's live pan/tilt; stored at the selected point during a session.
    void on_fixture_values_changed(int pan, int tilt);
    // The pan/tilt last reported there, in any state.
    PanTilt live_values() const { return {current_pan_, current_tilt_}; }
    // A mesh point clicked on the canvas; an index outside the mesh is refused.
    void on_point_clicked(int index);
    // Stored values of a point; empty id: the current fixture. Unusable input gives none.
    std::optional<PanTilt> get_fixture_point_values(const std::string& fixture_id,
                                                    const json::Value& point_index) const;
    std::optional<PanTilt> get_fixture_point_values(const std::string& fixture_id, int point_index) const;

    // --- maps
    // The maps of the last computation; valid until the next one.
    const calibration::FixtureTransforms& transforms() const { return transforms_; }
    calibration::FixtureTransforms get_transforms() const { return transforms_; }
    // The one-line result of the last computation.
    const std::string& compute_status_text() const { return compute_status_text_; }

    // --- the zone record
    void set_active_zone(const std::string& name);
    // {"mesh_points", "calib_data", "completed_fixtures"}, plain data.
    json::Value get_save_data() const;
    json::Value save_zone() const { return get_save_data(); }
    // Reads the whole record before anything changes: a record that cannot be read throws
    // DataError and leaves the bridge as it was. A running session is aborted and an open mesh
    // edit discarded first, each with its signals.
    void load_save_data(const json::Value& data);
    void load_zone(const json::Value& data) { load_save_data(data); }

    // Asks the window (its confirmation request); the answer runs one of the actions.
    void confirm(const QString& title, const QString& body, std::function<void()> on_accept,
                 const QString& confirm_label = QStringLiteral("Confirm"),
                 const QString& severity = QStringLiteral("danger"), std::function<void()> on_cancel = {});

public slots:
    void handleConfirmAccepted();
    void handleConfirmRejected();
    void handleInputConfirmed(const QString& text);
    void handleInputRejected();
    void startMeshEdit();
    void finishMeshEdit_qml();
    void clearMesh();
    void startStopCalibration();
    void onRowClicked(int row);
    void discard_mesh_edit();
    bool abort_calibration();

signals:
    void mesh_edit_started();
    void mesh_edit_stopped();
    void mesh_cleared();
    void calibration_started();
    void calibration_stopped();
    void calibration_data_changed();
    void restore_fixture_values(int pan, int tilt);
    void calibrated_points_changed(const std::vector<int>& indices);
    void selected_point_changed(int index);

    void _showContentChanged();
    void _step1StateChanged();
    void _meshButtonLabelChanged();
    void _meshButtonCheckedChanged();
    void _meshButtonEnabledChanged();
    void _clearButtonEnabledChanged();
    void _pointsLabelChanged();
    void _calibratingChanged();
    void _allVisitedChanged();
    void _canStartChanged();
    void _startLabelIdleChanged();
    void _completedChanged();
    void _calibrationSummaryChanged();
    void _statusTextChanged();
    void _pointStatusChanged();
    void _pointStatusVisibleChanged();
    void _fixturesDoneChanged();
    void _rowsChanged();
    void _tableVisibleChanged();
    void _currentRowChanged();

    void alertRequested(const QString& title, const QString& body, const QString& severity);
    void confirmRequested(const QString& title, const QString& body, const QString& confirm_label,
                          const QString& severity);
    void inputRequested(const QString& title, const QString& label, const QString& placeholder,
                        const QString& current_value);

private:
    struct Record {
        std::vector<MeshPoint> mesh;
        FixturePoints calib;
        std::set<std::string> completed;
    };
    static Record read_record(const json::Value& data);

    void set_state(home::CalibState state);
    void refresh_ui();
    void alert(const QString& title, const QString& body, const QString& severity = QStringLiteral("warning"));

    void lock_mesh();
    void do_clear_mesh();
    void reconcile_after_mesh_edit(const std::vector<MeshPoint>& new_points);

    void save_current_point();
    void emit_calibrated_points();
    // Visited points that lie inside the mesh.
    int visited_in_mesh() const;

    void do_compute();
    void auto_recompute_after_calibration_change(bool alert_on_failure, const QString& failure_title,
                                                 const QString& failure_prefix);

    // The current fixture's values, or none (never created here).
    const PointMap* current_points() const;
    PointMap& points_of(const std::string& fixture_id);
    const PointMap* find_points(const std::string& fixture_id) const;
    void erase_points(const std::string& fixture_id);
    QVariantList build_rows() const;

    home::CalibState state_ = home::CalibState::IDLE;
    int point_count_ = 0;
    std::vector<MeshPoint> mesh_points_;
    FixturePoints calib_data_;
    std::set<std::string> completed_fixtures_;
    std::string current_fixture_id_;
    std::string current_fixture_name_;
    int current_point_idx_ = -1;
    std::set<int> session_visited_;
    int current_pan_ = 0;
    int current_tilt_ = 0;
    PointMap session_calib_snapshot_;
    bool session_was_completed_ = false;
    calibration::FixtureTransforms transforms_;
    std::string compute_status_text_;
    bool mesh_mutated_in_edit_ = false;
    std::vector<MeshPoint> mesh_points_before_edit_;
    bool mesh_discarded_on_close_ = false;
    std::string active_zone_;
    PendingQuestions pending_;

    // The rows as last built and what they were built from. QML reads the whole list again for
    // each row it looks at, many times per announcement: a read hands out this list (shared, not
    // copied) while the mesh size, the current fixture and the point maps' version are those it was
    // built from, and builds it anew otherwise. Only rows() reads or writes it.
    struct RowsMemo {
        QVariantList rows;
        int point_count = -1;
        std::string fixture_id;
        std::uint64_t points_version = 0;  // no map's version: the first read builds
    };
    mutable RowsMemo rows_memo_;
};

}  // namespace bl
