#pragma once

// The patch page: the project's patch section as an editable fixture list with conflict marks,
// the fixture catalog as one JSON text for the page's type and mode choices, and the editing
// operations (add a block with automatic addressing, remove, rename, re-address, change type or
// mode); save() hands the section back only while nothing conflicts. GUI thread only.

#include "core/fixture_catalog/catalog.h"
#include "dmx/patch/patch_address.h"
#include "ui/shell/settings_page_ports.h"

#include <QVariant>

#include <memory>
#include <optional>

namespace bl {

class PatchedFixtureModel;

class PatchPageBridge final : public PatchBridge {
    Q_OBJECT
    Q_PROPERTY(QVariant fixtureModel READ fixtureModel CONSTANT)
    Q_PROPERTY(bool hasConflicts READ hasConflicts NOTIFY _hasConflictsChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY _canSaveChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY _hasConflictsChanged)
    Q_PROPERTY(QString fixtureCatalog READ fixtureCatalog CONSTANT)
public:
    // The most fixtures one add places, so a mistyped quantity cannot stall the page.
    static constexpr int MAX_ADD_QUANTITY = 512;

    // Throws DataError for a section it cannot read. `catalog`: the fixture catalog (built from the
    // fixture files when absent).
    explicit PatchPageBridge(const json::Value& section, QObject* parent = nullptr,
                             std::optional<fixture_catalog::FixtureCatalog> catalog = std::nullopt);

    QVariant fixtureModel() const;
    bool hasConflicts() const;
    bool canSave() const { return !hasConflicts(); }
    QString errorText() const;
    QString fixtureCatalog() const { return _catalog_json; }

    PatchedFixtureModel* model() const { return _model; }

    Q_INVOKABLE QString getFixtureTypeId(int row) const;
    Q_INVOKABLE QString suggestPatch(const QString& fixture_type_id, const QString& mode_name, int qty) const;

public slots:
    void addFixtures(const QString& fixture_type_id, const QString& mode_name, int channels, int qty,
                     const QString& prefix, int start_universe, int start_channel);
    void removeRows(const QVariantList& indices);
    void setName(int row, const QString& name);
    void setPatch(int row, const QString& u_ch);
    void setFixtureType(int row, const QString& fixture_type_id);
    void setMode(int row, const QString& mode_name, int channels);
    void setFixtureTypeMulti(const QVariantList& indices, const QString& fixture_type_id);
    void setModeMulti(const QVariantList& indices, const QString& mode_name, int channels);
    void save() override;
    void cancel() override;

signals:
    void _hasConflictsChanged();
    void _canSaveChanged();

private:
    void _on_mutated();
    void _set_transient_error(const QString& message);
    void _clear_transient_error();
    // The first mode of a catalog type as (name, footprint); absent for a type the catalog lacks.
    std::optional<std::pair<std::string, std::int64_t>> _first_mode(const QString& fixture_type_id) const;
    // The footprint the catalog gives a row of that type and mode; `otherwise` where it gives none.
    std::int64_t _footprint(const std::string& fixture_type_id, const std::string& mode_name,
                            std::int64_t otherwise) const;

    json::Value _section;
    PatchedFixtureModel* _model = nullptr;
    // Shared with the model, which sizes every row by it and may outlive the bridge's members.
    std::shared_ptr<const fixture_catalog::FixtureCatalog> _catalog;
    QString _catalog_json;
    QString _transient_error_text;
};

}  // namespace bl
