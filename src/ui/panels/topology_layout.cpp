// TopologyBridge: where the plan view's nodes sit. One position per fixture id and per tracker
// name in plan coordinates (0.02..0.98), default grid cells for nodes without one, the node lists
// QML draws, the moves QML reports, and the layout payload the project stores.

#include "ui/panels/topology_bridge.h"

#include "core/log.h"
#include "core/loose.h"
#include "ui/panels/norm_text.h"

#include <QColor>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <unordered_set>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.home_topology_bridge"); }

// Fills the grid row by row. The columns share x_span evenly, so the first sits at x0 and the last
// at x0 + x_span. With 8 fixtures there are 6 columns; index 7 is row 1, column 1, which gives x =
// 0.1 + 0.8 * 1 / 5 = 0.26 and y = 0.64 + 0.14 = 0.78. Row 2 would come to 0.92 and is held at
// 0.88.
topology_layout::Pos grid_cell(int index, int total, int max_cols, double x0, double x_span, double y0, double dy,
                               double y_max)
{
    // At least one column even for a total of 0, so the division and remainder below never divide
    // by zero.
    const int n = std::max(1, total);
    const int cols = std::min(max_cols, n);
    const int row = index / cols;
    const int col = index % cols;
    // Gaps between columns, not columns. A single column has none; the 1 avoids a division by zero
    // and leaves the node at x0.
    const int span = std::max(1, cols - 1);
    return {x0 + x_span * col / span, std::min(y_max, y0 + dy * row)};
}

json::Value pos_json(const topology_layout::Pos& p)
{
    return json::Value::array({topology_layout::round4(p.first), topology_layout::round4(p.second)});
}

}  // namespace

namespace topology_layout {

double clamp01(double v)
{
    // Upper bound first: NaN fails the comparison and ends at the top.
    const double upper = v < 0.98 ? v : 0.98;
    return upper > 0.02 ? upper : 0.02;
}

double round4(double v)
{
    // Infinities and NaN have no decimal digits to round and go back as they came.
    if (!std::isfinite(v))
        return v;
    char buf[64];
    // Printing rounds the stored value itself, and reading the text back gives the double nearest
    // to it. Multiplying by 10000 and rounding would round the product first and could turn a near
    // half the wrong way. A number too long for the buffer ends in an error and is returned
    // unrounded.
    const auto written = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 4);
    if (written.ec != std::errc())
        return v;
    double out = v;
    std::from_chars(buf, written.ptr, out);
    return out;
}

std::map<std::string, Pos> clean_pos_map(const json::Value& raw)
{
    std::map<std::string, Pos> out;
    if (!raw.is_object())
        return out;
    for (const auto& [key, value] : raw.items()) {
        // Entries after the second are ignored: [0.3, 0.4, 9] gives (0.3, 0.4).
        if (!value.is_array() || value.size() < 2)
            continue;
        const auto x = loose::to_float(value[0]);
        const auto y = loose::to_float(value[1]);
        if (!x || !y) {
            logger().debug("Could not parse position for key %r, skipping: %r", key, value);
            continue;
        }
        out[key] = {*x, *y};
    }
    return out;
}

Pos default_fixture_xy(int index, int total) { return grid_cell(index, total, 6, 0.1, 0.8, 0.64, 0.14, 0.88); }

Pos default_tracker_xy(int index, int total) { return grid_cell(index, total, 5, 0.16, 0.68, 0.16, 0.12, 0.46); }

std::size_t distinct_count(const std::vector<std::string>& names)
{
    // The views point into names and live no longer than this expression, so no text is copied.
    return std::unordered_set<std::string_view, KeyedHash>(names.begin(), names.end()).size();
}

}  // namespace topology_layout

// Repeated ids stay in the list, which is why the count of different ids is kept beside it. The id
// is read just as fixture_views() reads it, so the nodes and the positions go by the same keys.
std::vector<std::string> TopologyBridge::read_fixture_ids() const
{
    std::vector<std::string> ids;
    for (const auto& f : fixtures_) {
        if (!f.is_object())
            continue;
        std::string id = norm_text(f.value("fixture_id", json::Value("")));
        if (!id.empty())
            ids.push_back(std::move(id));
    }
    return ids;
}

