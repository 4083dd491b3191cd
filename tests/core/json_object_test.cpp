// JSON objects as the system holds them: members in insertion order, found by key at every size,
// through every edit, copy and move; == member by member in order, json::equal by value.

#include "core/json_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json = bl::json;
using json::Value;

namespace {

using Model = std::vector<std::pair<std::string, int>>;

// The object holds exactly the model's members, in its order, each found by key; keys it lacks are
// not found.
void expect_same(const Value& v, const Model& model, const std::vector<std::string>& absent)
{
    ASSERT_TRUE(v.is_object());
    ASSERT_EQ(v.size(), model.size());
    auto it = v.begin();
    for (const auto& [key, value] : model) {
        ASSERT_EQ(it.key(), key);
        ASSERT_EQ(*it, value);
        ++it;
        const auto found = v.find(key);
        ASSERT_NE(found, v.end()) << key;
        ASSERT_EQ(found.key(), key);
        ASSERT_EQ(v.at(key), value);
        ASSERT_TRUE(v.contains(key));
    }
    for (const auto& key : absent) {
        const bool in_model =
            std::any_of(model.begin(), model.end(), [&](const auto& m) { return m.first == key; });
        if (!in_model) {
            ASSERT_EQ(v.find(key), v.end()) << key;
            ASSERT_EQ(v.count(key), 0u) << key;
        }
    }
}

std::string key_of(int k) { return "fixture_" + std::to_string(k); }

}  // namespace

// Random edits against a plain list of pairs, across the sizes at which objects are searched one
// member at a time and those at which they are indexed: additions, repeated keys, updates in
// place, erasing one member by key or by place, erasing runs, copies and moves, clearing.
TEST(JsonObject, EditsKeepInsertionOrderAndEveryKeyFindable)
{
    for (const int keys : {3, 16, 17, 40, 700}) {
        SCOPED_TRACE("keys " + std::to_string(keys));
        std::mt19937 rng(static_cast<unsigned>(keys));
        std::vector<std::string> all;
        for (int k = 0; k < keys; ++k)
            all.push_back(key_of(k));
        Value v = Value::object();
        Model model;
        const auto pick = [&] { return all[std::uniform_int_distribution<std::size_t>(0, all.size() - 1)(rng)]; };
        const auto where = [&](const std::string& key) {
            return std::find_if(model.begin(), model.end(), [&](const auto& m) { return m.first == key; });
        };
        for (int step = 0; step < 6 * keys + 200; ++step) {
            const int op = std::uniform_int_distribution<int>(0, 99)(rng);
            const std::string key = pick();
            if (op < 45) {  // operator[]: a new key at the end, an existing one updated in place
                v[key] = step;
                if (auto m = where(key); m != model.end())
                    m->second = step;
                else
                    model.emplace_back(key, step);
            } else if (op < 55) {  // emplace: an existing key keeps its value
                v.emplace(key, step);
                if (where(key) == model.end())
                    model.emplace_back(key, step);
            } else if (op < 75) {  // erase by key, present or not
                EXPECT_EQ(v.erase(key), where(key) != model.end() ? 1u : 0u);
                if (auto m = where(key); m != model.end())
                    model.erase(m);
            } else if (op < 85 && !model.empty()) {  // erase by place
                const auto at = std::uniform_int_distribution<std::size_t>(0, model.size() - 1)(rng);
                v.erase(std::next(v.begin(), static_cast<std::ptrdiff_t>(at)));
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
            } else if (op < 90 && !model.empty()) {  // erase a run, short or long
                const auto from = std::uniform_int_distribution<std::size_t>(0, model.size() - 1)(rng);
                const auto to = std::uniform_int_distribution<std::size_t>(from, model.size())(rng);
                v.erase(std::next(v.begin(), static_cast<std::ptrdiff_t>(from)),
                        std::next(v.begin(), static_cast<std::ptrdiff_t>(to)));
                model.erase(model.begin() + static_cast<std::ptrdiff_t>(from),
                            model.begin() + static_cast<std::ptrdiff_t>(to));
            } else if (op < 95) {  // a copy edited stays apart from the original
                Value copy = v;
                copy["only_in_copy"] = 1;
                if (!model.empty())
                    copy.erase(model.front().first);
                EXPECT_FALSE(v.contains("only_in_copy"));
                if (!model.empty())
                    EXPECT_TRUE(v.contains(model.front().first));
                const Value moved = std::move(copy);
                EXPECT_TRUE(moved.contains("only_in_copy"));
                Value back = v;
                v = std::move(back);
            } else if (op == 99) {
                v.clear();
                model.clear();
            }
            expect_same(v, model, {key, "fixture_", "fixture_x", ""});
            if (HasFatalFailure()) {
                ADD_FAILURE() << "after step " << step << " (op " << op << ", key " << key << ")";
                return;
            }
        }
        // Written and read back, the members keep their order.
        expect_same(json::parse(json::dump(v)), model, {});
    }
}

