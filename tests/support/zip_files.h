#pragma once

// Zip archives of the test's own making (GDTF files are zip archives), written with libzip.

#include <zip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace bl::test {

struct Entry {
    std::string name;
    std::string data;
    bool store = false;  // no compression: the bytes lie verbatim in the file
};

// Writes `entries` in order into a new archive at `file`; fails the test on any libzip error.
inline void write_zip(const std::filesystem::path& file, const std::vector<Entry>& entries)
{
    int err = 0;
    zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr) << "zip_open " << err;
    for (const Entry& e : entries) {
        zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
        ASSERT_NE(src, nullptr);
        const zip_int64_t index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << zip_strerror(za);
        if (e.store) {
            ASSERT_EQ(zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0), 0);
        }
    }
    ASSERT_EQ(zip_close(za), 0);
}

}  // namespace bl::test
