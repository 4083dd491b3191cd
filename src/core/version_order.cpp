/*
 * Turns a version text into digit strings and orders two such keys without converting them to
 * numbers, so no length can overflow. compare_versions relies on version_pieces having removed
 * leading zeros.
 */
#include "core/version_order.h"

namespace bl {

std::vector<std::string> version_pieces(std::string_view text)
{
    std::vector<std::string> key;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view piece =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        std::string digits;
        // Skips zeros until a first digit is kept: "007" gives "7", and "3-rc1" gives "31".
        for (char c : piece)
            if (c >= '0' && c <= '9' && !(digits.empty() && c == '0'))
                digits += c;
        key.push_back(digits.empty() ? "0" : digits);
        // Tested after the push, so even an empty text yields one piece, "0".
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return key;
}

int compare_versions(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        // Without leading zeros, the longer digit string is the larger number.
        if (a[i].size() != b[i].size())
            return a[i].size() < b[i].size() ? -1 : 1;
        if (const int c = a[i].compare(b[i]); c != 0)
            return c < 0 ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    // All shared pieces are equal here, so "1.2" orders before "1.2.0".
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace bl
