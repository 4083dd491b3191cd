#pragma once

// The presets of the preset list panel as a list model: one row per preset in the order the panel
// shows them, each with its id and name. It answers name clashes (letter case ignored) and renames,
// removes and moves single rows for the bridge; the presets themselves belong to the home page.
// GUI thread only.

#include "core/json_text.h"

#include <QAbstractListModel>

#include <string>
#include <utility>
#include <vector>

namespace bl {

class HomePresetsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { PresetIdRole = Qt::UserRole + 1, NameRole };

    explicit HomePresetsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces every row under one reset; entries that are no map, lack an id or a name (after
    // trimming) or repeat an earlier id get no row.
    void load_items(const json::Value& presets);
    std::vector<std::string> ordered_ids() const;
    // Empty text for a row off the list.
    std::string name_at(int row) const;
    std::string preset_id_at(int row) const;
    // The row of that id, or -1.
    int row_of_id(const std::string& preset_id) const;
    // Whether a row other than `exclude_row` carries the name, letter case ignored.
    bool contains_name(const std::string& name, int exclude_row = -1) const;
    // (true, the old name), or (false, "") off the list, for a blank name or one another row has.
    std::pair<bool, std::string> rename_preset(int row, const std::string& name);
    // (id, name) of the removed row, or ("", "") off the list.
    std::pair<std::string, std::string> remove_preset(int row);

public slots:
    // Moves one row so that it ends at `dst`; false for a row off the list or no move.
    bool moveRow(int src, int dst);

public:
    // The base overloads stay reachable beside the slot above.
    using QAbstractListModel::moveRow;

private:
    struct Row {
        std::string preset_id;
        std::string name;
    };
    std::vector<Row> rows_;
};

}  // namespace bl
