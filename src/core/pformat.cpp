#include "core/pformat.h"

#include "core/loose.h"

#include <QString>

#include <cmath>
#include <cstdio>

namespace bl {

FmtArg::FmtArg(const QString& v) : kind_(Kind::Text), owned_(v.toStdString()), text_(owned_) {}

std::string FmtArg::str() const
{
    switch (kind_) {
    case Kind::Bool: return i_ ? "True" : "False";
    case Kind::Int: return std::to_string(i_);
    case Kind::UInt: return std::to_string(u_);
    case Kind::Float: return loose::text_form(json::Value(d_));
    case Kind::Text: return std::string(text_);
    case Kind::Json: return loose::text_form(*json_);
    }
    return {};
}

std::string FmtArg::repr() const
{
    switch (kind_) {
    case Kind::Text: return loose::repr(text_);
    case Kind::Json: return loose::repr(*json_);
    default: return str();
    }
}

std::int64_t FmtArg::as_int() const
{
    switch (kind_) {
    case Kind::Bool:
    case Kind::Int: return i_;
    case Kind::UInt: return static_cast<std::int64_t>(u_);
    case Kind::Float: return std::isfinite(d_) ? static_cast<std::int64_t>(d_) : 0;
    case Kind::Text: return loose::to_int(text_).value_or(0);
    case Kind::Json: return loose::to_int(*json_).value_or(0);
    }
    return 0;
}

double FmtArg::as_float() const
{
    switch (kind_) {
    case Kind::Bool:
    case Kind::Int: return static_cast<double>(i_);
    case Kind::UInt: return static_cast<double>(u_);
    case Kind::Float: return d_;
    case Kind::Text: return loose::to_float(text_).value_or(std::nan(""));
    case Kind::Json: return loose::to_float(*json_).value_or(std::nan(""));
    }
    return 0;
}

std::string pformat_list(std::string_view tmpl, std::initializer_list<const FmtArg*> args)
{
    std::string out;
    out.reserve(tmpl.size() + 16 * args.size());
    auto next = args.begin();
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        const char c = tmpl[i];
        if (c != '%' || i + 1 >= tmpl.size()) {
            out.push_back(c);
            continue;
        }
        if (tmpl[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        // %[flags][width][.precision]conversion
        std::size_t j = i + 1;
        while (j < tmpl.size() && std::string_view("-+ 0#").find(tmpl[j]) != std::string_view::npos)
            ++j;
        while (j < tmpl.size() && tmpl[j] >= '0' && tmpl[j] <= '9')
            ++j;
        if (j < tmpl.size() && tmpl[j] == '.') {
            ++j;
            while (j < tmpl.size() && tmpl[j] >= '0' && tmpl[j] <= '9')
                ++j;
        }
        if (j >= tmpl.size() || std::string_view("sdirfFeEgGxXo").find(tmpl[j]) == std::string_view::npos) {
            out.push_back(c);
            continue;
        }
        const std::string spec(tmpl.substr(i, j - i));  // without the conversion letter
        const char conv = tmpl[j];
        if (next == args.end()) {
            out.append(tmpl.substr(i, j - i + 1));
            i = j;
            continue;
        }
        const FmtArg& a = **next++;
        char buf[512];
        switch (conv) {
        case 's':
        case 'r': {
            const std::string text = conv == 's' ? a.str() : a.repr();
            if (spec == "%") {
                out += text;
            } else {
                // width/precision apply to the text as a whole
                const std::string f = spec + "s";
                const int n = std::snprintf(nullptr, 0, f.c_str(), text.c_str());
                std::string tmp(static_cast<std::size_t>(n) + 1, '\0');
                std::snprintf(tmp.data(), tmp.size(), f.c_str(), text.c_str());
                tmp.resize(static_cast<std::size_t>(n));
                out += tmp;
            }
            break;
        }
        case 'd':
        case 'i': {
            std::snprintf(buf, sizeof buf, (spec + "lld").c_str(), static_cast<long long>(a.as_int()));
            out += buf;
            break;
        }
        case 'x':
        case 'X':
        case 'o': {
            std::snprintf(buf, sizeof buf, (spec + "ll" + conv).c_str(), static_cast<long long>(a.as_int()));
            out += buf;
            break;
        }
        default: {
            std::snprintf(buf, sizeof buf, (spec + conv).c_str(), a.as_float());
            out += buf;
            break;
        }
        }
        i = j;
    }
    return out;
}

}  // namespace bl
