/*
 * Tests the import of GDTF fixture files from the zip archive down to the readers of single
 * attributes, offsets and defaults. An import test builds description XML, packs it into an
 * archive in a temporary directory and runs parse_gdtf_fixture on it. It then compares the
 * FixtureDef, or the message of the DataError, with an expected value. The helpers stack:
 * fixture_with_mode wraps channels in a document, import_description zips and imports it, and
 * import_mode takes the one mode out. Reader tests skip the archive and pass plain strings or
 * nodes of a parsed XmlDocument. Tests that look at log records must create their log object
 * before the call under test, because its constructor installs the capturing handler and its
 * destructor clears the handlers again.
 */
#include "core/errors.h"
#include "core/fixture_builder/gdtf_attributes.h"
#include "core/fixture_builder/gdtf_import.h"
#include "core/fixture_builder/records.h"
#include "core/log.h"

#include "support/test_env.h"
#include "support/zip_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace lg = bl::log;
using namespace bl::fixture_builder;
using bl::DataError;
using bl::FileError;
using bl::test::Entry;
using bl::test::TempDir;
using bl::test::read_file;
using bl::test::write_file;
using bl::test::write_zip;

namespace bl::fixture_builder {

// Readable failure output for the records.
void PrintTo(const AttrDef& a, std::ostream* os)
{
    // An empty optional prints as "-", so a row without a fine channel cannot be mistaken for one
    // with the value 0.
    const auto opt = [](const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
    *os << "{" << a.attr << " coarse=" << opt(a.coarse) << " fine=" << opt(a.fine) << " default=" << opt(a.default_)
        << "}";
}
// GoogleTest finds these overloads by argument-dependent lookup, so they have to stay in the
// namespace of the records. Moved into the anonymous namespace below, they would no longer be
// found.
void PrintTo(const ModeDef& m, std::ostream* os)
{
    *os << "Mode '" << m.name << "' channels=" << m.channels << " [";
    for (const auto& a : m.attrs) {
        *os << "\n  ";
        PrintTo(a, os);
    }
    *os << "]";
}
void PrintTo(const FixtureDef& f, std::ostream* os)
{
    *os << "Fixture '" << f.fixture_type_id << "' '" << f.manufacturer << "' '" << f.model << "'";
    for (const auto& m : f.modes) {
        *os << "\n";
        PrintTo(m, os);
    }
}

}  // namespace bl::fixture_builder

namespace {

// The tests compare these texts as a whole, so a changed wording in the importer needs the same
// change here.
constexpr const char* INVALID_ARCHIVE = "Invalid GDTF file (not a valid zip archive).";
constexpr const char* NO_DESCRIPTION = "GDTF file has no XML description.";
constexpr const char* INVALID_XML = "Invalid XML inside GDTF file.";
constexpr const char* NO_MODES = "No importable DMX modes found in GDTF file.";
constexpr const char* TOO_LARGE = "GDTF description is too large.";

using Opt = std::optional<std::int64_t>;
// Stands for "no fine channel" in expected rows and for "no value" in the tables of the default
// readers.
constexpr auto none = std::nullopt;

// Takes the coarse channel as a plain integer although the record holds an optional: an expected
// row has a coarse channel, and only the fine one may be missing.
AttrDef attr(std::string name, std::int64_t coarse, Opt fine, std::int64_t level)
{
    return AttrDef{std::move(name), coarse, fine, level};
}

// Zip headers store numbers with the lowest byte first, so the loop starts at the highest byte and
// shifts it up: the bytes 28 00 00 00 (hex) give 40. The cast to unsigned char keeps a byte of
// 0x80 or more from being sign-extended over the bits already gathered. The caller must make sure
// that four bytes exist from `at` on.
std::uint32_t read_u32(const std::string& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}
// Both bytes are promoted to int before the shift, so the high byte is not lost. The bytes 0f 00
// give 15.
std::uint16_t read_u16(const std::string& b, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
// Overwrites four bytes in place, lowest byte first. The length of the string stays the same, so
// the other offsets in the archive remain valid.
void write_u32(std::string& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Where the data of the archive's first entry starts, and its compressed size.
std::pair<std::size_t, std::size_t> first_entry_data(const std::string& zip)
{
    // An EXPECT and not an ASSERT, because ASSERT macros return without a value and this function
    // has to return one. On a mismatch the test is marked as failed and the code reads on.
    EXPECT_EQ(zip.compare(0, 4, "PK\x03\x04"), 0);
    // A local file header has 30 fixed bytes, followed by the name and the extra field, whose
    // lengths stand at 26 and 28. For "description.xml" with no extra field the data starts at 30
    // + 15 + 0 = 45. The compressed size stands at 18.
    const std::size_t start = 30 + read_u16(zip, 26) + read_u16(zip, 28);
    return {start, read_u32(zip, 18)};
}

// The file name is a parameter because it can decide the result: a description that gives no model
// takes it from the name of the file.
FixtureDef import_description(const std::string& xml, const std::string& file_name = "fixture.gdtf")
{
    TempDir dir;
    const fs::path file = dir / file_name;
    write_zip(file, {{"description.xml", xml}});
    return parse_gdtf_fixture(file);
}

// The message of the DataError that `fn` throws, or a marker when it throws none.
template <typename F>
std::string data_error_of(F&& fn, std::string* cause = nullptr)
{
    // Only DataError is caught. An exception of an unrelated type leaves the helper and fails the
    // test through GoogleTest, so an error of the wrong kind is not mistaken for an expected
    // message.
    try {
        fn();
    } catch (const DataError& e) {
        // `cause` is written only when a DataError arrives. A caller that passes a fresh string
        // therefore sees it empty both when nothing was thrown and when the error carries no
        // cause.
        if (cause)
            *cause = e.cause();
        return e.what();
    }
    // The marker differs from each message the tests expect, so an import that wrongly succeeds
    // shows up as a failed comparison.
    return "(no DataError)";
}

// A small moving head: a 16-bit pan and tilt, a 24-bit dimmer, four RGB pixel cells and a
// gobo wheel; the pixel geometry is instantiated four times, each cell at the DMXOffset of its
// reference (the cell's channels are numbered 1 to 3 within the cell), the lamp once.
constexpr const char* SPOT_DESCRIPTION = R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<GDTF DataVersion="1.1">
  <FixtureType Manufacturer="  Northlight " Name="Arc Spot 600" ShortName="AS600" LongName="Arc Spot 600 Pro"
               Description="Test fixture" FixtureTypeID="8E5C9F6A-0000-4000-8000-000000000001">
    <AttributeDefinitions>
      <Attributes>
        <Attribute Name="Pan" Pretty="P"/>
        <Attribute Name="Dimmer" Pretty="Dim"/>
      </Attributes>
    </AttributeDefinitions>
    <Geometries>
      <Geometry Name="Base">
        <Axis Name="Yoke">
          <Axis Name="Head">
            <Beam Name="Lamp"/>
            <GeometryReference Name="Cell 1" Geometry="Pixel"><Break DMXOffset="10" DMXBreak="1"/></GeometryReference>
            <GeometryReference Name="Cell 2" Geometry="Pixel"><Break DMXOffset="13" DMXBreak="1"/></GeometryReference>
            <GeometryReference Name="Cell 3" Geometry=" Pixel "><Break DMXOffset="16" DMXBreak="1"/></GeometryReference>
            <GeometryReference Name="Cell 4" Geometry="Pixel"><Break DMXOffset="19" DMXBreak="1"/></GeometryReference>
            <GeometryReference Name="Gobo" Geometry="Lamp"/>
            <GeometryReference Name="Nothing" Geometry="  "/>
          </Axis>
        </Axis>
      </Geometry>
      <Geometry Name="Pixel"/>
    </Geometries>
    <DMXModes>
      <DMXMode Name=" Standard " Geometry="Base" DMXFootprint="20">
        <DMXChannels>
          <DMXChannel DMXBreak="1" Offset="1,2" Highlight="None" Geometry="Yoke">
            <LogicalChannel Attribute="Pan" Snap="No" Master="None">
              <ChannelFunction Name="Pan" Attribute="Pan" Default="32768/2" PhysicalFrom="-270" PhysicalTo="270"/>
            </LogicalChannel>
          </DMXChannel>
          <DMXChannel DMXBreak="1" Offset="3,4" Geometry="Head">
            <LogicalChannel Attribute="Tilt">
              <ChannelFunction Name="Tilt" Attribute="Tilt" DMXFrom="0/2"/>
            </LogicalChannel>
          </DMXChannel>
          <DMXChannel DMXBreak="1" Offset="5,6,7" Geometry="Head">
            <LogicalChannel Attribute="Dimmer" Master="Grand">
              <ChannelFunction Name="Dimmer" Attribute="Dimmer">
                <ChannelSet Name="Closed" DMXFrom="0/3"/>
              </ChannelFunction>
            </LogicalChannel>
          </DMXChannel>
          <DMXChannel DMXBreak="1" Offset="8" Geometry="Lamp">
            <LogicalChannel Attribute="Shutter1"/>
          </DMXChannel>
          <DMXChannel DMXBreak="1" Offset="9" Geometry="Head">
            <LogicalChannel Attribute="" AttributeName="Zoom">
              <ChannelFunction Attribute="Zoom" Default="" DMXFrom=""/>
            </LogicalChannel>
          </DMXChannel>
          <DMXChannel DMXBreak="Overwrite" Offset="1" Geometry="Pixel">
            <LogicalChannel Attribute="ColorAdd_R"><ChannelFunction Attribute="ColorAdd_R" Default="0/1"/></LogicalChannel>
          </DMXChannel>
          <DMXChannel DMXBreak="1" Offset="2" Geometry="Pixel">
            <LogicalChannel Attribute="ColorAdd_G"/>
          </DMXChannel>
          <DMXChannel DMXBreak="Overwrite" Offset="3" Geometry="Pixel">
            <LogicalChannel Attribute="ColorAdd_B"/>
          </DMXChannel>
          <DMXChannel DMXBreak="1" Offset="22" Geometry="Lamp">
            <LogicalChannel Attribute="Gobo1"><ChannelFunction Attribute="Gobo1" Default="0/1"/></LogicalChannel>
          </DMXChannel>
        </DMXChannels>
        <Relations/>
      </DMXMode>
      <DMXMode Name="Basic" Geometry="Base" DMXFootprint="">
        <DMXChannels>
          <DMXChannel Offset="1" Attribute="Pan"/>
          <DMXChannel Offset="2" Attribute="Tilt"/>
          <DMXChannel Attribute="Dimmer"><LogicalChannel Attribute="Dimmer"/></DMXChannel>
          <DMXChannel Offset="3" Name="Dimmer"/>
        </DMXChannels>
      </DMXMode>
      <DMXMode Name="Virtual">
        <DMXChannels>
          <DMXChannel Offset="" Attribute="Dimmer"/>
        </DMXChannels>
      </DMXMode>
      <DMXMode>
        <DMXChannels>
          <DMXChannel Offset="1"><LogicalChannel Attribute="Dimmer"/></DMXChannel>
        </DMXChannels>
      </DMXMode>
    </DMXModes>
  </FixtureType>
</GDTF>
)";

// The result SPOT_DESCRIPTION must give; the two have to be changed together. The id and the model
// come from Name and not from LongName, and the blanks around the manufacturer and the mode name
// are gone.
FixtureDef expected_spot()
{
    // The description declares a footprint of 20, but the gobo sits on channel 22, so 22 is
    // expected. The pan default 32768/2 becomes 32768 / 256 = 128. The three offsets 5, 6 and 7
    // give one 16-bit row and a second one for the rest, intensity_2. Shutter and zoom have no
    // readable default and take the one that goes with their name.
    ModeDef standard{"Standard", 22, {
        attr("pan", 1, 2, 128),
        attr("tilt", 3, 4, 0),  // a DMXFrom of 0 is a default, not a missing one
        attr("intensity", 5, 6, 0),
        attr("intensity_2", 7, none, 0),
        attr("shutter", 8, none, 255),
        attr("zoom", 9, none, 128),
    }};
    // The references give the addresses 10, 13, 16 and 19, so the last cell ends at 12 + 3 * 3 =
    // 21. Red is 0 because its channel function says 0/1. Green and blue name no default and get
    // 255.
    for (int cell = 0; cell < 4; ++cell) {
        const std::string px = "_px" + std::to_string(cell + 1);
        standard.attrs.push_back(attr("red" + px, 10 + 3 * cell, none, 0));
        standard.attrs.push_back(attr("green" + px, 11 + 3 * cell, none, 255));
        standard.attrs.push_back(attr("blue" + px, 12 + 3 * cell, none, 255));
    }
    // The lamp is referenced once and that reference has no Break, so the channel stays at its
    // written offset and gets no _px suffix.
    standard.attrs.push_back(attr("gobo1", 22, none, 0));

    // The third channel of this mode has no Offset and is left out, so the dimmer on channel 3 is
    // the row called intensity, without a number. The empty footprint gives way to the highest
    // channel.
    const ModeDef basic{"Basic", 3, {attr("pan", 1, none, 128), attr("tilt", 2, none, 128), attr("intensity", 3, none, 0)}};
    // The mode "Virtual" has no usable offset and disappears, yet it still counts for the
    // numbering: the nameless mode after it is the fourth element and is called "Mode 4", not
    // "Mode 3".
    const ModeDef fourth{"Mode 4", 1, {attr("intensity", 1, none, 0)}};
    return FixtureDef{"northlight_arc_spot_600", "Northlight", "Arc Spot 600", {standard, basic, fourth}};
}

// A fixture type with the given geometry references and mode body, for the per-mode rules.
std::string fixture_with_mode(const std::string& refs, const std::string& channels, const std::string& mode_attrs = "")
{
    // The mode is always named M, and the error messages expected further down quote that name.
    // `refs` lands inside the geometry Body, next to an empty geometry Cell, and `mode_attrs` goes
    // into the start tag of the mode as it is, so it has to be valid attribute text.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<GDTF DataVersion="1.1"><FixtureType Manufacturer="Test" Name="Unit">
<Geometries><Geometry Name="Body">)" +
           refs + R"(</Geometry><Geometry Name="Cell"/></Geometries>
<DMXModes><DMXMode Name="M" )" +
           mode_attrs + "><DMXChannels>" + channels + "</DMXChannels></DMXMode></DMXModes></FixtureType></GDTF>";
}

// These references carry no Break. They give the importer no address, so it has to lay the
// instances out one after another by the span of their channels.
std::string refs_to(const std::string& geometry, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += "<GeometryReference Name=\"R" + std::to_string(i) + "\" Geometry=\"" + geometry + "\"/>";
    return out;
}

// Returns an empty ModeDef when no mode came back, since front() on an empty vector is undefined.
// The EXPECT has already failed the test by then.
ModeDef import_mode(const std::string& refs, const std::string& channels, const std::string& mode_attrs = "")
{
    const FixtureDef f = import_description(fixture_with_mode(refs, channels, mode_attrs));
    EXPECT_EQ(f.modes.size(), 1u);
    return f.modes.empty() ? ModeDef{} : f.modes.front();
}

// One log call, held as copies, because the handler receives the logger name and the message by
// reference.
struct Record {
    lg::Level level;
    std::string logger;
    std::string message;
};

// Stores what it is given in a vector it shares with the test. add_handler takes over the handler
// as a unique_ptr, so the shared_ptr is how the test still reaches the records afterwards.
class CaptureHandler : public lg::Handler {
public:
    explicit CaptureHandler(std::shared_ptr<std::vector<Record>> out) : Handler(lg::Level::Debug), out_(std::move(out)) {}
    // The error details and the last number are ignored, as no test looks at them. The method
    // takes no lock of its own around the push_back.
    void write(lg::Level level, const std::string& logger, const std::string& message, const lg::ErrorInfo*,
               std::int64_t) override
    {
        out_->push_back({level, logger, message});
    }

private:
    std::shared_ptr<std::vector<Record>> out_;
};

// Debug records of the fixture builder's logger, collected for one test.
class DebugLog {
public:
    // Old handlers are removed first, so this one is alone in receiving records. The logger gets
    // the level Debug as well, since the records the test wants are debug lines.
    DebugLog()
    {
        lg::clear_handlers();
        lg::add_handler(std::make_unique<CaptureHandler>(records_));
        lg::get_logger("core.fixture_builder").set_level(lg::Level::Debug);
    }
    // Sets the level back to NotSet, so that a later test does not inherit Debug. Handlers that
    // existed before the constructor ran are not put back: the process is left with none.
    ~DebugLog()
    {
        lg::get_logger("core.fixture_builder").set_level(lg::Level::NotSet);
        lg::clear_handlers();
    }
    // Collecting also checks: a record of another level or from another logger fails the test. A
    // test that uses this class therefore also proves that its calls logged nothing but debug
    // lines of the builder.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const auto& r : *records_) {
            EXPECT_EQ(r.level, lg::Level::Debug);
            EXPECT_EQ(r.logger, "core.fixture_builder");
            out.push_back(r.message);
        }
        return out;
    }