// Needs fixture_ids_, trackers_ and their two counts to be up to date. First each key gets a
// position, then the positions of other keys go, and last the selected fixture is checked against
// what is left. The selected tracker is not looked at here.
void TopologyBridge::_sync_positions()
{
    using namespace topology_layout;
    const std::vector<std::string>& ids = fixture_ids_;
    const auto place = [](std::unordered_map<std::string, Pos, KeyedHash>& positions,
                          const std::vector<std::string>& keys, auto fallback) {
        // The total counts repeats, and a repeat uses up its cell: for A, A, B the second A is
        // found already placed, and B takes cell 2 of 3, at x = 0.9 for fixtures.
        const int total = static_cast<int>(keys.size());
        for (int i = 0; i < total; ++i) {
            auto it = positions.find(keys[static_cast<std::size_t>(i)]);
            if (it != positions.end())
                it->second = {clamp01(it->second.first), clamp01(it->second.second)};
            else
                positions[keys[static_cast<std::size_t>(i)]] = fallback(i, total);
        }
    };
    place(fixture_pos_, ids, default_fixture_xy);
    place(tracker_pos_, trackers_, default_tracker_xy);
    // Every key now has a position: a map holding as many as the list has different keys holds
    // nothing else, which spares a show's load the sets of its ids on each of its passes.
    const auto keep_only = [](std::unordered_map<std::string, Pos, KeyedHash>& positions,
                              const std::vector<std::string>& keys, std::size_t distinct) {
        if (positions.size() == distinct)
            return;
        // Built only when there is something to drop, such as 5 positions for 4 different keys.
        // The views point into keys, which the erasing leaves alone.
        const std::unordered_set<std::string_view, KeyedHash> kept(keys.begin(), keys.end());
        std::erase_if(positions, [&](const auto& e) { return !kept.count(e.first); });
    };
    keep_only(fixture_pos_, ids, fixture_id_count_);
    keep_only(tracker_pos_, trackers_, tracker_count_);

    if (!selected_fixture_id_.empty() && !fixture_pos_.count(selected_fixture_id_)) {
        // Only noted here, so that no slot runs in the middle of the synchronisation. Callers must
        // follow up with announce_dropped_selection() once their own work is done.
        selected_fixture_id_.clear();
        selection_dropped_ = true;
    }
}

void TopologyBridge::_refresh_node_lists()
{
    // Dropped before the signals: a directly connected reader asks for the lists during the emit
    // and would otherwise get the old ones.
    fixture_views_.reset();
    tracker_views_.reset();
    emit _fixtureNodeListChanged();
    emit _trackerNodeListChanged();
}

// Builds the list on the first read after a change and returns the kept one until then. The
// reference holds only until the next _refresh_node_lists(), so don't keep it across a change of
// state. Unlike the list model, a repeated id gets a node for each of its records.
const TopologyBridge::FixtureViews& TopologyBridge::fixture_views() const
{
    using topology_layout::round4;
    if (fixture_views_)
        return *fixture_views_;
    FixtureViews views;
    views.nodes.reserve(static_cast<qsizetype>(fixtures_.size()));
    for (const auto& f : fixtures_) {
        if (!f.is_object())
            continue;
        const std::string id = norm_text(f.value("fixture_id", json::Value("")));
        if (id.empty())
            continue;
        std::string name = f.contains("name") ? norm_text(f["name"]) : std::string();
        // Noted before the id stands in for a missing name, so that a reader can tell a real name
        // from a shown id.
        const bool named = !name.empty();
        if (!named)
            name = id;
        auto pos = fixture_pos_.find(id);
        // An id without a position is drawn in the middle of the plan; reading the list never
        // places nodes itself.
        const Pos p = pos == fixture_pos_.end() ? Pos{0.5, 0.5} : pos->second;
        auto tracker = assignments_.find(id);
        // Must come before push_back, while the size is still the index of the node about to be
        // added. try_emplace leaves an existing entry alone, so a repeated id keeps pointing to
        // its first node.
        views.index.try_emplace(id, views.nodes.size());
        views.nodes.push_back(QVariantMap{{"fixtureId", QString::fromStdString(id)},
                                          {"name", QString::fromStdString(name)},
                                          {"named", named},
                                          {"x", round4(p.first)},
                                          {"y", round4(p.second)},
                                          {"tracker", tracker == assignments_.end()
                                                          ? QString()
                                                          : QString::fromStdString(loose::text_form(*tracker))}});
    }
    return fixture_views_.emplace(std::move(views));
}

