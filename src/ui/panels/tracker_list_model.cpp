/*
 * Keeps the tracker rows in one vector and serves them to QML. load_items builds a whole new list
 * and swaps it in, while the other edits touch a single row and tell the views through the
 * matching Qt calls. Each edit checks its row and name first, so a refused one changes nothing and
 * announces nothing. Uniqueness rests on name_key, while lookups of colours, visibility and rows
 * use the exact name.
 */
#include "ui/panels/tracker_list_model.h"

#include "core/loose.h"
#include "ui/panels/norm_text.h"

#include <limits>
#include <set>

namespace bl {

namespace {

// The form in which two names are compared: " Spot A" and "spot a" share one key. The rows keep
// the name as it was written.
std::string name_key(std::string_view name) { return loose::lower(loose::strip(name)); }

// A colour entry of at least three integers; anything else (a text, a short list, an item that is
// no number) gives the default, so one bad entry costs only its own tracker's colour.
home::Rgb color_of(const json::Value& colors, const std::string& name)
{
    if (!colors.is_object())
        return HomeTrackersModel::DEFAULT_COLOR;
    // The name must match exactly: a colour stored under "spot" is not found for "Spot".
    const auto it = colors.find(name);
    if (it == colors.end() || !it->is_array() || it->size() < 3)
        return HomeTrackersModel::DEFAULT_COLOR;
    int rgb[3];
    for (std::size_t i = 0; i < 3; ++i) {
        // Only the fit into an int is checked, so that the cast below cannot change the number.
        // Values outside 0 to 255, such as 300, pass through as they are.
        const auto v = loose::to_int((*it)[i]);
        if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
            return HomeTrackersModel::DEFAULT_COLOR;
        rgb[i] = static_cast<int>(*v);
    }
    return {rgb[0], rgb[1], rgb[2]};
}

}  // namespace

HomeTrackersModel::HomeTrackersModel(QObject* parent) : QAbstractListModel(parent) {}

int HomeTrackersModel::rowCount(const QModelIndex& parent) const
{
    // A list has no rows below a row, so a valid parent answers 0, as Qt asks of list models.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant HomeTrackersModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !in_range(index.row()))
        return {};
    const Row& row = _rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case NameRole: return QString::fromStdString(row.name);
    case RedRole: return row.rgb.r;
    case GreenRole: return row.rgb.g;
    case BlueRole: return row.rgb.b;
    case VisibleRole: return row.visible;
    default: return {};
    }
}

QHash<int, QByteArray> HomeTrackersModel::roleNames() const
{
    return {{NameRole, "name"}, {RedRole, "r"}, {GreenRole, "g"}, {BlueRole, "b"}, {VisibleRole, "visible"}};
}

