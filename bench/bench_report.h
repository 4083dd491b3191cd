#pragma once

// The benchmarks' summary lines: one word for whether a figure met its target, so that every
// summary reads and greps alike.

namespace bl::bench {

inline const char* verdict(bool met) { return met ? "met" : "not met"; }

}  // namespace bl::bench