// Keys found by every kind of key argument nlohmann passes on, on an object large enough to be
// indexed: std::string, a C string, a string_view; and an empty key or one with a NUL inside.
TEST(JsonObject, FindsKeysOfEveryArgumentKind)
{
    Value v = Value::object();
    for (int k = 0; k < 50; ++k)
        v[key_of(k)] = k;
    v[""] = "empty";
    v[std::string("a\0b", 3)] = "nul";
    EXPECT_EQ(v.at(std::string("fixture_7")), 7);
    EXPECT_EQ(v.at("fixture_8"), 8);
    EXPECT_EQ(v.value(std::string_view("fixture_9"), -1), 9);
    EXPECT_EQ(v[""], "empty");
    EXPECT_EQ(v[std::string("a\0b", 3)], "nul");
    EXPECT_FALSE(v.contains(std::string("a\0c", 3)));
    EXPECT_FALSE(v.contains("a"));
    EXPECT_EQ(v.size(), 52u);
}

TEST(JsonObject, EqualityByOrderAndByValue)
{
    const auto big = [](bool reversed, double first_value) {
        Value v = Value::object();
        for (int k = 0; k < 30; ++k) {
            const int at = reversed ? 29 - k : k;
            v[key_of(at)] = at == 0 ? Value(first_value) : Value(at);
        }
        return v;
    };
    struct Case {
        Value a, b;
        bool same;   // ==: the same members in the same order, numbers by value
        bool equal;  // json::equal: the same members in any order
    };
    const std::vector<Case> cases = {
        {json::parse(R"({"a": 1, "b": 2})"), json::parse(R"({"a": 1, "b": 2})"), true, true},
        {json::parse(R"({"a": 1, "b": 2})"), json::parse(R"({"b": 2, "a": 1})"), false, true},
        {json::parse(R"({"a": 1, "b": 2})"), json::parse(R"({"a": 1, "b": 3})"), false, false},
        {json::parse(R"({"a": 1})"), json::parse(R"({"a": 1, "b": 2})"), false, false},
        {json::parse(R"({"a": {"x": 1, "y": 2}})"), json::parse(R"({"a": {"y": 2, "x": 1}})"), false, true},
        {big(false, 0), big(false, 0), true, true},
        {big(false, 0), big(true, 0), false, true},
        {big(false, 0), big(true, 0.5), false, false},
        {Value::object(), Value::object(), true, true},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE("case " + std::to_string(k));
        EXPECT_EQ(cases[k].a == cases[k].b, cases[k].same);
        EXPECT_EQ(cases[k].b == cases[k].a, cases[k].same);
        EXPECT_EQ(json::equal(cases[k].a, cases[k].b), cases[k].equal);
        EXPECT_EQ(json::equal(cases[k].b, cases[k].a), cases[k].equal);
    }
}

// A growing object moves its members' values into its new room: copying them made every
// reallocation of a big section a deep copy of all it held.
TEST(JsonObject, GrowingMovesTheValuesItHolds)
{
    Value obj = Value::object();
    obj["first"] = std::string(64, 'x');
    obj["list"] = Value::array({1, 2, 3});
    const std::string* text = &obj["first"].get_ref<const std::string&>();
    const Value::array_t* list = &obj["list"].get_ref<const Value::array_t&>();
    for (int i = 0; i < 500; ++i)
        obj["k" + std::to_string(i)] = i;
    obj.get_ref<Value::object_t&>().reserve(5000);
    EXPECT_EQ(text, &obj["first"].get_ref<const std::string&>());
    EXPECT_EQ(list, &obj["list"].get_ref<const Value::array_t&>());
    EXPECT_EQ(obj["first"], std::string(64, 'x'));
    EXPECT_EQ(obj.size(), 502u);
    EXPECT_EQ(obj.begin().key(), "first");
    EXPECT_EQ(obj["k499"], 499);
}

