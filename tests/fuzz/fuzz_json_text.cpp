// The JSON text reader on any bytes: it either refuses with a DataError or gives a value that every
// write form turns into text reading back as the same value, and that text is a fixed point.

#include "fuzz_support.h"

#include "core/errors.h"

using namespace bl;

namespace {

// Parses the input and writes an accepted value in five forms, each of which must read back as the
// same value and then give the same text again. has_nonfinite walks the value on its own to
// predict whether a strict writer has to refuse it, so the two judgements check each other.
bool has_nonfinite(const json::Value& v)
{
    if (v.is_number_float())
        return !std::isfinite(v.get<double>());
    if (v.is_structured())
        for (const auto& e : v)
            if (has_nonfinite(e))
                return true;
    return false;
}

json::WriteOptions indent_zero()
{
    json::WriteOptions o;
    o.indent = 0;
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    json::Value value;
    try {
        value = json::parse(fuzz::text_of(data, size));
    } catch (const DataError&) {
        return 0;
    }

    struct Form {
        const char* name;
        json::WriteOptions options;
        // The signature form may reorder members, so its result is compared with json::equal; the
        // others go through same_value.
        bool keeps_order;
    };
    const Form forms[] = {
        {"file", json::file_form(), true},
        {"ascii file", json::ascii_file_form(), true},
        {"signature", json::signature_form(), false},
        {"compact", json::compact_form(), true},
        {"indent 0", indent_zero(), true},
    };
    for (const Form& form : forms) {
        const std::string text = json::dump(value, form.options);
        json::Value back;
        try {
            back = json::parse(text);
        } catch (const DataError& e) {
            fuzz::fail("written text does not read back", std::string(form.name) + ": " + e.what() + "\n" + text);
        }
        if (form.keeps_order)
            BL_FUZZ_CHECK(fuzz::same_value(back, value), std::string(form.name) + ": " + text);
        else
            BL_FUZZ_CHECK(json::equal(back, value), std::string(form.name) + ": " + text);
        // Writing the value read back, not the original, is what shows the text to be a fixed
        // point.
        BL_FUZZ_CHECK(json::dump(back, form.options) == text, std::string(form.name) + ": " + text);
        if (form.options.ensure_ascii)
            for (const char c : text)
                BL_FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80, text);
    }
    BL_FUZZ_CHECK(json::equal(value, value));

    json::WriteOptions strict = json::compact_form();
    strict.allow_nan = false;
    bool refused = false;
    try {
        json::dump(value, strict);
    } catch (const DataError&) {
        refused = true;
    }
    // Works both ways: one infinity or NaN at any depth must cause a refusal, and a value without
    // any must be written.
    BL_FUZZ_CHECK(refused == has_nonfinite(value), fuzz::show(value));
    return 0;
}
