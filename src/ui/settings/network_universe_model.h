#pragma once

// The universe-mapping table of the network page: its rows as named roles for QML, each row's
// conflict flag and the page's conflict text kept current after every change. GUI thread only.

#include "core/json_text.h"
#include "dmx/engine/universe_row.h"

#include <QAbstractListModel>

#include <set>
#include <string>
#include <vector>

namespace bl {

class UniverseListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        EnabledRole,
        DirectionRole,
        ProtocolRole,
        ModeRole,
        DestinationIpRole,
        LocalUniverseRole,
        AmountRole,
        ProtocolUniverseRole,
        PriorityRole,
        HasConflictRole,
    };

    explicit UniverseListModel(std::vector<dmx::UniverseRow> rows = {}, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool has_conflicts() const { return !_conflict_rows.empty(); }
    // The first three messages, one per line.
    QString conflict_message() const;
    const std::vector<std::string>& conflict_messages() const { return _conflict_messages; }

    void reset_rows(std::vector<dmx::UniverseRow> rows);
    // `fields`: a map of field name to value, applied in its order; names that are no field are
    // skipped. The number fields read loosely (DataError when one does not, with the fields before
    // it already set and nothing announced), the two flags by truth value. Rows outside are ignored.
    void update_row(int i, const json::Value& fields);
    void add_row(dmx::UniverseRow row = {});
    void remove_row(int i);
    const std::vector<dmx::UniverseRow>& to_list() const { return _rows; }

signals:
    void conflictsChanged();

private:
    // `removed`: the row just removed, whose followers' old numbers move up by one before the flags
    // are compared, so every row whose own flag changed is told.
    void _recompute_and_notify(bool initial = false, int removed = -1);

    std::vector<dmx::UniverseRow> _rows;
    std::set<int> _conflict_rows;
    std::vector<std::string> _conflict_messages;
};

}  // namespace bl
