/*
 * Reads the raw catalog and the patch section into typed modes and rows, so that what walks them
 * later needs no JSON. type_catalog and patch_rows do the reading; resolve_fixtures then joins the
 * two through resolve_mode into one result per row, in row order, even for a row that cannot be
 * driven. The results hold pointers into the row vector and the catalog, so both must outlive them
 * without being changed.
 */
#include "dmx/engine/fixture_resolution.h"

#include "core/errors.h"
#include "core/fixture_catalog/footprint.h"
#include "core/loose.h"

namespace bl::dmx::engine {

namespace {

using fixture_catalog::attribute_offset;

CatalogMode typed_mode(const json::Value& mode)
{
    CatalogMode m;
    m.name = loose::member_text(mode, "name", fixture_catalog::DEFAULT_MODE_NAME);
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
        // An attribute without a name is left out whole, so its offsets do not reach the warning
        // text either.
        if (attr.name.empty())
            continue;
        const fixture_catalog::AttributeOffset coarse = attribute_offset(a, "coarse");
        const fixture_catalog::AttributeOffset fine = attribute_offset(a, "fine");
        attr.coarse = coarse.channel;
        attr.fine = fine.channel;
        // The width follows from a fine offset being given, not from its being in range: with fine
        // 600 attr.fine stays empty, yet the attribute keeps the range 0..65535 and its coarse
        // channel still carries the high byte.
        attr.wide = fine.given;
        for (const auto& [key, offset] : {std::pair{"coarse", coarse}, std::pair{"fine", fine}})
            if (offset.given && !offset.channel)
                m.offsets_outside += (m.offsets_outside.empty() ? "" : ", ") +
                                     loose::repr(std::string_view(attr.name)) + " " + key + " " +
                                     loose::text_form(a.at(key));
        attr.is_intensity = attr.name == "intensity";
        m.attributes.push_back(std::move(attr));
    }
    return m;
}

}  // namespace

// The text form is trimmed and put in lower case, so " Pan " becomes "pan".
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
        r.mode_name = loose::member_text(row, "mode_name", fixture_catalog::DEFAULT_MODE_NAME);
        for (auto [key, field] : {std::pair{"patch_universe", &r.patch_universe}, std::pair{"patch_channel", &r.patch_channel}}) {
            // Each number has its own try: a failed one keeps its default of 1, and when both fail
            // the reason kept is that of patch_channel, read second.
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
    // An entry that is not a map, or is an empty one, counts as missing just as an unknown type id
    // does.
    if (it == catalog.end() || !it->second.present) {
        status = ResolvedFixture::Status::MissingType;
        return nullptr;
    }
    // The same choice the patch page sizes the row by, so the channels it keeps free are the ones driven.
    const CatalogType& type = it->second;
    const auto at =
        fixture_catalog::driven_mode_index(type.modes, row.mode_name,
                                           [](const std::optional<CatalogMode>& m) { return m ? &m->name : nullptr; });
    const CatalogMode* chosen = at ? &*type.modes[*at] : nullptr;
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
        // Channel 1 gives index 0. Channel 600 gives 512, from which even offset 1 lands on 512 +
        // 1 - 1 = 512, one past the frame.
        f.start_ch = frame_start(row.patch_channel);
        if (!row.valid) {
            // The row stays in the list with a null mode, so that result i still belongs to patch
            // row i.
            f.status = ResolvedFixture::Status::BadRow;
            f.warn_key = "row:" + row.fixture_id;
        } else {
            f.mode = resolve_mode(row, catalog, f.status);
            // Rows with the same key share one warning: ten fixtures of one missing type are
            // reported once, while a missing mode is told apart by type and mode name.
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