// Builds all three tracker views in one pass, so that the nodes, the colour list and the colour
// map agree on each colour. A tracker with no colour set shows as light grey in all of them.
const TopologyBridge::TrackerViews& TopologyBridge::tracker_views() const
{
    using topology_layout::round4;
    if (tracker_views_)
        return *tracker_views_;
    TrackerViews views;
    views.nodes.reserve(static_cast<qsizetype>(trackers_.size()));
    views.color_list.reserve(static_cast<qsizetype>(trackers_.size()));
    for (const auto& name : trackers_) {
        auto pos = tracker_pos_.find(name);
        const Pos p = pos == tracker_pos_.end() ? Pos{0.5, 0.5} : pos->second;
        auto color = tracker_colors_.find(name);
        const home::Rgb c = color == tracker_colors_.end() ? home::Rgb{200, 200, 200} : color->second;
        const QString qname = QString::fromStdString(name);
        views.nodes.push_back(QVariantMap{{"name", qname},
                                          {"r", c.r},
                                          {"g", c.g},
                                          {"b", c.b},
                                          {"x", round4(p.first)},
                                          {"y", round4(p.second)}});
        views.color_list.push_back(QVariantMap{{"name", qname}, {"r", c.r}, {"g", c.g}, {"b", c.b}});
        views.color_map.insert(qname, QColor(c.r, c.g, c.b));
    }
    return tracker_views_.emplace(std::move(views));
}

// Neither drops the views nor signals, so a node list already built keeps the old place until the
// next refresh. An id that is not in the plan is stored too, and goes at the next
// _sync_positions().
void TopologyBridge::setFixtureNodePos(const QString& fixture_id, double x, double y)
{
    const std::string id = loose::strip_copy(fixture_id.toStdString());
    if (!id.empty())
        fixture_pos_[id] = {topology_layout::clamp01(x), topology_layout::clamp01(y)};
}

void TopologyBridge::setTrackerNodePos(const QString& name, double x, double y)
{
    const std::string clean = loose::strip_copy(name.toStdString());
    if (!clean.empty())
        tracker_pos_[clean] = {topology_layout::clamp01(x), topology_layout::clamp01(y)};
}

void TopologyBridge::commitPositions()
{
    log::guarded(logger(), "commitPositions", [&] {
        _refresh_node_lists();
        // Reading the layout synchronises first, so moves reported for unknown nodes are gone from
        // the payload that goes out.
        const json::Value payload = layout_positions();
        emit layoutPositionsChanged(payload);
    });
}

// Entries in the payload win over present positions, and nodes it does not name keep theirs. The
// synchronisation then clamps the new positions and drops those for unknown ids or names, so the
// fixtures and trackers must be set before their layout. A payload that is no map merges nothing,
// but the rest still runs.
void TopologyBridge::set_layout_positions(const json::Value& payload)
{
    if (payload.is_object()) {
        for (const auto& [key, pos] : topology_layout::clean_pos_map(payload.value("fixtures", json::Value())))
            fixture_pos_[key] = pos;
        for (const auto& [key, pos] : topology_layout::clean_pos_map(payload.value("trackers", json::Value())))
            tracker_pos_[key] = pos;
    }
    _sync_positions();
    _refresh_node_lists();
    announce_dropped_selection();
}

json::Value TopologyBridge::layout_positions()
{
    _sync_positions();
    json::Value fixtures = json::Value::object();
    // Room made first: a growing map copies every position it holds each time it moves them.
    fixtures.get_ref<json::Value::object_t&>().reserve(fixture_ids_.size());
    for (const auto& id : fixture_ids_)
        fixtures[id] = pos_json(fixture_pos_.at(id));
    json::Value trackers = json::Value::object();
    for (const auto& name : trackers_)
        trackers[name] = pos_json(tracker_pos_.at(name));
    // Moved in member by member: a braced list would copy both sections.
    json::Value payload = json::Value::object();
    payload["fixtures"] = std::move(fixtures);
    payload["trackers"] = std::move(trackers);
    // Comes after the payload is complete, so a slot that changes the plan in reply cannot alter
    // what is returned.
    announce_dropped_selection();
    return payload;
}

}  // namespace bl
