#pragma once

// Whether a change to a feed's picture would invalidate its calibration, and the texts of the
// confirmation to show first. The mesh is stored in feed-local coordinates: moving, resizing or
// turning a feed keeps it valid, a crop or a flip changes what it samples.

#include "core/json_text.h"

#include <optional>
#include <string>

namespace bl::home {

// "crop", "flip_h", "flip_v", "reset_transform" ("reset" too); any other text never asks.
using TransformAction = std::string;

struct TransformGuard {
    std::string title;
    std::string body;
    std::string severity;  // "danger" with fixture calibration, else "warning"
    std::string confirm_label;

    bool operator==(const TransformGuard&) const = default;
    // {title, body, severity, confirm_label} in that order.
    json::Value to_json() const;
};

// None when the action may go ahead without asking. `zone` is a zone record or null; the action is
// matched without regard to case or surrounding blanks, an empty or absent one counting as "crop".
std::optional<TransformGuard> build_transform_guard(const json::Value& zone,
                                                    const std::optional<TransformAction>& action);

}  // namespace bl::home
