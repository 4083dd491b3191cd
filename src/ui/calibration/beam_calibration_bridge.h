#pragma once

// BeamCalibrationBridge: the beam calibration window's one object (context property "beamBridge").
// It owns the beam calibration (records, fits, session) and shows it to QML through read-only
// properties computed on read (the rows kept as last built, below); every change re-emits all
// their notify signals. QML acts only through the slots; the window host calls the snake_case
// operations. Dialogs are asked for by signal and answered through the handle* slots. GUI thread
// only.

#include "ui/home/beam_calibration.h"
#include "ui/shell/pending_questions.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bl {

class BeamCalibrationBridge final : public QObject, private home::BeamCalibrationEvents {
    Q_OBJECT
    Q_PROPERTY(bool showContent READ showContent NOTIFY _showContentChanged)
    Q_PROPERTY(QString emptyStateMessage READ emptyStateMessage NOTIFY _emptyStateMessageChanged)
    Q_PROPERTY(QString emptyStateHint READ emptyStateHint NOTIFY _emptyStateHintChanged)
    Q_PROPERTY(QString fixtureName READ fixtureName NOTIFY _fixtureNameChanged)
    Q_PROPERTY(QString zoneName READ zoneName NOTIFY _zoneNameChanged)
    Q_PROPERTY(QString modeLabel READ modeLabel NOTIFY _modeLabelChanged)
    Q_PROPERTY(QVariantList columns READ columns NOTIFY _columnsChanged)
    Q_PROPERTY(bool calibrating READ calibrating NOTIFY _calibratingChanged)
    Q_PROPERTY(bool allVisited READ allVisited NOTIFY _allVisitedChanged)
    Q_PROPERTY(bool canStart READ canStart NOTIFY _canStartChanged)
    Q_PROPERTY(QString startLabelIdle READ startLabelIdle NOTIFY _startLabelIdleChanged)
    Q_PROPERTY(bool completed READ completed NOTIFY _completedChanged)
    Q_PROPERTY(bool canCompute READ canCompute NOTIFY _canComputeChanged)
    Q_PROPERTY(bool isComputed READ isComputed NOTIFY _isComputedChanged)
    Q_PROPERTY(QString computeStatus READ computeStatus NOTIFY _computeStatusChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY _statusTextChanged)
    Q_PROPERTY(QString pointStatus READ pointStatus NOTIFY _pointStatusChanged)
    Q_PROPERTY(bool pointStatusVisible READ pointStatusVisible NOTIFY _pointStatusVisibleChanged)
    Q_PROPERTY(QString fixturesDone READ fixturesDone NOTIFY _fixturesDoneChanged)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY _rowsChanged)
    Q_PROPERTY(int currentRow READ currentRow NOTIFY _currentRowChanged)
    Q_PROPERTY(bool tableVisible READ tableVisible NOTIFY _tableVisibleChanged)

public:
    explicit BeamCalibrationBridge(QObject* parent = nullptr);

    void _alert(const QString& title, const QString& body, const QString& severity = QStringLiteral("warning"));
    void _confirm(const QString& title, const QString& body, std::function<void()> on_accept,
                  const QString& confirm_label = QStringLiteral("Confirm"),
                  const QString& severity = QStringLiteral("danger"), std::function<void()> on_cancel = {});
    void _input(const QString& title, const QString& label, const QString& placeholder, const QString& current_value,
                std::function<void(const QString&)> on_accept);

    // --- properties
    bool showContent() const;
    QString emptyStateMessage() const;
    QString emptyStateHint() const;
    QString fixtureName() const;
    QString zoneName() const;
    QString modeLabel() const;
    QVariantList columns() const;
    bool calibrating() const { return model_.is_calibrating(); }
    bool allVisited() const;
    bool canStart() const;
    QString startLabelIdle() const;
    bool completed() const;
    bool canCompute() const;
    bool isComputed() const;
    QString computeStatus() const;
    QString statusText() const;
    QString pointStatus() const;
    bool pointStatusVisible() const { return !model_.mesh_points().empty(); }
    QString fixturesDone() const { return {}; }
    QVariantList rows() const;
    int currentRow() const { return model_.current_point(); }
    bool tableVisible() const;

    // --- for the window host
    void set_active_fixture(const std::string& fixture_id, const std::string& fixture_name = "",
                            const json::Value& attr_caps = json::Value());
    void set_active_zone(const std::string& zone_name);
    void set_mode(const std::string& mode);
    void set_mesh_points(const std::vector<home::MeshPoint>& points);
    void on_fixture_values_changed(const json::Value& state_map);
    void on_point_clicked(int index);
    bool is_beam_calibrating() const { return model_.is_calibrating(); }
    home::BeamStatus get_beam_status(const std::string& fixture_id) const { return model_.status(fixture_id); }
    json::Value evaluate_beam_values(const std::string& fixture_id, double nx, double ny)
    {
        return model_.evaluate(fixture_id, nx, ny);
    }
    void evaluate_beam_values_into(const std::string& fixture_id, double nx, double ny, json::Value& out)
    {
        model_.evaluate_into(fixture_id, nx, ny, out);
    }
    bool has_beam_calibration(const std::string& fixture_id) const { return model_.may_evaluate(fixture_id); }
    std::uint64_t beam_calibration_version() const { return model_.records_version(); }
    std::string current_fixture_id() const { return model_.current_fixture_id(); }
    std::string current_mode() const { return model_.current_mode(); }
    void refresh() { _refresh_ui(); }
    void stop_calibration(bool force_abort = true) { model_.stop(force_abort); }
    void clear_beam_data() { model_.clear_beam_data(); }
    void reset_calibration_data_only() { model_.clear_beam_data(); }
    json::Value get_save_data() const { return model_.get_save_data(); }
    void load_save_data(const json::Value& raw_beam) { model_.load_save_data(raw_beam); }

    const home::BeamCalibration& model() const { return model_; }

