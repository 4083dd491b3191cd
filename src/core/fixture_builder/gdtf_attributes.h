#pragma once

// What the GDTF importer reads from each channel of a description: channel offsets,
// attribute names translated into our own vocabulary, 8-bit defaults, and the element tree with
// its lookups by local tag name. Nothing here fails on odd input; unreadable numbers are skipped
// (with a debug line on "core.fixture_builder") or give an absent value.

#include "core/keyed_hash.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace bl::fixture_builder {

// ---------------------------------------------------------------------------------------------
// Element tree

// A document that is not well-formed; what() is the parser's own text with the place.
class XmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class XmlDocument;
class XmlNode;
std::vector<XmlNode> _children(XmlNode node);
std::vector<XmlNode> _iter_tag_fenced(XmlNode node, std::string_view name, std::string_view fence);
std::vector<XmlNode> _descendants(XmlNode node);

// A light handle on one element of an XmlDocument; valid while the document lives.
class XmlNode {
public:
    XmlNode() = default;

    // "{namespace}local" for a namespaced element, else the plain name.
    const std::string& tag() const;
    // The attribute's value, nullptr when the element has no such attribute. Namespaced
    // attributes are keyed "{namespace}name", so a plain key finds only unprefixed ones.
    const std::string* get(std::string_view key) const;
    // The value, or the empty text when the attribute is missing.
    std::string_view get_or_empty(std::string_view key) const;

    bool operator==(const XmlNode& other) const { return doc_ == other.doc_ && index_ == other.index_; }

private:
    friend class XmlDocument;
    friend class TagIterator;
    friend class TagRange;
    friend std::vector<XmlNode> _children(XmlNode node);
    friend std::vector<XmlNode> _iter_tag_fenced(XmlNode node, std::string_view name, std::string_view fence);
    friend std::vector<XmlNode> _descendants(XmlNode node);
    XmlNode(const XmlDocument* doc, std::uint32_t index) : doc_(doc), index_(index) {}

    const XmlDocument* doc_ = nullptr;
    std::uint32_t index_ = 0;
};

// The elements and attributes of a document (text, comments and instructions are dropped). The
// elements lie in one array in document order, each knowing where its subtree ends, so walking
// a subtree needs no recursion however deep the document nests.
class XmlDocument {
public:
    // Parses without validation and without loading any external document; the document's own
    // declaration decides the encoding. Throws XmlError when the text is not well-formed (an
    // empty text included).
    static XmlDocument parse(std::string_view bytes);

    XmlNode root() const { return XmlNode(this, 0); }

    XmlDocument(XmlDocument&&) = default;
    XmlDocument& operator=(XmlDocument&&) = default;
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

private:
    friend class XmlNode;
    friend class TagIterator;
    friend class TagRange;
    friend std::vector<XmlNode> _children(XmlNode node);
    friend std::vector<XmlNode> _iter_tag_fenced(XmlNode node, std::string_view name, std::string_view fence);
    friend std::vector<XmlNode> _descendants(XmlNode node);
    XmlDocument() = default;
    std::uint32_t intern(const std::string& name);

    struct Element {
        std::uint32_t tag;         // index into names_
        std::uint32_t end;         // one past the last element of the subtree
        std::uint32_t attr_begin;  // range in attrs_
        std::uint32_t attr_end;
    };
    struct Attribute {
        std::uint32_t key;  // index into names_
        std::string value;
    };
    std::vector<std::string> names_;  // tags and attribute keys, each stored once
    std::unordered_map<std::string, std::uint32_t, KeyedHash> name_index_;
    std::vector<Element> elements_;
    std::vector<Attribute> attrs_;
};

// Walks a subtree in document order and stops only at elements of one local tag.
class TagIterator {
public:
    XmlNode operator*() const { return XmlNode(doc_, pos_); }
    TagIterator& operator++();
    bool operator==(const TagIterator& other) const { return pos_ == other.pos_; }

private:
    friend class TagRange;
    TagIterator(const XmlDocument* doc, std::uint32_t pos, std::uint32_t end, const std::string* name);
    void settle();

    const XmlDocument* doc_;
    std::uint32_t pos_;
    std::uint32_t end_;
    const std::string* name_;
};

class TagRange {
public:
    TagRange(XmlNode node, std::string name);
    TagIterator begin() const;
    TagIterator end() const;

private:
    XmlNode node_;
    std::string name_;
};

// The local name of a tag: the part after the first "}", or the tag itself.
std::string_view _local_tag(std::string_view tag);

// `node` itself and every element below it, in document order, whose local tag is `name`.
// Produced lazily; the range must not outlive the document.
TagRange _iter_tag(XmlNode node, std::string name);

// The children of `node` (direct ones only), in document order; those whose local tag is `name`.
std::vector<XmlNode> _children(XmlNode node);
std::vector<XmlNode> _child_tags(XmlNode node, std::string_view name);

// The elements below `node` (not `node` itself) whose local tag is `name`, in document order,
// leaving out the subtrees of elements whose local tag is `fence`: the channels of a DMX mode
// without those of a mode nested inside it. Every element is looked at once at most, so calling
// this for every `fence` element of a document takes time linear in the document.
std::vector<XmlNode> _iter_tag_fenced(XmlNode node, std::string_view name, std::string_view fence);

// `node` itself and every element below it, in document order.
std::vector<XmlNode> _descendants(XmlNode node);

// ---------------------------------------------------------------------------------------------
// Numbers

// A whole decimal number as written in a GDTF file: white space around, one optional sign,
// single underscores between digits, any script's decimal digits. Absent for anything else and
// for more than 4300 digits; a value beyond the 64-bit range saturates (callers compare it with
// small limits only).
std::optional<std::int64_t> _parse_int(std::string_view text);

// The channel offsets of an "Offset" attribute ("1,2", "1;2", "1 2", "Module.3"), positive
// values only, in written order, repeats kept.
std::vector<std::int64_t> _parse_offsets(std::string_view raw);

// The first run of digits in the text, with a minus sign right before it; absent when none.
std::optional<std::int64_t> _first_int(std::string_view text);

// A GDTF DMX value ("128/1", "32768/2") as an 8-bit level: up to 255 as written, up to 65535
// scaled down from 16 bits, beyond that 255, below 0 it is 0. The byte count is not read.
std::optional<std::int64_t> _parse_default_8bit(std::string_view raw);

// ---------------------------------------------------------------------------------------------
// Channels

// The GDTF attribute name of a DMXChannel element, trimmed; empty when it names none.
// The channel's logical channels and channel functions are the ones below it at any depth,
// except those of a DMXChannel nested inside it, which are that channel's own: so every
// element is read for one channel only and reading all channels of a description takes time
// linear in its size, however deeply channels nest.
std::string _extract_gdtf_attr_name(XmlNode dmx_channel);

// The channel's default as an 8-bit level, from the channel, its logical channels or its
// channel functions (as for the name), in that order; absent when none carries a readable value.
std::optional<std::int64_t> _extract_gdtf_default(XmlNode dmx_channel);

// A GDTF attribute name in our vocabulary ("Dimmer" -> "intensity", "ColorAdd_R" -> "red",
// "Pan Fine" -> "pan"); names we have no word for come back as a safe attribute name.
std::string _map_gdtf_attribute(std::string_view raw);

// The default level for an attribute of that name: 128 for pan, tilt and zoom, 255 for the
// shutter and the colour emitters, 0 for everything else.
std::int64_t _auto_default(std::string_view attr);

// The text without white space at both ends, Unicode white space included.
std::string _strip_text(std::string_view text);

}  // namespace bl::fixture_builder
