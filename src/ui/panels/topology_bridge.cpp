// TopologyBridge: construction, the selection, the fixture and tracker data and the assignments.

#include "ui/panels/topology_bridge.h"

#include "core/log.h"
#include "core/loose.h"
#include "ui/panels/norm_text.h"

#include <algorithm>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.home_topology_bridge"); }

// Trims names and drops blank ones. Order and duplicates are kept, which is why tracker_count_ is
// taken with distinct_count and not from the list's size.
std::vector<std::string> clean_trackers(const std::vector<std::string>& trackers)
{
    std::vector<std::string> out;
    for (const auto& t : trackers) {
        std::string name = loose::strip_copy(t);
        if (!name.empty())
            out.push_back(std::move(name));
    }
    return out;
}

// Entries whose key and value are both non-blank once trimmed, kept in the form given.
json::Value clean_assignments(const json::Value& assignments)
{
    json::Value out = json::Value::object();
    if (assignments.is_object())
        for (const auto& [key, value] : assignments.items())
            if (!loose::strip(key).empty() && !norm_text(value).empty())
                out[key] = loose::text_form(value);
    return out;
}

}  // namespace

TopologyBridge::TopologyBridge(QObject* parent) : QObject(parent), model_(new HomeTopologyModel(this))
{
    // The name follows both the selection and the fixtures' records.
    connect(this, &TopologyBridge::_selectedFixtureIdChanged, this, &TopologyBridge::_selectedFixtureNameChanged);
    // A fixture can be renamed while the selected id stays the same, so a new node list must
    // refresh the name as well.
    connect(this, &TopologyBridge::_fixtureNodeListChanged, this, &TopologyBridge::_selectedFixtureNameChanged);
}

QStringList TopologyBridge::trackerNames() const
{
    QStringList out;
    for (const auto& t : trackers_)
        out.push_back(QString::fromStdString(t));
    return out;
}

// Looks the selected id up in the view index, which gives its position in the node list. The
// result is empty when the id has no node or the node is not flagged as named.
QString TopologyBridge::selectedFixtureName() const
{
    const FixtureViews& views = fixture_views();
    const auto it = views.index.find(selected_fixture_id_);
    if (it == views.index.end())
        return {};
    const QVariantMap node = views.nodes[it->second].toMap();
    return node.value("named").toBool() ? node.value("name").toString() : QString();
}

// ---------------------------------------------------------------- selection

void TopologyBridge::selectFixtureId(const QString& fixture_id)
{
    log::guarded(logger(), "selectFixtureId", [&] {
        const std::string id = loose::strip_copy(fixture_id.toStdString());
        const bool changed = id != selected_fixture_id_;
        const bool tracker_cleared = !selected_tracker_name_.empty();
        // Both members are set before the first signal, so a slot never sees a fixture and a
        // tracker selected together.
        selected_fixture_id_ = id;
        selected_tracker_name_.clear();
        if (changed)
            emit _selectedFixtureIdChanged();
        // The tracker name is emptied whatever the id did, and QML must hear of it when it was set.
        if (changed || tracker_cleared)
            emit _selectedTrackerNameChanged();
        // Sent even when the same id is selected again; a blank or unknown id sends null.
        emit selectedFixtureChanged(id.empty() ? json::Value() : _fixture_by_id(id));
    });
}

void TopologyBridge::selectTrackerName(const QString& name)
{
    log::guarded(logger(), "selectTrackerName", [&] {
        const std::string clean = loose::strip_copy(name.toStdString());
        const bool changed_tracker = clean != selected_tracker_name_;
        const bool had_fixture = !selected_fixture_id_.empty();
        selected_tracker_name_ = clean;
        // A blank name clears the tracker only and leaves a selected fixture alone. A real name
        // drops the fixture, which is announced below with a null record.
        if (!clean.empty())
            selected_fixture_id_.clear();
        if (changed_tracker)
            emit _selectedTrackerNameChanged();
        if (had_fixture && !clean.empty()) {
            emit _selectedFixtureIdChanged();
            emit selectedFixtureChanged(json::Value());
        }
    });
}

void TopologyBridge::clearSelection()
{
    log::guarded(logger(), "clearSelection", [&] {
        const bool changed = !selected_fixture_id_.empty() || !selected_tracker_name_.empty();
        selected_fixture_id_.clear();
        selected_tracker_name_.clear();
        // Clearing an empty selection is silent; otherwise all three signals go out, whichever of
        // the two was set.
        if (!changed)
            return;
        emit _selectedFixtureIdChanged();
        emit _selectedTrackerNameChanged();
        emit selectedFixtureChanged(json::Value());
    });
}

// Selects from code. The two property signals are sent even when nothing changed, and
// `emit_signal` holds back only selectedFixtureChanged, so QML is refreshed either way.
void TopologyBridge::set_selected_fixture(const std::string& fixture_id, bool emit_signal)
{
    const std::string id = loose::strip_copy(fixture_id);
    selected_fixture_id_ = id;
    selected_tracker_name_.clear();
    emit _selectedFixtureIdChanged();
    emit _selectedTrackerNameChanged();
    if (emit_signal)
        emit selectedFixtureChanged(id.empty() ? json::Value() : _fixture_by_id(id));
}

