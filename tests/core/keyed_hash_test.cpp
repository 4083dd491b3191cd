// The hash of the tables that text from outside reaches, in a program whose process key is one the
// test knows: keys chosen against any other function or key spread in the member index as plain
// keys do; keys chosen against the key in use are the one input that still shares a probe run,
// which shows that the index hashes with that key.

#include "core/json_text.h"
#include "core/keyed_hash.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

namespace json = bl::json;
using json::Value;

namespace {

constexpr bl::HashKey K0{
    {0x4b, 0x30, 0x9a, 0x11, 0xe2, 0x5c, 0x07, 0x88, 0x3d, 0xf1, 0x62, 0xa4, 0x19, 0xcb, 0x75, 0x2e}};
constexpr bl::HashKey K1{
    {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10}};

std::atomic<int> draws{0};

}  // namespace

// This program's process key: with this definition here, the library's random draw is never
// linked in.
bl::HashKey bl::draw_process_hash_key()
{
    draws.fetch_add(1);
    return K0;
}

namespace {

constexpr int KEYS = 512;
// Half full, 512 keys spread by a hash make runs of a few tens of slots at most (here 12 to 21);
// keys sharing one slot make one of 512.
// More than the slots of the index of KEYS members: keys whose hashes are 0 in these bits all
// have the same slot.
constexpr std::uint64_t LOW_BITS = 2048 - 1;

std::vector<std::string> keys_against(const std::function<std::uint64_t(std::string_view)>& hash)
{
    std::vector<std::string> out;
    for (int n = 0; static_cast<int>(out.size()) < KEYS; ++n) {
        std::string key = "fixture_" + std::to_string(n);
        if ((hash(key) & LOW_BITS) == 0)
            out.push_back(std::move(key));
    }
    return out;
}

}  // namespace

TEST(KeyedHash, KeysChosenAgainstAnotherHashDoNotShareAProbeRun)
{
    std::vector<std::string> plain;
    for (int n = 0; n < KEYS; ++n)
        plain.push_back("fixture_" + std::to_string(n));
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        bool one_run;  // all in one probe run
    };
    const std::vector<Case> cases = {
        {"plain keys", plain, false},
        {"chosen against std::hash", keys_against([](std::string_view k) { return std::hash<std::string_view>{}(k); }),
         false},
        {"chosen against another key", keys_against([](std::string_view k) { return bl::keyed_hash(k, K1); }), false},
        {"chosen against the key in use", keys_against([](std::string_view k) { return bl::keyed_hash(k, K0); }), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value built = Value::object();
        for (int i = 0; i < KEYS; ++i)
            built[c.keys[i]] = i;
        const Value parsed = json::parse(json::dump(built));
        for (const Value* v : {static_cast<const Value*>(&built), &parsed}) {
            const auto& members = v->get_ref<const Value::object_t&>();
            if (c.one_run)
                EXPECT_EQ(members.longest_probe(), static_cast<std::size_t>(KEYS));
            else
                EXPECT_LE(members.longest_probe(), 64u);
            // The index holds places: the order is the order of insertion, and every key is found.
            int i = 0;
            for (auto it = v->begin(); it != v->end(); ++it, ++i) {
                ASSERT_EQ(it.key(), c.keys[i]);
                ASSERT_EQ(v->at(c.keys[i]), i);
            }
        }
    }
}

// The key is drawn once, by whichever thread hashes first, and all of them hash with it.
TEST(KeyedHash, ThreadsShareTheOneKeyDrawn)
{
    std::atomic<bool> go{false};
    std::vector<std::uint64_t> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            seen[t] = bl::keyed_hash("fixture_1");
        });
    go.store(true);
    for (auto& th : threads)
        th.join();
    for (std::uint64_t h : seen)
        EXPECT_EQ(h, bl::keyed_hash("fixture_1", K0));
    EXPECT_EQ(draws.load(), 1);
}

// One hash for every kind of text, so that a table of strings is searched by a view or a C string
// without making a string.
TEST(KeyedHash, HashesEveryKindOfTextAlike)
{
    const bl::KeyedHash hash;
    const std::string text("a\0b", 3);
    EXPECT_EQ(hash(text), bl::keyed_hash(text, K0));
    EXPECT_EQ(hash(std::string_view(text)), hash(text));
    EXPECT_EQ(hash("fixture_7"), hash(std::string("fixture_7")));
    EXPECT_EQ(hash(""), bl::keyed_hash({}, K0));
    EXPECT_NE(bl::keyed_hash("fixture_7", K0), bl::keyed_hash("fixture_7", K1));

    std::unordered_set<std::string, bl::KeyedHash, std::equal_to<>> ids = {"fixture_7", text};
    EXPECT_TRUE(ids.contains("fixture_7"));
    EXPECT_TRUE(ids.contains(std::string_view(text)));
    EXPECT_FALSE(ids.contains(std::string_view("a")));
}