private:
    // Created by its member initializer, so it exists before the constructor body hands it to the
    // handler.
    std::shared_ptr<std::vector<Record>> records_ = std::make_shared<std::vector<Record>>();
};

// The tests keep the returned document in a named variable for as long as they work with nodes
// taken from it.
XmlDocument xml(const std::string& text) { return XmlDocument::parse(text); }

// Every record of the fixture builder's logger, warnings included, collected for one test.
class BuilderLog {
public:
    // Unlike DebugLog, this leaves the level of the logger alone, because warnings are all its
    // users read.
    BuilderLog()
    {
        lg::clear_handlers();
        lg::add_handler(std::make_unique<CaptureHandler>(records_));
    }
    ~BuilderLog() { lg::clear_handlers(); }
    // Returns the warnings in the order they were logged. Records of other levels or loggers are
    // skipped without failing the test.
    std::vector<std::string> warnings() const
    {
        std::vector<std::string> out;
        for (const auto& r : *records_)
            if (r.level == lg::Level::Warning && r.logger == "core.fixture_builder")
                out.push_back(r.message);
        return out;
    }

private:
    std::shared_ptr<std::vector<Record>> records_ = std::make_shared<std::vector<Record>>();
};

// The slots a mode's attributes take, each slot once: a slot given to two attributes, or one
// outside 1..512 or beyond the footprint, fails the test.
void expect_one_attribute_per_slot(const ModeDef& mode)
{
    // 513 entries let a slot number from 1 to 512 serve directly as the index; entry 0 stays
    // unused. Each entry holds the name of the attribute that took the slot.
    std::vector<std::string> holder(513);
    for (const AttrDef& a : mode.attrs) {
        // Coarse and fine channels go through the same check, because a fine channel takes a slot
        // just as a coarse one does.
        for (const Opt& slot : {a.coarse, a.fine}) {
            if (!slot)
                continue;
            // These two are ASSERTs because the slot is used as an index below: a value out of
            // range has to end the function before it reaches the vector. They leave this helper
            // only, and the calling test goes on with its next mode.
            ASSERT_GE(*slot, 1) << a.attr;
            ASSERT_LE(*slot, 512) << a.attr;
            EXPECT_LE(*slot, mode.channels) << a.attr;
            EXPECT_TRUE(holder[static_cast<std::size_t>(*slot)].empty())
                << "slot " << *slot << " given to " << holder[static_cast<std::size_t>(*slot)] << " and " << a.attr;
            // After a clash the later attribute becomes the holder, so a third claim on the slot
            // is reported against the second one.
            holder[static_cast<std::size_t>(*slot)] = a.attr;
        }
    }
}

