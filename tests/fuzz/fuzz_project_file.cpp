// The .blm container reader on any bytes: magic, format byte, a damaged or cut zlib stream.

#include "project_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    bl::fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    bl::fuzz::check_project_bytes(std::string(bl::fuzz::text_of(data, size)));
    return 0;
}
