#pragma once

// The tracker colours and the hit radius of a tracker cross, shared by everything that lists or
// draws trackers (the tracker list, the canvas overlays): one palette, so a tracker keeps its colour
// from panel to canvas. Plain constants, usable from any layer and thread.

#include <array>
#include <cstddef>

namespace bl::home {

// (r, g, b), 0..255 each. The order matters: a new tracker takes the first entry no tracker uses.
inline constexpr std::array<std::array<int, 3>, 12> TRACKER_PALETTE{{
    {244, 63, 94},
    {249, 115, 22},
    {234, 179, 8},
    {34, 197, 94},
    {6, 182, 212},
    {139, 92, 246},
    {236, 72, 153},
    {20, 184, 166},
    {59, 130, 246},
    {239, 68, 68},
    {132, 204, 22},
    {168, 85, 247},
}};

// A pointer at most this many pixels from a tracker's centre hits it (boundary included): compare
// squared distances with CROSS_HIT * CROSS_HIT.
inline constexpr int CROSS_HIT = 16;

}  // namespace bl::home
