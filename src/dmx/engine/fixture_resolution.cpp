#include "dmx/engine/fixture_resolution.h"

#include "core/errors.h"
#include "core/loose.h"

namespace bl::dmx::engine {

namespace {

std::optional<std::int64_t> offset_of(const json::Value& attr, const char* key)
{
    const auto it = attr.find(key);
    if (it == attr.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<std::int64_t>();
}

CatalogMode typed_mode(const json::Value& mode)
{
    CatalogMode m;
    m.name = loose::member_text(mode, "name", "Default");
    m.usable = !mode.empty();
    const auto attrs = mode.find("attributes");
    if (attrs == mode.end() || !attrs->is_array())
        return m;
    for (const json::Value& a : *attrs) {
        if (!a.is_object())
            continue;
        ModeAttribute attr;
        const auto n = a.find("attr");
        attr.name = n == a.end() ? "" : normal_attr_name(*n);
        if (attr.name.empty())
            continue;
        attr.coarse = offset_of(a, "coarse");
        attr.fine = offset_of(a, "fine");
        attr.is_intensity = attr.name == "intensity";
        m.attributes.push_back(std::move(attr));
    }
    return m;
}

}  // namespace

std::string normal_attr_name(const json::Value& attr)
{
    return loose::lower(loose::strip(loose::text_form(attr)));
}

TypedCatalog type_catalog(const std::map<std::string, json::Value, std::less<>>& raw)
{
    TypedCatalog out;
    out.reserve(raw.size());
    for (const auto& [id, fixture] : raw) {
        CatalogType t;
        t.present = fixture.is_object() && !fixture.empty();
        if (t.present) {
            const auto modes = fixture.find("modes");
            if (modes != fixture.end() && modes->is_array())
                for (const json::Value& m : *modes)
                    t.modes.push_back(m.is_object() ? std::optional<CatalogMode>(typed_mode(m)) : std::nullopt);
        }
        out.emplace(id, std::move(t));
    }
    return out;
}

std::vector<PatchRow> patch_rows(const json::Value& patch)
{
    std::vector<PatchRow> out;
    if (!patch.is_object())
        return out;
    const auto fixtures = patch.find("fixtures");
    if (fixtures == patch.end() || !fixtures->is_array())
        return out;
    out.reserve(fixtures->size());
    for (const json::Value& row : *fixtures) {
        if (!row.is_object())
            continue;
        PatchRow r;
        r.fixture_id = loose::member_text(row, "fixture_id", "");
        r.fixture_type_id = loose::member_text(row, "fixture_type_id", "");
        r.mode_name = loose::member_text(row, "mode_name", "Default");
        for (auto [key, field] : {std::pair{"patch_universe", &r.patch_universe}, std::pair{"patch_channel", &r.patch_channel}}) {
            try {
                *field = loose::member_int(row, key, *field, "{key} {value} is not an integer");
            } catch (const DataError& e) {
                r.valid = false;
                r.invalid_reason = e.what();
            }
        }
        out.push_back(std::move(r));
    }
    return out;
}

const CatalogMode* resolve_mode(const PatchRow& row, const TypedCatalog& catalog, ResolvedFixture::Status& status)
{
    const auto it = catalog.find(row.fixture_type_id);
    if (it == catalog.end() || !it->second.present) {
        status = ResolvedFixture::Status::MissingType;
        return nullptr;
    }
    const CatalogType& type = it->second;
    const CatalogMode* chosen = nullptr;
    for (const auto& m : type.modes)
        if (m && m->name == row.mode_name) {
            chosen = &*m;
            break;
        }
    if (!chosen && !type.modes.empty() && type.modes.front())
        chosen = &*type.modes.front();
    if (!chosen || !chosen->usable) {
        status = ResolvedFixture::Status::MissingMode;
        return nullptr;
    }
    status = ResolvedFixture::Status::Ok;
    return chosen;
}

std::vector<ResolvedFixture> resolve_fixtures(const std::vector<PatchRow>& rows, const TypedCatalog& catalog)
{
    std::vector<ResolvedFixture> out;
    out.reserve(rows.size());
    for (const PatchRow& row : rows) {
        ResolvedFixture f;
        f.row = &row;
        f.start_ch = row.patch_channel - 1;
        if (!row.valid) {
            f.status = ResolvedFixture::Status::BadRow;
            f.warn_key = "row:" + row.fixture_id;
        } else {
            f.mode = resolve_mode(row, catalog, f.status);
            if (f.status == ResolvedFixture::Status::MissingType)
                f.warn_key = row.fixture_type_id;
            else if (f.status == ResolvedFixture::Status::MissingMode)
                f.warn_key = row.fixture_type_id + ":" + row.mode_name;
        }
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace bl::dmx::engine
