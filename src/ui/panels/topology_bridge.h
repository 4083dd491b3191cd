#pragma once

// TopologyBridge: the object behind the topology panel's plan view (context property
// "homeTopologyBridge"): one node per patched fixture and one per tracker, with their positions on
// the plan, the tracker colours, the fixture-to-tracker assignments (a fixture follows at most one
// tracker) and the selection of one fixture or one tracker. Only an assignment made in the plan view
// is announced (assignmentsChanged, with the whole map); what the home page pushes in is never
// echoed back. The selected fixture goes out with selectedFixtureChanged, node positions with
// layoutPositionsChanged once QML commits them. GUI thread only.
//
// Implemented by concern: topology_bridge.cpp (selection, data and assignments),
// topology_layout.cpp (node positions, default grids and the layout payload).

#include "core/json_text.h"
#include "core/keyed_hash.h"
#include "ui/home/drive/tracker_drive_ports.h"
#include "ui/panels/topology_fixture_model.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bl {

namespace topology_layout {

// Plan coordinates, 0..1 across the plan area.
using Pos = std::pair<double, double>;

// Into 0.02..0.98; minus infinity gives 0.02, plus infinity and NaN 0.98.
double clamp01(double v);
// To 4 decimal places on the exact stored value, an exact half to the even digit (0.03125 -> 0.0312).
double round4(double v);
// One section of a stored payload: key -> (x, y) of every entry that is a list of two numbers
// (or numeric texts); others skipped, unreadable ones with a debug line. Not clamped.
std::map<std::string, Pos> clean_pos_map(const json::Value& raw);
// Default grid cells: fixtures in up to 6 columns from y 0.64, trackers in up to 5 from y 0.16.
Pos default_fixture_xy(int index, int total);
Pos default_tracker_xy(int index, int total);
// How many different names the list holds.
std::size_t distinct_count(const std::vector<std::string>& names);

}  // namespace topology_layout

class TopologyBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* fixtureModel READ fixtureModel CONSTANT)
    Q_PROPERTY(QStringList trackerNames READ trackerNames NOTIFY _trackerNamesChanged)
    // {name, r, g, b} per tracker.
    Q_PROPERTY(QVariantList trackerColorList READ trackerColorList NOTIFY _trackerColorListChanged)
    // Tracker name -> colour, for a lookup per node that does not scan the trackers.
    Q_PROPERTY(QVariantMap trackerColorMap READ trackerColorMap NOTIFY _trackerColorListChanged)
    // {fixtureId, name, x, y, tracker} per fixture; {name, r, g, b, x, y} per tracker.
    Q_PROPERTY(QVariantList fixtureNodeList READ fixtureNodeList NOTIFY _fixtureNodeListChanged)
    Q_PROPERTY(QVariantList trackerNodeList READ trackerNodeList NOTIFY _trackerNodeListChanged)
    Q_PROPERTY(QString selectedFixtureId READ selectedFixtureId NOTIFY _selectedFixtureIdChanged)
    Q_PROPERTY(QString selectedTrackerName READ selectedTrackerName NOTIFY _selectedTrackerNameChanged)
    // The selected fixture's own name; empty when none is selected, it is not in the plan or it has
    // no name.
    Q_PROPERTY(QString selectedFixtureName READ selectedFixtureName NOTIFY _selectedFixtureNameChanged)