// steady_clock does not jump when the system time is set, so the time limits in the tests cannot
// fail or pass because of a clock change.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A pixel bar as GDTF describes one: the body has a 16-bit dimmer and a strobe, and the
// geometry Pixel, with an RGB emitter inside it, is instantiated by four references whose
// Break gives each instance its address. The pixel channels are numbered 1 to 3 within the
// instance. The old import placed them by span, on top of the body's channels.
constexpr const char* PIXEL_BAR_DESCRIPTION = R"(<?xml version="1.0" encoding="UTF-8"?>
<GDTF DataVersion="1.1">
  <FixtureType Manufacturer="Northlight" Name="Pixel Bar 4">
    <Geometries>
      <Geometry Name="Body">
        <GeometryReference Name="Pixel 1" Geometry="Pixel"><Break DMXBreak="1" DMXOffset="4"/></GeometryReference>
        <GeometryReference Name="Pixel 2" Geometry="Pixel"><Break DMXBreak="1" DMXOffset="7"/></GeometryReference>
        <GeometryReference Name="Pixel 3" Geometry="Pixel"><Break DMXBreak="1" DMXOffset="10"/></GeometryReference>
        <GeometryReference Name="Pixel 4" Geometry="Pixel"><Break DMXBreak="1" DMXOffset="13"/></GeometryReference>
      </Geometry>
      <Geometry Name="Pixel"><Beam Name="Emitter"/></Geometry>
    </Geometries>
    <DMXModes>
      <DMXMode Name="Pixel" Geometry="Body" DMXFootprint="15">
        <DMXChannels>
          <DMXChannel DMXBreak="1" Offset="1,2" Geometry="Body"><LogicalChannel Attribute="Dimmer"/></DMXChannel>
          <DMXChannel DMXBreak="1" Offset="3" Geometry="Body"><LogicalChannel Attribute="Shutter1"/></DMXChannel>
          <DMXChannel DMXBreak="Overwrite" Offset="1" Geometry="Pixel"><LogicalChannel Attribute="ColorAdd_R"/></DMXChannel>
          <DMXChannel DMXBreak="Overwrite" Offset="2" Geometry="Pixel"><LogicalChannel Attribute="ColorAdd_G"/></DMXChannel>
          <DMXChannel DMXBreak="1" Offset="3" Geometry="Emitter"><LogicalChannel Attribute="ColorAdd_B"/></DMXChannel>
        </DMXChannels>
      </DMXMode>
      <DMXMode Name="Basic" Geometry="Body" DMXFootprint="3">
        <DMXChannels>
          <DMXChannel DMXBreak="1" Offset="1,2" Geometry="Body"><LogicalChannel Attribute="Dimmer"/></DMXChannel>
          <DMXChannel DMXBreak="1" Offset="3" Geometry="Body"><LogicalChannel Attribute="Shutter1"/></DMXChannel>
        </DMXChannels>
      </DMXMode>
    </DMXModes>
  </FixtureType>
</GDTF>
)";

// A moving head with a pixel ring on a second DMX break: the head (pan, tilt, dimmer) takes
// break 1, the ring's four pixels and its own dimmer break 2.
constexpr const char* TWO_BREAK_DESCRIPTION = R"(<?xml version="1.0" encoding="UTF-8"?>
<GDTF DataVersion="1.1">
  <FixtureType Manufacturer="Northlight" Name="Halo Head">
    <Geometries>
      <Geometry Name="Base">
        <Axis Name="Yoke"><Axis Name="Head"><Beam Name="Beam"/>
          <GeometryReference Name="Ring 1" Geometry="RingPixel"><Break DMXBreak="2" DMXOffset="1"/></GeometryReference>
          <GeometryReference Name="Ring 2" Geometry="RingPixel"><Break DMXBreak="2" DMXOffset="4"/></GeometryReference>
          <GeometryReference Name="Ring 3" Geometry="RingPixel"><Break DMXBreak="2" DMXOffset="7"/></GeometryReference>
          <GeometryReference Name="Ring 4" Geometry="RingPixel"><Break DMXBreak="2" DMXOffset="10"/></GeometryReference>
          <GeometryReference Name="Spot" Geometry="Gobo">
            <Break DMXBreak="1" DMXOffset="6"/><Break DMXBreak="2" DMXOffset="14"/>
          </GeometryReference>
        </Axis></Axis>
      </Geometry>
      <Geometry Name="RingPixel"/>
      <Geometry Name="Gobo"/>
    </Geometries>
    <DMXModes>
      <DMXMode Name="Extended" Geometry="Base">
        <DMXChannels>
          <DMXChannel DMXBreak="1" Offset="1,2" Geometry="Yoke"><LogicalChannel Attribute="Pan"/></DMXChannel>
          <DMXChannel DMXBreak="1" Offset="3,4" Geometry="Head"><LogicalChannel Attribute="Tilt"/></DMXChannel>
          <DMXChannel DMXBreak="1" Offset="5" Geometry="Beam"><LogicalChannel Attribute="Dimmer"/></DMXChannel>
          <DMXChannel DMXBreak="1" Offset="1" Geometry="Gobo"><LogicalChannel Attribute="Gobo1"/></DMXChannel>
          <DMXChannel DMXBreak="2" Offset="1" Geometry="Gobo"><LogicalChannel Attribute="Gobo2"/></DMXChannel>
          <DMXChannel DMXBreak="Overwrite" Offset="1" Geometry="RingPixel"><LogicalChannel Attribute="ColorAdd_R"/></DMXChannel>
          <DMXChannel DMXBreak="Overwrite" Offset="2" Geometry="RingPixel"><LogicalChannel Attribute="ColorAdd_G"/></DMXChannel>
          <DMXChannel DMXBreak="Overwrite" Offset="3" Geometry="RingPixel"><LogicalChannel Attribute="ColorAdd_B"/></DMXChannel>
          <DMXChannel DMXBreak="2" Offset="13" Geometry="Head"><LogicalChannel Attribute="Dimmer"/></DMXChannel>
        </DMXChannels>
      </DMXMode>
      <DMXMode Name="Ring Only" Geometry="Base" DMXFootprint="600">
        <DMXChannels>
          <DMXChannel DMXBreak="2" Offset="13" Geometry="Head"><LogicalChannel Attribute="Dimmer"/></DMXChannel>
          <DMXChannel DMXBreak="Overwrite" Offset="1" Geometry="RingPixel"><LogicalChannel Attribute="ColorAdd_R"/></DMXChannel>
          <DMXChannel DMXBreak="3" Offset="1" Geometry="Head"><LogicalChannel Attribute="Zoom"/></DMXChannel>
        </DMXChannels>
      </DMXMode>
    </DMXModes>
  </FixtureType>
</GDTF>
)";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Whole files

TEST(GdtfImport, ImportsEveryModeWithUsableChannels)
{
    // The description is the last of the three entries, so the import has to find it by its name
    // and cannot rely on its position.
    TempDir dir;
    const fs::path file = dir / "arc.gdtf";
    // Beside the description, a real file carries models and a thumbnail.
    write_zip(file, {{"thumbnail.png", std::string("\x89PNG\r\n\x1a\n", 8)},
                     {"models/3ds/head.3ds", std::string(300, 'm')},
                     {"description.xml", SPOT_DESCRIPTION}});
    EXPECT_EQ(parse_gdtf_fixture(file), expected_spot());
}

// Tags are matched by their local name, whether the namespace is a default one on the root or is
// spelled as a prefix. Attributes without a prefix belong to no namespace in either form, so they
// are read by their plain names.
TEST(GdtfImport, NamespacedTagsImportLikePlainOnes)
{
    std::string namespaced = SPOT_DESCRIPTION;
    const std::string root = "<GDTF DataVersion=\"1.1\">";
    // find has to hit here. With npos, replace throws std::out_of_range, so a changed root tag in
    // SPOT_DESCRIPTION stops the test instead of letting it run on a document without a namespace.
    namespaced.replace(namespaced.find(root), root.size(), "<GDTF xmlns=\"urn:example:gdtf\" DataVersion=\"1.1\">");
    EXPECT_EQ(import_description(namespaced), expected_spot());

    // A prefixed form of a smaller document: tags and unprefixed attributes as before.
    const std::string prefixed = R"(<g:GDTF xmlns:g="urn:x"><g:FixtureType Manufacturer="A" Name="B">
      <g:DMXModes><g:DMXMode Name="M"><g:DMXChannel Offset="1"><g:LogicalChannel Attribute="Pan"/></g:DMXChannel>
      </g:DMXMode></g:DMXModes></g:FixtureType></g:GDTF>)";
    // The channel sits right below the mode, with no DMXChannels element between them, and is
    // found all the same. The id joins the lowercased manufacturer and model: "A" and "B" give
    // a_b.
    EXPECT_EQ(import_description(prefixed), (FixtureDef{"a_b", "A", "B", {{"M", 1, {attr("pan", 1, none, 128)}}}}));
}

