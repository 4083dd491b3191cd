/*
 * Turns loosely typed JSON fixture records into clean rows and serves them to Qt views by role.
 * load_items() builds the whole list aside and swaps it in under one reset, while set_assignment()
 * changes a single row in place and signals just its tracker role. index_of() finds the row for an
 * id, and assignment_map() reads the assignments back from the same rows. Ids in the rows are
 * neither blank nor repeated, so an id stands for one row at most.
 */
#include "ui/panels/topology_fixture_model.h"

#include "core/keyed_hash.h"
#include "core/loose.h"
#include "ui/panels/norm_text.h"

#include <unordered_set>

namespace bl {

HomeTopologyModel::HomeTopologyModel(QObject* parent) : QAbstractListModel(parent) {}

int HomeTopologyModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant HomeTopologyModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const Row& r = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case FixtureIdRole: return QString::fromStdString(r.fixture_id);
    case NameRole: return QString::fromStdString(r.name);
    case TrackerRole: return QString::fromStdString(r.tracker);
    default: return {};
    }
}

QHash<int, QByteArray> HomeTopologyModel::roleNames() const
{
    return {{FixtureIdRole, "fixtureId"}, {NameRole, "name"}, {TrackerRole, "tracker"}};
}

void HomeTopologyModel::load_items(const json::Value& fixtures, const json::Value& assignments)
{
    std::vector<Row> rows;
    std::unordered_set<std::string, KeyedHash> seen;
    if (fixtures.is_array()) {
        rows.reserve(fixtures.size());
        seen.reserve(fixtures.size());
        for (const auto& f : fixtures) {
            if (!f.is_object())
                continue;
            Row row;
            row.fixture_id = norm_text(f.value("fixture_id", json::Value("")));
            // The blank test comes first, so a blank id never enters the set; insert() reports
            // false for a repeat, and the earlier record keeps its row.
            if (row.fixture_id.empty() || !seen.insert(row.fixture_id).second)
                continue;
            row.name = f.contains("name") ? norm_text(f["name"]) : row.fixture_id;
            if (row.name.empty())
                row.name = row.fixture_id;
            if (assignments.is_object())
                if (auto it = assignments.find(row.fixture_id); it != assignments.end())
                    row.tracker = norm_text(*it);
            rows.push_back(std::move(row));
        }
    }
    // The rows are complete by now, so a view sees either the old list or the new one, never a
    // part of it.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

bool HomeTopologyModel::set_assignment(int row, const std::string& tracker)
{
    if (row < 0 || row >= rowCount())
        return false;
    rows_[static_cast<std::size_t>(row)].tracker = loose::strip_copy(tracker);
    const QModelIndex at = index(row, 0);
    emit dataChanged(at, at, {TrackerRole});
    return true;
}

std::string HomeTopologyModel::fixture_id(int row) const
{
    return row < 0 || row >= rowCount() ? std::string() : rows_[static_cast<std::size_t>(row)].fixture_id;
}

// Scans from the top with the trimmed id. Blank input gives -1 at once, as does an id without a
// row, so callers must test for it before using the result as a row.
int HomeTopologyModel::index_of(const std::string& fixture_id) const
{
    const std::string id = loose::strip_copy(fixture_id);
    if (id.empty())
        return -1;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].fixture_id == id)
            return static_cast<int>(i);
    return -1;
}

json::Value HomeTopologyModel::assignment_map() const
{
    json::Value out = json::Value::object();
    for (const auto& r : rows_)
        if (!r.tracker.empty())
            out[r.fixture_id] = r.tracker;
    return out;
}

json::Value HomeTopologyModel::fixture_list() const
{
    json::Value out = json::Value::array();
    for (const auto& r : rows_)
        out.push_back(json::Value{{"fixtureId", r.fixture_id}, {"name", r.name}});
    return out;
}

}  // namespace bl
