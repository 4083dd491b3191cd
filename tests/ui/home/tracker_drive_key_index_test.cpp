// The index beside the drive's JSON maps: whatever others did to the map between passes, a key is
// found where it is, a new one is appended once at the end, and the order stays the map's own.

#include "ui/home/drive/tracker_drive_key_index.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace bl::home {
namespace {

using json::Value;

std::vector<std::string> keys_of(const Value& map)
{
    std::vector<std::string> out;
    for (const auto& [k, v] : map.items())
        out.push_back(k);
    return out;
}

TEST(JsonKeyIndex, FindsAndAppendsAfterEditsBehindItsBack)
{
    struct Case {
        const char* what;
        void (*edit)(Value& map);
    };
    const Case cases[] = {
        {"nothing", [](Value&) {}},
        {"an entry erased", [](Value& m) { m.erase("b"); }},
        {"an entry appended", [](Value& m) { m["x"] = 9; }},
        {"one erased and one appended: the same size",
         [](Value& m) {
             m.erase("a");
             m["y"] = 8;
         }},
        {"replaced by a map of the same size in another order",
         [](Value& m) { m = Value::parse(R"({"c": 3, "z": 7, "a": 1})"); }},
        {"replaced by a value of another kind", [](Value& m) { m = 5; }},
    };
    // Plain, and with the places a caller remembers from before the edit (which the edit may have
    // made wrong) tried first.
    for (const bool hinted : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (hinted ? ", hinted" : ""));
            Value map = Value::parse(R"({"a": 1, "b": 2, "c": 3})");
            JsonKeyIndex index;
            std::map<std::string, std::size_t> hints;
            const auto find = [&](const char* key) {
                return hinted ? index.find(static_cast<const Value&>(map), key, hints[key])
                              : index.find(static_cast<const Value&>(map), key);
            };
            const auto slot = [&](const char* key) -> Value& {
                return hinted ? index(map, key, hints[key]) : index(map, key);
            };
            {
                const JsonKeyIndex::Pass pass(index);
                for (const char* key : {"a", "b"})
                    find(key);
                slot("c") = 30;
                slot("d") = 4;
            }
            c.edit(map);
            Value expected = map.is_object() ? map : Value::object();
            {
                const JsonKeyIndex::Pass pass(index);
                for (const char* key : {"a", "b", "c", "d", "x", "y", "z", "n"}) {
                    const Value* found = find(key);
                    if (expected.contains(key)) {
                        ASSERT_NE(found, nullptr) << key;
                        EXPECT_EQ(*found, expected[key]) << key;
                    } else {
                        EXPECT_EQ(found, nullptr) << key;
                    }
                }
                for (const char* key : {"c", "n", "z", "a", "n2"}) {
                    slot(key) = std::string(key) + "!";
                    expected[key] = std::string(key) + "!";
                }
            }
            EXPECT_EQ(keys_of(map), keys_of(expected)) << "each key once, in insertion order";
            EXPECT_EQ(map, expected);
        }
}

}  // namespace
}  // namespace bl::home
