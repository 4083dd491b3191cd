#include "core/loose.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace bl::loose {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void repr_into(std::string& out, const Value& v, bool top);

void repr_string(std::string& out, std::string_view s)
{
    const bool has_single = s.find('\'') != std::string_view::npos;
    const bool has_double = s.find('"') != std::string_view::npos;
    const char q = (has_single && !has_double) ? '"' : '\'';
    out.push_back(q);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == static_cast<unsigned char>(q) || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back(q);
}

void repr_into(std::string& out, const Value& v, bool top)
{
    switch (v.type()) {
    case Value::value_t::string:
        if (top)
            out += v.get_ref<const std::string&>();
        else
            repr_string(out, v.get_ref<const std::string&>());
        return;
    case Value::value_t::null: out += "None"; return;
    case Value::value_t::boolean: out += v.get<bool>() ? "True" : "False"; return;
    case Value::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case Value::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case Value::value_t::number_float: {
        const double d = v.get<double>();
        if (std::isnan(d))
            out += "nan";
        else if (std::isinf(d))
            out += d > 0 ? "inf" : "-inf";
        else
            out += json::format_float(d);
        return;
    }
    case Value::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& e : v) {
            if (!first)
                out += ", ";
            first = false;
            repr_into(out, e, false);
        }
        out.push_back(']');
        return;
    }
    case Value::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& kv : v.get_ref<const Value::object_t&>()) {
            if (!first)
                out += ", ";
            first = false;
            repr_string(out, kv.first);
            out += ": ";
            repr_into(out, kv.second, false);
        }
        out.push_back('}');
        return;
    }
    default: out += "<binary>"; return;
    }
}

}  // namespace

std::string_view strip(std::string_view s)
{
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string strip_copy(std::string_view s) { return std::string(strip(s)); }

std::string lower(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string text_form(const Value& v)
{
    std::string out;
    repr_into(out, v, true);
    return out;
}

std::string repr(const Value& v)
{
    std::string out;
    repr_into(out, v, false);
    return out;
}

std::string repr(std::string_view s)
{
    std::string out;
    repr_string(out, s);
    return out;
}

std::optional<std::int64_t> to_int(std::string_view text)
{
    auto t = strip(text);
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    if (t.empty() || (t.size() == 1 && t.front() == '-'))
        return std::nullopt;
    std::int64_t out = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), out);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size())
        return std::nullopt;
    return out;
}

std::optional<std::int64_t> to_int(const Value& v)
{
    switch (v.type()) {
    case Value::value_t::boolean: return v.get<bool>() ? 1 : 0;
    case Value::value_t::number_integer: return v.get<std::int64_t>();
    case Value::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    case Value::value_t::number_float: {
        const double d = std::trunc(v.get<double>());
        if (!std::isfinite(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
            return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    case Value::value_t::string: return to_int(std::string_view(v.get_ref<const std::string&>()));
    default: return std::nullopt;
    }
}

std::int64_t to_int_or(const Value& v, std::int64_t fallback) { return to_int(v).value_or(fallback); }

std::optional<double> to_float(std::string_view text)
{
    auto t = strip(text);
    bool neg = false;
    std::string_view body = t;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        neg = body.front() == '-';
        body.remove_prefix(1);
    }
    const std::string word = lower(body);
    if (word == "nan")
        return neg ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
    if (word == "inf" || word == "infinity")
        return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.'))
        return std::nullopt;
    double d = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), d);
    if (r.ptr != body.data() + body.size())
        return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) {
        const auto e = word.find('e');
        d = (e != std::string::npos && word.size() > e + 1 && word[e + 1] == '-') ? 0.0
                                                                                  : std::numeric_limits<double>::infinity();
    } else if (r.ec != std::errc()) {
        return std::nullopt;
    }
    return neg ? -d : d;
}

std::optional<double> to_float(const Value& v)
{
    switch (v.type()) {
    case Value::value_t::boolean: return v.get<bool>() ? 1.0 : 0.0;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return v.get<double>();
    case Value::value_t::string: return to_float(std::string_view(v.get_ref<const std::string&>()));
    default: return std::nullopt;
    }
}

double to_float_or(const Value& v, double fallback) { return to_float(v).value_or(fallback); }

bool truthy(const Value& v)
{
    switch (v.type()) {
    case Value::value_t::null: return false;
    case Value::value_t::boolean: return v.get<bool>();
    case Value::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Value::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Value::value_t::number_float: return v.get<double>() != 0.0;
    case Value::value_t::string:
    case Value::value_t::array:
    case Value::value_t::object: return !v.empty();
    default: return true;
    }
}

}  // namespace bl::loose
