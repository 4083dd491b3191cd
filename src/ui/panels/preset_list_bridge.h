#pragma once

// HomePresetsBridge: the object behind the preset list panel (context property
// "homePresetsBridge"). It owns the list model QML shows, holds the name typed for the next store
// and the name QML marks as selected, applies the naming rules (trimmed, unique ignoring letter
// case), asks QML for the delete confirmations and the rename prompt, and turns store, recall,
// overwrite, rename, delete and reorder into signals. It edits only its own rows; the presets
// belong to the home page, which hands the list back after each change. GUI thread only.
//
// A pending rename or delete remembers the presets it was asked about by id, not by row, so an
// answer that comes after the list was reloaded or reordered still acts on those presets.

#include "core/json_text.h"
#include "ui/panels/preset_list_model.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <string>
#include <vector>

namespace bl {

class HomePresetsBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant presetModel READ presetModel CONSTANT)
    Q_PROPERTY(QString draftName READ draftName NOTIFY _nameChanged)
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY _selectedNameChanged)
public:
    explicit HomePresetsBridge(QObject* parent = nullptr);

    QVariant presetModel() const { return QVariant::fromValue(static_cast<QObject*>(model_)); }
    HomePresetsModel& model() const { return *model_; }
    QString draftName() const { return QString::fromStdString(draft_name_); }
    QString selectedName() const { return QString::fromStdString(selected_name_); }

    // Reloads the rows from preset records; emits nothing of its own.
    void load_data(const json::Value& presets);
    // Each row's name -> its position from 1.
    json::Value numbers() const;

public slots:
    void handleConfirmAccepted();
    void handleConfirmRejected();
    void handleInputConfirmed(const QString& text);
    void handleInputRejected();
    void setSelectedName(const QString& value);
    int rowForName(const QString& value) const;
    void setDraftName(const QString& value);
    void showDuplicatePresetWarning();
    bool addPreset();
    void applyPresetRow(int row);
    void updatePreset(int row);
    void renamePreset(int row);
    bool renamePresetTo(int row, const QString& value);
    void deletePreset(int row);
    void deletePresetRows(const QVariantList& rows);
    void movePresetRow(int src, int dst);

signals:
    void snapshotRequested(const QString& name);
    void presetApplied(const QString& name);
    void presetRenamed(const QString& old_name, const QString& new_name);
    void presetDeleted(const QString& name);
    void presetUpdateRequested(const QString& name);
    // Name -> number from 1.
    void presetNumbersChanged(const bl::json::Value& numbers);
    void presetOrderChanged(const std::vector<std::string>& preset_ids);
    void _nameChanged();
    void _selectedNameChanged();
    void alertRequested(const QString& title, const QString& body, const QString& severity);
    void confirmRequested(const QString& title, const QString& body, const QString& confirm_label,
                          const QString& severity);
    void inputRequested(const QString& title, const QString& label, const QString& placeholder,
                        const QString& current_value);

private:
    void _emit_order_state();
    void _alert(const QString& title, const QString& body, const QString& severity = QStringLiteral("warning"));
    void _confirm(const QString& title, const QString& body, std::function<void()> on_accept);
    void _input(const QString& title, const QString& label, const QString& placeholder, const QString& current_value,
                std::function<void(const QString&)> on_accept);
    void duplicate_alert();
    // The rename of one row; true when the name changed.
    bool rename_row(int row, const std::string& name);
    void _do_delete_presets(const std::vector<std::string>& preset_ids);

    HomePresetsModel* model_;
    std::string draft_name_;
    std::string selected_name_;
    std::function<void()> pending_confirm_;
    std::function<void()> pending_confirm_cancel_;
    std::function<void(const QString&)> pending_input_;
};

}  // namespace bl
