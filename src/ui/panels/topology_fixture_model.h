#pragma once

// The fixtures of the topology panel as a list model: one row per patched fixture in patch order,
// with its id, display name and the tracker it follows (empty when none). The bridge owns it and
// keeps it in step with its own fixture list and assignment map. GUI thread only.

#include "core/json_text.h"

#include <QAbstractListModel>

#include <string>
#include <vector>

namespace bl {

class HomeTopologyModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { FixtureIdRole = Qt::UserRole + 1, NameRole, TrackerRole };

    struct Row {
        std::string fixture_id;
        std::string name;
        std::string tracker;
    };

    explicit HomeTopologyModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces every row under one reset. Entries that are no map, have a blank id or repeat an
    // earlier id get no row; a blank name shows the id. Trackers are looked up under the trimmed id.
    void load_items(const json::Value& fixtures, const json::Value& assignments = json::Value());
    // Sets one row's tracker (trimmed; empty unassigns) and signals that role; false off the list.
    bool set_assignment(int row, const std::string& tracker);
    std::string fixture_id(int row) const;
    int index_of(const std::string& fixture_id) const;
    // Fixture id -> tracker of every assigned row, in row order.
    json::Value assignment_map() const;
    // {"fixtureId", "name"} per row.
    json::Value fixture_list() const;
    const std::vector<Row>& rows() const { return rows_; }

public slots:
    QString fixture_id_at(int row) const { return QString::fromStdString(fixture_id(row)); }
    int index_of_fixture(const QString& fixture_id) const { return index_of(fixture_id.toStdString()); }

private:
    std::vector<Row> rows_;
};

}  // namespace bl
