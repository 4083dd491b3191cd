#pragma once

// FixtureBuilderBridge: the fixture builder page. It holds the one fixture type being built, the
// list of its modes, and, while a mode is open in the mode editor, that mode's attribute rows on
// copies (written back only by a save that passes the conflict check and the mode validation). It
// starts a new type, imports one from a fixture library JSON file or a GDTF file, saves it into
// the user fixture library and exports copies, all through the fixture library's services.
// Properties are computed on read and notified by four groups; page failures go to errorText,
// mode-editor problems to editorError. The mode editor follows the list of modes: removing the
// edited mode or loading another fixture closes it, removing a mode above it moves it along.
// GUI thread only.

#include "core/fixture_builder/records.h"
#include "ui/shell/pending_questions.h"
#include "ui/shell/workspace_ports.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace bl {

class AttrEditorModel;
class FixtureModesModel;

class FixtureBuilderBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString manufacturer READ manufacturer NOTIFY _stateChanged)
    Q_PROPERTY(QString model READ model NOTIFY _stateChanged)
    Q_PROPERTY(bool hasFixture READ hasFixture NOTIFY _stateChanged)
    Q_PROPERTY(bool canExport READ canExport NOTIFY _stateChanged)
    Q_PROPERTY(QVariant modesModel READ modesModelVariant CONSTANT)
    Q_PROPERTY(bool modeEditorOpen READ modeEditorOpen NOTIFY _editorChanged)
    Q_PROPERTY(QString modeEditorTitle READ modeEditorTitle NOTIFY _editorChanged)
    Q_PROPERTY(int computedChannels READ computedChannels NOTIFY _editorChanged)
    Q_PROPERTY(int computedAssigned READ computedAssigned NOTIFY _editorChanged)
    Q_PROPERTY(int computedGaps READ computedGaps NOTIFY _editorChanged)
    Q_PROPERTY(QVariant presetAttrs READ presetAttrs CONSTANT)
    Q_PROPERTY(QVariant attrModel READ attrModelVariant NOTIFY _editorChanged)
    Q_PROPERTY(QString editorError READ editorError NOTIFY _editorChanged)
    Q_PROPERTY(bool hasConflicts READ hasConflicts NOTIFY _conflictsChanged)
    Q_PROPERTY(QString conflictMessage READ conflictMessage NOTIFY _conflictsChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY _errorChanged)

public:
    explicit FixtureBuilderBridge(QObject* parent = nullptr);
    ~FixtureBuilderBridge() override;

    QString manufacturer() const;
    QString model() const;
    bool hasFixture() const { return fixture_.has_value(); }
    bool canExport() const { return fixture_ && !fixture_->modes.empty(); }
    QVariant modesModelVariant() const;
    bool modeEditorOpen() const { return editing_row_.has_value(); }
    QString modeEditorTitle() const;
    int computedChannels() const;
    int computedAssigned() const;
    int computedGaps() const;
    QVariant presetAttrs() const;
    QVariant attrModelVariant() const;
    QString editorError() const { return editor_error_; }
    bool hasConflicts() const;
    QString conflictMessage() const;
    QString errorText() const { return error_; }

    // For the host and the tests.
    const std::optional<fixture_builder::FixtureDef>& fixture() const { return fixture_; }
    FixtureModesModel* modes_model() const { return modes_model_; }
    AttrEditorModel* attr_model() const { return attr_model_; }
    std::optional<int> editing_row() const { return editing_row_; }
    // The open and save pickers; the Qt file dialogs by default.
    void set_file_dialogs(std::shared_ptr<FileDialogs> dialogs);

public slots:
    QString attrDisplayName(const QString& name) const;

    void handleConfirmAccepted();
    void handleConfirmRejected();
    void handleInputConfirmed(const QString& text);
    void handleInputRejected();

    void newFixture(const QString& manufacturer, const QString& model);
    void importLocal();
    void importGdtf();
    void clearFixture();

    void setManufacturer(const QString& value);
    void setModel(const QString& value);
    void addMode(const QString& name);
    void removeMode(int row);
    void setModeName(int row, const QString& name);
    void openModeEditor(int row);
    void closeModeEditor();
    void saveModeEditor();

    void saveToLibrary();
    void exportCopy();
    void cancel();

signals:
    void librarySaved();
    void savedToLibrary(const QString& path);
    void saveToLibraryFailed(const QString& message);
    void exportedCopy(const QString& path);
    void cancelled();
    void alertRequested(const QString& title, const QString& body, const QString& severity);
    void confirmRequested(const QString& title, const QString& body, const QString& confirmLabel,
                          const QString& severity);
    void inputRequested(const QString& title, const QString& label, const QString& placeholder,
                        const QString& currentValue);
    void _stateChanged();
    void _editorChanged();
    void _errorChanged();
    void _conflictsChanged();

private:
    void _set_error(const QString& msg);
    void _set_editor_error(const QString& msg);
    void _apply_fixture(fixture_builder::FixtureDef fixture);
    void _alert(const QString& title, const QString& body, const QString& severity = QStringLiteral("warning"));
    void _confirm(const QString& title, const QString& body, std::function<void()> on_accept,
                  const QString& confirm_label = QStringLiteral("Confirm"),
                  const QString& severity = QStringLiteral("danger"), std::function<void()> on_cancel = {});
    // Runs `load` at once with no fixture held, else after the user agrees to replace it.
    void _replace_then(std::function<void()> load);
    void _do_import_local();
    void _do_import_gdtf();
    // Sets the header and the type id that follows it; a fixture must be held.
    void _set_header(std::string manufacturer, std::string model);
    // Whether a fixture is held and has a mode at `row`.
    bool _has_mode(int row) const;
    // Releases the editor's rows (later, by the event loop) without closing the editor.
    void _drop_attr_model();
    void _close_editor();
    FileDialogs& _dialogs();

    std::optional<fixture_builder::FixtureDef> fixture_;
    std::optional<int> editing_row_;
    FixtureModesModel* modes_model_;
    PendingQuestions pending_;
    AttrEditorModel* attr_model_ = nullptr;
    QString error_;
    QString editor_error_;
    std::shared_ptr<FileDialogs> dialogs_;
};

}  // namespace bl
