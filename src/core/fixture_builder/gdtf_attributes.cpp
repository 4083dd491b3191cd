/*
 * Turns XML text into flat tables and reads channel names, offsets and default levels from them.
 * XmlDocument::parse fills the tables; an XmlNode is a document pointer plus a position, so the
 * document must stay in place while nodes are in use. A subtree is the index range from an element
 * up to its end, and the tree walkers build on that. The extract functions try a channel and the
 * elements below it in a fixed order, passing default texts to the number readers.
 * _map_gdtf_attribute works on the name text alone, going from exact to looser lookups.
 */
#include "core/fixture_builder/gdtf_attributes.h"

#include "core/fixture_builder/names.h"
#include "core/log.h"
#include "core/loose.h"

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QXmlStreamReader>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace bl::fixture_builder {

namespace {

log::Logger& logger()
{
    static log::Logger& l = log::get_logger("core.fixture_builder");
    return l;
}

// A digit run this long is no channel number or level anyone means; it is refused, not converted.
constexpr std::size_t MAX_INT_DIGITS = 4300;

// Code points instead of UTF-8 bytes make a digit or space of any script one element, so the
// scanners can step by one and look at direct neighbours.
std::u32string to_u32(std::string_view utf8)
{
    const auto units = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toUcs4();
    return std::u32string(units.begin(), units.end());
}

std::string to_utf8(std::u32string_view text)
{
    return QString::fromUcs4(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

// White space in the Unicode sense, plus the four ASCII information separators.
bool is_space(char32_t c) { return loose::is_white_space(c); }

// A decimal digit of any script, with its value.
std::optional<int> digit_value(char32_t c)
{
    if (c < 0x80)
        return (c >= '0' && c <= '9') ? std::optional<int>(static_cast<int>(c - '0')) : std::nullopt;
    if (QChar::category(c) != QChar::Number_DecimalDigit)
        return std::nullopt;
    const int v = QChar::digitValue(c);
    return v >= 0 ? std::optional<int>(v) : std::nullopt;
}

// The result is a view into the caller's text, which has to outlive it.
std::u32string_view strip_u32(std::u32string_view s)
{
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Digits (and single underscores between them) with an optional leading sign, saturating.
std::optional<std::int64_t> digits_to_int(std::u32string_view s, bool allow_underscores)
{
    bool negative = false;
    if (!s.empty() && (s.front() == U'+' || s.front() == U'-')) {
        negative = s.front() == U'-';
        s.remove_prefix(1);
    }
    // A lone sign ends here, as does an empty text.
    if (s.empty())
        return std::nullopt;
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    std::uint64_t acc = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (allow_underscores && s[i] == U'_') {
            // "1_000" passes, while "_1", "1_" and "1__0" are refused. The position tests come
            // first because they keep both neighbour reads in range. The sign is already gone, so
            // "-_1" is refused as well.
            if (i == 0 || i + 1 >= s.size() || !digit_value(s[i - 1]) || !digit_value(s[i + 1]))
                return std::nullopt;
            continue;
        }
        const auto d = digit_value(s[i]);
        if (!d)
            return std::nullopt;
        ++count;
        if (acc < limit)
            acc = std::min<std::uint64_t>(limit, acc * 10 + static_cast<std::uint64_t>(*d));
    }
    // Leading zeros count towards the length, underscores do not.
    if (count > MAX_INT_DIGITS)
        return std::nullopt;
    // The lowest 64-bit value has no positive counterpart, so it is returned directly instead of
    // by negation.
    if (negative)
        return acc >= limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(acc);
    return acc >= limit ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(acc);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// "_\d+$", then "\d+$", then trailing "_" removed: "red_2" and "red2" both give "red".
std::string drop_index(std::string s)
{
    std::size_t i = s.size();
    while (i > 0 && is_ascii_digit(s[i - 1]))
        --i;
    if (i < s.size() && i > 0 && s[i - 1] == '_')
        s.erase(i - 1);
    // The first cut can uncover another run of digits: "red1_2" becomes "red1" and then "red". A
    // text of digits alone ends up empty, which _map_gdtf_attribute checks for.
    i = s.size();
    while (i > 0 && is_ascii_digit(s[i - 1]))
        --i;
    s.erase(i);
    while (!s.empty() && s.back() == '_')
        s.pop_back();
    return s;
}

bool ends_with(std::string_view s, std::string_view tail)
{
    // The size test has to come first, since the subtraction would wrap around for a text shorter
    // than the tail.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Keys are views of string literals, so they stay valid as long as the static table. They are
// matched against the name after normalising and after its fine markers are cut off.
const std::unordered_map<std::string_view, const char*>& primary_aliases()
{
    static const std::unordered_map<std::string_view, const char*> table = {
        {"dimmer", "intensity"}, {"dummy", "intensity"}, {"master_dimmer", "intensity"},
        {"masterdimmer", "intensity"}, {"masterintensity", "intensity"}, {"dimmermsb", "intensity"},
        {"intensitymsb", "intensity"}, {"intensity", "intensity"},
        {"pan", "pan"}, {"panmsb", "pan"},
        {"tilt", "tilt"}, {"tiltmsb", "tilt"},
        {"zoom", "zoom"}, {"zoommsb", "zoom"},
        {"focus", "focus"}, {"focusmsb", "focus"},
        {"iris", "iris"}, {"irismsb", "iris"},
        {"shutter", "shutter"}, {"strobe", "shutter"},
        {"red", "red"}, {"green", "green"}, {"blue", "blue"}, {"white", "white"}, {"amber", "amber"},
        {"uv", "uv"}, {"ultraviolet", "uv"},
        {"cyan", "cyan"}, {"magenta", "magenta"}, {"yellow", "yellow"},
    };
    return table;
}

// Single letters are accepted only here, behind one of the colour prefixes; a bare "r" or "w" is
// not in the primary table.
const std::unordered_map<std::string_view, const char*>& colour_suffixes()
{
    static const std::unordered_map<std::string_view, const char*> table = {
        {"r", "red"}, {"red", "red"},
        {"g", "green"}, {"green", "green"},
        {"b", "blue"}, {"blue", "blue"},
        {"w", "white"}, {"white", "white"}, {"ww", "white"},
        {"a", "amber"}, {"amber", "amber"},
        {"uv", "uv"}, {"ultraviolet", "uv"},
        {"c", "cyan"}, {"cyan", "cyan"},
        {"m", "magenta"}, {"magenta", "magenta"},
        {"y", "yellow"}, {"yellow", "yellow"},
    };
    return table;
}

// No entry is the beginning of another, so the order of the list does not affect which one
// matches.
constexpr std::array<std::string_view, 6> COLOUR_PREFIXES = {
    "coloradd_", "colouradd_", "colorrgb_", "colourrgb_", "color_", "colour_",
};

std::string qualified_name(QStringView ns, QStringView name)
{
    if (ns.isEmpty())
        return name.toString().toStdString();
    return "{" + ns.toString().toStdString() + "}" + name.toString().toStdString();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Element tree

const std::string& XmlNode::tag() const
{
    return doc_->names_[doc_->elements_[index_].tag];
}

// The attributes of one element lie next to each other in attrs_, so only its own range is
// scanned. The returned pointer leads into the document and is valid no longer than that.
const std::string* XmlNode::get(std::string_view key) const
{
    const auto& e = doc_->elements_[index_];
    for (std::uint32_t i = e.attr_begin; i < e.attr_end; ++i) {
        const auto& a = doc_->attrs_[i];
        if (doc_->names_[a.key] == key)
            return &a.value;
    }
    return nullptr;
}

std::string_view XmlNode::get_or_empty(std::string_view key) const
{
    const std::string* v = get(key);
    return v ? std::string_view(*v) : std::string_view();
}

std::uint32_t XmlDocument::intern(const std::string& name)
{
    // The number offered for a new name is the position that push_back fills right after, which
    // keeps name_index_ and names_ in step. A known name keeps its old number.
    const auto [it, added] = name_index_.try_emplace(name, static_cast<std::uint32_t>(names_.size()));
    if (added)
        names_.push_back(name);
    return it->second;
}

XmlDocument XmlDocument::parse(std::string_view bytes)
{
    XmlDocument doc;
    // fromRawData does not copy, so the caller's bytes must stay alive during the parse. Names and
    // values are stored as strings of their own, so the finished document no longer needs them.
    const QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QXmlStreamReader reader(data);
    // Open elements, innermost last; kept on the heap so deep nesting cannot exhaust the stack.
    std::vector<std::uint32_t> open;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            Element e{};
            e.tag = doc.intern(qualified_name(reader.namespaceUri(), reader.name()));
            e.attr_begin = static_cast<std::uint32_t>(doc.attrs_.size());
            for (const QXmlStreamAttribute& a : reader.attributes())
                doc.attrs_.push_back({doc.intern(qualified_name(a.namespaceUri(), a.name())), a.value().toString().toStdString()});
            e.attr_end = static_cast<std::uint32_t>(doc.attrs_.size());
            // Taken before the push_back, the size is the index of the element about to be added.
            open.push_back(static_cast<std::uint32_t>(doc.elements_.size()));
            doc.elements_.push_back(e);
        } else if (token == QXmlStreamReader::EndElement && !open.empty()) {
            // Everything added since the start tag lies below this element, so the current size
            // closes its range. In <a><b/><c/></a> the elements are 0, 1 and 2; b ends at 2, c at
            // 3 and a at 3.
            doc.elements_[open.back()].end = static_cast<std::uint32_t>(doc.elements_.size());
            open.pop_back();
        }
    }
    // The reader also reports its end after an error, so a failed parse and a finished one can be
    // told apart only after the loop.
    if (reader.hasError()) {
        throw XmlError(reader.errorString().toStdString() + ": line " + std::to_string(reader.lineNumber()) +
                       ", column " + std::to_string(reader.columnNumber()));
    }
    // root() hands out position 0 without a check and relies on at least one element being
    // present.
    if (doc.elements_.empty() || !open.empty())
        throw XmlError("no element found");
    return doc;
}

TagIterator::TagIterator(const XmlDocument* doc, std::uint32_t pos, std::uint32_t end, const std::string* name)
    : doc_(doc), pos_(pos), end_(end), name_(name)
{
    // A new iterator has to rest on a match or on the end before it is first read.
    settle();
}

void TagIterator::settle()
{
    // Without a match pos_ stops exactly at end_, the position of the iterator from TagRange::end,
    // and equality compares positions only.
    while (pos_ < end_ && _local_tag(doc_->names_[doc_->elements_[pos_].tag]) != *name_)
        ++pos_;
}

TagIterator& TagIterator::operator++()
{
    // The step past the current match comes first, or settle would stay on it. The iterator must
    // not be at the end already.
    ++pos_;
    settle();
    return *this;
}

TagRange::TagRange(XmlNode node, std::string name) : node_(node), name_(std::move(name)) {}

TagIterator TagRange::begin() const
{
    const auto end = node_.doc_->elements_[node_.index_].end;
    // The walk starts at the node's own position, so the node itself can match. The iterator
    // points at name_ inside this range object, so the range has to outlive its iterators.
    return TagIterator(node_.doc_, node_.index_, end, &name_);
}

TagIterator TagRange::end() const
{
    const auto end = node_.doc_->elements_[node_.index_].end;
    return TagIterator(node_.doc_, end, end, &name_);
}

std::string_view _local_tag(std::string_view tag)
{
    const auto brace = tag.find('}');
    return brace == std::string_view::npos ? tag : tag.substr(brace + 1);
}

TagRange _iter_tag(XmlNode node, std::string name)
{
    return TagRange(node, std::move(name));
}

std::vector<XmlNode> _children(XmlNode node)
{
    std::vector<XmlNode> out;
    const auto& elements = node.doc_->elements_;
    const std::uint32_t end = elements[node.index_].end;
    // The end of one child is the position of its next sibling, so deeper levels are never
    // visited: a child at 1 that ends at 4 is followed by the one at 4.
    for (std::uint32_t pos = node.index_ + 1; pos < end; pos = elements[pos].end)
        out.push_back(XmlNode(node.doc_, pos));
    return out;
}

std::vector<XmlNode> _child_tags(XmlNode node, std::string_view name)
{
    std::vector<XmlNode> out;
    for (XmlNode child : _children(node))
        if (_local_tag(child.tag()) == name)
            out.push_back(child);
    return out;
}

std::vector<XmlNode> _iter_tag_fenced(XmlNode node, std::string_view name, std::string_view fence)
{
    std::vector<XmlNode> out;
    const auto& elements = node.doc_->elements_;
    const std::uint32_t end = elements[node.index_].end;
    for (std::uint32_t pos = node.index_ + 1; pos < end;) {
        const std::string_view tag = _local_tag(node.doc_->names_[elements[pos].tag]);
        if (tag == fence) {
            // Jumping to the end skips the fence element with everything below it. This test
            // precedes the name test, so a name equal to the fence finds nothing.
            pos = elements[pos].end;
            continue;
        }
        if (tag == name)
            out.push_back(XmlNode(node.doc_, pos));
        ++pos;
    }
    return out;
}

std::vector<XmlNode> _descendants(XmlNode node)
{
    std::vector<XmlNode> out;
    const std::uint32_t end = node.doc_->elements_[node.index_].end;
    // Positions in a subtree have no gaps, so the difference is the exact number of nodes.
    out.reserve(end - node.index_);
    for (std::uint32_t pos = node.index_; pos < end; ++pos)
        out.push_back(XmlNode(node.doc_, pos));
    return out;
}

// ---------------------------------------------------------------------------------------------
// Numbers

std::string _strip_text(std::string_view text) { return loose::strip_copy(text); }

std::optional<std::int64_t> _parse_int(std::string_view text)
{
    // The converted text needs a name of its own because the stripped view points into it.
    const std::u32string u = to_u32(text);
    return digits_to_int(strip_u32(u), true);
}

namespace {

// One item of an "Offset" list; "Module.3" style references count by the number after the last point.
void read_offset_item(std::u32string_view token, std::vector<std::int64_t>& out)
{
    const auto dot = token.rfind(U'.');
    if (dot != std::u32string_view::npos)
        token.remove_prefix(dot + 1);
    // A token that ends in a point, such as "2.", leaves an empty text here and is refused.
    const std::optional<std::int64_t> value = digits_to_int(token, true);
    if (!value) {
        logger().debug("Cannot parse channel offset token %r", to_utf8(token));
        return;
    }
    // Zero and negative numbers are readable but are dropped without a log line.
    if (*value > 0)
        out.push_back(*value);
}

}  // namespace

std::vector<std::int64_t> _parse_offsets(std::string_view raw)
{
    std::vector<std::int64_t> out;
    if (raw.empty())
        return out;
    const std::u32string text = to_u32(raw);
    std::size_t start = 0;
    // The loop goes one step past the text so that the last token is closed too; the size test
    // comes first and keeps text[i] from being read there. In "1, 2" the comma closes "1", the
    // space closes nothing because i equals start, and the end closes "2".
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const bool separator = i == text.size() || text[i] == U',' || text[i] == U';' || text[i] == U'/' ||
                               is_space(text[i]);
        if (!separator)
            continue;
        if (i > start)
            read_offset_item(std::u32string_view(text).substr(start, i - start), out);
        start = i + 1;
    }
    return out;
}

std::optional<std::int64_t> _first_int(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    const std::u32string u = to_u32(text);
    std::size_t start = 0;
    while (start < u.size() && !digit_value(u[start]))
        ++start;
    if (start == u.size())
        return std::nullopt;
    std::size_t stop = start;
    while (stop < u.size() && digit_value(u[stop]))
        ++stop;
    // Only a minus directly before the digits belongs to the number: "x-12/3" gives -12, "- 5"
    // gives 5.
    if (start > 0 && u[start - 1] == U'-')
        --start;
    const std::u32string_view match = std::u32string_view(u).substr(start, stop - start);
    // The match holds digits and perhaps a minus, so it can fail only by being too long.
    const auto value = digits_to_int(match, false);
    if (!value)
        logger().debug("Cannot convert regex match to int: %r", to_utf8(match));
    return value;
}

std::optional<std::int64_t> _parse_default_8bit(std::string_view raw)
{
    const auto n = _first_int(raw);
    if (!n)
        return std::nullopt;
    if (*n < 0)
        return 0;
    if (*n <= 255)
        return *n;
    // Dividing by 257 maps 65535 exactly to 255, and 32768 gives about 127.502, rounded to 128.
    if (*n <= 65535)
        return static_cast<std::int64_t>(std::lround(static_cast<double>(*n) / 257.0));
    return 255;
}

// ---------------------------------------------------------------------------------------------
// Channels

namespace {

// The name a LogicalChannel gives: its "Attribute", or when that is missing or empty its
// "AttributeName", trimmed.
std::string logical_channel_name(XmlNode lc)
{
    std::string_view v = lc.get_or_empty("Attribute");
    // The test looks at the untrimmed text, so an "Attribute" of blanks does not lead to
    // "AttributeName"; the name comes out empty and the caller tries its next source.
    if (v.empty())
        v = lc.get_or_empty("AttributeName");
    return _strip_text(v);
}

// The name a DMXChannel gives by itself: its "Attribute", then its "Name", trimmed.
std::string own_channel_name(XmlNode dmx_channel)
{
    for (const char* key : {"Attribute", "Name"}) {
        // Trimming comes before the test here, so a blank "Attribute" does fall through to "Name".
        std::string name = _strip_text(dmx_channel.get_or_empty(key));
        if (!name.empty())
            return name;
    }
    return {};
}

// The default an element gives by itself: its "Default", then its "DMXFrom".
std::optional<std::int64_t> own_default(XmlNode node)
{
    // The test asks whether a value is present, not whether it is nonzero: a "Default" of 0 is a
    // result and "DMXFrom" is not read.
    if (auto v = _parse_default_8bit(node.get_or_empty("Default")))
        return v;
    return _parse_default_8bit(node.get_or_empty("DMXFrom"));
}

}  // namespace

// Elements below the channel come before the channel's own attributes, the reverse of
// _extract_gdtf_default. Each pass covers the whole subtree, so a named logical channel wins over
// a channel function that stands earlier in the document.
std::string _extract_gdtf_attr_name(XmlNode dmx_channel)
{
    for (XmlNode lc : _iter_tag_fenced(dmx_channel, "LogicalChannel", "DMXChannel")) {
        std::string name = logical_channel_name(lc);
        if (!name.empty())
            return name;
    }
    for (XmlNode cf : _iter_tag_fenced(dmx_channel, "ChannelFunction", "DMXChannel")) {
        std::string name = _strip_text(cf.get_or_empty("Attribute"));
        if (!name.empty())
            return name;
    }
    return own_channel_name(dmx_channel);
}

// The first readable level wins, 0 included, and the channel itself is asked first. An unreadable
// text counts as absent and lets the search go on.
std::optional<std::int64_t> _extract_gdtf_default(XmlNode dmx_channel)
{
    if (auto v = own_default(dmx_channel))
        return v;
    for (XmlNode lc : _iter_tag_fenced(dmx_channel, "LogicalChannel", "DMXChannel")) {
        if (auto v = own_default(lc))
            return v;
    }
    for (XmlNode cf : _iter_tag_fenced(dmx_channel, "ChannelFunction", "DMXChannel")) {
        if (auto v = own_default(cf))
            return v;
    }
    return std::nullopt;
}

std::string _map_gdtf_attribute(std::string_view raw)
{
    std::string n = _norm_attr_name(raw);
    if (n.empty())
        return "attr";

    // Fine channels are told by their offsets, so the marker only hides the base name.
    const auto drop_tail = [&n](std::size_t count) {
        n.erase(n.size() - count);
        while (!n.empty() && n.back() == '_')
            n.pop_back();
    };
    if (ends_with(n, "fine"))
        drop_tail(4);
    else if (ends_with(n, "lsb"))
        drop_tail(3);

    // The tokens are views into n, so n must not change until base has been put together. Empty
    // tokens are skipped, which turns "a__b" into "a_b".
    std::vector<std::string_view> tokens;
    {
        std::string_view rest = n;
        while (!rest.empty()) {
            const auto cut = rest.find('_');
            const std::string_view token = rest.substr(0, cut);
            if (!token.empty())
                tokens.push_back(token);
            if (cut == std::string_view::npos)
                break;
            rest.remove_prefix(cut + 1);
        }
    }
    // The cut above removes one marker only; for "pan_fine_fine" the second one goes here.
    while (!tokens.empty() && (tokens.back() == "fine" || tokens.back() == "lsb"))
        tokens.pop_back();
    std::string base;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i)
            base += '_';
        base += tokens[i];
    }
    if (tokens.empty())
        base = n;

    const auto& aliases = primary_aliases();
    if (const auto it = aliases.find(base); it != aliases.end())
        return it->second;

    // The exact name has been tried by now, so the number is dropped only when needed: "dimmer_1"
    // becomes "dimmer" and gives "intensity". Comparing with base avoids repeating a lookup that
    // has just failed.
    const std::string plain = drop_index(base);
    if (!plain.empty() && plain != base) {
        if (const auto it = aliases.find(plain); it != aliases.end())
            return it->second;
    }

    const auto& colours = colour_suffixes();
    for (std::string_view prefix : COLOUR_PREFIXES) {
        if (base.compare(0, prefix.size(), prefix) != 0)
            continue;
        // The index is dropped from the suffix alone: "coloradd_r" leaves "r" and gives "red",
        // "color_w2" leaves "w" and gives "white". An unknown suffix moves on to the next prefix.
        const std::string suffix = drop_index(base.substr(prefix.size()));
        if (const auto it = colours.find(suffix); it != colours.end())
            return it->second;
    }

    // base still carries its number here, so numbered attributes without an alias are passed on
    // with it.
    return _safe_attr_name(base);
}

std::int64_t _auto_default(std::string_view attr)
{
    const std::string n = _norm_attr_name(attr);
    if (n == "pan" || n == "tilt" || n == "zoom")
        return 128;
    if (n == "shutter" || n == "red" || n == "green" || n == "blue" || n == "white" || n == "amber" || n == "uv")
        return 255;
    // Intensity, cyan, magenta and yellow end up here too, unlike the colours listed above.
    return 0;
}

}  // namespace bl::fixture_builder