// An entry whose path ends in description.xml, in upper or lower case, comes before other XML
// entries. Where two qualify, as mydescription.xml and description.xml do, the earlier one in the
// archive is taken. Without such an entry the first name ending in .xml is used, so
// description.xml.bak does not count.
TEST(GdtfImport, ChoosesTheDescriptionEntry)
{
    // Each entry gets its own name as the model, so the model of the result tells which entry was
    // read.
    const auto doc = [](const std::string& model) {
        return "<FixtureType Name=\"" + model + "\"><DMXMode><DMXChannel Offset=\"1\" Attribute=\"Pan\"/></DMXMode></FixtureType>";
    };
    struct Case {
        std::vector<std::string> names;
        std::string picked;
    };
    const std::vector<Case> cases = {
        {{"Models/x.xml", "description.xml"}, "description.xml"},
        {{"A.XML", "b.xml"}, "A.XML"},  // no description: the first XML entry in archive order
        {{"b.xml", "A.XML"}, "b.xml"},
        {{"wheels/gobo.png", "Sub/Description.Xml"}, "Sub/Description.Xml"},
        {{"other.xml", "mydescription.xml", "description.xml"}, "mydescription.xml"},
        {{"description.xml.bak", "readme.txt", "notes.xml"}, "notes.xml"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<Entry> entries;
        for (const auto& name : c.names)
            entries.push_back({name, doc(name)});
        write_zip(dir / "f.gdtf", entries);
        EXPECT_EQ(parse_gdtf_fixture(dir / "f.gdtf").model, c.picked) << c.names.front();
    }
}

TEST(GdtfImport, DamagedArchivesAreInvalidGdtfFiles)
{
    TempDir dir;
    const fs::path good = dir / "good.gdtf";
    write_zip(good, {{"description.xml", SPOT_DESCRIPTION}});
    // The stored copy holds the XML uncompressed, so a known piece of text can be found and
    // changed directly in the bytes of the archive.
    const fs::path stored = dir / "stored.gdtf";
    write_zip(stored, {{"description.xml", SPOT_DESCRIPTION, true}});
    const std::string zipped = read_file(good);
    const std::string plain = read_file(stored);

    std::vector<std::pair<std::string, std::string>> cases;  // label, file content
    cases.emplace_back("plain text", "<FixtureType Name=\"not zipped\"/>\n");
    cases.emplace_back("empty file", "");
    cases.emplace_back("truncated", zipped.substr(0, zipped.size() / 2));
    // The end record of a zip without a comment is 22 bytes long. Cutting 30 bytes removes it
    // whole, together with the last 8 bytes of the central directory.
    cases.emplace_back("directory cut off", zipped.substr(0, zipped.size() - 30));
    {
        // One byte of a stored member flipped: only the checksum can tell.
        std::string bad = plain;
        // This text occurs only in LongName, which the import does not use for this fixture. The
        // change keeps the length and leaves well-formed XML, so neither the parser nor the
        // resulting names could reveal it.
        const auto at = bad.find("Arc Spot 600 Pro");
        ASSERT_NE(at, std::string::npos);
        bad[at] = 'a';
        cases.emplace_back("checksum of a stored entry", bad);
    }
    {
        // One byte inside the deflated member data flipped.
        std::string bad = zipped;
        // More than 100 bytes of data are required so that the middle byte lies well inside the
        // compressed stream and away from the headers.
        const auto [start, size] = first_entry_data(bad);
        ASSERT_GT(size, 100u);
        // XOR with a value other than zero changes the byte whatever it was, so the damage cannot
        // turn out to be none.
        bad[start + size / 2] = static_cast<char>(bad[start + size / 2] ^ 0x5a);
        cases.emplace_back("damaged compressed data", bad);
    }
    {
        // The entry's header points past the start of its data.
        std::string bad = zipped;
        // Byte 28 is the low byte of the length of the extra field. Adding 7 moves the computed
        // start of the data seven bytes too far, while the data itself stays intact.
        bad[28] = static_cast<char>(bad[28] + 7);
        cases.emplace_back("entry header", bad);
    }

    // The cases share one file name and each overwrites the content of the one before. The label
    // in the failure output is what tells them apart.
    for (const auto& [label, content] : cases) {
        const fs::path file = dir / ("case.gdtf");
        write_file(file, content);
        std::string cause;
        EXPECT_EQ(data_error_of([&] { parse_gdtf_fixture(file); }, &cause), INVALID_ARCHIVE) << label;
        EXPECT_FALSE(cause.empty()) << label;  // the reader's own reason stays attached
    }
    // The intact archives next to them import.
    EXPECT_EQ(parse_gdtf_fixture(good), expected_spot());
    EXPECT_EQ(parse_gdtf_fixture(stored), expected_spot());
}

TEST(GdtfImport, ArchiveWithoutXmlEntry)
{
    TempDir dir;
    // The archive itself is sound, so the error has to be the missing description and not the
    // invalid archive. description.txt holds usable XML but has the wrong ending, and "xml/" is a
    // folder name without the dot.
    write_zip(dir / "f.gdtf", {{"thumbnail.png", "png"}, {"description.txt", "<FixtureType/>"}, {"xml/", ""}});
    EXPECT_EQ(data_error_of([&] { parse_gdtf_fixture(dir / "f.gdtf"); }), NO_DESCRIPTION);
    // An archive of no entries at all: just the end-of-directory record.
    write_file(dir / "empty.gdtf", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    // The end record is 4 signature bytes and 18 zero bytes, 22 in all, with every count at zero.
    // That is a valid archive with nothing in it, so it counts as one without a description.
    EXPECT_EQ(data_error_of([&] { parse_gdtf_fixture(dir / "empty.gdtf"); }), NO_DESCRIPTION);
}

TEST(GdtfImport, MalformedDescriptionIsInvalidXml)
{
    // Each text breaks a rule of XML in its own way. The unbound prefix is an error only to a
    // parser that knows namespaces, and the byte 0x01 is not a character XML 1.0 allows. The
    // message is the same for all of them; the parser's reason travels in the cause.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"white space only", "  \n"},
        {"declaration only", "<?xml version=\"1.0\"?>"},
        {"mismatched tags", "<GDTF><FixtureType></GDTF></FixtureType>"},
        {"cut short", std::string(SPOT_DESCRIPTION).substr(0, 400)},
        {"two roots", "<GDTF/><GDTF/>"},
        {"unbound prefix", "<g:GDTF/>"},
        {"repeated attribute", "<FixtureType Name=\"a\" Name=\"b\"/>"},
        {"bad character", std::string("<FixtureType Name=\"\x01\"/>")},
    };
    for (const auto& [label, text] : cases) {
        std::string cause;
        // Captured through a reference of its own: clang 14 cannot capture a structured binding.
        const std::string& description = text;
        EXPECT_EQ(data_error_of([&] { import_description(description); }, &cause), INVALID_XML) << label;
        EXPECT_FALSE(cause.empty()) << label;
    }
}

TEST(GdtfImport, DescriptionWithoutImportableModes)
{
    // A mode without a usable channel is dropped without an error of its own. The import fails
    // only when no mode is left, as in the third text, where two modes fall away: 0 and -1 are
    // below the first DMX channel and x is no number.
    const std::vector<std::string> cases = {
        "<FixtureType Name=\"X\"/>",
        "<FixtureType Name=\"X\"><DMXModes><DMXMode Name=\"A\"/></DMXModes></FixtureType>",
        // channels exist, but none has a usable offset
        "<FixtureType Name=\"X\"><DMXMode><DMXChannel Attribute=\"Pan\"/><DMXChannel Offset=\"0,-1,x\" "
        "Attribute=\"Tilt\"/></DMXMode><DMXMode><DMXChannel Offset=\"\" Attribute=\"Dimmer\"/></DMXMode></FixtureType>",
    };
    for (const auto& text : cases)
        EXPECT_EQ(data_error_of([&] { import_description(text); }), NO_MODES) << text;
}

TEST(GdtfImport, UnreadableFileIsAFileError)
{
    TempDir dir;
    // A file that cannot be read is kept apart from one with bad content: these cases throw
    // FileError, while the damaged archives above give a DataError.
    EXPECT_THROW(parse_gdtf_fixture(dir / "missing.gdtf"), FileError);
    fs::create_directories(dir / "folder.gdtf");
    EXPECT_THROW(parse_gdtf_fixture(dir / "folder.gdtf"), FileError);
    // EXPECT_THROW does not let the test look into the exception, so the call is made again to
    // check the path and the error code. If nothing were thrown here the block would pass
    // silently; the EXPECT_THROW above covers that case.
    try {
        parse_gdtf_fixture(dir / "missing.gdtf");
    } catch (const FileError& e) {
        EXPECT_EQ(e.path(), (dir / "missing.gdtf").string());
        EXPECT_EQ(e.code(), ENOENT);
    }
}

// The limit is on the size of the unpacked description, and it is inclusive.
TEST(GdtfImport, DescriptionSizeIsBounded)
{
    TempDir dir;
    // 24 bytes of start tag, 5000 blanks and 14 bytes of end tag make 5038. The blanks compress
    // well, so the entry in the archive is far smaller than its content.
    const std::string body = "<FixtureType Name=\"Big\">" + std::string(5000, ' ') + "</FixtureType>";
    const fs::path file = dir / "big.gdtf";
    write_zip(file, {{"description.xml", body}});

    // A limit of 5038 lets the description through in full, one of 5037 refuses it.
    EXPECT_EQ(read_gdtf_description(file, body.size()), body);
    EXPECT_EQ(data_error_of([&] { read_gdtf_description(file, body.size() - 1); }), TOO_LARGE);

    // An archive that understates the size of its member, as a decompression bomb would: the
    // reader stops at the limit instead of trusting the header.
    std::string lying = read_file(file);
    // The unpacked size is stored twice: at byte 22 of the local header, which starts the file,
    // and at byte 24 of the entry in the central directory. Both are set to 40, so the two headers
    // agree and the lie does not show as a mismatch between them.
    write_u32(lying, 22, 40);  // local header
    const auto central = lying.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    write_u32(lying, central + 24, 40);
    write_file(file, lying);
    // The claimed 40 bytes would fit under the limit of 1000, but the data unpacks to 5038. Only
    // counting the bytes while unpacking can find that.
    EXPECT_EQ(data_error_of([&] { read_gdtf_description(file, 1000); }), TOO_LARGE);
}

// Text in a footprint that is not a whole number ends the import: 12a is not read as 12 and 1.5 is
// not rounded. An empty footprint is different and counts as not given, as
// FootprintNeverBelowTheHighestChannel shows.
TEST(GdtfImport, BadFootprintFailsTheImport)
{
    const std::string channels = "<DMXChannel Offset=\"1\" Attribute=\"Pan\"/>";
    EXPECT_EQ(data_error_of([&] { import_mode("", channels, "DMXFootprint=\"12a\""); }),
              "Mode 'M': DMXFootprint '12a' is not a whole number.");
    EXPECT_EQ(data_error_of([&] { import_mode("", channels, "DMXFootprint=\"1.5\""); }),
              "Mode 'M': DMXFootprint '1.5' is not a whole number.");
}

// ---------------------------------------------------------------------------------------------
// Identity

TEST(GdtfImport, ManufacturerModelAndId)
{
    // Expected values are separate for manufacturer, model and id, because the id is cleaned up
    // and the two names keep their spelling.
    struct Case {
        std::string attrs;  // of the FixtureType element
        std::string file;
        std::string manufacturer, model, id;
    };
    // The model is the first non-empty one of Name, LongName and ShortName, then the file name
    // without its last extension. In the id, letters are lowercased and runs of other characters
    // become one underscore, so "Spot 1200 (Pro)" ends as spot_1200_pro. An empty manufacturer
    // adds nothing to it, while a part made only of signs becomes "fixture". The first literal
    // uses the delimiter x because its text contains a closing parenthesis followed by a quote,
    // which would end a plain raw string.
    const std::vector<Case> cases = {
        {R"x(Manufacturer="Acme Lighting" Name="Spot 1200 (Pro)")x", "x.gdtf", "Acme Lighting", "Spot 1200 (Pro)",
         "acme_lighting_spot_1200_pro"},
        {R"(LongName="Spot XL" ShortName="SXL")", "x.gdtf", "", "Spot XL", "spot_xl"},
        {R"(Name="" ShortName=" SXL ")", "x.gdtf", "", "SXL", "sxl"},
        // a blank Name is taken, strips to nothing and sends the model to the file name
        {R"(Manufacturer="Acme" Name="   " LongName="Spot XL")", "Spot Base.gdtf", "Acme", "Spot Base", "acme_spot_base"},
        {"", "Wash 7.gdtf", "", "Wash 7", "wash_7"},
        {"", " Wash 7 .gdtf", "", "Wash 7", "wash_7"},
        {R"(Name=" ")", " Wash 7 .gdtf", "", " Wash 7 ", "wash_7"},  // the fallback itself is not stripped
        {R"(Manufacturer="Über Licht" Name="Ström")", "x.v2.gdtf", "Über Licht", "Ström", "über_licht_ström"},
        {R"(Manufacturer="!!!" Name="???")", "x.gdtf", "!!!", "???", "fixture_fixture"},
    };
    for (const Case& c : cases) {
        const FixtureDef f = import_description(
            "<FixtureType " + c.attrs + "><DMXMode><DMXChannel Offset=\"1\" Attribute=\"Pan\"/></DMXMode></FixtureType>",
            c.file);
        EXPECT_EQ(f.manufacturer, c.manufacturer) << c.attrs;
        EXPECT_EQ(f.model, c.model) << c.attrs;
        EXPECT_EQ(f.fixture_type_id, c.id) << c.attrs;
    }
}

// Only one FixtureType is imported, so which node is picked decides the names as well as the
// modes.
TEST(GdtfImport, PicksTheFixtureTypeNode)
{
    // Below the root: the first FixtureType in document order; only its subtree is read.
    const FixtureDef nested = import_description(R"(<GDTF><Other><FixtureType Name="First">
        <DMXMode Name="A"><DMXChannel Offset="1" Attribute="Pan"/></DMXMode></FixtureType></Other>
        <FixtureType Name="Second"><DMXMode Name="B"><DMXChannel Offset="1" Attribute="Tilt"/></DMXMode></FixtureType>
        </GDTF>)");
    // "First" lies one level deeper than "Second" but comes earlier in the text. Document order
    // decides, not depth.
    EXPECT_EQ(nested.model, "First");
    // An ASSERT, since the next line reads the first mode and must not do so on an empty list.
    ASSERT_EQ(nested.modes.size(), 1u);
    EXPECT_EQ(nested.modes[0].name, "A");

    // Without any FixtureType the root stands in, its attributes included.
    const FixtureDef rootless = import_description(R"(<Device Manufacturer="M" Name="Root">
        <DMXMode Name="A"><DMXChannel Offset="2" Attribute="Pan"/></DMXMode></Device>)");
    EXPECT_EQ(rootless, (FixtureDef{"m_root", "M", "Root", {{"A", 2, {attr("pan", 2, none, 128)}}}}));

    const XmlDocument doc = xml("<FixtureType Name=\"R\"><FixtureType Name=\"Inner\"/></FixtureType>");
    // The root itself takes part in the search and comes before its descendants, so the outer
    // element is picked.
    EXPECT_EQ(*_pick_fixture_node(doc.root()).get("Name"), "R");
}

// ---------------------------------------------------------------------------------------------
// Channels and modes

TEST(GdtfImport, ChannelRows)
{
    struct Case {
        std::string label;
        std::string refs;
        std::string channels;
        // Defaults of repeated rows follow the name before the instance suffix: red_px1 expects
        // 255, the default of red. A channel whose attribute is itself written as Red_px2 is not
        // known as red and expects 0.
        std::vector<AttrDef> attrs;
        // No case declares a footprint, so this is the highest channel used by the rows.
        std::int64_t footprint;
    };
    const std::string pan = R"(<LogicalChannel Attribute="Pan"/>)";
    // Without a Break, the instances of a repeated geometry follow one another by span, from the
    // lowest to the highest channel of the geometry. Channels 3 and 9 span 9 - 3 + 1 = 7, so the
    // second instance sits at 10 and 16. Within a channel the offsets pair up in the order
    // written: 1,2,3 gives the pair 1 and 2 and a single 3. Rows are sorted by channel before
    // names are made unique, so the lower channel keeps the plain name.
    const std::vector<Case> cases = {
        {"offsets pair up as coarse and fine", "",
         R"(<DMXChannel Offset="1,2,3" Attribute="Pan"/><DMXChannel Offset="4;5/6 7" Attribute="Tilt"/>)",
         {attr("pan", 1, 2, 128), attr("pan_2", 3, none, 128), attr("tilt", 4, 5, 128), attr("tilt_2", 6, 7, 128)}, 7},
        {"a repeated offset counts once per channel", "",
         R"(<DMXChannel Offset="3,3" Attribute="Dimmer"/><DMXChannel Offset="4,4,5" Attribute="Dimmer"/>)",
         {attr("intensity", 3, none, 0), attr("intensity_2", 4, 5, 0)}, 5},
        {"unusable offsets are dropped", "", R"(<DMXChannel Offset="0,-1,x,6" Attribute="Iris"/>)",
         {attr("iris", 6, none, 0)}, 6},
        {"a channel without a name is named after its offset", "",
         R"(<DMXChannel Offset="5"/><DMXChannel/><DMXChannel Offset="8,9" Name="Fan Speed"/>)",
         {attr("channel_5", 5, none, 0), attr("fan_speed", 8, 9, 0)}, 9},
        {"rows are sorted by channel", "",
         R"(<DMXChannel Offset="4,5" Attribute="Focus"/><DMXChannel Offset="3" Attribute="Iris"/>)"
         R"(<DMXChannel Offset="2" Attribute="Pan"/><DMXChannel Offset="1" Attribute="Tilt"/>)",
         {attr("tilt", 1, none, 128), attr("pan", 2, none, 128), attr("iris", 3, none, 0), attr("focus", 4, 5, 0)}, 5},
        {"the lower channel keeps a contested name", "",
         R"(<DMXChannel Offset="3" Attribute="Gobo"/><DMXChannel Offset="1" Attribute="Gobo"/>)"
         R"(<DMXChannel Offset="2" Attribute="Gobo_2"/>)",
         {attr("gobo", 1, none, 0), attr("gobo_2", 2, none, 0), attr("gobo_2_2", 3, none, 0)}, 3},
        {"the fine marker never makes a fine channel", "",
         R"(<DMXChannel Offset="1" Attribute="Pan"/><DMXChannel Offset="2" Attribute="Pan fine"/>)",
         {attr("pan", 1, none, 128), attr("pan_2", 2, none, 128)}, 2},
        {"a geometry referenced once is not repeated", refs_to("Cell", 1),
         R"(<DMXChannel Offset="1" Geometry="Cell" Attribute="ColorAdd_R"/>)", {attr("red", 1, none, 255)}, 1},
        {"a geometry without references is not repeated", refs_to("Other", 3),
         R"(<DMXChannel Offset="1" Geometry="Cell" Attribute="ColorAdd_R"/>)", {attr("red", 1, none, 255)}, 1},
        {"repeated geometry with two channels of one name", refs_to("Cell", 2),
         R"(<DMXChannel Offset="1" Geometry="Cell" Attribute="Red"/><DMXChannel Offset="2" Geometry="Cell" Attribute="Red"/>)",
         {attr("red_px1", 1, none, 255), attr("red_px1_2", 2, none, 255), attr("red_px2", 3, none, 255),
          attr("red_px2_2", 4, none, 255)},
         4},
        {"repeated 16-bit channel keeps its default in every instance", refs_to("Cell", 3),
         R"(<DMXChannel Offset="1,2" Geometry="Cell"><LogicalChannel Attribute="Dimmer"><ChannelFunction Default="200/1"/>)"
         R"(</LogicalChannel></DMXChannel><DMXChannel Offset="3" Geometry="Cell" Attribute="ColorAdd_R"/>)"
         R"(<DMXChannel Offset="10" Geometry="Body" Attribute="Shutter"/>)",
         {attr("intensity_px1", 1, 2, 200), attr("red_px1", 3, none, 255), attr("intensity_px2", 4, 5, 200),
          attr("red_px2", 6, none, 255), attr("intensity_px3", 7, 8, 200), attr("red_px3", 9, none, 255),
          attr("shutter", 10, none, 255)},
         10},
        {"the span is the whole block of the geometry's channels", refs_to("Cell", 2),
         R"(<DMXChannel Offset="3" Geometry="Cell" Attribute="Red"/><DMXChannel Offset="9" Geometry="Cell" Attribute="Blue"/>)",
         {attr("red_px1", 3, none, 255), attr("blue_px1", 9, none, 255), attr("red_px2", 10, none, 255),
          attr("blue_px2", 16, none, 255)},
         16},
        {"replica names and plain names do not collide", refs_to("Cell", 2),
         R"(<DMXChannel Offset="1" Attribute="Red_px2"/><DMXChannel Offset="2" Geometry="Cell" Attribute="Red"/>)",
         {attr("red_px2", 1, none, 0), attr("red_px1", 2, none, 255), attr("red_px2_2", 3, none, 255)}, 3},
        {"channel defaults win over the attribute's own", "",
         R"(<DMXChannel Offset="1" Attribute="Shutter" Default="0/1"/><DMXChannel Offset="2" Attribute="Pan" DMXFrom="65535/2"/>)",
         {attr("shutter", 1, none, 0), attr("pan", 2, none, 255)}, 2},
        {"channels nested at any depth below the mode", "",
         "<Group>" + std::string(R"(<DMXChannel Offset="1">)") + pan + "</DMXChannel></Group>",
         {attr("pan", 1, none, 128)}, 1},
    };
    for (const Case& c : cases) {
        const ModeDef mode = import_mode(c.refs, c.channels);
        EXPECT_EQ(mode.attrs, c.attrs) << c.label;
        EXPECT_EQ(mode.channels, c.footprint) << c.label;
    }
}

TEST(GdtfImport, FootprintNeverBelowTheHighestChannel)
{
    // The highest channel is 30, and the result is the larger of that and the declared footprint.
    // Blanks around the number are ignored. Zero and negative numbers are readable and simply lose
    // to 30, so they are no error.
    const std::string channels = R"(<DMXChannel Offset="1,2" Attribute="Pan"/><DMXChannel Offset="30" Attribute="Tilt"/>)";
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {R"(DMXFootprint="40")", 40},
        {R"(DMXFootprint=" 32 ")", 32},
        {R"(DMXFootprint="24")", 30},  // a declared footprint too small for its channels grows
        {R"(DMXFootprint="0")", 30},
        {R"(DMXFootprint="-5")", 30},
        {R"(DMXFootprint="")", 30},
        {"", 30},
    };
    for (const auto& [mode_attrs, expected] : cases)
        EXPECT_EQ(import_mode("", channels, mode_attrs).channels, expected) << mode_attrs;
}

