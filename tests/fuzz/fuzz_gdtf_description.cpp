// GDTF import on any description text: the input becomes the description.xml of a well-formed
// archive, so every input reaches the XML reader and the mode building behind it.

#include "fixture_fuzz_support.h"

#include "core/fixture_builder/gdtf_import.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    bl::fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto file = bl::fuzz::write_scratch("Fuzzed Fixture.gdtf",
                                              bl::fuzz::stored_zip("description.xml", bl::fuzz::text_of(data, size)));
    bl::fixture_builder::FixtureDef fixture;
    try {
        fixture = bl::fixture_builder::parse_gdtf_fixture(file);
    } catch (const bl::DataError&) {
        return 0;
    }
    bl::fuzz::check_imported(fixture);
    return 0;
}
