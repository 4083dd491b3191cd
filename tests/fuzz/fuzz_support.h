#pragma once

// What the harnesses share: a check that stops the run with a message, a strict comparison of JSON
// values, a scratch file for the readers that take a path, and a one-entry ZIP archive builder.
// Each harness defines LLVMFuzzerTestOneInput; libFuzzer calls it in a fuzz build, replay_main.cpp
// feeds it the corpus files in an ordinary one.

#include "core/json_text.h"
#include "core/log.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <zlib.h>

namespace bl::fuzz {

// A broken property is a finding: abort so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* what, const std::string& detail = {})
{
    std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.c_str());
    std::abort();
}

#define BL_FUZZ_CHECK(cond, ...)                                                                                       \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::bl::fuzz::fail(#cond __VA_OPT__(, ) __VA_ARGS__);                                                        \
    } while (0)

// Every record is formatted and dropped: the formatting of odd texts runs, the console stays quiet.
class DiscardHandler : public log::Handler {
public:
    DiscardHandler() : Handler(log::Level::Debug) {}
    void write(log::Level level, const std::string& logger, const std::string& message, const log::ErrorInfo* error,
               std::int64_t unix_seconds) override
    {
        sink_ += log::format_file(level, logger, message, error, unix_seconds).size();
    }

private:
    std::size_t sink_ = 0;
};

inline void quiet_logs()
{
    log::root().set_level(log::Level::Debug);
    log::clear_handlers();
    log::add_handler(std::make_unique<DiscardHandler>());
}

// Same types, same member order, floats bit for bit (any NaN equals any NaN): what a text round trip
// must keep. json::equal is looser on purpose (1 equals 1.0) and so cannot tell a lost type.
inline bool same_value(const json::Value& a, const json::Value& b)
{
    using T = json::Value::value_t;
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case T::number_float: {
        const double x = a.get<double>(), y = b.get<double>();
        if (std::isnan(x) || std::isnan(y))
            return std::isnan(x) && std::isnan(y);
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case T::array:
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_value(a[i], b[i]))
                return false;
        return true;
    case T::object: {
        if (a.size() != b.size())
            return false;
        auto ib = b.begin();
        for (auto ia = a.begin(); ia != a.end(); ++ia, ++ib)
            if (ia.key() != ib.key() || !same_value(ia.value(), ib.value()))
                return false;
        return true;
    }
    default: return a == b;
    }
}

inline std::string show(const json::Value& v)
{
    try {
        return json::dump(v, json::compact_form());
    } catch (...) {
        return "<no JSON form>";
    }
}

// One scratch folder per process, removed at exit; files in it are rewritten for every input.
inline const std::filesystem::path& scratch_dir()
{
    static const std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "bl-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            fail("mkdtemp", tmpl);
        static std::string keep = tmpl;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(keep, ec);
        });
        return std::filesystem::path(tmpl);
    }();
    return dir;
}

inline std::filesystem::path write_scratch(const std::string& name, std::string_view bytes)
{
    const std::filesystem::path file = scratch_dir() / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        fail("cannot write scratch file", file.string());
    return file;
}

// A ZIP archive holding `data` as its one stored entry `name`, CRC and sizes right, so that the
// reader gets through the archive to the entry every time.
inline std::string stored_zip(std::string_view name, std::string_view data)
{
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const auto size = static_cast<std::uint32_t>(data.size());
    std::string out;
    const auto u16 = [&](unsigned v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    const auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    const auto common = [&] {
        u16(20);    // version needed
        u16(0);     // flags
        u16(0);     // stored
        u16(0);     // time
        u16(0x21);  // date: 1980-01-01
        u32(crc);
        u32(size);
        u32(size);
        u16(static_cast<unsigned>(name.size()));
        u16(0);  // extra length
    };
    u32(0x04034b50);
    common();
    out += name;
    out += data;
    const auto central = static_cast<std::uint32_t>(out.size());
    u32(0x02014b50);
    u16(20);  // version made by
    common();
    u16(0);  // comment length
    u16(0);  // disk
    u16(0);  // internal attributes
    u32(0);  // external attributes
    u32(0);  // local header offset
    out += name;
    const auto central_size = static_cast<std::uint32_t>(out.size()) - central;
    u32(0x06054b50);
    u16(0);
    u16(0);
    u16(1);
    u16(1);
    u32(central_size);
    u32(central);
    u16(0);
    return out;
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace bl::fuzz