// ---------------------------------------------------------------------------------------------
// Geometry references, DMX breaks and the one universe of a mode

TEST(GdtfImport, ReferencedChannelsSitAtTheirReferencesDmxOffset)
{
    TempDir dir;
    const fs::path file = dir / "bar.gdtf";
    write_zip(file, {{"description.xml", PIXEL_BAR_DESCRIPTION}});
    const FixtureDef f = parse_gdtf_fixture(file);
    ASSERT_EQ(f.modes.size(), 2u);

    // Pixel k takes slots 4 + 3k to 6 + 3k: the channel's offset counted from its reference's
    // DMXOffset, whether the channel says "Overwrite" or names the break, and also for a
    // channel of a geometry inside the referenced one (the emitter's blue).
    ModeDef pixel{"Pixel", 15, {attr("intensity", 1, 2, 0), attr("shutter", 3, none, 255)}};
    // The last pixel has the DMXOffset 13: red is at 4 + 3 * 3 = 13 and blue at 15, which is also
    // the declared footprint.
    for (int k = 0; k < 4; ++k) {
        const std::string px = "_px" + std::to_string(k + 1);
        pixel.attrs.push_back(attr("red" + px, 4 + 3 * k, none, 255));
        pixel.attrs.push_back(attr("green" + px, 5 + 3 * k, none, 255));
        pixel.attrs.push_back(attr("blue" + px, 6 + 3 * k, none, 255));
    }
    EXPECT_EQ(f.modes[0], pixel);
    // The same references exist for this mode, but none of its channels belongs to the geometry
    // Pixel, so they add no rows.
    EXPECT_EQ(f.modes[1], (ModeDef{"Basic", 3, {attr("intensity", 1, 2, 0), attr("shutter", 3, none, 255)}}));
    // No slot is shared and the footprint is the one the description gives.
    for (const ModeDef& m : f.modes)
        expect_one_attribute_per_slot(m);
}

