/*
 * Looks up entries in configuration maps leniently, so that a missing one gives an empty map or
 * the fallback text, but throws for a filled section that is not a map.
 */
#include "video/config_text.h"

#include "core/errors.h"
#include "core/loose.h"

namespace bl::video {

json::Value config_section(const json::Value& cfg, std::string_view key)
{
    if (!cfg.is_object())
        return json::Value::object();
    const auto it = cfg.find(key);
    // Tested before the kind, so null gives an empty map while a non-empty text throws.
    if (it == cfg.end() || !loose::truthy(*it))
        return json::Value::object();
    if (!it->is_object())
        throw DataError("Feed configuration entry '" + std::string(key) + "' is not a map: " + loose::repr(*it));
    return *it;
}

std::string config_text(const json::Value& map, std::string_view key, std::string_view fallback)
{
    if (!map.is_object())
        return std::string(fallback);
    const auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return std::string(fallback);
    // A blank text that is present gives an empty string, not the fallback.
    return loose::strip_copy(loose::text_form(*it));
}

}  // namespace bl::video
