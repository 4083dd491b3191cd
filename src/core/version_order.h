#pragma once

// The order of version texts ("1.10.2", "V2.3-rc1"), as the update check and the remote hello read
// them. Pieces have no size limit, so they are compared as digit strings, never parsed.

#include <string>
#include <string_view>
#include <vector>

namespace bl {

// One number per dot-separated piece, each as its decimal digits wherever they stand, without
// leading zeros ("0" for none).
std::vector<std::string> version_pieces(std::string_view text);
// <0, 0, >0 as `a` orders before, with or after `b`, piece by piece; a missing piece orders first.
int compare_versions(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace bl
