#pragma once

// One column of attribute sliders of the selected-fixture panel: a row per attribute of the
// fixture's mode with what a slider delegate shows (name, value, default, range, invert box and its
// state, 16-bit or not). The bridge fills it from the catalog and the fixture's stored state and
// pushes single changes into it; it never writes the state itself. GUI thread only.

#include "core/json_text.h"
#include "core/keyed_hash.h"

#include <QAbstractListModel>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace bl {

struct AttrRow {
    std::string attr_name;  // lower case, trimmed
    std::int64_t value = 0;
    std::int64_t default_value = 0;
    std::int64_t to_val = 255;  // 65535 with a fine channel
    bool show_invert = false;   // pan and tilt only
    bool invert = false;
    bool has_fine = false;
};

// The lookup form of an attribute name: lower case, surrounding white space removed.
std::string normalized_attr_name(std::string_view name);
// The "attr" of a catalog attribute in that form; empty when absent.
std::string catalog_attr_name(const json::Value& attr);

// Whether a catalog attribute has a fine channel (an integer, 0 included).
bool attr_has_fine(const json::Value& attr);

// The logical default of a catalog attribute: its 8-bit "default" (absent, null or unreadable: 0)
// limited to 0..255, shifted to the high byte for a 16-bit attribute.
std::int64_t attr_default_value(const json::Value& attr, bool has_fine);

class SelectedFixtureAttrModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        AttrNameRole = Qt::UserRole + 1,
        ValueRole,
        DefaultValRole,
        FromValRole,
        ToValRole,
        ShowInvertRole,
        InvertRole,
        HasFineRole,
    };

    explicit SelectedFixtureAttrModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces every row under one reset: a row per catalog attribute with a name, its value taken
    // from `attr_state` (attribute name -> {"value", "invert"}) or its default, limited to its range.
    // An unreadable stored value shows the default, an unreadable default reads as 0.
    void load_attrs(const json::Value& attrs, const json::Value& attr_state);
    void clear();
    // Change one row found by name (any letter case, blanks around) and signal that role alone; a
    // name no row carries is passed over. The value is stored as given, not limited.
    void set_value(const std::string& attr, std::int64_t value);
    void set_invert(const std::string& attr, bool checked);
    std::optional<AttrRow> get_row(const std::string& attr) const;
    // Attribute name -> slider maximum, in row order.
    json::Value attr_caps() const;

private:
    int row_of(const std::string& attr) const;
    // Applies `change` to the row of that name and signals `role`; nothing for a name no row has.
    template <typename Change>
    void change_row(const std::string& attr, int role, Change change);

    std::vector<AttrRow> rows_;
    std::unordered_map<std::string, int, KeyedHash> index_;
};

}  // namespace bl
