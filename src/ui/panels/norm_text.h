#pragma once

// How the home panels read loose project values: the text rule for ids and names (a value's text
// form with surrounding white space, Unicode included, removed; null gives the empty text), and a
// member of a map that may be no map.

#include "core/json_text.h"
#include "core/loose.h"

#include <string>
#include <string_view>

namespace bl {

inline std::string norm_text(const json::Value& v)
{
    return v.is_null() ? std::string() : loose::strip_copy(loose::text_form(v));
}

// The member under `key`, or null when there is none or `map` is no map.
inline const json::Value* find_member(const json::Value& map, std::string_view key)
{
    if (!map.is_object())
        return nullptr;
    auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

}  // namespace bl
