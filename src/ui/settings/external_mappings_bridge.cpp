#include "ui/settings/external_mappings_bridge.h"

#include "core/log.h"
#include "core/loose.h"
#include "external/mappings_section.h"

namespace bl {

namespace {

using json::Value;

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.external_mappings_bridge"); }

Value object_or_empty(const Value& v) { return v.is_object() ? v : Value::object(); }

Value member_object(const Value& map, const char* key)
{
    const auto it = map.find(key);
    return it != map.end() ? object_or_empty(*it) : Value::object();
}

std::string target_id_of(const Value& target) { return external::target_id(object_or_empty(target)); }

// The part's bindings by target id, each a fresh {"target", "input"}.
ExternalMappingsPageBridge::Bindings bindings_by_target(const Value& part)
{
    ExternalMappingsPageBridge::Bindings out;
    const auto it = part.find("bindings");
    if (it == part.end() || !it->is_array())
        return out;
    for (const auto& b : *it) {
        const std::string tid = target_id_of(member_object(b, "target"));
        if (!tid.empty())
            out[tid] = Value{{"target", member_object(b, "target")}, {"input", member_object(b, "input")}};
    }
    return out;
}

// Sorted by target id (std::map orders by bytes).
Value bindings_list(const ExternalMappingsPageBridge::Bindings& bindings)
{
    Value out = Value::array();
    for (const auto& [tid, b] : bindings)
        out.push_back(b);
    return out;
}

}  // namespace

ExternalMappingsPageBridge::ExternalMappingsPageBridge(const Value& section, ExternalMappingsController* controller,
                                                       QObject* parent)
    : ExternalMappingsBridge(parent), _controller(controller)
{
    const Value sec = external::normalize_external_mappings_section(loose::truthy(section) ? section : Value());
    const Value midi = member_object(sec, "midi");
    const Value dmx = member_object(sec, "dmx_in");
    _midi_enabled = loose::member_truthy(midi, "enabled", false);
    _device_name = external::member_text_of(midi, "device_name");
    _midi_status = controller && controller->midi_available()
                       ? QStringLiteral("Click Refresh to scan MIDI input devices.")
                       : QStringLiteral("MIDI backend unavailable.");
    _midi_bindings = bindings_by_target(midi);
    _dmx_enabled = loose::member_truthy(dmx, "enabled", false);
    _dmx_bindings = bindings_by_target(dmx);
    _device_model = new QStringListModel(this);
    _targets_model = new MappingsModel(this);
    _rebuild_targets_model();

    if (!controller)
        return;
    using C = ExternalMappingsController;
    connect(controller, &C::midi_status, this, [this](const QString& msg) { _set_midi_status(msg); });
    connect(controller, &C::learn_started, this, [this](const Value& target) {
        const std::string tid = target_id_of(target);
        if (!tid.empty())
            _set_learning_target(QString::fromStdString(tid));
    });
    connect(controller, &C::learn_captured, this,
            [this](const Value& target, const Value& input) { _on_learn_captured(target, input); });
    connect(controller, &C::learn_cancelled, this, [this] { _set_learning_target(QString()); });
    connect(controller, &C::dmx_status, this, [this](const QString& msg) { _set_dmx_status(msg); });
    connect(controller, &C::dmx_learn_started, this, [this](const Value& target) {
        const std::string tid = target_id_of(target);
        if (!tid.empty())
            _set_dmx_learning_target(QString::fromStdString(tid));
    });
    connect(controller, &C::dmx_learn_captured, this,
            [this](const Value& target, const Value& input) { _on_dmx_learn_captured(target, input); });
    connect(controller, &C::dmx_learn_cancelled, this, [this] { _set_dmx_learning_target(QString()); });
}

void ExternalMappingsPageBridge::set_targets(const Value& targets)
{
    _targets = Value::array();
    if (targets.is_array())
        for (const auto& entry : targets)
            if (entry.is_object())
                _targets.push_back(entry);
    _rebuild_targets_model();
}

void ExternalMappingsPageBridge::set_mapping_universe(int universe, const QString& protocol)
{
    const QString normalised = QString::fromStdString(loose::lower(loose::strip(protocol.toStdString())));
    if (universe != _dmx_mapping_universe) {
        _dmx_mapping_universe = universe;
        emit _dmxMappingUniverseChanged();
    }
    if (normalised != _dmx_mapping_protocol) {
        _dmx_mapping_protocol = normalised;
        emit _dmxMappingProtocolChanged();
    }
}

Value ExternalMappingsPageBridge::collect_section() const
{
    Value section{
        {"midi",
         {{"enabled", _midi_enabled}, {"device_name", _device_name}, {"bindings", bindings_list(_midi_bindings)}}},
        {"dmx_in", {{"enabled", _dmx_enabled}, {"bindings", bindings_list(_dmx_bindings)}}}};
    return external::normalize_external_mappings_section(section);
}

// ---------------------------------------------------------------- MIDI page

void ExternalMappingsPageBridge::setMidiEnabled(bool enabled)
{
    if (enabled == _midi_enabled)
        return;
    _midi_enabled = enabled;
    emit _midiEnabledChanged();
}

void ExternalMappingsPageBridge::setDevice(const QString& name)
{
    const std::string trimmed = loose::strip_copy(name.toStdString());
    if (trimmed == _device_name)
        return;
    _device_name = trimmed;
    emit _deviceNameChanged();
}

void ExternalMappingsPageBridge::refreshDevices() { _refresh_device_model(); }

void ExternalMappingsPageBridge::_refresh_device_model()
{
    QStringList names;
    try {
        if (_controller)
            for (const auto& n : _controller->list_midi_inputs())
                names << QString::fromStdString(n);
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "list_midi_inputs failed");
        names.clear();
    }
    if (names == _device_model->stringList())
        return;
    _device_model->setStringList(names);
    emit _deviceListChanged();
}

