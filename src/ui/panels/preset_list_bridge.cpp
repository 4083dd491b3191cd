/*
 * Takes preset calls from QML, checks them against the preset model and answers with signals.
 * Storing, applying and updating only emit a request, whereas renaming, deleting and moving change
 * the model first and then announce the result. Questions to the user run in two steps: _confirm
 * or _input keeps a callback and emits a request, and a later handle call takes that callback out
 * and runs it. Rows can shift between the two steps, so the callbacks hold preset ids and look the
 * row up again.
 */
#include "ui/panels/preset_list_bridge.h"

#include "core/log.h"
#include "core/loose.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.home_presets_bridge"); }

std::string norm(const QString& s) { return loose::strip_copy(s.toStdString()); }
QString qs(const std::string& s) { return QString::fromStdString(s); }

// A row as QML may hand it: a number (a fraction cut toward zero) or a text holding an integer.
std::optional<std::int64_t> row_number(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // Infinities, NaN and huge values are refused before the cast below, which is undefined
        // for a value that does not fit the integer. What passes is cut: 2.9 gives row 2.
        if (!std::isfinite(d) || std::abs(d) > 1e15)
            return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(d));
    }
    case QMetaType::QString: {
        const std::string text = v.toString().toStdString();
        return loose::to_int(std::string_view(text));
    }
    default: return std::nullopt;
    }
}

}  // namespace

HomePresetsBridge::HomePresetsBridge(QObject* parent) : QObject(parent), model_(new HomePresetsModel(this)) {}

void HomePresetsBridge::load_data(const json::Value& presets) { model_->load_items(presets); }

json::Value HomePresetsBridge::numbers() const
{
    json::Value out = json::Value::object();
    // Maps each name to its position counted from 1, so the first two presets A and B give {"A":
    // 1, "B": 2}. This relies on unique names: of two equal ones only the later number would
    // remain.
    for (int row = 0; row < model_->rowCount(); ++row)
        out[model_->name_at(row)] = row + 1;
    return out;
}

void HomePresetsBridge::_emit_order_state()
{
    // The order goes out as ids and the numbers by name, so a rename alters only the second.
    emit presetOrderChanged(model_->ordered_ids());
    emit presetNumbersChanged(numbers());
}

// ---------------------------------------------------------------- dialog requests

void HomePresetsBridge::_alert(const QString& title, const QString& body, const QString& severity)
{
    emit alertRequested(title, body, severity);
}

void HomePresetsBridge::_confirm(const QString& title, const QString& body, std::function<void()> on_accept)
{
    // One question is held at a time: a new one replaces an unanswered one, whose action then
    // never runs. Both members are set before the signal, so a slot that answers at once finds the
    // right action, and no cancel action of an earlier question is left behind.
    pending_confirm_ = std::move(on_accept);
    pending_confirm_cancel_ = nullptr;
    emit confirmRequested(title, body, QStringLiteral("Delete"), QStringLiteral("danger"));
}

void HomePresetsBridge::_input(const QString& title, const QString& label, const QString& placeholder,
                               const QString& current_value, std::function<void(const QString&)> on_accept)
{
    // Kept apart from the confirmation, so an open prompt and an open question do not displace
    // each other.
    pending_input_ = std::move(on_accept);
    emit inputRequested(title, label, placeholder, current_value);
}

void HomePresetsBridge::handleConfirmAccepted()
{
    // Taken out and cleared before it runs: the action may then ask a new question without having
    // it wiped afterwards, and a second accept finds nothing to run.
    std::function<void()> action = std::move(pending_confirm_);
    pending_confirm_ = nullptr;
    pending_confirm_cancel_ = nullptr;
    if (action)
        log::guarded(logger(), "confirmation accepted", action);
}

void HomePresetsBridge::handleConfirmRejected()
{
    // The accept action is dropped first, so nothing the cancel action triggers can still run it.
    pending_confirm_ = nullptr;
    std::function<void()> cancel = std::move(pending_confirm_cancel_);
    pending_confirm_cancel_ = nullptr;
    if (cancel)
        log::guarded(logger(), "confirmation rejected", cancel);
}

void HomePresetsBridge::handleInputConfirmed(const QString& text)
{
    // Emptied before the call for the same reason as in handleConfirmAccepted.
    std::function<void(const QString&)> action = std::move(pending_input_);
    pending_input_ = nullptr;
    if (action)
        log::guarded(logger(), "input confirmed", [&] { action(text); });
}

void HomePresetsBridge::handleInputRejected() { pending_input_ = nullptr; }

void HomePresetsBridge::duplicate_alert()
{
    _alert(QStringLiteral("Duplicate Preset"), QStringLiteral("Preset name must be unique."));
}

void HomePresetsBridge::showDuplicatePresetWarning() { duplicate_alert(); }

// ---------------------------------------------------------------- names and selection

void HomePresetsBridge::setSelectedName(const QString& value)
{
    // Compared after stripping, so " A " over a selected "A" signals nothing. The name is not
    // looked up in the model.
    std::string name = norm(value);
    if (name == selected_name_)
        return;
    selected_name_ = std::move(name);
    emit _selectedNameChanged();
}

int HomePresetsBridge::rowForName(const QString& value) const
{
    const std::string name = norm(value);
    // A blank name names no preset, so it gives -1 without a search.
    if (name.empty())
        return -1;
    for (int row = 0; row < model_->rowCount(); ++row)
        if (model_->name_at(row) == name)
            return row;
    return -1;
}

void HomePresetsBridge::setDraftName(const QString& value)
{
    // Kept exactly as typed, spaces included, so the text field is not altered under the user's
    // hands; addPreset strips its own copy.
    std::string text = value.toStdString();
    if (text == draft_name_)
        return;
    draft_name_ = std::move(text);
    emit _nameChanged();
}

