// The remote protocol's line decoder on any bytes, and what the server does with a decoded message
// before any password check: the version rule of the hello, the advert reader, and the credential
// stripping of a feed map sent on to clients.

#include "fuzz_support.h"

#include "core/errors.h"
#include "core/loose.h"
#include "remote/protocol.h"
#include "video/stream/stream_address.h"

namespace {

using bl::json::Value;
namespace remote = bl::remote;

// No "url" left at any depth may still hold user information, and no secret member any text.
void check_stripped(const Value& v)
{
    if (v.is_array()) {
        for (const Value& item : v)
            check_stripped(item);
        return;
    }
    if (!v.is_object())
        return;
    for (const auto& [key, value] : v.items()) {
        if (key == "username" || key == "password" || key == "passphrase")
            BL_FUZZ_CHECK(value == "", bl::fuzz::show(v));
        else if (key == "url" && value.is_string())
            BL_FUZZ_CHECK(bl::video::userinfo_span(value.get<std::string>()).first == std::string::npos,
                          value.get<std::string>());
        else
            check_stripped(value);
    }
}

void check_versions(const std::string& a, const std::string& b)
{
    const auto [major, minor] = remote::app_major_minor(a);
    BL_FUZZ_CHECK(!major.empty() && !minor.empty(), a);
    BL_FUZZ_CHECK(remote::app_versions_compatible(a, a), a);
    BL_FUZZ_CHECK(remote::app_versions_compatible(a, b) == remote::app_versions_compatible(b, a), a + " | " + b);
    // Digits in any number are read without overflow; the message is written either way round.
    BL_FUZZ_CHECK(!remote::version_mismatch_message(a, b).empty());
    BL_FUZZ_CHECK(!remote::version_mismatch_message(b, a).empty());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    bl::fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes = bl::fuzz::text_of(data, size);
    const auto msg = remote::decode_line(bytes);
    if (!msg)
        return 0;
    BL_FUZZ_CHECK(msg->is_object());
    // What the server sends back goes through the same encoder; the line decodes to the same value.
    std::string line;
    try {
        line = remote::encode_line(*msg);
    } catch (const bl::DataError&) {
        return 0;  // a NaN or an infinity has no JSON form
    }
    BL_FUZZ_CHECK(line.ends_with("\n") && line.find('\n') == line.size() - 1, line);
    const auto again = remote::decode_line(line);
    BL_FUZZ_CHECK(again && bl::fuzz::same_value(*again, *msg), line);

    const auto text = [&](const char* key) {
        const auto it = msg->find(key);
        return it == msg->end() ? std::string() : bl::loose::text_form(*it);
    };
    check_versions(text("app_version"), text("password"));
    check_stripped(remote::without_credentials(*msg));
    if (const auto advert = remote::ServerAdvert::from_dict(*msg))
        BL_FUZZ_CHECK(remote::ServerAdvert::from_dict(advert->to_dict()) == advert, line);
    return 0;
}
