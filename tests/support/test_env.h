#pragma once

// Helpers shared by the tests: a scoped environment variable, a private temporary folder, and the
// check that a test sending packets runs inside a network namespace whose only interface is lo.

#include <filesystem>
#include <optional>
#include <string>

namespace bl::test {

class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A folder removed with its content when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& sub) const { return path_ / sub; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& bytes);

// True when every network interface of this process's namespace is loopback.
bool in_private_network_namespace();

}  // namespace bl::test

// Skips the test unless it runs in a private namespace, so no packet can leave the machine.
#define BL_REQUIRE_PRIVATE_NETWORK()                                                                                   \
    do {                                                                                                               \
        if (!::bl::test::in_private_network_namespace())                                                               \
            GTEST_SKIP() << "needs a private network namespace (scripts/test runs ctest in one)";                      \
    } while (0)