std::optional<Value> ExternalMappingsPageBridge::_target_by_id(const std::string& tid) const
{
    if (tid.empty())
        return std::nullopt;
    for (const auto& entry : _targets) {
        const Value target = member_object(entry, "target");
        if (external::target_id(target) == tid)
            return target;
    }
    return std::nullopt;
}

void ExternalMappingsPageBridge::startLearn(const QString& target_id)
{
    const std::string tid = loose::strip_copy(target_id.toStdString());
    const auto target = _target_by_id(tid);
    if (!target) {
        _set_midi_status(QStringLiteral("Invalid learn target."));
        return;
    }
    if (_device_name.empty()) {
        _set_midi_status(QStringLiteral("Select a MIDI input device first."));
        return;
    }
    if (_controller && _controller->start_learn(*target, _device_name))
        _set_learning_target(QString::fromStdString(tid));
}

void ExternalMappingsPageBridge::clearBinding(const QString& target_id)
{
    if (_midi_bindings.erase(loose::strip_copy(target_id.toStdString())) > 0)
        _rebuild_targets_model();
}

void ExternalMappingsPageBridge::saveMidi() { emit saved(collect_section()); }

void ExternalMappingsPageBridge::cancelMidi()
{
    _end_learn(&ExternalMappingsController::cancel_learn, "cancel_learn failed");
    emit cancelled();
}

void ExternalMappingsPageBridge::prepare_close()
{
    _end_learn(&ExternalMappingsController::cancel_learn, "prepare_close: cancel_learn failed");
    _end_learn(&ExternalMappingsController::cancel_dmx_learn, "prepare_close: cancel_dmx_learn failed");
}

// The page goes on whether or not the learn could be ended.
void ExternalMappingsPageBridge::_end_learn(void (ExternalMappingsController::*cancel)(), const char* failure)
{
    try {
        if (_controller)
            (_controller.data()->*cancel)();
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "%s", failure);
    }
}

void ExternalMappingsPageBridge::_set_midi_status(const QString& msg)
{
    if (msg == _midi_status)
        return;
    _midi_status = msg;
    emit _midiStatusChanged();
}

void ExternalMappingsPageBridge::_set_learning_target(const QString& tid)
{
    _set_learning(_learning_target_id, tid, &ExternalMappingsPageBridge::_learningTargetIdChanged);
}

void ExternalMappingsPageBridge::_set_learning(QString& field, const QString& tid,
                                               void (ExternalMappingsPageBridge::*changed)())
{
    if (tid == field)
        return;
    field = tid;
    emit(this->*changed)();
    _rebuild_targets_model();
}

bool ExternalMappingsPageBridge::_store_capture(Bindings& bindings, const Value& target, const Value& input)
{
    const std::string tid = target_id_of(target);
    if (tid.empty())
        return false;
    bindings[tid] = Value{{"target", object_or_empty(target)}, {"input", object_or_empty(input)}};
    return true;
}

