#pragma once

// The project-file property both project harnesses check: a container that decodes gives a document
// whose own container decodes to that same document, and the repairs done on the way in are done.

#include "fuzz_support.h"

#include "core/errors.h"
#include "core/project_io.h"

namespace bl::fuzz {

inline void check_project_bytes(const std::string& bytes)
{
    json::Value doc;
    try {
        doc = Project::decode(bytes);
    } catch (const StateError&) {
        return;
    } catch (const DataError&) {
        return;
    }
    BL_FUZZ_CHECK(doc.is_object());
    BL_FUZZ_CHECK(doc.contains("zones") && doc["zones"].is_array(), show(doc));
    BL_FUZZ_CHECK(doc.contains("tracking") && doc["tracking"].is_object(), show(doc));
    const std::string again = Project::encode(doc);
    json::Value back;
    try {
        back = Project::decode(again);
    } catch (const Error& e) {
        fail("an encoded document does not decode", std::string(e.what()) + "\n" + show(doc));
    }
    BL_FUZZ_CHECK(same_value(back, doc), show(doc) + "\n" + show(back));
    BL_FUZZ_CHECK(Project::encode(back) == again);
}

}  // namespace bl::fuzz