public slots:
    void handleConfirmAccepted() { pending_.accept(); }
    void handleConfirmRejected() { pending_.reject(); }
    void handleInputConfirmed(const QString& text) { pending_.input_confirmed(text); }
    void handleInputRejected() { pending_.input_rejected(); }
    void startStopCalibration();
    void computeCalibration();
    void onRowClicked(int idx);
    void abort_calibration();

signals:
    void beam_calibration_started();
    void beam_calibration_stopped();
    void beam_restore_values_requested(const bl::json::Value& values);
    void selected_point_changed(int index);

    void _showContentChanged();
    void _emptyStateMessageChanged();
    void _emptyStateHintChanged();
    void _fixtureNameChanged();
    void _zoneNameChanged();
    void _modeLabelChanged();
    void _columnsChanged();
    void _calibratingChanged();
    void _allVisitedChanged();
    void _canStartChanged();
    void _startLabelIdleChanged();
    void _completedChanged();
    void _canComputeChanged();
    void _isComputedChanged();
    void _computeStatusChanged();
    void _statusTextChanged();
    void _pointStatusChanged();
    void _pointStatusVisibleChanged();
    void _fixturesDoneChanged();
    void _rowsChanged();
    void _currentRowChanged();
    void _tableVisibleChanged();

    void alertRequested(const QString& title, const QString& body, const QString& severity);
    void confirmRequested(const QString& title, const QString& body, const QString& confirm_label,
                          const QString& severity);
    void inputRequested(const QString& title, const QString& label, const QString& placeholder,
                        const QString& current_value);

private:
    // BeamCalibrationEvents
    void on_session_started() override { emit beam_calibration_started(); }
    void on_session_stopped() override { emit beam_calibration_stopped(); }
    void on_restore_values(const json::Value& values) override { emit beam_restore_values_requested(values); }
    void on_selected_point(int index) override { emit selected_point_changed(index); }
    void on_alert(const std::string& title, const std::string& body) override;
    void on_view_changed() override { _refresh_ui(); }

    void _refresh_ui();
    std::string mode() const { return model_.current_mode(); }
    bool done() const;
    QVariantList build_rows() const;

    home::BeamCalibration model_;
    PendingQuestions pending_;

    // The rows as last built and what they were built from. QML reads the whole list again for
    // each row it looks at, many times per announcement: a read hands out this list (shared, not
    // copied) while the records' version (drawn anew by any write to a record: its values, maxima
    // or mode), the current fixture, the mesh size and the session's point are those it was built
    // from, and builds it anew otherwise. Only rows() reads or writes it.
    struct RowsMemo {
        QVariantList rows;
        std::uint64_t records_version = 0;  // no map's version: the first read builds
        std::string fixture_id;
        std::size_t points = 0;
        bool calibrating = false;
        int current_point = -1;
    };
    mutable RowsMemo rows_memo_;
};

}  // namespace bl