// A channel of a referenced geometry lands at DMXOffset + offset - 1. With the address 5, the
// offsets 1 and 2 become 5 and 6. The Pan channel names no geometry and stays at 1. One reference
// makes one instance, so the name gets no _px suffix.
TEST(GdtfImport, ASingleReferenceAlsoPlacesItsGeometry)
{
    const std::string refs = R"(<GeometryReference Name="Only" Geometry="Cell"><Break DMXOffset="5"/></GeometryReference>)";
    const ModeDef mode = import_mode(
        refs, R"(<DMXChannel Offset="1" Attribute="Pan"/><DMXChannel Offset="1,2" Geometry="Cell" Attribute="Zoom"/>)");
    EXPECT_EQ(mode.attrs, (std::vector<AttrDef>{attr("pan", 1, none, 128), attr("zoom", 5, 6, 128)}));
    EXPECT_EQ(mode.channels, 6);

    // An address may be written as universe.address.
    const std::string dotted = R"(<GeometryReference Geometry="Cell"><Break DMXOffset=" 1.5 "/></GeometryReference>)";
    // 1.5 means address 5 in universe 1, so the result is the same as with a plain 5. The blanks
    // around it do not matter, nor does the missing name of the reference.
    EXPECT_EQ(import_mode(dotted, R"(<DMXChannel Offset="1,2" Geometry="Cell" Attribute="Zoom"/>)").attrs,
              (std::vector<AttrDef>{attr("zoom", 5, 6, 128)}));
}

TEST(GdtfImport, OnlyTheFirstDmxBreakIsImported)
{
    // Has to exist before the import runs, because the warnings are logged during it.
    BuilderLog log;
    TempDir dir;
    const fs::path file = dir / "halo.gdtf";
    write_zip(file, {{"description.xml", TWO_BREAK_DESCRIPTION}});
    const FixtureDef f = parse_gdtf_fixture(file);
    ASSERT_EQ(f.modes.size(), 2u);

    // Break 1: the head, and the gobo at the Break its reference gives for break 1. The ring,
    // its dimmer and the gobo's break-2 channel stay out; nothing of break 2 lands on break 1.
    const ModeDef extended{"Extended", 6, {attr("pan", 1, 2, 128), attr("tilt", 3, 4, 128),
                                           attr("intensity", 5, none, 0), attr("gobo1", 6, none, 0)}};
    // The gobo channel on break 1 has the offset 1 and its reference gives the address 6 there, so
    // it lands at 6 + 1 - 1 = 6. The address 14 belongs to break 2 and must not be used for it.
    EXPECT_EQ(f.modes[0], extended);
    // A mode without break 1 imports its first break, here 2; a footprint beyond the universe,
    // which counts the breaks left out, gives way to the channels imported.
    const ModeDef ring{"Ring Only", 13, {attr("red_px1", 1, none, 255), attr("red_px2", 4, none, 255),
                                         attr("red_px3", 7, none, 255), attr("red_px4", 10, none, 255),
                                         attr("intensity", 13, none, 0)}};
    // The zoom on break 3 is left out as well: a mode gets one break, the lowest number it uses
    // here, and not everything beyond the missing break 1. The pixels keep the addresses 1, 4, 7
    // and 10.
    EXPECT_EQ(f.modes[1], ring);
    for (const ModeDef& m : f.modes)
        expect_one_attribute_per_slot(m);

    // One warning per mode, naming it.
    EXPECT_EQ(log.warnings(), (std::vector<std::string>{
                                  "GDTF mode 'Extended' uses several DMX breaks; only the channels of DMX break 1 were imported.",
                                  "GDTF mode 'Ring Only' uses several DMX breaks; only the channels of DMX break 2 were imported.",
                              }));
}

// A channel marked as overwrite has no break of its own and takes the break and the address from
// the last Break of each reference. One channel can so end up on different breaks in different
// instances.
TEST(GdtfImport, OverwriteChannelsFollowTheLastBreakOfEachReference)
{
    BuilderLog log;
    // Two references put their instance on break 1, two on break 2.
    const std::string refs =
        R"(<GeometryReference Geometry="Cell"><Break DMXBreak="1" DMXOffset="3"/></GeometryReference>)"
        R"(<GeometryReference Geometry="Cell"><Break DMXBreak="1" DMXOffset="5"/></GeometryReference>)"
        R"(<GeometryReference Geometry="Cell"><Break DMXBreak="1" DMXOffset="9"/><Break DMXBreak="2" DMXOffset="1"/></GeometryReference>)"
        R"(<GeometryReference Geometry="Cell"><Break DMXBreak="2" DMXOffset="3"/></GeometryReference>)";
    // The marker is written in lower case here and has to work like "Overwrite".
    const ModeDef mode = import_mode(refs, R"(<DMXChannel DMXBreak="1" Offset="1,2" Attribute="Pan"/>)"
                                           R"(<DMXChannel DMXBreak="overwrite" Offset="1,2" Geometry="Cell" Attribute="Dimmer"/>)");
    // The first two references place their cells at 3 and 5, two slots each. The third also has a
    // Break for break 1, at 9, but its last one names break 2, so nothing may appear at 9 and 10.
    EXPECT_EQ(mode.attrs, (std::vector<AttrDef>{attr("pan", 1, 2, 128), attr("intensity_px1", 3, 4, 0),
                                                attr("intensity_px2", 5, 6, 0)}));
    EXPECT_EQ(mode.channels, 6);
    // The mode spans two breaks although its own channels name only break 1, so the warning has to
    // take the breaks of the references into account.
    EXPECT_EQ(log.warnings().size(), 1u);
}

TEST(GdtfImport, ModesBeyondOneUniverseAreRefused)
{
    const std::string too_many = "GDTF mode 'M' needs more than 512 DMX channels.";
    // The whole universe is fine.
    std::string all;
    // Builds "1,2,...,512" as the offsets of one channel.
    for (int i = 1; i <= 512; ++i)
        all += (i > 1 ? "," : "") + std::to_string(i);
    const ModeDef full = import_mode("", "<DMXChannel Offset=\"" + all + "\" Attribute=\"Dimmer\"/>", "DMXFootprint=\"512\"");
    // 512 offsets pair up into 256 rows of coarse and fine. The highest channel is exactly 512,
    // the last one allowed.
    EXPECT_EQ(full.attrs.size(), 256u);
    EXPECT_EQ(full.channels, 512);

    EXPECT_EQ(data_error_of([] { import_mode("", R"(<DMXChannel Offset="513" Attribute="Pan"/>)"); }), too_many);
    // The second offset does not fit into 64 bits. It has to be refused as too high and must not
    // wrap around into a valid slot or be dropped as unreadable.
    EXPECT_EQ(data_error_of([] { import_mode("", R"(<DMXChannel Offset="1,99999999999999999999" Attribute="Pan"/>)"); }),
              too_many);
    // The one channel fits, and the declared footprint alone goes past the universe. In a mode
    // with a single break that is an error, while a mode with several breaks ignores such a
    // footprint.
    EXPECT_EQ(data_error_of([] { import_mode("", R"(<DMXChannel Offset="1" Attribute="Pan"/>)", R"(DMXFootprint="513")"); }),
              too_many);
    // The coarse channel still fits at 512, but the fine one would be at 512 + 2 - 1 = 513.
    EXPECT_EQ(data_error_of([] {
                  import_mode(R"(<GeometryReference Geometry="Cell"><Break DMXOffset="512"/></GeometryReference>)",
                              R"(<DMXChannel Offset="1,2" Geometry="Cell" Attribute="Pan"/>)");
              }),
              too_many);
    // 2.1 is address 1 of universe 2, which is 512 + 1 = 513 when counted through.
    EXPECT_EQ(data_error_of([] {
                  import_mode(R"(<GeometryReference Geometry="Cell"><Break DMXOffset="2.1"/></GeometryReference>)",
                              R"(<DMXChannel Offset="1" Geometry="Cell" Attribute="Pan"/>)");
              }),
              too_many);
    // Channels repeated by their references beyond the universe, without breaks to place them.
    EXPECT_EQ(data_error_of([] { import_mode(refs_to("Cell", 600), R"(<DMXChannel Offset="1" Geometry="Cell" Attribute="Red"/>)"); }),
              too_many);

    // 2,000 references times 2,000 channels would be 4,000,000 attributes: the import stops
    // at the first slot past the universe instead of building them.
    std::string channels;
    for (int i = 1; i <= 2000; ++i)
        channels += "<DMXChannel Offset=\"" + std::to_string(i) + "\" Geometry=\"Cell\" Attribute=\"Red\"/>";
    // The long channel text is built before the clock starts. The limit of 5 seconds is wide, so
    // that a slow machine passes while an import that builds millions of rows does not.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(data_error_of([&] { import_mode(refs_to("Cell", 2000), channels); }), too_many);
    EXPECT_LT(seconds_since(start), 5.0);
}

