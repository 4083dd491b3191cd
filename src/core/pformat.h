#pragma once

// printf-style formatting with type-safe arguments, so that message templates keep their
// familiar "%s", "%d", "%.3f" and "%r" forms. %s is a value's text form, %r its repr form.

#include "core/json_text.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

class QString;

namespace bl {

class FmtArg {
public:
    enum class Kind { Int, UInt, Float, Text, Json, Bool };

    FmtArg(bool v) : kind_(Kind::Bool), i_(v ? 1 : 0) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
    FmtArg(T v) : kind_(Kind::Int), i_(static_cast<std::int64_t>(v)) {}
    template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>, int> = 0>
    FmtArg(T v) : kind_(Kind::UInt), u_(static_cast<std::uint64_t>(v)) {}
    FmtArg(double v) : kind_(Kind::Float), d_(v) {}
    FmtArg(float v) : kind_(Kind::Float), d_(v) {}
    FmtArg(const char* v) : kind_(Kind::Text), text_(v ? v : "") {}
    FmtArg(std::string_view v) : kind_(Kind::Text), text_(v) {}
    FmtArg(const std::string& v) : kind_(Kind::Text), text_(v) {}
    FmtArg(const std::filesystem::path& v) : kind_(Kind::Text), owned_(v.string()), text_(owned_) {}
    FmtArg(const QString& v);
    FmtArg(const json::Value& v) : kind_(Kind::Json), json_(&v) {}

    FmtArg(const FmtArg&) = delete;
    FmtArg& operator=(const FmtArg&) = delete;

    std::string str() const;       // %s
    std::string repr() const;      // %r
    std::int64_t as_int() const;   // %d, %i, %x
    double as_float() const;       // %f, %e, %g

private:
    // %d and %x need the unsigned and float values whole, beyond what as_int() can return.
    friend std::string pformat_list(std::string_view tmpl, std::initializer_list<const FmtArg*> args);

    Kind kind_;
    std::int64_t i_ = 0;
    std::uint64_t u_ = 0;
    double d_ = 0;
    std::string owned_;
    std::string_view text_;
    const json::Value* json_ = nullptr;
};

// Missing arguments print as the bare directive; surplus arguments are ignored.
std::string pformat_list(std::string_view tmpl, std::initializer_list<const FmtArg*> args);

template <typename... A>
std::string pformat(std::string_view tmpl, const A&... args)
{
    if constexpr (sizeof...(A) == 0) {
        return pformat_list(tmpl, {});
    } else {
        return [&](const auto&... wrapped) { return pformat_list(tmpl, {&wrapped...}); }(FmtArg(args)...);
    }
}

}  // namespace bl
