/*
 * Answers the page's properties from the held fixture and the open editor's rows, and carries
 * questions to the user and the answers back. The editor's figures are worked out on each read, so
 * the page stays current only if the matching notify signal is sent after a change. A confirmation
 * is first stored in pending_ and then announced by a signal; a handle slot later passes the
 * user's answer to pending_, which holds the callbacks.
 */
#include "ui/fixture_builder/fixture_builder_bridge.h"

#include "core/fixture_builder/names.h"
#include "core/fixture_builder/validation.h"
#include "ui/fixture_builder/fixture_attr_editor_model.h"
#include "ui/fixture_builder/fixture_modes_model.h"

#include <QStringList>

#include <set>

namespace bl {

namespace fb = fixture_builder;

// The modes model is a Qt child of the bridge, which therefore deletes it.
FixtureBuilderBridge::FixtureBuilderBridge(QObject* parent) : QObject(parent), modes_model_(new FixtureModesModel(this))
{}

FixtureBuilderBridge::~FixtureBuilderBridge() = default;

void FixtureBuilderBridge::set_file_dialogs(std::shared_ptr<FileDialogs> dialogs) { dialogs_ = std::move(dialogs); }

FileDialogs& FixtureBuilderBridge::_dialogs()
{
    // Qt's dialogs are made on first use, so a set installed earlier is kept. Installing a null
    // pointer brings the defaults back at the next use.
    if (!dialogs_)
        dialogs_ = make_qt_file_dialogs();
    return *dialogs_;
}

// ---------------------------------------------------------------- accessors

QString FixtureBuilderBridge::manufacturer() const
{
    return fixture_ ? QString::fromStdString(fixture_->manufacturer) : QString();
}

QString FixtureBuilderBridge::model() const { return fixture_ ? QString::fromStdString(fixture_->model) : QString(); }

QVariant FixtureBuilderBridge::modesModelVariant() const { return QVariant::fromValue<QObject*>(modes_model_); }

QVariant FixtureBuilderBridge::attrModelVariant() const { return QVariant::fromValue<QObject*>(attr_model_); }

QString FixtureBuilderBridge::modeEditorTitle() const
{
    // _has_mode also covers a missing fixture, so both the dereference and the index below are
    // valid.
    if (!editing_row_ || !_has_mode(*editing_row_))
        return {};
    return QStringLiteral("Edit Mode — ") +
           QString::fromStdString(fixture_->modes[static_cast<std::size_t>(*editing_row_)].name);
}

int FixtureBuilderBridge::computedChannels() const
{
    if (!editing_row_ || !attr_model_)
        return 0;
    return static_cast<int>(fb::_compute_channels_from_attrs(attr_model_->rows()));
}

int FixtureBuilderBridge::computedAssigned() const
{
    if (!editing_row_ || !attr_model_)
        return 0;
    // A set counts a shared channel once: coarse 1 with fine 2, plus another row on coarse 2,
    // gives 2 assigned channels.
    std::set<std::int64_t> used;
    for (const auto& a : attr_model_->rows()) {
        if (a.coarse)
            used.insert(*a.coarse);
        if (a.fine)
            used.insert(*a.fine);
    }
    return static_cast<int>(used.size());
}

int FixtureBuilderBridge::computedGaps() const
{
    const int footprint = computedChannels();
    // A footprint of 8 with 6 distinct channels in use leaves 2 gaps. A closed editor has
    // footprint 0 and so reports none.
    return footprint == 0 ? 0 : footprint - computedAssigned();
}

QVariant FixtureBuilderBridge::presetAttrs() const
{
    QStringList names;
    for (const char* name : fb::PRESET_ATTR_NAMES)
        if (!fb::is_required_attr(name))
            names.push_back(QString::fromLatin1(name));
    return names;
}

bool FixtureBuilderBridge::hasConflicts() const { return attr_model_ && attr_model_->has_conflicts(); }

QString FixtureBuilderBridge::conflictMessage() const
{
    return attr_model_ ? QString::fromStdString(attr_model_->conflict_message()) : QString();
}

QString FixtureBuilderBridge::attrDisplayName(const QString& name) const
{
    // The lookup ignores the case of the given name. A name absent from the table is shown with
    // only its first letter raised, so "myATTR" would read "Myattr".
    const QString lower = name.toLower();
    for (const auto& [key, label] : fb::ATTR_DISPLAY_NAMES)
        if (lower == QLatin1String(key))
            return QString::fromUtf8(label);
    if (lower.isEmpty())
        return lower;
    return lower.left(1).toUpper() + lower.mid(1);
}

// ---------------------------------------------------------------- error texts

void FixtureBuilderBridge::_set_error(const QString& msg)
{
    if (msg == error_)
        return;
    error_ = msg;
    emit _errorChanged();
}

void FixtureBuilderBridge::_set_editor_error(const QString& msg)
{
    // The signal below is shared with the editor's title, channel figures and rows, so an
    // unchanged text is stopped here to spare the page from reading them all again.
    if (msg == editor_error_)
        return;
    editor_error_ = msg;
    emit _editorChanged();
}

// ---------------------------------------------------------------- dialog requests

void FixtureBuilderBridge::_alert(const QString& title, const QString& body, const QString& severity)
{
    emit alertRequested(title, body, severity);
}

void FixtureBuilderBridge::_confirm(const QString& title, const QString& body, std::function<void()> on_accept,
                                    const QString& confirm_label, const QString& severity,
                                    std::function<void()> on_cancel)
{
    // The callbacks are stored before the signal, because a directly connected receiver may answer
    // while the emit is still running.
    pending_.ask_confirm(std::move(on_accept), std::move(on_cancel));
    emit confirmRequested(title, body, confirm_label, severity);
}

void FixtureBuilderBridge::handleConfirmAccepted() { pending_.accept(); }
void FixtureBuilderBridge::handleConfirmRejected() { pending_.reject(); }
void FixtureBuilderBridge::handleInputConfirmed(const QString& text) { pending_.input_confirmed(text); }
void FixtureBuilderBridge::handleInputRejected() { pending_.input_rejected(); }

void FixtureBuilderBridge::cancel() { emit cancelled(); }

}  // namespace bl
