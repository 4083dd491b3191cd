// SelectedFixtureBridge: construction, the selected fixture and its two lists, the catalog.

#include "ui/panels/selected_fixture_bridge.h"

#include "core/loose.h"
#include "ui/panels/norm_text.h"

#include <array>

namespace bl {

namespace {

// Lower case, because the names checked against it come from catalog_attr_name. The order here has
// no effect on the order of the rows.
constexpr std::array<std::string_view, 6> STANDARD_ATTRS = {"intensity", "pan", "tilt", "zoom", "focus", "iris"};

bool is_standard_attr(const std::string& name)
{
    for (auto s : STANDARD_ATTRS)
        if (name == s)
            return true;
    return false;
}

// Makes the catalog one JSON object keyed by type id, so it can be searched with the same
// find_member calls as fixtures and state.
json::Value catalog_json(const fixture_catalog::FixtureCatalog& catalog)
{
    json::Value out = json::Value::object();
    for (const auto& [id, def] : catalog)
        out[id] = def;
    return out;
}

}  // namespace

std::optional<json::Value> fixture_mode_attributes(const json::Value& catalog, const json::Value& fixture)
{
    if (!fixture.is_object() || fixture.empty())
        return std::nullopt;
    const std::string type = loose::member_text(fixture, "fixture_type_id", "");
    const std::string mode_name = fixture.contains("mode_name") ? loose::text_form(fixture["mode_name"]) : "Default";
    const json::Value* def = find_member(catalog, type);
    const json::Value* modes = def ? find_member(*def, "modes") : nullptr;
    if (!modes || !modes->is_array() || modes->empty())
        return std::nullopt;
    const json::Value* mode = nullptr;
    // A mode without a name counts as "Default", just as a fixture without "mode_name" asks for
    // "Default", so the two match each other. The first match wins.
    for (const auto& m : *modes)
        if (m.is_object() && (m.contains("name") ? loose::text_form(m["name"]) : "Default") == mode_name) {
            mode = &m;
            break;
        }
    // Only the very first mode serves as the fallback; when that entry is no map the result is
    // absent, even if maps follow it.
    if (!mode)
        mode = modes->front().is_object() ? &modes->front() : nullptr;
    if (!mode)
        return std::nullopt;
    json::Value attrs = json::Value::array();
    if (const json::Value* list = find_member(*mode, "attributes"); list && list->is_array())
        for (const auto& a : *list) {
            if (!a.is_object())
                continue;
            // An integer in either channel is enough. An attribute whose "coarse" is null or text
            // and which has no integer "fine" is left out.
            const json::Value* coarse = find_member(a, "coarse");
            if ((coarse && coarse->is_number_integer()) || attr_has_fine(a))
                attrs.push_back(a);
        }
    // An empty mode map counts as unusable, while a mode that has members but no fitting
    // attributes gives an empty array. Callers can tell the two apart.
    if (mode->empty())
        return std::nullopt;
    return attrs;
}

// catalog_ is filled by calling load_catalog_, so load_catalog_ must stay declared before it in
// the class: members are initialised in declaration order. The loader therefore runs once during
// construction. Both models are children of the bridge and go with it.
SelectedFixtureBridge::SelectedFixtureBridge(QObject* parent, CatalogLoader load_catalog)
    : QObject(parent),
      load_catalog_(load_catalog ? std::move(load_catalog)
                                 : CatalogLoader([] { return fixture_catalog::build_fixture_catalog(); })),
      catalog_(catalog_json(load_catalog_())), std_model_(new SelectedFixtureAttrModel(this)),
      extra_model_(new SelectedFixtureAttrModel(this))
{}

// Falls back step by step: the trimmed name, then the id, so that id 7 gives "Fixture 7", then
// plain "Fixture".
QString SelectedFixtureBridge::fixtureName() const
{
    if (!has_fixture_content())
        return {};
    const std::string name = loose::strip_copy(loose::member_text(fixture_, "name", ""));
    if (!name.empty())
        return QString::fromStdString(name);
    const std::string id = loose::member_text(fixture_, "fixture_id", "");
    return id.empty() ? QStringLiteral("Fixture") : QString::fromStdString("Fixture " + id);
}

QString SelectedFixtureBridge::fixtureType() const
{
    return has_fixture_content() ? QString::fromStdString(loose::member_text(fixture_, "fixture_type_id", ""))
                                 : QString();
}

QString SelectedFixtureBridge::fixtureTypeLabel() const
{
    const std::string type = fixtureType().toStdString();
    if (type.empty())
        return {};
    // fixture_label takes a FixtureCatalog, not JSON, so it gets one holding just this type, or an
    // empty one when the catalog lacks it.
    fixture_catalog::FixtureCatalog known;
    if (const json::Value* def = find_member(catalog_, type))
        known.emplace(type, *def);
    return QString::fromStdString(fixture_catalog::fixture_label(known, type));
}

// A fixture with content but no id gives an empty string, not an absent key, so callers that need
// a real id must check for both, as load_fixture does.
std::optional<std::string> SelectedFixtureBridge::_fixture_key() const
{
    if (!has_fixture_content())
        return std::nullopt;
    return loose::member_text(fixture_, "fixture_id", "");
}

void SelectedFixtureBridge::load_fixture(const json::Value& fixture)
{
    fixture_ = fixture.is_object() ? fixture : json::Value();
    xy_pending_.clear();
    const std::optional<std::string> key = _fixture_key();
    const json::Value* stored = key ? find_member(state_map_, *key) : nullptr;
    // Copied, because the rebuild may write defaults into this very entry; a pointer would then
    // show the new content, or dangle, and the comparison below would fail. Null stands for no
    // entry yet.
    const json::Value before = stored ? *stored : json::Value();
    _rebuild_models();
    emit _fixtureNameChanged();
    emit _fixtureTypeChanged();
    emit _hasFixtureChanged();
    // Defaults written for the newly selected fixture exist only here until the page hears of them.
    if (key && !key->empty()) {
        // Looked up again, since the rebuild may have created the entry.
        const json::Value* after = find_member(state_map_, *key);
        if (after && entry_changed(before, *after))
            emit entriesNormalized(json::Value{{*key, *after}});
    }
}

void SelectedFixtureBridge::_rebuild_models()
{
    // An empty fixture map also ends here: hasFixture stays true for it, but it has no rows and is
    // not reported as lacking a definition.
    if (!has_fixture_content()) {
        std_model_->clear();
        extra_model_->clear();
        emit _hasExtraChanged();
        _set_definition_missing(false);
        return;
    }
    const std::string type = loose::member_text(fixture_, "fixture_type_id", "");
    _set_definition_missing(!catalog_.contains(type));
    const json::Value attrs = _active_attributes();
    // Runs before the lookups below, because it can add to or change the state map, and the
    // pointers taken from it must show the result.
    _ensure_fixture_state(attrs);

    const std::string key = _fixture_key().value_or("");
    // Static, so that attr_state can point at it when the fixture has no stored attributes.
    static const json::Value empty = json::Value::object();
    const json::Value* entry = find_member(state_map_, key);
    const json::Value* attr_state = entry ? find_member(*entry, "attrs") : nullptr;
    if (!attr_state)
        attr_state = &empty;

    // The stored mode is lowered because xyModeCoarse compares with exactly "coarse"; without a
    // stored mode the pad is coarse.
    const std::string mode =
        loose::lower(entry && entry->contains("xy_mode") ? loose::text_form((*entry)["xy_mode"]) : "coarse");
    if (mode != xy_mode_) {
        xy_mode_ = mode;
        emit _xyModeChanged();
    }

    json::Value standard = json::Value::array();
    json::Value extra = json::Value::array();
    // Each attribute goes to exactly one list, and both lists keep the order of the mode.
    for (const auto& a : attrs)
        (is_standard_attr(catalog_attr_name(a)) ? standard : extra).push_back(a);
    std_model_->load_attrs(standard, *attr_state);
    extra_model_->load_attrs(extra, *attr_state);
    // Sent after the extra list is loaded, because hasExtraAttrs reads that list's row count.
    emit _hasExtraChanged();
}

void SelectedFixtureBridge::_set_definition_missing(bool missing)
{
    if (missing == definition_missing_)
        return;
    definition_missing_ = missing;
    emit _definitionMissingChanged();
}

// Replaces the catalog only. The rows and the missing-definition flag keep their old content until
// load_fixture runs again.
void SelectedFixtureBridge::reload_fixture_catalog() { catalog_ = catalog_json(load_catalog_()); }

json::Value SelectedFixtureBridge::_active_attributes() const
{
    return fixture_mode_attributes(catalog_, fixture_).value_or(json::Value::array());
}

json::Value SelectedFixtureBridge::attr_caps() const
{
    json::Value out = extra_model_->attr_caps();
    const json::Value standard = std_model_->attr_caps();
    // Nothing is overwritten here: the lists are split by attribute name, so no name occurs in
    // both.
    for (const auto& [name, cap] : standard.items())
        out[name] = cap;
    return out;
}

}  // namespace bl