json::Value TopologyBridge::fixture_by_id(const std::string& fixture_id) const
{
    return _fixture_by_id(loose::strip_copy(fixture_id));
}

// Compares ids in text form, so a record need not store its id as a string. The first match wins;
// a blank or unknown id gives null.
json::Value TopologyBridge::_fixture_by_id(const std::string& fixture_id) const
{
    const std::string target = loose::strip_copy(fixture_id);
    if (target.empty())
        return json::Value();
    for (const auto& f : fixtures_)
        if ((f.contains("fixture_id") ? loose::text_form(f["fixture_id"]) : std::string()) == target)
            return f;
    return json::Value();
}

// Reports a dropped selection once: the flag is reset before the signals, so a slot that leads
// back here does not announce it again.
void TopologyBridge::announce_dropped_selection()
{
    if (!selection_dropped_)
        return;
    selection_dropped_ = false;
    emit _selectedFixtureIdChanged();
    emit selectedFixtureChanged(json::Value());
}

// ---------------------------------------------------------------- data and assignments

void TopologyBridge::set_data(const json::Value& fixtures, const std::vector<std::string>& trackers,
                              const json::Value& assignments)
{
    // Only objects are kept, which lets _fixture_by_id query every record without checking its
    // kind.
    json::Value records = json::Value::array();
    if (fixtures.is_array())
        for (const auto& f : fixtures)
            if (f.is_object())
                records.push_back(f);
    fixtures_ = std::move(records);
    fixture_ids_ = read_fixture_ids();
    fixture_id_count_ = topology_layout::distinct_count(fixture_ids_);
    trackers_ = clean_trackers(trackers);
    tracker_count_ = topology_layout::distinct_count(trackers_);
    assignments_ = clean_assignments(assignments);
    // Records, ids, counts and assignments are all renewed by now, so the positions, the model and
    // the node lists are built from one consistent set.
    _sync_positions();
    model_->load_items(fixtures_, assignments_);
    _refresh_node_lists();
    emit _trackerNamesChanged();
    emit _trackerColorListChanged();
    emit viewReset();
    // Comes last so that listeners reacting to the lost selection find the new data already
    // loaded.
    announce_dropped_selection();
}

// Keeps the fixtures and assignments and loads the model from them again. Unlike set_data it sends
// no viewReset.
void TopologyBridge::set_trackers_only(const std::vector<std::string>& trackers)
{
    trackers_ = clean_trackers(trackers);
    tracker_count_ = topology_layout::distinct_count(trackers_);
    _sync_positions();
    _refresh_node_lists();
    emit _trackerNamesChanged();
    emit _trackerColorListChanged();
    model_->load_items(fixtures_, assignments_);
    announce_dropped_selection();
}

// Updates the existing rows instead of reloading the model; a row without an assignment gets an
// empty name. assignmentsChanged is not sent, so a listener that calls this in reply to that
// signal starts no loop.
void TopologyBridge::apply_assignments(const json::Value& assignments)
{
    assignments_ = clean_assignments(assignments);
    for (int r = 0; r < model_->rowCount(); ++r) {
        auto it = assignments_.find(model_->fixture_id(r));
        // Reading a string cannot fail on the kind of value, since clean_assignments stores text
        // forms.
        model_->set_assignment(r, it == assignments_.end() ? std::string() : it->get<std::string>());
    }
    _refresh_node_lists();
}

// A blank tracker name removes the assignment, and a blank fixture id is ignored.
void TopologyBridge::assignFixture(const QString& fixture_id, const QString& tracker_name)
{
    log::guarded(logger(), "assignFixture", [&] {
        const std::string id = loose::strip_copy(fixture_id.toStdString());
        const std::string tracker = loose::strip_copy(tracker_name.toStdString());
        if (id.empty())
            return;
        if (tracker.empty())
            assignments_.erase(id);
        else
            assignments_[id] = tracker;
        // The assignment is kept even when the model has no row for the id; only the row update is
        // skipped.
        if (const int row = model_->index_of(id); row >= 0)
            model_->set_assignment(row, tracker);
        _refresh_node_lists();
        emit assignmentsChanged(assignments());
    });
}

// Replaces the whole set, so a tracker left out loses its colour. Channels are clamped, turning
// (300, -5, 20) into (255, 0, 20), and of names that trim to the same text the last one wins.
void TopologyBridge::set_tracker_colors(const home::TrackerColors& colors)
{
    std::map<std::string, home::Rgb> next;
    for (const auto& [raw_name, rgb] : colors) {
        std::string name = loose::strip_copy(raw_name);
        if (name.empty())
            continue;
        next[name] = home::Rgb{std::clamp(rgb.r, 0, 255), std::clamp(rgb.g, 0, 255), std::clamp(rgb.b, 0, 255)};
    }
    tracker_colors_ = std::move(next);
    _refresh_node_lists();
    emit _trackerColorListChanged();
}

}  // namespace bl
