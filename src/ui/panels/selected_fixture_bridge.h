#pragma once

// SelectedFixtureBridge: the object behind the selected-fixture panel (context property
// "selectedFixtureBridge"). It shows the one fixture the home page selected, lists its attributes
// as slider rows in a standard list (intensity, pan, tilt, zoom, focus, iris) and an extra list,
// and turns slider moves, invert boxes, resets and XY-pad drags into the state map: per patched
// fixture its attribute values and invert flags and its XY-pad mode, which the home page keeps as
// its fixture controls and hands to the DMX engine.
//
// Values are logical (0..255, or 0..65535 with a fine channel); the invert flags are stored beside
// them and change no value, neither shown nor sent: they only reverse the XY pad's direction.
//
// The page and the panel hold separate copies of the state, so whatever the bridge changes on its
// own (defaults written, stored values pulled into range, flags made booleans) is published with
// entriesNormalized, and every operator change with stateChanged. GUI thread only.
//
// Implemented by concern: selected_fixture_bridge.cpp (selection, lists, catalog),
// selected_fixture_state.cpp (the state map, defaults and value operations),
// selected_fixture_xy.cpp (the XY pad).

#include "core/fixture_catalog/catalog.h"
#include "core/json_text.h"
#include "ui/panels/selected_fixture_attr_model.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace bl {

class SelectedFixtureBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString fixtureName READ fixtureName NOTIFY _fixtureNameChanged)
    Q_PROPERTY(QString fixtureType READ fixtureType NOTIFY _fixtureTypeChanged)
    // The type as the operator knows it, "Manufacturer — Model"; the id when the catalog has no name.
    Q_PROPERTY(QString fixtureTypeLabel READ fixtureTypeLabel NOTIFY _fixtureTypeChanged)
    Q_PROPERTY(bool hasFixture READ hasFixture NOTIFY _hasFixtureChanged)
    Q_PROPERTY(bool definitionMissing READ definitionMissing NOTIFY _definitionMissingChanged)
    Q_PROPERTY(QVariant standardAttrModel READ standardAttrModel CONSTANT)
    Q_PROPERTY(QVariant extraAttrModel READ extraAttrModel CONSTANT)
    Q_PROPERTY(bool hasExtraAttrs READ hasExtraAttrs NOTIFY _hasExtraChanged)
    Q_PROPERTY(bool xyModeCoarse READ xyModeCoarse NOTIFY _xyModeChanged)
public:
    // Fixture type id -> fixture type, read afresh on each call.
    using CatalogLoader = std::function<fixture_catalog::FixtureCatalog()>;

    // Without a loader: the merged catalog of the fixture library.
    explicit SelectedFixtureBridge(QObject* parent = nullptr, CatalogLoader load_catalog = {});

    QString fixtureName() const;
    QString fixtureType() const;
    QString fixtureTypeLabel() const;
    bool hasFixture() const { return fixture_.is_object(); }
    bool definitionMissing() const { return definition_missing_; }
    QVariant standardAttrModel() const { return QVariant::fromValue(static_cast<QObject*>(std_model_)); }
    QVariant extraAttrModel() const { return QVariant::fromValue(static_cast<QObject*>(extra_model_)); }
    bool hasExtraAttrs() const { return extra_model_->rowCount() > 0; }
    bool xyModeCoarse() const { return xy_mode_ == "coarse"; }

    // --- selection and catalog
    // A map selects that fixture (an empty map too); anything else selects none.
    void load_fixture(const json::Value& fixture);
    void reload_fixture_catalog();
    // The selected fixture map, or null.
    const json::Value& current_fixture() const { return fixture_; }
    // Fixture type id -> fixture type.
    const json::Value& catalog() const { return catalog_; }

    // --- the state map
    // Stores and shows the value of the selected fixture, then emits stateChanged.
    void set_attr_value(const std::string& attr, std::int64_t value);
    // The same for each pair (unreadable values logged and skipped); one stateChanged.
    void set_attr_values(const json::Value& values);
    // Live update from the drive and the mappings: stored and shown, nothing emitted.
    void update_attr_display(const std::string& attr, std::int64_t value);
    // Shown only (the intensity after masking); nothing stored or emitted.
    void set_attr_visual_value(const std::string& attr, std::int64_t value);
    // The stored value of the selected fixture as it is stored; none without one.
    std::optional<json::Value> get_attr_value(const std::string& attr) const;
    // Replaces the state map; the rows show it from the next selection on.
    void set_state_map(const json::Value& state_map);
    const json::Value& state_map() const { return state_map_; }
    // Writes the defaults and normalises the stored entries of every patched fixture whose type the
    // catalog knows; true when a default value was written. The changed entries are published.
    bool ensure_all_defaults(const json::Value& fixtures);
    // Attribute name -> slider maximum of the selected fixture's rows.
    json::Value attr_caps() const;

    // --- the XY pad
    // Factors of at least 0.1.
    void set_xy_sensitivity(double coarse, double fine);
    double xy_coarse_sensitivity() const { return xy_coarse_sensitivity_; }
    double xy_fine_sensitivity() const { return xy_fine_sensitivity_; }
    const std::string& xy_mode() const { return xy_mode_; }

    // The selected fixture's state-map key: none without a fixture, else its id as text.
    std::optional<std::string> _fixture_key() const;
    SelectedFixtureAttrModel& standard_model() const { return *std_model_; }
    SelectedFixtureAttrModel& extra_model() const { return *extra_model_; }

