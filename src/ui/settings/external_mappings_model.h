#pragma once

// The one list both mappings pages show: each target an input can drive, under a header row per
// group, with the MIDI and DMX input bound to it and its learn marks. Rows are replaced only as a
// whole (a model reset). GUI thread only.

#include "core/json_text.h"

#include <QAbstractListModel>

#include <vector>

namespace bl {

class MappingsModel final : public QAbstractListModel {
    Q_OBJECT
public:
    // Numbered from Qt::UserRole itself.
    enum Role {
        IdRole = Qt::UserRole,
        IsGroupRole,
        LabelRole,
        ModeRole,
        GroupLabelRole,
        MidiInputRole,
        DmxInputRole,
        LearningRole,
        DmxLearningRole,
    };

    using QAbstractListModel::QAbstractListModel;

    QHash<int, QByteArray> roleNames() const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Each row a map of the nine role names.
    void reset(std::vector<json::Value> rows);
    const std::vector<json::Value>& rows() const { return _rows; }

private:
    std::vector<json::Value> _rows;
};

// "CC ch1 #7", "NOTE ch10 #60"; "-" for anything else.
QString midi_input_label(const json::Value& input);
// "DMX ch 12"; "-" for anything else.
QString dmx_input_label(const json::Value& input);
// "Presets", "Fixture <id>", "Fixtures", or empty for an unknown type.
std::string default_group_label(const json::Value& target);

}  // namespace bl
