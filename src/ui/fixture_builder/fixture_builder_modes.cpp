// The fixture builder's header and its modes: manufacturer and model (the fixture type id follows
// them), adding, removing and renaming modes, and the mode editor with its channel figures.

#include "core/fixture_builder/names.h"
#include "core/fixture_builder/validation.h"
#include "ui/fixture_builder/fixture_builder_bridge.h"
#include "ui/fixture_builder/fixture_attr_editor_model.h"
#include "ui/fixture_builder/fixture_modes_model.h"

#include <algorithm>

namespace bl {

namespace fb = fixture_builder;

namespace {

std::int64_t stored_channels(const std::vector<fb::AttrDef>& attrs)
{
    return std::max<std::int64_t>(1, fb::_compute_channels_from_attrs(attrs));
}

}  // namespace

void FixtureBuilderBridge::setManufacturer(const QString& value)
{
    if (fixture_)
        _set_header(value.trimmed().toStdString(), fixture_->model);
}

void FixtureBuilderBridge::setModel(const QString& value)
{
    if (fixture_)
        _set_header(fixture_->manufacturer, value.trimmed().toStdString());
}

void FixtureBuilderBridge::_set_header(std::string manufacturer, std::string model)
{
    fixture_->manufacturer = std::move(manufacturer);
    fixture_->model = std::move(model);
    fixture_->fixture_type_id = fb::build_fixture_id(fixture_->manufacturer, fixture_->model);
    emit _stateChanged();
}

bool FixtureBuilderBridge::_has_mode(int row) const
{
    return fixture_ && row >= 0 && row < static_cast<int>(fixture_->modes.size());
}

void FixtureBuilderBridge::addMode(const QString& name)
{
    if (!fixture_)
        return;
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return;
    fb::ModeDef mode;
    mode.name = trimmed.toStdString();
    for (const char* attr : fb::DEFAULT_MODE_ATTRS)
        mode.attrs.push_back(fb::AttrDef{attr, std::nullopt, std::nullopt, 128});
    mode.channels = stored_channels(mode.attrs);
    fixture_->modes.push_back(std::move(mode));
    modes_model_->set_fixture(&*fixture_);
    emit _stateChanged();
    openModeEditor(static_cast<int>(fixture_->modes.size()) - 1);
}

void FixtureBuilderBridge::removeMode(int row)
{
    if (!_has_mode(row))
        return;
    fixture_->modes.erase(fixture_->modes.begin() + row);
    modes_model_->set_fixture(&*fixture_);
    // An editor bound to a row number must keep editing its own mode: it closes with its mode and
    // follows it up when a mode above goes.
    if (editing_row_) {
        if (*editing_row_ == row)
            _close_editor();
        else if (*editing_row_ > row)
            --*editing_row_;
    }
    emit _stateChanged();
}

void FixtureBuilderBridge::setModeName(int row, const QString& name)
{
    if (!_has_mode(row))
        return;
    const QString trimmed = name.trimmed();
    if (!trimmed.isEmpty())
        fixture_->modes[static_cast<std::size_t>(row)].name = trimmed.toStdString();
    modes_model_->notify_row_changed(row);
}

void FixtureBuilderBridge::openModeEditor(int row)
{
    if (!_has_mode(row))
        return;
    _drop_attr_model();
    auto* m = new AttrEditorModel(fixture_->modes[static_cast<std::size_t>(row)].attrs, this);
    attr_model_ = m;
    // A row change clears the editor's error first, then is passed on.
    const auto row_changed = [this] {
        _set_editor_error(QString());
        emit _editorChanged();
    };
    connect(m, &AttrEditorModel::editError, this, &FixtureBuilderBridge::_set_editor_error);
    connect(m, &AttrEditorModel::conflictsChanged, this, &FixtureBuilderBridge::_conflictsChanged);
    connect(m, &QAbstractItemModel::dataChanged, this, row_changed);
    connect(m, &QAbstractItemModel::rowsInserted, this, row_changed);
    connect(m, &QAbstractItemModel::rowsRemoved, this, row_changed);
    connect(m, &QAbstractItemModel::modelReset, this, &FixtureBuilderBridge::_editorChanged);
    editing_row_ = row;
    editor_error_.clear();
    emit _editorChanged();
}

void FixtureBuilderBridge::closeModeEditor() { _close_editor(); }

void FixtureBuilderBridge::_drop_attr_model()
{
    if (!attr_model_)
        return;
    // A model on its way out may still emit until the event loop deletes it.
    disconnect(attr_model_, nullptr, this, nullptr);
    attr_model_->deleteLater();
    attr_model_ = nullptr;
}

void FixtureBuilderBridge::_close_editor()
{
    _drop_attr_model();
    editing_row_.reset();
    editor_error_.clear();
    emit _editorChanged();
}

void FixtureBuilderBridge::saveModeEditor()
{
    if (!fixture_ || !editing_row_ || !attr_model_)
        return;
    const int row = *editing_row_;
    if (!_has_mode(row)) {
        _close_editor();  // its mode is gone; never write outside the list
        return;
    }
    if (attr_model_->has_conflicts()) {
        _set_editor_error(QStringLiteral("Resolve conflicts before saving."));
        return;
    }
    std::vector<fb::AttrDef> rows = attr_model_->rows();
    const std::int64_t channels = stored_channels(rows);
    if (auto problem = fb::validate_mode(fb::ModeDef{"", channels, rows})) {
        _set_editor_error(QString::fromStdString(*problem));
        return;
    }
    fb::ModeDef& mode = fixture_->modes[static_cast<std::size_t>(row)];
    mode.attrs = std::move(rows);
    mode.channels = channels;
    modes_model_->notify_row_changed(row);
    _close_editor();
    emit _stateChanged();
}

}  // namespace bl
