// GDTF import on any file: damaged, cut or lying ZIP archives, entries chosen by name, sizes that
// disagree with the data.

#include "fixture_fuzz_support.h"

#include "core/fixture_builder/gdtf_import.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    bl::fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto file = bl::fuzz::write_scratch("archive.gdtf", bl::fuzz::text_of(data, size));
    bl::fixture_builder::FixtureDef fixture;
    try {
        fixture = bl::fixture_builder::parse_gdtf_fixture(file);
    } catch (const bl::DataError&) {
        return 0;
    }
    bl::fuzz::check_imported(fixture);
    return 0;
}
