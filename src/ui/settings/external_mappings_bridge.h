#pragma once

// The bridge of the MIDI Remotes and DMX Remotes pages: one editable copy of the external-mappings
// section (MIDI on/off, MIDI port, DMX-input on/off, a binding map per input kind keyed by target
// id), the targets list with the bindings and learn marks, and the learn exchange with the mappings
// controller, whose status and learn signals it mirrors. Either page's save hands back the whole
// section; nothing reaches the running mappings before that. QML only reads the properties and
// calls the slots. GUI thread only.

#include "external/mappings_controller.h"
#include "ui/settings/external_mappings_model.h"
#include "ui/shell/settings_page_ports.h"

#include <QPointer>
#include <QStringListModel>

#include <map>
#include <optional>
#include <string>

namespace bl {

class ExternalMappingsPageBridge final : public ExternalMappingsBridge {
    Q_OBJECT
    Q_PROPERTY(bool midiEnabled READ midiEnabled NOTIFY _midiEnabledChanged)
    Q_PROPERTY(QString deviceName READ deviceName NOTIFY _deviceNameChanged)
    Q_PROPERTY(QObject* deviceList READ deviceList NOTIFY _deviceListChanged)
    Q_PROPERTY(QString midiStatus READ midiStatus NOTIFY _midiStatusChanged)
    Q_PROPERTY(QObject* targetsModel READ targetsModel NOTIFY _targetsModelChanged)
    Q_PROPERTY(QString learningTargetId READ learningTargetId NOTIFY _learningTargetIdChanged)
    Q_PROPERTY(bool dmxEnabled READ dmxEnabled NOTIFY _dmxEnabledChanged)
    Q_PROPERTY(QString dmxStatus READ dmxStatus NOTIFY _dmxStatusChanged)
    Q_PROPERTY(QString dmxLearningTargetId READ dmxLearningTargetId NOTIFY _dmxLearningTargetIdChanged)
    Q_PROPERTY(int dmxMappingUniverse READ dmxMappingUniverse NOTIFY _dmxMappingUniverseChanged)
    Q_PROPERTY(QString dmxMappingProtocol READ dmxMappingProtocol NOTIFY _dmxMappingProtocolChanged)
public:
    using Bindings = std::map<std::string, json::Value>;

    // `section` is normalised first; null or empty counts as the empty section.
    ExternalMappingsPageBridge(const json::Value& section, ExternalMappingsController* controller,
                               QObject* parent = nullptr);

    // Target entries {"target", "label", "group_label", "mode"}; entries that are no maps are dropped.
    void set_targets(const json::Value& targets) override;
    void set_mapping_universe(int universe, const QString& protocol) override;
    // Ends both learns without emitting cancelled (the settings view closes).
    void prepare_close();

    bool midiEnabled() const { return _midi_enabled; }
    QString deviceName() const { return QString::fromStdString(_device_name); }
    QObject* deviceList() const { return _device_model; }
    QString midiStatus() const { return _midi_status; }
    QObject* targetsModel() const { return _targets_model; }
    QString learningTargetId() const { return _learning_target_id; }
    bool dmxEnabled() const { return _dmx_enabled; }
    QString dmxStatus() const { return _dmx_status; }
    QString dmxLearningTargetId() const { return _dmx_learning_target_id; }
    int dmxMappingUniverse() const { return _dmx_mapping_universe; }
    QString dmxMappingProtocol() const { return _dmx_mapping_protocol; }

    const Bindings& midi_bindings() const { return _midi_bindings; }
    const Bindings& dmx_bindings() const { return _dmx_bindings; }
    const json::Value& targets() const { return _targets; }
    MappingsModel* mappings_model() const { return _targets_model; }
    // The section both pages save: bindings in target-id order, normalised.
    json::Value collect_section() const;

public slots:
    void setMidiEnabled(bool enabled);
    void setDevice(const QString& name);
    void refreshDevices();
    void startLearn(const QString& target_id);
    void clearBinding(const QString& target_id);
    void saveMidi();
    void cancelMidi();
    void setDmxEnabled(bool enabled);
    void startDmxLearn(const QString& target_id);
    void clearDmxBinding(const QString& target_id);
    void saveDmx();
    void cancelDmx();

signals:
    void _midiEnabledChanged();
    void _deviceNameChanged();
    void _deviceListChanged();
    void _midiStatusChanged();
    void _targetsModelChanged();
    void _learningTargetIdChanged();
    void _dmxEnabledChanged();
    void _dmxStatusChanged();
    void _dmxLearningTargetIdChanged();
    void _dmxMappingUniverseChanged();
    void _dmxMappingProtocolChanged();

private:
    std::optional<json::Value> _target_by_id(const std::string& tid) const;
    void _refresh_device_model();
    void _rebuild_targets_model();
    void _set_midi_status(const QString& msg);
    void _set_learning_target(const QString& tid);
    void _set_dmx_status(const QString& msg);
    void _set_dmx_learning_target(const QString& tid);
    void _set_learning(QString& field, const QString& tid, void (ExternalMappingsPageBridge::*changed)());
    void _end_learn(void (ExternalMappingsController::*cancel)(), const char* failure);
    // False for a target without an id: nothing is stored.
    bool _store_capture(Bindings& bindings, const json::Value& target, const json::Value& input);
    void _on_learn_captured(const json::Value& target, const json::Value& input);
    void _on_dmx_learn_captured(const json::Value& target, const json::Value& input);

    QPointer<ExternalMappingsController> _controller;
    bool _midi_enabled = false;
    std::string _device_name;
    QString _midi_status;
    Bindings _midi_bindings;
    bool _dmx_enabled = false;
    QString _dmx_status;
    Bindings _dmx_bindings;
    json::Value _targets = json::Value::array();
    QString _learning_target_id;
    QString _dmx_learning_target_id;
    int _dmx_mapping_universe = 0;
    QString _dmx_mapping_protocol;
    QStringListModel* _device_model;
    MappingsModel* _targets_model;
};

}  // namespace bl