// ---------------------------------------------------------------- store, recall, overwrite

bool HomePresetsBridge::addPreset()
{
    const std::string name = loose::strip_copy(draft_name_);
    if (name.empty())
        return false;
    // The draft stays after a duplicate, so the user can correct it.
    if (model_->contains_name(name)) {
        duplicate_alert();
        return false;
    }
    // The name was copied above, so clearing the draft does not touch it. No row is added here:
    // true means only that the snapshot was asked for.
    setDraftName(QString());
    emit snapshotRequested(qs(name));
    return true;
}

void HomePresetsBridge::applyPresetRow(int row)
{
    const std::string name = model_->name_at(row);
    if (!name.empty())
        emit presetApplied(qs(name));
}

void HomePresetsBridge::updatePreset(int row)
{
    const std::string name = model_->name_at(row);
    if (!name.empty())
        emit presetUpdateRequested(qs(name));
}

// ---------------------------------------------------------------- rename

bool HomePresetsBridge::rename_row(int row, const std::string& name)
{
    // Shared by the prompt and by renamePresetTo, which both pass a stripped name. A blank or
    // unchanged name ends quietly, and only a clash with another preset raises the alert.
    const std::string current = model_->name_at(row);
    if (current.empty() || name.empty() || name == current)
        return false;
    if (model_->contains_name(name, row)) {
        duplicate_alert();
        return false;
    }
    auto [changed, old_name] = model_->rename_preset(row, name);
    // The model has the last word; when it refuses, nothing is announced.
    if (!changed)
        return false;
    emit presetRenamed(qs(old_name), qs(name));
    // The order is the same, but the numbers are keyed by name and have to be sent again.
    emit presetNumbersChanged(numbers());
    return true;
}

void HomePresetsBridge::renamePreset(int row)
{
    const std::string current = model_->name_at(row);
    if (current.empty())
        return;
    // The id is captured instead of the row, which is only valid until the list changes.
    const std::string id = model_->preset_id_at(row);
    _input(QStringLiteral("Rename Preset"), QStringLiteral("Preset name"), QString(), qs(current),
           [this, id](const QString& text) {
               // The row may have moved while the prompt was open; a preset gone since renames nothing.
               const int now = model_->row_of_id(id);
               if (now >= 0)
                   rename_row(now, norm(text));
           });
}

bool HomePresetsBridge::renamePresetTo(int row, const QString& value) { return rename_row(row, norm(value)); }

// ---------------------------------------------------------------- delete

void HomePresetsBridge::_do_delete_presets(const std::vector<std::string>& preset_ids)
{
    // Ids that no longer have a row are passed over, so presets that vanished while the question
    // was open do no harm to the rest.
    std::vector<int> rows;
    for (const auto& id : preset_ids)
        if (const int row = model_->row_of_id(id); row >= 0)
            rows.push_back(row);
    // Highest first, so the rows still to go keep their numbers.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    // Needs the sorting above, as unique drops only neighbours: 4, 4, 1 becomes 4, 1. Without it a
    // repeated id would remove a second, unrelated preset.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<std::string> removed;
    for (const int row : rows) {
        auto [id, name] = model_->remove_preset(row);
        if (!name.empty())
            removed.push_back(std::move(name));
    }
    // Announced only after every removal, so a slot that looks at the model sees the final list.
    // The order and numbers follow once for the whole batch.
    for (const auto& name : removed)
        emit presetDeleted(qs(name));
    if (!removed.empty())
        _emit_order_state();
}

void HomePresetsBridge::deletePreset(int row)
{
    const std::string name = model_->name_at(row);
    if (name.empty())
        return;
    const std::string id = model_->preset_id_at(row);
    // The question shows the name as it is now, while the action goes by id and still finds the
    // preset after a move or rename.
    _confirm(QStringLiteral("Delete Preset"), QStringLiteral("Delete preset '%1'?").arg(qs(name)),
             [this, id] { _do_delete_presets({id}); });
}

void HomePresetsBridge::deletePresetRows(const QVariantList& rows)
{
    // The set merges repeats: with five presets, the rows 2, "2", 2.7, -1 and 99 come down to the
    // single row 2.
    std::set<std::int64_t> clean;
    for (const QVariant& v : rows) {
        const auto row = row_number(v);
        // One unreadable entry cancels the whole request, so that a choice only partly understood
        // deletes nothing.
        if (!row) {
            logger().debug("Cannot read preset row %r; nothing deleted", v.toString().toStdString());
            return;
        }
        if (*row >= 0)
            clean.insert(*row);
    }
    std::vector<std::string> names;
    std::vector<std::string> ids;
    for (const std::int64_t row : clean) {
        // Compared in 64 bits before the casts to int below, which a larger value would not
        // survive.
        if (row >= model_->rowCount())
            continue;
        const std::string name = model_->name_at(static_cast<int>(row));
        if (name.empty())
            continue;
        names.push_back(name);
        ids.push_back(model_->preset_id_at(static_cast<int>(row)));
    }
    if (names.empty())
        return;
    // Worded by the presets actually found, not by the number of rows passed in.
    const QString title = names.size() > 1 ? QStringLiteral("Delete Presets") : QStringLiteral("Delete Preset");
    const QString body = names.size() > 1 ? QStringLiteral("Delete %1 presets?").arg(names.size())
                                          : QStringLiteral("Delete preset '%1'?").arg(qs(names.front()));
    _confirm(title, body, [this, ids] { _do_delete_presets(ids); });
}

// ---------------------------------------------------------------- reorder

void HomePresetsBridge::movePresetRow(int src, int dst)
{
    // A move the model turns down leaves listeners undisturbed.
    if (model_->moveRow(src, dst))
        _emit_order_state();
}

}  // namespace bl
