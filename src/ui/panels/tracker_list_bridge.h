#pragma once

// HomeTrackersBridge: the object behind the tracker list panel (context property
// "homeTrackersBridge"). It owns the tracker rows (HomeTrackersModel, handed to QML as
// `trackerModel`), keeps the draft name of the next tracker, adds trackers with the first palette
// colour not in use, and edits them (reorder, rename, delete one or many, colour, show or hide).
// Questions go to QML as alert, confirmation and input requests, answered through the handle*
// slots; a question keeps the names it asks about, so an answer acts on those trackers wherever
// they are in the list by then. Every change is announced by the tracker signals, after the model
// has changed. GUI thread only.

#include "core/json_text.h"
#include "ui/home/drive/tracker_drive_ports.h"
#include "ui/shell/pending_questions.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <string>
#include <vector>

namespace bl {

class HomeTrackersModel;

class HomeTrackersBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant trackerModel READ trackerModel CONSTANT)
    Q_PROPERTY(QString draftName READ draftName NOTIFY _nameChanged)
public:
    explicit HomeTrackersBridge(QObject* parent = nullptr);
    ~HomeTrackersBridge() override;

    QVariant trackerModel() const;
    QString draftName() const { return _draft_name; }
    HomeTrackersModel& model() const { return *_model; }

    // --- the host's operations; none emits a tracker signal
    void load_data(const json::Value& trackers, const json::Value& colors = json::Value(),
                   const json::Value& visibility = json::Value());
    std::vector<std::string> trackers() const;
    home::TrackerColors colors() const;
    home::TrackerVisibility visibility_map() const;
    // Name -> 1-based position, in list order; hidden trackers are numbered too.
    json::Value numbers() const;

    // --- dialog requests; what waits for the answer is kept as PendingQuestions says.
    void _alert(const QString& title, const QString& body, const QString& severity = QStringLiteral("warning"));
    void _confirm(const QString& title, const QString& body, std::function<void()> on_accept,
                  const QString& confirm_label = QStringLiteral("Confirm"),
                  const QString& severity = QStringLiteral("danger"), std::function<void()> on_cancel = {});
    void _input(const QString& title, const QString& label, const QString& placeholder, const QString& current_value,
                std::function<void(const QString& text)> on_accept);

    home::Rgb _next_palette_color() const;
    void _emit_order_state();

    // The edits a question leads to, on the trackers of these names as the list stands now.
    void _do_rename_tracker(const std::string& name, const QString& new_name);
    void _do_delete_trackers(const std::vector<std::string>& names);

public slots:
    void handleConfirmAccepted();
    void handleConfirmRejected();
    void handleInputConfirmed(const QString& text);
    void handleInputRejected();

    void setDraftName(const QString& value);
    bool addTracker();

    void moveTrackerRow(int src, int dst);
    void renameTracker(int row);
    bool renameTrackerTo(int row, const QString& value);
    void deleteTracker(int row);
    void deleteTrackerRows(const QVariantList& rows);
    void pickColor(int row);
    void setTrackerVisible(int row, bool visible);

signals:
    void trackersChanged(const std::vector<std::string>& names);
    void trackerRenamed(const QString& old_name, const QString& new_name);
    void trackerDeleted(const QString& name);
    void trackerColorChanged(const QString& name, const bl::home::Rgb& rgb);
    void trackerVisibilityChanged(const QString& name, bool visible);
    void trackerNumbersChanged(const bl::json::Value& numbers);
    void _nameChanged();
    void alertRequested(const QString& title, const QString& body, const QString& severity);
    void confirmRequested(const QString& title, const QString& body, const QString& confirm_label,
                          const QString& severity);
    void inputRequested(const QString& title, const QString& label, const QString& placeholder,
                        const QString& current_value);

private:
    // The rename checks shared by both renames: false, with the duplicate alert where it applies,
    // when the row keeps its name.
    bool _rename_row(int row, const std::string& clean);

    HomeTrackersModel* _model;
    QString _draft_name;
    PendingQuestions _questions;
};

}  // namespace bl
