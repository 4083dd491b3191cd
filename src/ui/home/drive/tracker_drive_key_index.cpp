#include "ui/home/drive/tracker_drive_key_index.h"

namespace bl::home {

namespace {

// The object's entries by place: its own operator[] takes keys.
template <typename O>
auto entries(O& o)
{
    return o.begin();
}

// Whether the place remembered for key holds it.
template <typename O>
bool holds(O& o, std::size_t hint, const std::string& key)
{
    return hint < o.size() && entries(o)[hint].first == key;
}

}  // namespace

void JsonKeyIndex::rebuild(const Object& obj)
{
    at_.clear();
    at_.reserve(obj.size());
    for (std::size_t i = 0; i < obj.size(); ++i)
        at_.emplace(entries(obj)[i].first, i);
    indexed_ = &obj;
    size_ = obj.size();
    fresh_ = passes_ > 0;
}

std::size_t JsonKeyIndex::locate(const Object& obj, const std::string& key)
{
    // Grown or shrunk behind the index's back. Another object of the same size (a fresh copy of the
    // same map, most often) keeps the places: each is checked against its key before it is used.
    if (size_ != obj.size()) {
        rebuild(obj);
    } else if (indexed_ != &obj) {
        indexed_ = &obj;
        fresh_ = false;
    }
    const auto check = [&]() -> std::size_t {
        const auto it = at_.find(key);
        if (it == at_.end() || it->second >= obj.size())
            return npos;
        return entries(obj)[it->second].first == key ? it->second : npos;
    };
    if (const std::size_t at = check(); at != npos)
        return at;
    if (fresh_ && at_.find(key) == at_.end())
        return npos;
    rebuild(obj);
    return check();
}

json::Value* JsonKeyIndex::find(json::Value& obj, const std::string& key)
{
    Object* o = obj.get_ptr<Object*>();
    if (!o)
        return nullptr;
    const std::size_t at = locate(*o, key);
    return at == npos ? nullptr : &entries(*o)[at].second;
}

const json::Value* JsonKeyIndex::find(const json::Value& obj, const std::string& key)
{
    const Object* o = obj.get_ptr<const Object*>();
    if (!o)
        return nullptr;
    const std::size_t at = locate(*o, key);
    return at == npos ? nullptr : &entries(*o)[at].second;
}

json::Value& JsonKeyIndex::operator()(json::Value& obj, const std::string& key)
{
    if (!obj.is_object())
        obj = json::Value::object();
    Object& o = *obj.get_ptr<Object*>();
    if (const std::size_t at = locate(o, key); at != npos)
        return entries(o)[at].second;
    // Absent for certain: appended as the object's own insertion would, without its search.
    json::Value& value = o.append_absent(key, nullptr)->second;
    at_[key] = o.size() - 1;
    size_ = o.size();
    return value;
}

json::Value* JsonKeyIndex::find(json::Value& obj, const std::string& key, std::size_t& hint)
{
    Object* o = obj.get_ptr<Object*>();
    if (!o)
        return nullptr;
    if (!holds(*o, hint, key))
        hint = locate(*o, key);
    return hint == npos ? nullptr : &entries(*o)[hint].second;
}

const json::Value* JsonKeyIndex::find(const json::Value& obj, const std::string& key, std::size_t& hint)
{
    const Object* o = obj.get_ptr<const Object*>();
    if (!o)
        return nullptr;
    if (!holds(*o, hint, key))
        hint = locate(*o, key);
    return hint == npos ? nullptr : &entries(*o)[hint].second;
}

json::Value& JsonKeyIndex::operator()(json::Value& obj, const std::string& key, std::size_t& hint)
{
    if (Object* o = obj.get_ptr<Object*>(); o && holds(*o, hint, key))
        return entries(*o)[hint].second;
    json::Value& value = (*this)(obj, key);
    hint = at_[key];
    return value;
}

}  // namespace bl::home