// A member added from one of the object's own (its value, or text of the list as its key) is made
// before the list grows: the growth moves every member and frees the room the argument lies in.
TEST(JsonObject, AddsAMemberMadeFromOneOfItsOwnWhenTheListGrows)
{
    const std::string long_text(40, 'v');
    const auto text_of = [&](int n) {
        std::string members;
        for (int k = 0; k < n; ++k)
            members +=
                (k ? ", \"k" : "\"k") + std::to_string(k) + "\": [\"" + long_text + "\", " + std::to_string(k) + "]";
        return "{" + members + "}";
    };
    // A parsed object is reserved to its size; one built member by member is full at 4, 8, 16, 32...
    const auto built = [&](int n) {
        Value v = Value::object();
        for (int k = 0; k < n; ++k)
            v["k" + std::to_string(k)] = Value::array({long_text, k});
        return v;
    };
    const std::vector<std::pair<const char*, Value>> cases = {
        {"parsed, 3 members", json::parse(text_of(3))},
        {"parsed, 40 members", json::parse(text_of(40))},
        {"built, 4 members", built(4)},
        {"built, 32 members", built(32)},
    };
    for (const auto& [name, original] : cases) {
        SCOPED_TRACE(name);
        Value o = original;
        const auto* room = o.get_ref<const Value::object_t&>().data();
        o.emplace("copy", o.at("k0"));
        EXPECT_NE(o.get_ref<const Value::object_t&>().data(), room) << "the list did not grow";
        EXPECT_EQ(o.at("copy"), Value::array({long_text, 0}));
        EXPECT_EQ(o.at("k0"), Value::array({long_text, 0}));
        EXPECT_EQ(std::prev(o.end()).key(), "copy");
        EXPECT_EQ(o.size(), original.size() + 1);
    }

    // The key may lie in the list too, where a member's value is text held in place: by emplace, with
    // the value from the list as well, and by operator[].
    using Texts = bl::json_members::IndexedMembers<std::string, std::string>;
    for (const int n : {4, 32}) {
        SCOPED_TRACE("text members " + std::to_string(n));
        Texts t;
        for (int k = 0; k < n; ++k)
            t.emplace("k" + std::to_string(k), long_text + std::to_string(k));
        Texts u = t;
        const auto* room = t.data();
        t.emplace(t.at("k1"), t.at("k0"));
        EXPECT_NE(t.data(), room) << "the list did not grow";
        u[u.at("k1")];
        for (const Texts* grown : {&t, &u}) {
            ASSERT_EQ(grown->size(), static_cast<std::size_t>(n + 1));
            EXPECT_EQ(std::prev(grown->end())->first, long_text + "1");
            EXPECT_EQ(grown->at("k1"), long_text + "1");
        }
        EXPECT_EQ(t.at(long_text + "1"), long_text + "0");
        EXPECT_EQ(u.at(long_text + "1"), "");
    }
}

namespace {

// A key whose copy fails once copies_left copies have been made (never while it is below 0).
int copies_left = -1;
struct FragileKey {
    std::string text;
    FragileKey(std::string t) : text(std::move(t)) {}
    FragileKey(const FragileKey& other) : text(other.text)
    {
        if (copies_left == 0)
            throw std::runtime_error("key copy failed");
        if (copies_left > 0)
            --copies_left;
    }
    FragileKey(FragileKey&&) noexcept = default;
    operator std::string_view() const { return text; }
};

}  // namespace

// An edit that fails on a key's copy leaves the object as it was: the members, their order, their
// values and the index that finds them. Erasing makes each later member anew from a copy of its
// const key; growing copies every key.
TEST(JsonObject, AnEditWhoseKeyCopyFailsLeavesTheObjectAsItWas)
{
    using Members = bl::json_members::IndexedMembers<FragileKey, int>;
    // Long enough to live outside the member, so that a member destroyed and not made anew shows.
    const auto long_key = [](int k) { return "k" + std::to_string(k) + std::string(30, 'x'); };
    struct Case {
        const char* name;
        int members;
        std::function<void(Members&)> edit;
        int size_after;  // once it goes through
    };
    const std::vector<Case> cases = {
        {"erase one of 10", 10, [&](Members& m) { m.erase(long_key(2)); }, 9},
        {"erase one of 40", 40, [&](Members& m) { m.erase(long_key(5)); }, 39},
        {"erase 20 of 40", 40, [](Members& m) { m.erase(m.begin() + 3, m.begin() + 23); }, 20},
        {"add to a full list of 32", 32, [](Members& m) { m.emplace(std::string("new"), -1); }, 33},
    };
    for (const Case& c : cases) {
        for (const int fail_at : {0, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", copy " + std::to_string(fail_at) + " fails");
            copies_left = -1;
            Members m;
            for (int k = 0; k < c.members; ++k)
                m.emplace(long_key(k), k);
            copies_left = fail_at;
            EXPECT_THROW(c.edit(m), std::runtime_error);
            copies_left = -1;
            ASSERT_EQ(m.size(), static_cast<std::size_t>(c.members));
            int k = 0;
            for (const auto& [key, value] : m) {
                ASSERT_EQ(key.text, long_key(k));
                ASSERT_EQ(value, k);
                ASSERT_EQ(m.at(key.text), k);
                ++k;
            }
            EXPECT_EQ(m.count("new"), 0u);
            c.edit(m);
            EXPECT_EQ(m.size(), static_cast<std::size_t>(c.size_after));
        }
    }
}
