/*
 * Turns catalog attributes and stored state into slider rows and lets single rows be changed by
 * name. The free functions read one catalog attribute: its lookup name, whether it is 16-bit and
 * its default on the matching scale. load_attrs combines them with the state and builds the rows
 * together with a name index; later changes go through that index, so both are replaced or cleared
 * inside the same model reset.
 */
#include "ui/panels/selected_fixture_attr_model.h"

#include "core/keyed_hash.h"
#include "core/log.h"
#include "core/loose.h"
#include "ui/panels/norm_text.h"

#include <algorithm>
#include <limits>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.models.selected_fixture_attr_model"); }

// Compares exactly, so the name must already be in its normalised form.
bool is_invert_attr(const std::string& name) { return name == "pan" || name == "tilt"; }

// QML reads plain ints; a value set out of range by a caller still fits.
int qml_int(std::int64_t v)
{
    // Limits before narrowing, since set_value stores what it is given: 3000000000 reads as
    // 2147483647 instead of some unrelated number.
    return static_cast<int>(
        std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

std::string normalized_attr_name(std::string_view name) { return loose::strip_copy(loose::lower(name)); }

// The name goes through its text form, so a value that is not a string still gives a name. An
// empty result makes load_attrs skip the attribute.
std::string catalog_attr_name(const json::Value& attr)
{
    const json::Value* name = find_member(attr, "attr");
    return name ? normalized_attr_name(loose::text_form(*name)) : std::string();
}

bool attr_has_fine(const json::Value& attr)
{
    const json::Value* fine = find_member(attr, "fine");
    return fine && fine->is_number_integer();
}

std::int64_t attr_default_value(const json::Value& attr, bool has_fine)
{
    const json::Value* raw = find_member(attr, "default");
    if (!raw || raw->is_null())
        return 0;
    const auto d = loose::to_int(*raw);
    if (!d) {
        logger().debug("Cannot parse default %r of attr %r", *raw, catalog_attr_name(attr));
        return 0;
    }
    // Limited before the shift, so a 16-bit default stays in range: 128 becomes 32768, and 300
    // becomes 255 and then 65280. The low byte is 0, so a shifted default never reaches 65535.
    const std::int64_t byte = std::clamp<std::int64_t>(*d, 0, 255);
    return has_fine ? byte << 8 : byte;
}

SelectedFixtureAttrModel::SelectedFixtureAttrModel(QObject* parent) : QAbstractListModel(parent) {}

int SelectedFixtureAttrModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SelectedFixtureAttrModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const AttrRow& r = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case AttrNameRole: return QString::fromStdString(r.attr_name);
    case ValueRole: return qml_int(r.value);
    case DefaultValRole: return qml_int(r.default_value);
    case FromValRole: return 0;
    case ToValRole: return qml_int(r.to_val);
    case ShowInvertRole: return r.show_invert;
    case InvertRole: return r.invert;
    case HasFineRole: return r.has_fine;
    default: return {};
    }
}

QHash<int, QByteArray> SelectedFixtureAttrModel::roleNames() const
{
    return {{AttrNameRole, "attr_name"},    {ValueRole, "value"},     {DefaultValRole, "default_value"},
            {FromValRole, "from_val"},      {ToValRole, "to_val"},    {ShowInvertRole, "show_invert"},
            {InvertRole, "invert_checked"}, {HasFineRole, "has_fine"}};
}

void SelectedFixtureAttrModel::load_attrs(const json::Value& attrs, const json::Value& attr_state)
{
    // Rows and index are filled aside, so the old content stays readable until the reset below.
    std::vector<AttrRow> rows;
    std::unordered_map<std::string, int, KeyedHash> index;
    if (attrs.is_array())
        for (const auto& a : attrs) {
            AttrRow row;
            row.attr_name = catalog_attr_name(a);
            if (row.attr_name.empty())
                continue;
            // Comes before range and default, because both depend on it: the same attribute runs
            // to 255 or 65535, and its default is scaled to match.
            row.has_fine = attr_has_fine(a);
            row.to_val = row.has_fine ? 65535 : 255;
            row.default_value = attr_default_value(a, row.has_fine);
            const json::Value* state = find_member(attr_state, row.attr_name);
            // The default stands unless the state holds a value that converts to an integer. The
            // state is searched by the normalised name, so its keys are expected in that form.
            std::int64_t value = row.default_value;
            if (const json::Value* stored = state ? find_member(*state, "value") : nullptr) {
                if (const auto v = loose::to_int(*stored))
                    value = *v;
                else
                    logger().debug("Cannot parse value %r of attr %r; showing its default", *stored, row.attr_name);
            }
            // A stored value can lie outside this mode's range: 40000 on an 8-bit attribute shows
            // as 255, and -5 as 0. Only the row is limited; the state passed in stays as it is.
            row.value = std::clamp<std::int64_t>(value, 0, row.to_val);
            const json::Value* invert = state ? find_member(*state, "invert") : nullptr;
            row.invert = invert && loose::truthy(*invert);
            row.show_invert = is_invert_attr(row.attr_name);
            // The size before the push is the position this row is about to get. The name is read
            // here because the move on the next line empties it.
            index[row.attr_name] = static_cast<int>(rows.size());
            rows.push_back(std::move(row));
        }
    beginResetModel();
    rows_ = std::move(rows);
    index_ = std::move(index);
    endResetModel();
}

void SelectedFixtureAttrModel::clear()
{
    // An empty model is left alone, so views are not reset for nothing.
    if (rows_.empty())
        return;
    beginResetModel();
    rows_.clear();
    index_.clear();
    endResetModel();
}

int SelectedFixtureAttrModel::row_of(const std::string& attr) const
{
    auto it = index_.find(normalized_attr_name(attr));
    return it == index_.end() ? -1 : it->second;
}

// The row is changed before the signal, so a view that reads back at once gets the new value. The
// signal goes out even when the value is the same as before. Being a template defined in this
// source file, it can be used only by the setters here.
template <typename Change>
void SelectedFixtureAttrModel::change_row(const std::string& attr, int role, Change change)
{
    const int row = row_of(attr);
    if (row < 0)
        return;
    change(rows_[static_cast<std::size_t>(row)]);
    const QModelIndex at = index(row, 0);
    emit dataChanged(at, at, {role});
}

void SelectedFixtureAttrModel::set_value(const std::string& attr, std::int64_t value)
{
    change_row(attr, ValueRole, [value](AttrRow& r) { r.value = value; });
}

void SelectedFixtureAttrModel::set_invert(const std::string& attr, bool checked)
{
    change_row(attr, InvertRole, [checked](AttrRow& r) { r.invert = checked; });
}

// Returns a copy, which stays valid after a later reset replaces the rows.
std::optional<AttrRow> SelectedFixtureAttrModel::get_row(const std::string& attr) const
{
    const int row = row_of(attr);
    if (row < 0)
        return std::nullopt;
    return rows_[static_cast<std::size_t>(row)];
}

json::Value SelectedFixtureAttrModel::attr_caps() const
{
    json::Value out = json::Value::object();
    for (const auto& r : rows_)
        out[r.attr_name] = r.to_val;
    return out;
}

}  // namespace bl