void ExternalMappingsPageBridge::_on_learn_captured(const Value& target, const Value& input)
{
    if (!_store_capture(_midi_bindings, target, input))
        return;
    _set_learning_target(QString());
    _rebuild_targets_model();
}

// ---------------------------------------------------------------- DMX page

void ExternalMappingsPageBridge::setDmxEnabled(bool enabled)
{
    if (enabled == _dmx_enabled)
        return;
    _dmx_enabled = enabled;
    emit _dmxEnabledChanged();
}

void ExternalMappingsPageBridge::startDmxLearn(const QString& target_id)
{
    const std::string tid = loose::strip_copy(target_id.toStdString());
    const auto target = _target_by_id(tid);
    if (!target) {
        _set_dmx_status(QStringLiteral("Invalid learn target."));
        return;
    }
    if (_controller && _controller->start_dmx_learn(*target))
        _set_dmx_learning_target(QString::fromStdString(tid));
}

void ExternalMappingsPageBridge::clearDmxBinding(const QString& target_id)
{
    if (_dmx_bindings.erase(loose::strip_copy(target_id.toStdString())) > 0)
        _rebuild_targets_model();
}

void ExternalMappingsPageBridge::saveDmx() { emit saved(collect_section()); }

void ExternalMappingsPageBridge::cancelDmx()
{
    _end_learn(&ExternalMappingsController::cancel_dmx_learn, "cancel_dmx_learn failed");
    emit cancelled();
}

void ExternalMappingsPageBridge::_set_dmx_status(const QString& msg)
{
    if (msg == _dmx_status)
        return;
    _dmx_status = msg;
    emit _dmxStatusChanged();
}

void ExternalMappingsPageBridge::_set_dmx_learning_target(const QString& tid)
{
    _set_learning(_dmx_learning_target_id, tid, &ExternalMappingsPageBridge::_dmxLearningTargetIdChanged);
}

void ExternalMappingsPageBridge::_on_dmx_learn_captured(const Value& target, const Value& input)
{
    if (!_store_capture(_dmx_bindings, target, input))
        return;
    _set_dmx_learning_target(QString());
    _rebuild_targets_model();
}

// ---------------------------------------------------------------- targets list

void ExternalMappingsPageBridge::_rebuild_targets_model()
{
    std::vector<Value> rows;
    std::string current_group;
    const auto input_of = [](const Bindings& bindings, const std::string& tid) {
        const auto it = bindings.find(tid);
        return it == bindings.end() ? Value() : it->second.value("input", Value());
    };
    for (const auto& entry : _targets) {
        const Value target =
            loose::truthy(entry.value("target", Value())) ? member_object(entry, "target") : Value::object();
        const std::string tid = external::target_id(target);
        if (tid.empty())
            continue;
        std::string group = loose::strip_copy(external::member_text_of(entry, "group_label"));
        if (group.empty())
            group = default_group_label(target);
        if (!group.empty() && group != current_group) {
            rows.push_back(Value{{"id", "__group__:" + group},
                                 {"isGroup", true},
                                 {"label", group},
                                 {"mode", ""},
                                 {"groupLabel", group},
                                 {"midiInput", ""},
                                 {"dmxInput", ""},
                                 {"learning", false},
                                 {"dmxLearning", false}});
            current_group = group;
        }
        const std::string mode =
            entry.contains("mode") ? loose::lower(loose::strip_copy(external::member_text_of(entry, "mode"))) : "range";
        const QString qtid = QString::fromStdString(tid);
        rows.push_back(Value{{"id", tid},
                             {"isGroup", false},
                             {"label", entry.contains("label") ? external::member_text_of(entry, "label") : tid},
                             {"mode", mode == "button" ? "Button" : "Range"},
                             {"groupLabel", group},
                             {"midiInput", midi_input_label(input_of(_midi_bindings, tid)).toStdString()},
                             {"dmxInput", dmx_input_label(input_of(_dmx_bindings, tid)).toStdString()},
                             {"learning", qtid == _learning_target_id},
                             {"dmxLearning", qtid == _dmx_learning_target_id}});
    }
    _targets_model->reset(std::move(rows));
    emit _targetsModelChanged();
}

}  // namespace bl
