#pragma once

// A hash index beside a JSON object the drive writes per fixture (the controls map and the
// section's copy of it): a JSON object finds a key by walking its entries, which over a thousand
// fixtures makes one move quadratic. The object stays the owner and keeps its insertion order,
// which the engine and the project file receive; the index only remembers where each key sits.
//
// Others edit the object too (the page, a project load), so nothing the index remembers is taken
// on trust: a remembered place is checked against the key found there, and a key not remembered is
// searched for again, once per pass, before it counts as absent and is appended. The same holds
// for another object handed in (the next copy of a map read per move): the places carry over.

#include "core/json_text.h"
#include "core/keyed_hash.h"

#include <cstddef>
#include <string>
#include <unordered_map>

namespace bl::home {

class JsonKeyIndex {
public:
    // While a pass is open the object is edited only through this index, so a key that a fresh
    // index lacks is truly absent. Passes nest.
    class Pass {
    public:
        explicit Pass(JsonKeyIndex& index) : index_(index) { ++index_.passes_; }
        ~Pass()
        {
            if (--index_.passes_ == 0)
                index_.fresh_ = false;
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        JsonKeyIndex& index_;
    };

    // The value under key, or none (also when obj is not an object).
    json::Value* find(json::Value& obj, const std::string& key);
    const json::Value* find(const json::Value& obj, const std::string& key);
    // The value under key; absent, it is appended as null (obj made an object first when needed).
    json::Value& operator()(json::Value& obj, const std::string& key);

    // The same, trying first the place the caller remembers for key (checked against the key found
    // there); the place found is left in hint, npos when the key is absent. A move over a thousand
    // fixtures then spends one hash per fixture, not one per map.
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    json::Value* find(json::Value& obj, const std::string& key, std::size_t& hint);
    const json::Value* find(const json::Value& obj, const std::string& key, std::size_t& hint);
    json::Value& operator()(json::Value& obj, const std::string& key, std::size_t& hint);

private:
    using Object = json::Value::object_t;

    // The place of key in obj, or npos.
    std::size_t locate(const Object& obj, const std::string& key);
    void rebuild(const Object& obj);

    std::unordered_map<std::string, std::size_t, KeyedHash> at_;
    const Object* indexed_ = nullptr;
    std::size_t size_ = 0;
    int passes_ = 0;
    // Rebuilt in the current pass: what it lacks, the object lacks.
    bool fresh_ = false;
};

}  // namespace bl::home
