/*
 * Turns a pixel-format code into readable text, or its decimal number, and answers a null kit for
 * the process.
 */
#include "video/ndi/ndi_binding.h"

namespace bl::video::ndi {

std::string fourcc_text(std::uint32_t code)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
        if (c < 0x20 || c > 0x7E)
            return std::to_string(code);
        text += c;
    }
    return text;
}

NdiKit* process_ndi_kit() { return nullptr; }

}  // namespace bl::video::ndi