public:
    using Pos = topology_layout::Pos;

    explicit TopologyBridge(QObject* parent = nullptr);

    QObject* fixtureModel() const { return model_; }
    HomeTopologyModel& model() const { return *model_; }
    QStringList trackerNames() const;
    QVariantList trackerColorList() const { return tracker_views().color_list; }
    QVariantMap trackerColorMap() const { return tracker_views().color_map; }
    QVariantList fixtureNodeList() const { return fixture_views().nodes; }
    QVariantList trackerNodeList() const { return tracker_views().nodes; }
    QString selectedFixtureId() const { return QString::fromStdString(selected_fixture_id_); }
    QString selectedTrackerName() const { return QString::fromStdString(selected_tracker_name_); }
    QString selectedFixtureName() const;

    // --- for the host
    // The whole plan anew: fixture records (maps), tracker names, fixture id -> tracker name.
    void set_data(const json::Value& fixtures, const std::vector<std::string>& trackers,
                  const json::Value& assignments);
    // The tracker side anew; fixtures and assignments stay.
    void set_trackers_only(const std::vector<std::string>& trackers);
    // Replaces the whole assignment map; announces nothing.
    void apply_assignments(const json::Value& assignments);
    void set_tracker_colors(const home::TrackerColors& colors);
    // Merges a stored layout payload into the positions.
    void set_layout_positions(const json::Value& payload);
    // {"fixtures": id -> [x, y], "trackers": name -> [x, y]}, rounded to 4 places.
    json::Value layout_positions();
    json::Value assignments() const { return assignments_; }
    void set_selected_fixture(const std::string& fixture_id, bool emit_signal = true);
    // The fixture record as set_data stored it, or null.
    json::Value fixture_by_id(const std::string& fixture_id) const;

public slots:
    // An empty tracker name takes the fixture off its tracker.
    void assignFixture(const QString& fixture_id, const QString& tracker_name);
    void selectFixtureId(const QString& fixture_id);
    void selectTrackerName(const QString& name);
    void clearSelection();
    // Stored privately until commitPositions publishes them.
    void setFixtureNodePos(const QString& fixture_id, double x, double y);
    void setTrackerNodePos(const QString& name, double x, double y);
    void commitPositions();

signals:
    void assignmentsChanged(const bl::json::Value& assignments);
    // The selected fixture's record, or null.
    void selectedFixtureChanged(const bl::json::Value& fixture);
    void layoutPositionsChanged(const bl::json::Value& payload);
    void _trackerNamesChanged();
    void _trackerColorListChanged();
    void _fixtureNodeListChanged();
    void _trackerNodeListChanged();
    void _selectedFixtureIdChanged();
    void _selectedTrackerNameChanged();
    void _selectedFixtureNameChanged();
    void viewReset();

private:
    // What QML reads of the plan, derived from the state below. A show of many fixtures changes
    // often while its panel is hidden, so nothing is built until read: _refresh_node_lists() drops
    // both after every change of state, and the reader's call builds the one it needs whole from the
    // state as it is then.
    struct FixtureViews {
        QVariantList nodes;
        // Fixture id -> its first node.
        std::unordered_map<std::string, qsizetype, KeyedHash> index;
    };
    struct TrackerViews {
        QVariantList nodes;
        QVariantList color_list;
        QVariantMap color_map;
    };
    const FixtureViews& fixture_views() const;
    const TrackerViews& tracker_views() const;

    json::Value _fixture_by_id(const std::string& fixture_id) const;
    // Positions for exactly the current fixtures and trackers; drops a selected fixture that is gone.
    void _sync_positions();
    // Drops the views and tells QML the node lists changed.
    void _refresh_node_lists();
    // Tells QML and the page that the synchronisation dropped the selected fixture.
    void announce_dropped_selection();
    // The ids of fixtures_, in order, blanks left out.
    std::vector<std::string> read_fixture_ids() const;

    HomeTopologyModel* model_;
    json::Value fixtures_ = json::Value::array();
    // Set with fixtures_, from it.
    std::vector<std::string> fixture_ids_;
    std::vector<std::string> trackers_;
    // The different names of each list, set with it: a name may repeat.
    std::size_t fixture_id_count_ = 0;
    std::size_t tracker_count_ = 0;
    json::Value assignments_ = json::Value::object();
    std::map<std::string, home::Rgb> tracker_colors_;
    std::unordered_map<std::string, Pos, KeyedHash> fixture_pos_;
    std::unordered_map<std::string, Pos, KeyedHash> tracker_pos_;
    std::string selected_fixture_id_;
    std::string selected_tracker_name_;
    mutable std::optional<FixtureViews> fixture_views_;
    mutable std::optional<TrackerViews> tracker_views_;
    bool selection_dropped_ = false;
};

}  // namespace bl
