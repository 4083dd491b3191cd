#pragma once

// Intensity masks: rotated, feathered rectangles on the home canvas (canvas-normalised units) that
// dim the fixtures whose tracker stands inside them, and their project-section form.

#include "core/json_text.h"

#include <string>
#include <vector>

namespace bl::intensity_masks {

// First 8 lowercase hex digits of a fresh random UUID.
std::string new_mask_id();

struct IntensityMask {
    std::string id = new_mask_id();  // drawn anew for every record built without one
    std::string name;
    double cx = 0.5;
    double cy = 0.5;
    double width = 0.15;   // full size along the mask's own axes
    double height = 0.1;
    double rotation = 0.0;  // degrees; positive turns the mask's x axis towards canvas y
    double feather = 0.3;   // fraction 0..1 of the half size that fades out

    bool operator==(const IntensityMask&) const = default;

    // {"id", "name", "cx", "cy", "width", "height", "rotation", "feather"}, values as stored.
    json::Value to_dict() const;
    // Missing keys take the defaults; numbers read loosely (bool, numeric text); feather clamped to
    // 0..1, nothing else checked. Throws DataError for a value that is not a number, or a non-map.
    static IntensityMask from_dict(const json::Value& d);
};

json::Value masks_to_json(const std::vector<IntensityMask>& masks);
// Null or an empty list gives no masks; elements that are not maps are skipped. Throws DataError
// as from_dict does (one bad mask fails the whole list) or for a number in place of the list.
std::vector<IntensityMask> masks_from_json(const json::Value& data);
// Whether two lists dim the same places: the same shapes (centre, size, rotation, feather) in the
// same order. Ids and names do not count: a mask renamed or read anew from the file dims as before.
bool same_shapes(const std::vector<IntensityMask>& a, const std::vector<IntensityMask>& b);

// One mask's attenuation at a canvas point: 1 in the solid core, falling linearly to 0 at the edge
// across the feathered band, 0 outside or for a mask without area. `aspect` is the canvas's width
// over its height as drawn: a mask turns in pixels, as the canvas draws it, so on a wide canvas a
// turned mask dims what the canvas shows. A square canvas (1) turns normalised offsets unchanged; an
// aspect that is not a positive finite number counts as 1.
double single_mask_attenuation(const IntensityMask& mask, double nx, double ny, double aspect = 1.0);
// Strongest attenuation of all masks in list order (0 none .. 1 blackout); stops at the first 1.0.
double compute_mask_attenuation(const std::vector<IntensityMask>& masks, double nx, double ny, double aspect = 1.0);

}  // namespace bl::intensity_masks
