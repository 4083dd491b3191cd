/*
 * Decides whether an action on a feed's picture needs a confirmation, and words the question.
 * build_transform_guard looks for a stored mesh first, then normalises the action and asks
 * action_invalidates_calibration whether it would alter the picture; texts are composed only once
 * both tests have passed. The zone record is read leniently, so sections of the wrong shape count
 * as empty instead of failing.
 */
#include "ui/home/canvas/transform_guard.h"

#include "core/loose.h"
#include "core/sections.h"

#include <cmath>

namespace bl::home {

namespace {

// Crop margins up to this size, of either sign, count as no crop: 0.00005 left over from rounding
// does not ask, 0.01 does.
constexpr double EPSILON = 0.0001;

// A missing, null or empty value reads as an empty map.
const json::Value& map_or_empty(const json::Value& parent, std::string_view key)
{
    // Static because a reference to it is returned. Otherwise the result points into parent, which
    // must outlive its use.
    static const json::Value empty = json::Value::object();
    if (!parent.is_object())
        return empty;
    auto it = parent.find(key);
    if (it == parent.end() || !it->is_object())
        return empty;
    return *it;
}

// Anything that counts as false reads as no text.
std::string text_or_empty(const json::Value& parent, std::string_view key)
{
    if (!parent.is_object())
        return {};
    auto it = parent.find(key);
    if (it == parent.end() || !loose::truthy(*it))
        return {};
    return loose::text_form(*it);
}

std::string normalize_action(const std::optional<TransformAction>& action)
{
    // " Flip_H " becomes "flip_h", and an absent action becomes the empty text that is read as
    // "crop" below.
    const std::string key = loose::lower(loose::strip(action.value_or(std::string())));
    if (key == "reset")
        return "reset_transform";
    if (key.empty())
        return "crop";
    return key;
}

bool action_invalidates_calibration(const json::Value& zone, const std::string& action)
{
    if (action == "crop" || action == "flip_h" || action == "flip_v")
        return true;
    if (action != "reset_transform")
        return false;
    // A reset matters only when there is something to undo: one margin beyond the tolerance or one
    // flip switched on is enough. With neither, the picture stays as it is and the reset needs no
    // question.
    const json::Value& crop = map_or_empty(zone, sections::CROP);
    for (const char* side : {"left", "top", "right", "bottom"})
        if (std::fabs(loose::member_float(crop, side, 0.0)) > EPSILON)
            return true;
    const json::Value& feed = map_or_empty(zone, sections::VIDEO_FEED);
    return loose::member_truthy(feed, sections::FLIP_HORIZONTAL, false) ||
           loose::member_truthy(feed, sections::FLIP_VERTICAL, false);
}

std::string action_body_text(const std::string& action)
{
    if (action == "crop")
        return "Changing the crop will clear it.";
    if (action == "flip_h")
        return "Flipping this feed horizontally will clear it.";
    if (action == "flip_v")
        return "Flipping this feed vertically will clear it.";
    // Only "reset_transform" gets here, as build_transform_guard has already returned for actions
    // that leave the calibration valid.
    return "Resetting this feed transform will clear it.";
}

}  // namespace

json::Value TransformGuard::to_json() const
{
    json::Value v = json::Value::object();
    v["title"] = title;
    v["body"] = body;
    v["severity"] = severity;
    v["confirm_label"] = confirm_label;
    return v;
}

std::optional<TransformGuard> build_transform_guard(const json::Value& zone_arg,
                                                    const std::optional<TransformAction>& action)
{
    static const json::Value empty = json::Value::object();
    const json::Value& zone = zone_arg.is_object() ? zone_arg : empty;
    const json::Value& calibration = map_or_empty(zone, sections::CALIBRATION);
    // Without mesh points there is nothing to lose, so completed fixtures alone do not raise the
    // question.
    if (!loose::member_truthy(calibration, sections::MESH_POINTS, false))
        return std::nullopt;
    const std::string key = normalize_action(action);
    if (!action_invalidates_calibration(zone, key))
        return std::nullopt;
    const bool fixtures = loose::member_truthy(calibration, sections::COMPLETED_FIXTURES, false);
    // The name shown falls back from the zone's name to its id, then to a fixed text, so the
    // quotes in the body are not left empty.
    std::string name = text_or_empty(zone, sections::ZONE_NAME);
    if (name.empty())
        name = text_or_empty(zone, sections::ZONE_ID);
    if (name.empty())
        name = "This feed";
    const std::string sentence = action_body_text(key);
    if (fixtures)
        return TransformGuard{"Reset Calibration?",
                              "'" + name + "' has fixture calibration.\n" + sentence + " Tracking will stop working.",
                              "danger", "Reset Calibration"};
    return TransformGuard{"Reset Mesh?", "'" + name + "' has a calibration mesh.\n" + sentence, "warning", "Reset Mesh"};
}

}  // namespace bl::home
