// Fixture library files on any bytes: the picked-file reader either refuses with a DataError or gives
// fixture types that survive their map form, and a library file written from them reads back as them.

#include "fixture_fuzz_support.h"

#include "core/fixture_builder/library_files.h"

using namespace bl;
namespace fb = bl::fixture_builder;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto file = fuzz::write_scratch("picked.json", fuzz::text_of(data, size));
    std::vector<fb::FixtureDef> fixtures;
    try {
        fixtures = fb::load_fixture_defs_from_file(file);
    } catch (const DataError&) {
        return 0;
    }
    BL_FUZZ_CHECK(!fixtures.empty());
    json::Value entries = json::Value::array();
    for (const auto& f : fixtures) {
        fuzz::check_map_round_trip(f);
        entries.push_back(f.to_dict());
    }

    const auto written = fuzz::scratch_dir() / "written.json";
    fb::write_json_file(written, fb::library_document(std::move(entries)), json::ascii_file_form());
    std::vector<fb::FixtureDef> back;
    try {
        back = fb::load_fixture_defs_from_file(written);
    } catch (const Error& e) {
        fuzz::fail("a written library file does not read back", e.what());
    }
    BL_FUZZ_CHECK(back == fixtures);
    return 0;
}
