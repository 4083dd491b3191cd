// The project document checks on any JSON text: the input is packed into a well-formed container,
// so that every input reaches the JSON reader and the repairs behind it rather than stopping in zlib.

#include "project_fuzz_support.h"

#include <zlib.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    bl::fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Magic and format byte as the writer puts them; the rest is the input, packed.
    static const std::string header = bl::Project::encode(bl::json::Value::object()).substr(0, 5);
    uLongf packed = compressBound(static_cast<uLong>(size));
    std::string bytes = header;
    bytes.resize(5 + packed);
    if (compress2(reinterpret_cast<Bytef*>(bytes.data() + 5), &packed, data, static_cast<uLong>(size), 1) != Z_OK)
        bl::fuzz::fail("compress2");
    bytes.resize(5 + packed);
    bl::fuzz::check_project_bytes(bytes);
    return 0;
}
