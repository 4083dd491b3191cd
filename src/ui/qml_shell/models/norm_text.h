#pragma once

// The text rule the home panels apply to ids and names from the project: a value's text form with
// surrounding white space (Unicode included) removed; null gives the empty text.

#include "core/json_text.h"
#include "core/loose.h"

#include <string>

namespace bl {

inline std::string norm_text(const json::Value& v)
{
    return v.is_null() ? std::string() : loose::strip_copy(loose::text_form(v));
}

}  // namespace bl