public slots:
    void onSliderMoved(const QString& attr, int value);
    void onInvertToggled(const QString& attr, bool checked);
    void onDoubleClickReset(const QString& attr);
    // Pointer movement across the pad since the last call, as fractions of its width and height.
    void onXYDelta(double dx, double dy);
    void setXyModeCoarse(bool coarse);

signals:
    // The whole state map after a change by the operator or a setter.
    void stateChanged(const bl::json::Value& state_map);
    // Fixture key and "pan" or "tilt".
    void invertToggled(const QString& fixture_key, const QString& attr);
    // Fixture key -> entry, for the entries the bridge changed on its own.
    void entriesNormalized(const bl::json::Value& entries);
    void _fixtureNameChanged();
    void _fixtureTypeChanged();
    void _hasFixtureChanged();
    void _xyModeChanged();
    void _hasExtraChanged();
    void _definitionMissingChanged();

private:
    bool has_fixture_content() const { return fixture_.is_object() && !fixture_.empty(); }
    // The catalog attributes of a fixture's mode (with a coarse or fine channel), in mode order.
    json::Value _active_attributes() const;
    // Writes the selected fixture's missing defaults and normalises its stored entry.
    void _ensure_fixture_state(const json::Value& attrs);
    void _rebuild_models();
    void _set_definition_missing(bool missing);
    void _store_attr_value(const std::string& attr, std::int64_t value);
    void _store_attr_invert(const std::string& attr, bool checked);
    bool _apply_fine_delta(const std::string& attr, double delta);
    void set_rows_value(const std::string& attr, std::int64_t value);
    // The same with slider reports dropped meanwhile.
    void set_rows_synced(const std::string& attr, std::int64_t value);
    // The attribute entry of the selected fixture, made where missing; null without a key.
    json::Value* attr_entry(const std::string& attr);

    CatalogLoader load_catalog_;
    json::Value catalog_ = json::Value::object();
    json::Value fixture_;
    bool definition_missing_ = false;
    json::Value state_map_ = json::Value::object();
    bool syncing_ = false;
    std::string xy_mode_ = "coarse";
    std::map<std::string, double> xy_pending_;
    double xy_coarse_sensitivity_ = 1.0;
    double xy_fine_sensitivity_ = 1.0;
    SelectedFixtureAttrModel* std_model_;
    SelectedFixtureAttrModel* extra_model_;
};

// Whether the page must hear of a state-map entry that went from `before` (null: none) to `after`.
bool entry_changed(const json::Value& before, const json::Value& after);

// The catalog attributes of the fixture's mode as the panel lists them: the mode named by the
// fixture's "mode_name" ("Default" when absent), else the type's first mode; only attributes with
// a coarse or a fine channel. Absent when the type has no usable mode.
std::optional<json::Value> fixture_mode_attributes(const json::Value& catalog, const json::Value& fixture);

}  // namespace bl
