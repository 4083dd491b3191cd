/*
 * Converts fixture types between the fixture map and the FixtureDef record. from_dict walks down
 * through read_mode and read_attr, passing along mode and attribute numbers so that an error can
 * say where it arose. Names, the model, the id and the footprint are repaired on the way, whereas
 * a wrong structure or an unreadable number throws DataError. to_dict writes the record as it
 * stands, with no checks or repairs.
 */
#include "core/fixture_builder/records.h"

#include "core/errors.h"
#include "core/fixture_builder/names.h"
#include "core/fixture_builder/validation.h"
#include "core/loose.h"

namespace bl::fixture_builder {

namespace {

using json::Value;

json::Value opt_value(const std::optional<std::int64_t>& v) { return v ? Value(*v) : Value(nullptr); }

// Where in the map a value sits, for the messages: "mode 2, attribute 3".
std::string place(std::size_t mode_no, std::size_t attr_no = 0)
{
    // Numbers count from 1, which leaves attr_no 0 free to mean the mode itself: place(2) gives
    // "mode 2".
    std::string out = "mode " + std::to_string(mode_no);
    if (attr_no)
        out += ", attribute " + std::to_string(attr_no);
    return out;
}

// The refusal of a member that is no whole number, naming the member and its place.
std::string not_whole(const std::string& where) { return "Invalid whole number for '{key}' (" + where + "): {value}"; }

// A missing or null offset is absent; any other value must read as a whole number.
std::optional<std::int64_t> read_offset(const Value& a, const char* key, const std::string& where)
{
    // This keeps an absent offset apart from a stored 0. to_dict writes absent offsets as null, so
    // they come back as absent.
    if (!a.contains(key) || a.at(key).is_null())
        return std::nullopt;
    return loose::member_int(a, key, 0, not_whole(where));
}

// A list stored under `key`, where a missing or empty-like value is an empty list.
const Value* list_member(const Value& obj, const char* key, const std::string& what)
{
    const auto it = obj.find(key);
    // Emptiness is tested before the type, so null passes as no list while a non-empty text throws
    // below. The pointer returned leads into `obj` and is good only as long as that value is.
    if (it == obj.end() || !loose::truthy(*it))
        return nullptr;
    if (!it->is_array())
        throw DataError("'" + std::string(key) + "' of " + what + " must be a list, not " + loose::repr(*it));
    return &*it;
}

AttrDef read_attr(const Value& a, std::size_t mode_no, std::size_t attr_no)
{
    const std::string where = place(mode_no, attr_no);
    if (!a.is_object())
        throw DataError("The " + where + " is not a JSON object: " + loose::repr(a));
    // A missing or empty-like "attr" becomes an empty name, which the repair below turns into
    // "attr".
    std::string name = loose::member_truthy(a, "attr", false) ? trim_text(loose::member_text(a, "attr", "")) : "";
    // A valid name stays as written, letter case included: "Pan" remains "Pan". Only other names
    // are normalized, as "Color Wheel" to "color_wheel".
    if (name.empty() || !is_valid_attr_name(name))
        name = _safe_attr_name(name);
    AttrDef out;
    out.attr = std::move(name);
    out.coarse = read_offset(a, "coarse", where);
    out.fine = read_offset(a, "fine", where);
    out.default_ = read_offset(a, "default", where);
    return out;
}

ModeDef read_mode(const Value& m, std::size_t mode_no)
{
    const std::string where = place(mode_no);
    if (!m.is_object())
        throw DataError("The " + where + " is not a JSON object: " + loose::repr(m));
    ModeDef out;
    if (const Value* attrs = list_member(m, "attributes", "the " + where)) {
        // Raised before each call, so the first attribute is number 1.
        std::size_t attr_no = 0;
        for (const Value& a : *attrs)
            out.attrs.push_back(read_attr(a, mode_no, ++attr_no));
    }
    out.name = loose::member_text(m, "name", "Default");
    const std::int64_t declared = loose::member_int(m, "channels", 1, not_whole(where));
    // The attributes must have been read by now, since their offsets can raise the count: 4
    // declared channels with a fine offset of 6 give 6, and 0 declared with no attributes gives 1.
    out.channels = effective_footprint(declared, out.attrs);
    return out;
}

}  // namespace

json::Value FixtureDef::to_dict() const
{
    Value modes_out = Value::array();
    for (const ModeDef& m : modes) {
        // Built afresh for each mode, because it is moved into that mode's map once filled.
        Value attrs_out = Value::array();
        for (const AttrDef& a : m.attrs) {
            Value am = Value::object();
            am["attr"] = a.attr;
            am["coarse"] = opt_value(a.coarse);
            am["fine"] = opt_value(a.fine);
            am["default"] = opt_value(a.default_);
            attrs_out.push_back(std::move(am));
        }
        Value mm = Value::object();
        mm["name"] = m.name;
        mm["channels"] = m.channels;
        mm["attributes"] = std::move(attrs_out);
        modes_out.push_back(std::move(mm));
    }
    Value out = Value::object();
    out["fixture_type_id"] = fixture_type_id;
    out["manufacturer"] = manufacturer;
    out["model"] = model;
    out["modes"] = std::move(modes_out);
    return out;
}

FixtureDef FixtureDef::from_dict(const json::Value& raw)
{
    if (!raw.is_object())
        throw DataError("A fixture definition must be a JSON object, not " + loose::repr(raw));
    FixtureDef out;
    // A fixture without modes is accepted here and gives an empty list; it is validate_library
    // that refuses it.
    if (const Value* modes = list_member(raw, "modes", "the fixture")) {
        std::size_t mode_no = 0;
        for (const Value& m : *modes)
            out.modes.push_back(read_mode(m, ++mode_no));
    }
    out.manufacturer = trim_text(loose::member_text(raw, "manufacturer", ""));
    out.model = trim_text(loose::member_text(raw, "model", "Fixture"));
    // The default given above covers a missing model; this covers one that trimming has emptied.
    if (out.model.empty())
        out.model = "Fixture";
    out.fixture_type_id = trim_text(loose::member_text(raw, "fixture_type_id", ""));
    // Comes last because the id is built from the settled manufacturer and model. An empty map has
    // model "Fixture" by now and so gets the id "fixture".
    if (out.fixture_type_id.empty())
        out.fixture_type_id = build_fixture_id(out.manufacturer, out.model);
    return out;
}

}  // namespace bl::fixture_builder