TEST(GdtfImport, NoSlotIsGivenToTwoAttributes)
{
    // The message names the contested slot, so each case below also checks which channel the
    // importer blames.
    const auto shared = [](int slot) {
        return "GDTF mode 'M' gives DMX channel " + std::to_string(slot) + " to more than one attribute.";
    };
    // Two coarse channels meet here; in the next case two fine ones do, since 1,2 and 4,2 both
    // take slot 2 as their second offset.
    EXPECT_EQ(data_error_of([] { import_mode("", R"(<DMXChannel Offset="3" Attribute="Pan"/><DMXChannel Offset="3" Attribute="Tilt"/>)"); }),
              shared(3));
    EXPECT_EQ(data_error_of([] { import_mode("", R"(<DMXChannel Offset="1,2" Attribute="Pan"/><DMXChannel Offset="4,2" Attribute="Tilt"/>)"); }),
              shared(2));
    // Two references giving their instances the same address.
    const std::string same = R"(<GeometryReference Geometry="Cell"><Break DMXOffset="5"/></GeometryReference>)";
    // Both instances get the address 5 and hold the same channel, so they collide although each is
    // correct by itself.
    EXPECT_EQ(data_error_of([&] { import_mode(same + same, R"(<DMXChannel Offset="1" Geometry="Cell" Attribute="Red"/>)"); }),
              shared(5));
    // A reference placing its instance on a channel of the body.
    const std::string onto_body = R"(<GeometryReference Geometry="Cell"><Break DMXOffset="1"/></GeometryReference>)";
    // The cell's offset 2 from address 1 lands at 1 + 2 - 1 = 2, which is already the fine channel
    // of the pan.
    EXPECT_EQ(data_error_of([&] {
                  import_mode(onto_body, R"(<DMXChannel Offset="1,2" Attribute="Pan"/><DMXChannel Offset="2" Geometry="Cell" Attribute="Red"/>)");
              }),
              shared(2));
}

// Documents nested thousands of levels deep must import in time proportional to their size. If
// each element searched its whole subtree, the work would grow with the square of the depth:
// 40,000 levels would mean about 800 million steps.
TEST(GdtfImport, DeepNestingCostsLinearTime)
{
    // 40,000 channels nested in one another, the innermost naming "Tilt": each channel reads
    // its own logical channels only, so the outermost one is named after its offset.
    const int depth = 40000;
    // The outermost channel, the depth - 2 in between and the innermost make 40,000. The innermost
    // closes itself, so depth - 1 end tags remain to be added.
    std::string channels = R"(<DMXChannel Offset="2">)";
    for (int i = 0; i < depth - 2; ++i)
        channels += "<DMXChannel>";
    channels += R"(<DMXChannel Offset="1"><LogicalChannel Attribute="Tilt"/></DMXChannel>)";
    for (int i = 0; i < depth - 1; ++i)
        channels += "</DMXChannel>";
    auto start = std::chrono::steady_clock::now();
    const ModeDef mode = import_mode("", channels);
    EXPECT_LT(seconds_since(start), 5.0);
    // The channels in between have no offset and give no rows. The outermost has one but no name
    // of its own, so it becomes channel_2 with the default 0 instead of borrowing "Tilt" from the
    // innermost.
    EXPECT_EQ(mode.attrs, (std::vector<AttrDef>{attr("tilt", 1, none, 128), attr("channel_2", 2, none, 0)}));

    // Modes nested in one another: each mode keeps its own channels only.
    const int modes = 20000;
    std::string text = "<FixtureType Name=\"Deep\"><DMXModes>";
    // The start tags stay open until the second loop, so each mode lies inside the one before it.
    // The remainder keeps the channel within 1 to 512 for all 20,000 modes.
    for (int i = 0; i < modes; ++i)
        text += "<DMXMode><DMXChannel Offset=\"" + std::to_string(i % 512 + 1) + "\" Attribute=\"Pan\"/>";
    for (int i = 0; i < modes; ++i)
        text += "</DMXMode>";
    text += "</DMXModes></FixtureType>";
    start = std::chrono::steady_clock::now();
    const FixtureDef f = import_description(text);
    EXPECT_LT(seconds_since(start), 5.0);
    // An ASSERT, because index 600 is read below.
    ASSERT_EQ(f.modes.size(), static_cast<std::size_t>(modes));
    EXPECT_EQ(f.modes[0], (ModeDef{"Mode 1", 1, {attr("pan", 1, none, 128)}}));
    // Index 600 has channel 600 % 512 + 1 = 89. The footprint is also 89, so no channel of the
    // modes nested inside has been counted.
    EXPECT_EQ(f.modes[600], (ModeDef{"Mode 601", 89, {attr("pan", 89, none, 128)}}));

    // References nested in one another each read their own breaks only.
    std::string refs;
    // Each reference stays open while the next is added, so the Break elements of all deeper ones
    // lie in its subtree too.
    for (int i = 0; i < depth; ++i)
        refs += "<GeometryReference Geometry=\"Other\"><Break DMXOffset=\"1\"/>";
    for (int i = 0; i < depth; ++i)
        refs += "</GeometryReference>";
    start = std::chrono::steady_clock::now();
    // The references point to a geometry that no channel uses, so the single pan comes out
    // unchanged. What is tested is the time taken to read them.
    EXPECT_EQ(import_mode(refs, R"(<DMXChannel Offset="1" Attribute="Pan"/>)").attrs,
              (std::vector<AttrDef>{attr("pan", 1, none, 128)}));
    EXPECT_LT(seconds_since(start), 5.0);
}

// ---------------------------------------------------------------------------------------------
// Readers of one channel

TEST(GdtfAttributes, MapsAttributeNames)
{
    // Markers such as fine and LSB are removed, more than once if needed, and a name of which
    // nothing is left becomes "attr". A number at the end is dropped for known names, so Red1
    // gives red, while Gobo1 and Color1 keep theirs. Colour names are resolved by what follows the
    // prefix; an ending outside the list, as in ColorAdd_CW, leaves the whole name in lower case.
    // A name that starts with a digit gets attr_ in front.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Dimmer", "intensity"}, {"Strobe", "shutter"}, {"Dummy", "intensity"}, {"Master Dimmer", "intensity"},
        {"Pan Fine", "pan"}, {"PanFine", "pan"}, {"Pan_LSB", "pan"}, {"PanLSB", "pan"},
        {"Tilt fine fine", "tilt"}, {"Pan fine LSB", "pan"}, {"Dimmer (fine)", "intensity"},
        {"Shutter1", "shutter"}, {"Focus1", "focus"}, {"Dimmer_2", "intensity"}, {"Zoom_2", "zoom"},
        {"Red1", "red"}, {"UV_3", "uv"}, {"Ultraviolet", "uv"},
        {"PanMSB", "pan"}, {"IntensityMSB", "intensity"}, {"Pan MSB", "pan_msb"},
        {"ColorAdd_R", "red"}, {"ColourRGB_Blue", "blue"}, {"ColorAdd_WW", "white"}, {"Color_C", "cyan"},
        {"ColorAdd_R2", "red"}, {"ColorAdd_Red_1", "red"}, {"ColorRGB_G", "green"}, {"Colour_Y", "yellow"},
        {"ColorAdd_CW", "coloradd_cw"}, {"ColorSub_C", "colorsub_c"}, {"Color1", "color1"},
        {"Gobo1", "gobo1"}, {"CTO", "cto"}, {"Gobo1WheelSpin", "gobo1wheelspin"},
        {"Fine", "attr"}, {"", "attr"}, {"  ", "attr"}, {"1Foo", "attr_1foo"}, {"Fine_LSB", "fine"},
    };
    for (const auto& [raw, expected] : cases)
        EXPECT_EQ(_map_gdtf_attribute(raw), expected) << raw;
}

// The first integer in the text counts. A value up to 255 is kept, even with a size of two bytes
// as in 255/2. A larger one is divided by 256 and capped at 255: 32767 gives 127, and 70000 would
// give 273 and becomes 255. Negative values become 0. Text without digits gives no value, which is
// different from 0, since it lets the caller look further.
TEST(GdtfAttributes, Parses8BitDefaults)
{
    const std::vector<std::pair<std::string, Opt>> cases = {
        {"128/1", 128}, {"32768/2", 128}, {"32767/2", 127}, {"65535/2", 255}, {"256", 1}, {"257/2", 1},
        {"70000", 255}, {"255/2", 255}, {"-5", 0}, {"0/1", 0}, {"value 12 of 3", 12}, {"x-7y", 0},
        {"99999999999999999999999/4", 255}, {"-99999999999999999999999", 0},
        {"", none}, {"none", none}, {"/", none},
    };
    for (const auto& [raw, expected] : cases)
        EXPECT_EQ(_parse_default_8bit(raw), expected) << raw;

    // The minus sign right before the digits belongs to the number, an earlier one does not.
    // Reading stops at the first character that is not a digit.
    EXPECT_EQ(_first_int("--12ab3"), -12);
    EXPECT_EQ(_first_int("a1b2"), 1);
}

TEST(GdtfAttributes, ParsesOffsets)
{
    using V = std::vector<std::int64_t>;
    // Commas, semicolons, slashes and white space separate, and empty pieces between them are
    // skipped. Of a piece with dots only the last part is read, so 1.5 gives 5 and 2.1,2.2 gives 1
    // and 2. Values below 1 are dropped. Repeated values and their order are kept here;
    // ChannelRows shows that a channel later counts a repeated offset once.
    const std::vector<std::pair<std::string, V>> cases = {
        {"1,2", {1, 2}}, {"1;2", {1, 2}}, {"1/2", {1, 2}}, {"  1 \t 2  ", {1, 2}}, {"1,,;/ 2", {1, 2}},
        {"0,1", {1}}, {"-1,3", {3}}, {"1.5", {5}}, {"2.1,2.2", {1, 2}}, {"Head.Dimmer.7", {7}},
        {"3,3,1", {3, 3, 1}}, {"+4, 1_0", {4, 10}}, {"", {}}, {"None", {}},
        {"\u0661,\u0662", {1, 2}},  // digits of another script
        {"1\u00a02", {1, 2}},        // a no-break space separates as well
    };
    for (const auto& [raw, expected] : cases)
        EXPECT_EQ(_parse_offsets(raw), expected) << raw;
}

TEST(GdtfAttributes, UnreadableNumbersLeaveADebugLine)
{
    // Created before the readers run, or their lines would be missed.
    DebugLog log;
    // The last piece, "7.", has nothing after its dot. The part that cannot be read is therefore
    // the empty string, and that is what the second message quotes.
    EXPECT_EQ(_parse_offsets("a,3,7."), (std::vector<std::int64_t>{3}));
    const std::string huge(4301, '9');
    // 4301 digits are more than the reader converts, so there is no value. With 4300 digits the
    // number is accepted and held at the largest 64-bit integer, without a message.
    EXPECT_EQ(_first_int("x" + huge), std::nullopt);
    EXPECT_EQ(_first_int(std::string(4300, '9')), std::numeric_limits<std::int64_t>::max());
    const auto messages = log.messages();
    // Three lines in the order of the calls. The accepted number of 4300 digits adds none, and the
    // message about the refused one quotes the digits without the x before them.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "Cannot parse channel offset token 'a'");
    EXPECT_EQ(messages[1], "Cannot parse channel offset token ''");
    EXPECT_EQ(messages[2], "Cannot convert regex match to int: '" + huge + "'");
}