void HomeTrackersModel::load_items(const json::Value& trackers, const json::Value& colors,
                                   const json::Value& visibility)
{
    // The new rows are collected aside, so views see the old list until the reset and the complete
    // new one after it.
    std::vector<Row> rows;
    std::set<std::string> used;
    if (trackers.is_array())
        for (const auto& entry : trackers) {
            std::string name = norm_text(entry);
            // The insert both tests and records the key, so the first spelling wins: "Spot",
            // "spot", "Key" load as "Spot" and "Key".
            if (name.empty() || !used.insert(name_key(name)).second)
                continue;
            // Colour and visibility are looked up before the name is moved into the row, because
            // both need it as their key.
            const home::Rgb rgb = color_of(colors, name);
            const bool visible = loose::member_truthy(visibility, name, true);
            rows.push_back(Row{std::move(name), rgb, visible});
        }
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

std::vector<std::string> HomeTrackersModel::names() const
{
    std::vector<std::string> out;
    out.reserve(_rows.size());
    for (const Row& r : _rows)
        out.push_back(r.name);
    return out;
}

home::TrackerColors HomeTrackersModel::colors() const
{
    home::TrackerColors out;
    out.reserve(_rows.size());
    for (const Row& r : _rows)
        out.emplace_back(r.name, r.rgb);
    return out;
}

home::TrackerVisibility HomeTrackersModel::visibility_map() const
{
    home::TrackerVisibility out;
    out.reserve(_rows.size());
    for (const Row& r : _rows)
        out.emplace_back(r.name, r.visible);
    return out;
}

std::string HomeTrackersModel::name_at(int row) const
{
    return in_range(row) ? _rows[static_cast<std::size_t>(row)].name : std::string();
}

int HomeTrackersModel::row_of(const std::string& name) const
{
    for (std::size_t i = 0; i < _rows.size(); ++i)
        if (_rows[i].name == name)
            return static_cast<int>(i);
    return -1;
}

bool HomeTrackersModel::contains_name(const std::string& name, int exclude_row) const
{
    // Keys are compared, not the names themselves. The default exclude_row of -1 equals no index,
    // so every row is then checked.
    const std::string target = name_key(name);
    if (target.empty())
        return false;
    for (std::size_t i = 0; i < _rows.size(); ++i)
        if (static_cast<int>(i) != exclude_row && name_key(_rows[i].name) == target)
            return true;
    return false;
}

bool HomeTrackersModel::add_tracker(const std::string& name, const home::Rgb& rgb)
{
    std::string clean = loose::strip_copy(name);
    if (clean.empty() || contains_name(clean))
        return false;
    // The new row's index is the old row count. Qt has to be told of it before the vector grows.
    const int at = static_cast<int>(_rows.size());
    beginInsertRows(QModelIndex(), at, at);
    _rows.push_back(Row{std::move(clean), rgb, true});
    endInsertRows();
    return true;
}

std::pair<bool, std::string> HomeTrackersModel::rename_tracker(int row, const std::string& name)
{
    std::string clean = loose::strip_copy(name);
    // The row itself is left out of the duplicate check, which lets "spot" become "Spot".
    if (!in_range(row) || clean.empty() || contains_name(clean, row))
        return {false, {}};
    Row& r = _rows[static_cast<std::size_t>(row)];
    std::string old = std::exchange(r.name, std::move(clean));
    const QModelIndex at = index(row, 0);
    emit dataChanged(at, at, {NameRole, RedRole, GreenRole, BlueRole, VisibleRole});
    return {true, std::move(old)};
}

std::string HomeTrackersModel::remove_tracker(int row)
{
    if (!in_range(row))
        return {};
    beginRemoveRows(QModelIndex(), row, row);
    // The name is taken out before the erase destroys the row, since the caller needs it for its
    // messages.
    std::string name = std::move(_rows[static_cast<std::size_t>(row)].name);
    _rows.erase(_rows.begin() + row);
    endRemoveRows();
    return name;
}

std::string HomeTrackersModel::set_color(int row, const home::Rgb& rgb)
{
    if (!in_range(row))
        return {};
    Row& r = _rows[static_cast<std::size_t>(row)];
    r.rgb = rgb;
    const QModelIndex at = index(row, 0);
    emit dataChanged(at, at, {RedRole, GreenRole, BlueRole});
    return r.name;
}

std::string HomeTrackersModel::set_visible(int row, bool visible)
{
    if (!in_range(row))
        return {};
    Row& r = _rows[static_cast<std::size_t>(row)];
    r.visible = visible;
    const QModelIndex at = index(row, 0);
    emit dataChanged(at, at, {VisibleRole});
    return r.name;
}

bool HomeTrackersModel::moveRow(int src, int dst)
{
    if (!in_range(src) || !in_range(dst) || src == dst)
        return false;
    // Qt names the destination as the row before which the moved row lands, in the list before the move.
    const int qt_dst = dst > src ? dst + 1 : dst;
    // With A B C D, src 0 and dst 2, Qt is told 3. Erasing A leaves B C D, and inserting at 2
    // gives B C A D, so the vector needs no correction of dst. Upwards, src 3 and dst 1, both
    // numbers are 1 and the result is A D B C.
    beginMoveRows(QModelIndex(), src, src, QModelIndex(), qt_dst);
    Row moved = std::move(_rows[static_cast<std::size_t>(src)]);
    _rows.erase(_rows.begin() + src);
    _rows.insert(_rows.begin() + dst, std::move(moved));
    endMoveRows();
    return true;
}

}  // namespace bl
