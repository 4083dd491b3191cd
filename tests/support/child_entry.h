#pragma once

// A test program that starts children of itself (video workers) names their entry here, from a
// static initialiser; the shared test main hands such a child to it before anything else runs.

#include <optional>

namespace bl::test {

// The child's exit status when argv asks for a child, else absent.
using ChildEntry = std::optional<int> (*)(int argc, char** argv);

inline ChildEntry& child_entry()
{
    static ChildEntry entry = nullptr;
    return entry;
}

struct RegisterChildEntry {
    explicit RegisterChildEntry(ChildEntry entry) { child_entry() = entry; }
};

}  // namespace bl::test
