/*
 * Checks fixture types and works out how many channels a mode takes up. validate_library tests the
 * model and the presence of modes, then runs validate_mode on each mode and puts the fixture label
 * and mode name before the first problem found. The footprint functions stand apart from these
 * checks: reading a fixture map uses them to settle the channel count of a mode.
 */
#include "core/fixture_builder/validation.h"

#include "core/fixture_builder/names.h"
#include "core/loose.h"

#include <algorithm>
#include <map>

namespace bl::fixture_builder {

namespace {

std::string trimmed_lower(const std::string& s) { return loose::lower(loose::strip(s)); }

// Offsets count from 1, and 512 is the number of channels in a DMX universe.
bool in_range(std::int64_t v) { return v >= 1 && v <= 512; }

}  // namespace

std::optional<std::string> validate_mode(const ModeDef& mode)
{
    if (mode.attrs.empty())
        return "At least one attribute is required.";

    // Lower-cased and trimmed copies serve the presence test, so "Pan" counts as "pan". The record
    // keeps its own spelling.
    std::vector<std::string> names;
    names.reserve(mode.attrs.size());
    for (const AttrDef& a : mode.attrs)
        names.push_back(trimmed_lower(a.attr));
    // All missing names are gathered into one message, so a mode with neither gives "pan, tilt".
    std::string missing;
    for (const char* req : REQUIRED_MODE_ATTRS)
        if (std::find(names.begin(), names.end(), req) == names.end())
            missing += (missing.empty() ? "" : ", ") + std::string(req);
    if (!missing.empty())
        return "Missing required attributes: " + missing;

    // Maps each offset to the attribute that took it first, across the whole mode.
    std::map<std::int64_t, std::string> used;
    for (const AttrDef& a : mode.attrs) {
        const std::string& name = a.attr;
        if (!is_valid_attr_name(name))
            return "Invalid attribute name: " + name;
        if (!a.coarse && !a.fine)
            return name + ": assign at least Coarse or Fine channel.";
        if (is_required_attr(name) && !a.coarse)
            return name + ": Coarse channel is required.";
        if (!a.default_)
            return "Default value required for: " + name;
        if (a.coarse && !in_range(*a.coarse))
            return name + ": Coarse out of range (1..512)";
        if (a.fine && !in_range(*a.fine))
            return name + ": Fine out of range (1..512)";
        // Tested before the shared map below, which would otherwise report the channel as used by
        // both an attribute and itself.
        if (a.coarse && a.fine && *a.fine == *a.coarse)
            return name + ": Fine cannot equal Coarse";
        for (const auto& ch : {a.coarse, a.fine}) {
            if (!ch)
                continue;
            // emplace leaves an existing entry alone, so it->second still names the first user.
            // With pan on 1 and 2 and tilt on 2, the message is "Channel 2 used by both 'pan' and
            // 'tilt'".
            const auto [it, fresh] = used.emplace(*ch, name);
            if (!fresh)
                return "Channel " + std::to_string(*ch) + " used by both '" + it->second + "' and '" + name + "'";
        }
    }
    return std::nullopt;
}

std::optional<std::string> validate_library(const FixtureDef& fixture)
{
    // Trimming removes the joining space when one part is empty, so a lone model "Spot" gives the
    // label "Spot".
    std::string label = trim_text(fixture.manufacturer + " " + fixture.model);
    if (label.empty())
        label = "Fixture";
    if (trim_text(fixture.model).empty())
        return label + ": fixture model is required.";
    if (fixture.modes.empty())
        return label + ": must have at least one mode.";
    // Repeated mode or attribute names and offsets past `channels` pass: the attribute editor flags
    // repeated names itself, and the footprint every reader and the builder store covers the highest
    // offset in use.
    for (const ModeDef& mode : fixture.modes)
        if (auto msg = validate_mode(mode))
            return label + " / " + mode.name + ": " + *msg;
    return std::nullopt;
}

std::int64_t _compute_channels_from_attrs(const std::vector<AttrDef>& attrs)
{
    // Starting at 0 means that no offsets give 0, and a negative offset cannot lower the result.
    std::int64_t highest = 0;
    for (const AttrDef& a : attrs) {
        if (a.coarse)
            highest = std::max(highest, *a.coarse);
        if (a.fine)
            highest = std::max(highest, *a.fine);
    }
    return highest;
}

std::int64_t effective_footprint(std::int64_t declared, const std::vector<AttrDef>& attrs)
{
    // With 2 declared and offsets 5 and 6 in use the result is 6; with -3 declared and no offsets
    // it is 1.
    return std::max({std::int64_t{1}, declared, _compute_channels_from_attrs(attrs)});
}

}  // namespace bl::fixture_builder
