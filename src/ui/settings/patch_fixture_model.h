#pragma once

// The patch page's working copy of the patch: one row per patched fixture with eight named roles,
// and the rows in conflict (footprints leaving their universe, overlapping spans, equal names) with
// their messages, kept current after every change. GUI thread only.

#include "core/json_text.h"
#include "dmx/patch/patch_address.h"

#include <QAbstractListModel>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace bl {

class PatchedFixtureModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        FixtureIdRole = Qt::UserRole + 1,
        NameRole,
        FixtureTypeIdRole,
        ModeNameRole,
        ChannelsRole,
        PatchUniverseRole,
        PatchChannelRole,
        HasConflictRole,
    };

    // The channels a row takes in the conflicts and the free-address search, which may differ from
    // its stored count; the stored count when none is given.
    using Footprint = std::function<std::int64_t(const dmx::PatchedFixture&)>;

    explicit PatchedFixtureModel(std::vector<dmx::PatchedFixture> rows = {}, QObject* parent = nullptr,
                                 Footprint footprint = {});

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool has_conflicts() const { return !_conflict_rows.empty(); }
    bool has_address_conflicts() const { return !_address_conflict_rows.empty(); }
    bool has_name_conflicts() const { return !_name_conflict_rows.empty(); }
    // The first three messages, one per line.
    QString conflict_message() const;
    const std::vector<std::string>& conflict_messages() const { return _conflict_messages; }

    void reset_rows(std::vector<dmx::PatchedFixture> rows);
    void add_row(dmx::PatchedFixture row = default_row());
    // A block appended with one insertion and one recomputation.
    void add_rows(std::vector<dmx::PatchedFixture> rows);
    // `fields`: field name to value (integers for the number fields, text for the others), applied
    // in order; names that are no field are skipped. Rows outside are ignored.
    void update_row(int i, const json::Value& fields);
    void remove_row(int i);

    const std::vector<dmx::PatchedFixture>& to_list() const { return _rows; }
    // The rows with each one's channels as the footprint counts them.
    std::vector<dmx::PatchedFixture> footprint_rows() const;
    json::Value to_section() const;
    // Throws DataError at the first fixture it cannot read, with the rows before it loaded.
    void load_section(const json::Value& sec);

    static dmx::PatchedFixture default_row() { return {0, "", "", "Default", 0, 1, 1, ""}; }
    // One fixture map of a patch section; throws DataError without fixture_id or fixture_type_id,
    // or for a number field that does not read as one.
    static dmx::PatchedFixture row_from_dict(const json::Value& f);

private:
    void _recompute_conflicts();
    // `removed`: the row just removed; the old numbers of the rows after it move up by one before
    // the flags are compared, so every row whose own flag changed is told.
    void _recompute_conflicts_and_notify(int removed = -1);

    std::vector<dmx::PatchedFixture> _rows;
    Footprint _footprint;
    std::set<std::size_t> _address_conflict_rows;
    std::set<std::size_t> _name_conflict_rows;
    std::set<std::size_t> _conflict_rows;
    std::vector<std::string> _conflict_messages;
};

}  // namespace bl