TEST(GdtfAttributes, DefaultsByAttributeName)
{
    // The name is compared as a whole, after trimming and without regard to case. red_px1 is
    // therefore not red and gets 0, so the default has to be looked up before an instance suffix
    // is added.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"pan", 128}, {"tilt", 128}, {"zoom", 128}, {"Pan", 128}, {" TILT ", 128},
        {"shutter", 255}, {"red", 255}, {"green", 255}, {"blue", 255}, {"white", 255}, {"amber", 255}, {"uv", 255},
        {"intensity", 0}, {"cyan", 0}, {"iris", 0}, {"red_px1", 0}, {"", 0},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(_auto_default(name), expected) << name;
}

TEST(GdtfAttributes, ChannelNameSources)
{
    // The logical channels come first, each with Attribute before AttributeName, then the channel
    // functions, then the channel's own Attribute and at last its Name. Empty or blank values are
    // passed over and the result is trimmed. The name of a ChannelSet does not count, so the last
    // channel stays without a name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"(<DMXChannel Attribute="A" Name="N"><LogicalChannel Attribute=" Pan " AttributeName="X"/>
            <ChannelFunction Attribute="F"/></DMXChannel>)", "Pan"},
        {R"(<DMXChannel><LogicalChannel AttributeName="Tilt"/></DMXChannel>)", "Tilt"},
        {R"(<DMXChannel><LogicalChannel/><LogicalChannel Attribute="" AttributeName="Second"/></DMXChannel>)", "Second"},
        {R"(<DMXChannel Attribute="Own"><LogicalChannel><ChannelFunction Attribute=""/>
            <ChannelFunction Attribute="Zoom"/></LogicalChannel></DMXChannel>)", "Zoom"},
        {R"(<DMXChannel Attribute=" " Name=" Fan "/>)", "Fan"},
        {R"(<DMXChannel Attribute="Own" Name="N"/>)", "Own"},
        {R"(<DMXChannel Offset="1"><ChannelSet Name="Open"/></DMXChannel>)", ""},
    };
    for (const auto& [text, expected] : cases) {
        const XmlDocument doc = xml(text);
        EXPECT_EQ(_extract_gdtf_attr_name(doc.root()), expected) << text;
    }
}

TEST(GdtfAttributes, ChannelDefaultSources)
{
    // The search goes from the channel to its logical channels and then to its channel functions,
    // with Default before DMXFrom at each element. Text that cannot be read, such as "none" or
    // "x", is passed over. A 0 is a value and ends the search: in the fifth case the 0/1 of the
    // second function wins over the 90/1 after it.
    const std::vector<std::pair<std::string, Opt>> cases = {
        {R"(<DMXChannel Default="10/1" DMXFrom="20/1"><LogicalChannel Default="30/1"/></DMXChannel>)", 10},
        {R"(<DMXChannel Default="" DMXFrom="20/1"><LogicalChannel Default="30/1"/></DMXChannel>)", 20},
        {R"(<DMXChannel Default="none"><LogicalChannel DMXFrom="40/1"><ChannelFunction Default="50/1"/>
            </LogicalChannel></DMXChannel>)", 40},
        {R"(<DMXChannel><LogicalChannel/><LogicalChannel Default="35/1"/></DMXChannel>)", 35},
        {R"(<DMXChannel><LogicalChannel><ChannelFunction Default="x"/><ChannelFunction DMXFrom="0/1"/>
            <ChannelFunction Default="90/1"/></LogicalChannel></DMXChannel>)", 0},
        {R"(<DMXChannel><LogicalChannel><ChannelFunction/></LogicalChannel></DMXChannel>)", none},
    };
    for (const auto& [text, expected] : cases) {
        const XmlDocument doc = xml(text);
        EXPECT_EQ(_extract_gdtf_default(doc.root()), expected) << text;
    }
}

TEST(GdtfAttributes, FindsElementsByLocalTag)
{
    // A tag in a namespace is written with the address in braces before the name. The part up to
    // the closing brace is cut off, and a tag without one comes back unchanged.
    EXPECT_EQ(_local_tag("{urn:x}DMXChannel"), "DMXChannel");
    EXPECT_EQ(_local_tag("DMXChannel"), "DMXChannel");

    // The C elements belong to three different namespaces and one of them is the root, so the walk
    // has to compare local names and has to begin with the starting node itself.
    const XmlDocument doc = xml(R"(<a:C xmlns:a="urn:a" xmlns="urn:d" n="0">
        <B n="1"><C n="2"><C n="3"/></C></B><C n="4"/><x:C xmlns:x="urn:x" n="5"/></a:C>)");
    std::vector<std::string> seen;
    for (XmlNode node : _iter_tag(doc.root(), "C"))
        seen.push_back(*node.get("n"));
    // Document order: an element comes before its children, and those come before its next
    // sibling.
    EXPECT_EQ(seen, (std::vector<std::string>{"0", "2", "3", "4", "5"}));
    EXPECT_EQ(doc.root().tag(), "{urn:a}C");

    // Only the subtree of the node is walked.
    XmlNode b = *_iter_tag(doc.root(), "B").begin();
    seen.clear();
    for (XmlNode node : _iter_tag(b, "C"))
        seen.push_back(*node.get("n"));
    EXPECT_EQ(seen, (std::vector<std::string>{"2", "3"}));
    // The iterators come from two separate ranges, so an exhausted walk has to compare equal to
    // the end of another one.
    EXPECT_TRUE(_iter_tag(b, "Missing").begin() == _iter_tag(b, "Missing").end());
}

TEST(GdtfAttributes, DeepNestingNeedsNoStack)
{
    std::string text;
    // A walk by recursion would need a stack frame for each of the 200,000 levels and could
    // exhaust the stack. The parser has to cope with the same depth before the walk begins.
    const int depth = 200000;
    for (int i = 0; i < depth; ++i)
        text += "<L>";
    text += "<DMXChannel Offset=\"1\"/>";
    for (int i = 0; i < depth; ++i)
        text += "</L>";
    const XmlDocument doc = xml(text);
    int found = 0;
    // The attribute is tested for being present, so the sum counts the channels that were found
    // with their Offset.
    for (XmlNode node : _iter_tag(doc.root(), "DMXChannel"))
        found += node.get("Offset") ? 1 : 0;
    EXPECT_EQ(found, 1);
}

TEST(GdtfAttributes, NestedChannelsKeepTheirOwnSources)
{
    // A channel reads the logical channels and channel functions below it, but not those of a
    // channel nested inside it: each element belongs to one channel.
    const XmlDocument doc = xml(R"(<DMXChannel Name="Outer"><DMXChannel>
            <LogicalChannel Attribute="Inner" Default="40/1"/></DMXChannel>
        <Group><LogicalChannel Attribute="Later" DMXFrom="50/1"/></Group><ChannelFunction Attribute="Func"/></DMXChannel>)");
    // "Later" sits inside a Group and still belongs to the outer channel. It wins over the channel
    // function and the channel's own name, while "Inner", though earlier in the text, is not
    // considered.
    EXPECT_EQ(_extract_gdtf_attr_name(doc.root()), "Later");
    EXPECT_EQ(_extract_gdtf_default(doc.root()), 50);
    // The first match is the root itself, so one step forward gives the nested channel.
    const XmlNode inner = *++_iter_tag(doc.root(), "DMXChannel").begin();
    EXPECT_EQ(_extract_gdtf_attr_name(inner), "Inner");
    EXPECT_EQ(_extract_gdtf_default(inner), 40);

    const XmlDocument only_nested = xml(R"(<DMXChannel Name="Own" DMXFrom="none"><DMXChannel>
            <LogicalChannel Attribute="Inner" Default="40/1"/><ChannelFunction Attribute="F" Default="9/1"/>
        </DMXChannel></DMXChannel>)");
    EXPECT_EQ(_extract_gdtf_attr_name(only_nested.root()), "Own");
    // The channel's own DMXFrom cannot be read and the nested defaults belong to the inner
    // channel. The result is therefore no value, not 40 or 9.
    EXPECT_EQ(_extract_gdtf_default(only_nested.root()), std::nullopt);
}

TEST(GdtfAttributes, ChildAndFencedWalks)
{
    const XmlDocument doc = xml(R"(<Mode n="0"><C n="1"><C n="2"/></C><x:C xmlns:x="urn:x" n="3"/>
        <Mode n="4"><C n="5"/></Mode><G><C n="6"><Mode n="7"/><C n="8"/></C></G></Mode>)");
    // Expects the attribute n on each node it is given, since the result of get is dereferenced
    // without a check.
    const auto names = [](const std::vector<XmlNode>& nodes) {
        std::vector<std::string> out;
        for (XmlNode n : nodes)
            out.push_back(*n.get("n"));
        return out;
    };
    using V = std::vector<std::string>;
    // Only direct children count, so the C numbered 2 is missing. The prefixed one is matched by
    // its local name.
    EXPECT_EQ(names(_child_tags(doc.root(), "C")), (V{"1", "3"}));
    // The two C elements, the inner Mode and G. The line breaks and blanks between them are not
    // nodes of this list.
    EXPECT_EQ(_children(doc.root()).size(), 4u);
    // The walk does not enter a Mode below the start, so 5 is missing, but it continues behind it
    // and reaches 8. The starting node is a Mode itself and is walked all the same; otherwise a
    // mode could not list its own channels.
    EXPECT_EQ(names(_iter_tag_fenced(doc.root(), "C", "Mode")), (V{"1", "2", "3", "6", "8"}));
    // The Mode numbered 7 lies behind the fence G. The starting node carries the tag looked for
    // and is still not reported, unlike in _iter_tag.
    EXPECT_EQ(names(_iter_tag_fenced(doc.root(), "Mode", "G")), (V{"4"}));
    // The node itself is included: the numbers 0 to 8 make nine and G is the tenth.
    EXPECT_EQ(_descendants(doc.root()).size(), 10u);
    const XmlNode leaf = _child_tags(doc.root(), "C").back();
    EXPECT_TRUE(_children(leaf).empty());
    // For a leaf the list holds just the leaf, while its list of children is empty.
    EXPECT_EQ(_descendants(leaf).size(), 1u);
}
