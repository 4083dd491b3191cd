/*
 * Works out how many channels a patched fixture takes from maps that may contradict themselves.
 * patch_footprint finds the type, driven_mode picks its mode, and mode_footprint combines the
 * declared count with the offsets attribute_offset accepts. No state is kept, and the mode pointer
 * leads into the fixture map passed in, so that map must outlive it.
 */
#include "core/fixture_catalog/footprint.h"

#include "core/loose.h"

#include <algorithm>
#include <vector>

namespace bl::fixture_catalog {

AttributeOffset attribute_offset(const json::Value& attr, const char* key)
{
    AttributeOffset out;
    const auto it = attr.find(key);
    // A number stored as 3.0 is a float and counts as not given.
    if (it == attr.end() || !it->is_number_integer())
        return out;
    // Set before the range test: an offset of 600 leaves given true and channel absent.
    out.given = true;
    // The range is tested on the number as stored, before any sum with it: an unsigned number past
    // the signed range is out of range, not negative, and no offset can carry a start past its limit.
    if (it->is_number_unsigned()) {
        const std::uint64_t u = it->get<std::uint64_t>();
        if (u >= static_cast<std::uint64_t>(FIRST_OFFSET) && u <= static_cast<std::uint64_t>(LAST_OFFSET))
            out.channel = static_cast<std::int64_t>(u);
    } else {
        const std::int64_t s = it->get<std::int64_t>();
        if (s >= FIRST_OFFSET && s <= LAST_OFFSET)
            out.channel = s;
    }
    return out;
}

const json::Value* driven_mode(const json::Value& fixture, std::string_view mode_name)
{
    if (!fixture.is_object() || fixture.empty())
        return nullptr;
    const auto modes = fixture.find("modes");
    if (modes == fixture.end() || !modes->is_array())
        return nullptr;
    std::vector<std::optional<std::string>> names;
    names.reserve(modes->size());
    // Entries that are no maps keep an empty place, so an index into names is also an index into
    // modes.
    for (const json::Value& m : *modes)
        names.push_back(m.is_object() ? std::optional(loose::member_text(m, "name", DEFAULT_MODE_NAME)) : std::nullopt);
    const auto at =
        driven_mode_index(names, mode_name, [](const std::optional<std::string>& n) { return n ? &*n : nullptr; });
    if (!at)
        return nullptr;
    // An empty map that wins the choice ends the search; no later mode is tried in its place.
    const json::Value& mode = (*modes)[*at];
    return mode.empty() ? nullptr : &mode;
}

std::int64_t mode_footprint(const json::Value& mode)
{
    std::int64_t footprint = 0;
    if (!mode.is_object())
        return footprint;
    // Starting from 0 turns a negative count into 0; a count above 512 is not capped.
    if (const auto declared = mode.find("channels"); declared != mode.end())
        footprint = std::max(footprint, loose::to_int(*declared).value_or(0));
    const auto attrs = mode.find("attributes");
    if (attrs == mode.end() || !attrs->is_array())
        return footprint;
    for (const json::Value& a : *attrs) {
        if (!a.is_object())
            continue;
        // With 4 declared channels, coarse 5 and fine 6 raise the result to 6.
        for (const char* key : {"coarse", "fine"})
            if (const auto offset = attribute_offset(a, key).channel)
                footprint = std::max(footprint, *offset);
    }
    return footprint;
}

std::optional<std::int64_t> patch_footprint(const FixtureCatalog& catalog, std::string_view fixture_type_id,
                                            std::string_view mode_name)
{
    const auto it = catalog.find(fixture_type_id);
    if (it == catalog.end())
        return std::nullopt;
    const json::Value* mode = driven_mode(it->second, mode_name);
    if (!mode)
        return std::nullopt;
    return mode_footprint(*mode);
}

}  // namespace bl::fixture_catalog
