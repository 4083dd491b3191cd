/*
 * Makes ids and attribute names out of free text. _slug and build_fixture_id give fixture type
 * ids, which may keep non-ASCII letters, while _norm_attr_name and _safe_attr_name reduce
 * attribute names to lower-case ASCII letters, digits and underscores. clean_attr_input is the
 * mild form that only deals with spaces, and the two checks test a name without changing it. All
 * functions work on their arguments alone and keep no state.
 */
#include "core/fixture_builder/names.h"

#include "core/loose.h"

#include <QList>
#include <QString>

#include <algorithm>

namespace bl::fixture_builder {

namespace {

QString to_q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Joins the non-empty pieces of `s` between underscores with single underscores.
std::string squeeze_underscores(std::string_view s)
{
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        // Without a further underscore find gives npos, which min cuts to the end of the text. For
        // "a__b" the pieces are "a", an empty one that is skipped, and "b", giving "a_b".
        const std::size_t j = std::min(s.find('_', i), s.size());
        if (j > i) {
            if (!out.empty())
                out.push_back('_');
            out.append(s.substr(i, j - i));
        }
        i = j + 1;
    }
    return out;
}

}  // namespace

std::string trim_text(std::string_view s) { return loose::strip_copy(s); }

bool is_required_attr(std::string_view name)
{
    return std::any_of(REQUIRED_MODE_ATTRS.begin(), REQUIRED_MODE_ATTRS.end(),
                       [&](const char* req) { return name == req; });
}

bool is_valid_attr_name(std::string_view name)
{
    // The empty test comes first because front() needs at least one character. A single letter
    // passes, since the loop below then has nothing to look at.
    if (name.empty() || !is_ascii_letter(name.front()))
        return false;
    for (char c : name.substr(1))
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_' && c != '/' && c != '\\' && c != '-')
            return false;
    return true;
}

std::string _slug(std::string_view s)
{
    const QString trimmed = to_q(loose::strip(s));
    QString mapped;
    mapped.reserve(trimmed.size());
    // Whole code points are examined, so a letter outside the basic plane is not split into two
    // surrogates. "Spot #2" becomes "spot__2" here and "spot_2" after squeezing; "---" leaves
    // nothing and ends as "fixture".
    for (const uint u : trimmed.toUcs4()) {
        const char32_t cp = u;
        if (QChar::isLetterOrNumber(cp))
            mapped += QString::fromUcs4(&cp, 1).toLower();
        else
            mapped += QLatin1Char('_');
    }
    std::string out = squeeze_underscores(mapped.toStdString());
    return out.empty() ? std::string("fixture") : out;
}

std::string build_fixture_id(std::string_view manufacturer, std::string_view model)
{
    // "Acme" and "Spot 250" give "acme_spot_250"; a blank manufacturer gives just "spot_250".
    const std::string mod = trim_text(model).empty() ? std::string("fixture") : _slug(model);
    if (trim_text(manufacturer).empty())
        return mod;
    return _slug(manufacturer) + "_" + mod;
}

std::string clean_attr_input(std::string_view raw)
{
    const std::string t = trim_text(raw);
    std::string out;
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] == ' ') {
            // A run of spaces becomes one underscore, so "color  wheel" gives "color_wheel".
            // Letter case and other characters stay, so the result may still fail
            // is_valid_attr_name.
            while (i + 1 < t.size() && t[i + 1] == ' ')
                ++i;
            out.push_back('_');
        } else {
            out.push_back(t[i]);
        }
    }
    return out;
}

std::string _norm_attr_name(std::string_view raw)
{
    // Unicode lower-casing first: a few non-ASCII letters lower-case to ASCII ones (the Kelvin sign to "k").
    const std::string lowered = loose::lower(loose::strip(raw));
    std::string out;
    out.reserve(lowered.size());
    bool in_run = false;
    // This goes byte by byte: the bytes of a non-ASCII letter fall outside both ranges and join
    // the current run, as an underscore in the input does. "Gobo #1" gives "gobo_1".
    for (char c : lowered) {
        if ((c >= 'a' && c <= 'z') || is_ascii_digit(c)) {
            out.push_back(c);
            in_run = false;
        } else if (!in_run) {
            out.push_back('_');
            in_run = true;
        }
    }
    const auto first = out.find_first_not_of('_');
    if (first == std::string::npos)
        return {};
    const auto last = out.find_last_not_of('_');
    return out.substr(first, last - first + 1);
}

std::string _norm_attr_name(const json::Value& raw)
{
    if (!loose::truthy(raw))
        return {};
    // The explicit string_view selects the overload above. A temporary text behind it lives until
    // that call has returned its own string.
    return _norm_attr_name(std::string_view(loose::text_form(raw)));
}

std::string _safe_attr_name(std::string_view raw)
{
    std::string n = _norm_attr_name(raw);
    if (n.empty())
        n = "attr";
    // Normalizing leaves no underscore in front, so only a digit can get here: "3d" becomes
    // "attr_3d". The result therefore passes is_valid_attr_name.
    if (!is_ascii_letter(n.front()))
        n = "attr_" + n;
    return n;
}

}  // namespace bl::fixture_builder
