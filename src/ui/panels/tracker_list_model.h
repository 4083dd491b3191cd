#pragma once

// HomeTrackersModel: the ordered tracker rows of the tracker list panel (name, colour, visibility),
// as a Qt list model with the roles "name", "r", "g", "b" and "visible". The row order is the
// tracker order; the tracker list bridge numbers them from 1. Names are trimmed, never empty, and
// unique ignoring letter case (plain lower-casing: "Straße" and "STRASSE" are two names). Every
// operation answers with a result the bridge builds its messages and signals from; the model shows
// nothing itself. GUI thread only.

#include "core/json_text.h"
#include "ui/home/drive/tracker_drive_ports.h"

#include <QAbstractListModel>

#include <string>
#include <utility>
#include <vector>

namespace bl {

class HomeTrackersModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        NameRole = Qt::UserRole + 1,
        RedRole,
        GreenRole,
        BlueRole,
        VisibleRole,
    };

    // The colour of a tracker whose stored colour cannot be used.
    static constexpr home::Rgb DEFAULT_COLOR{200, 200, 200};

    explicit HomeTrackersModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces every row (one model reset). `trackers`: a list of names, each taken in its text form
    // and trimmed; blank names and later repeats (ignoring letter case) are dropped. `colors`: name
    // (exact) -> [r, g, b, ...] read as integers, anything else giving DEFAULT_COLOR; `visibility`:
    // name (exact) -> flag, shown when absent. Missing or malformed arguments count as empty.
    void load_items(const json::Value& trackers, const json::Value& colors = json::Value(),
                    const json::Value& visibility = json::Value());

    std::vector<std::string> names() const;
    home::TrackerColors colors() const;
    home::TrackerVisibility visibility_map() const;

    // "" when the row is out of range.
    std::string name_at(int row) const;
    // The row holding exactly this name, or -1.
    int row_of(const std::string& name) const;
    // True when a row other than exclude_row holds the trimmed name, ignoring letter case; false for
    // a blank name.
    bool contains_name(const std::string& name, int exclude_row = -1) const;

    // Appends a visible row; false for a blank or taken name.
    bool add_tracker(const std::string& name, const home::Rgb& rgb);
    // (true, old name) once renamed; (false, "") for a row out of range, a blank name or one another
    // row holds. The same name in other letter case is a rename.
    std::pair<bool, std::string> rename_tracker(int row, const std::string& name);
    // The removed row's name; "" when the row is out of range.
    std::string remove_tracker(int row);
    // The row's name; "" when out of range. Announced also when nothing changed.
    std::string set_color(int row, const home::Rgb& rgb);
    std::string set_visible(int row, bool visible);

    using QAbstractListModel::moveRow;

public slots:
    // Moves row src so that it ends at row dst; false when either is out of range or they are equal.
    bool moveRow(int src, int dst);

private:
    struct Row {
        std::string name;
        home::Rgb rgb;
        bool visible = true;
    };

    bool in_range(int row) const { return row >= 0 && row < static_cast<int>(_rows.size()); }

    std::vector<Row> _rows;
};

}  // namespace bl
