#pragma once

// What the fixture builder tests share: pickers answered by the test, fixture library files and a
// small GDTF archive of our own written into the test's folders.

#include "core/app_paths.h"
#include "ui/shell/workspace_ports.h"

#include "support/zip_files.h"

#include <QString>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace bl::test {

// Answers in the order given; an exhausted list answers as a cancelled picker.
class ScriptedPickers final : public FileDialogs {
public:
    QString open_file(const QString& caption, const QString& folder, const QString& filter) override
    {
        asked.push_back(caption + " @ " + folder + " | " + filter);
        return next();
    }
    QString save_file(const QString& caption, const QString& proposed, const QString& filter) override
    {
        asked.push_back(caption + " @ " + proposed + " | " + filter);
        return next();
    }
    std::deque<QString> answers;
    std::vector<QString> asked;

private:
    QString next()
    {
        if (answers.empty())
            return {};
        QString a = answers.front();
        answers.pop_front();
        return a;
    }
};

inline QString qstr(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// A GDTF of ours: a 16-bit pan and tilt and an 8-bit dimmer in one mode.
constexpr const char* LOOP_SPOT_GDTF = R"(<?xml version="1.0" encoding="UTF-8"?>
<GDTF DataVersion="1.1">
  <FixtureType Manufacturer="Brightloom Test" Name="Loop Spot" ShortName="LS">
    <Geometries><Geometry Name="Base"/></Geometries>
    <DMXModes>
      <DMXMode Name="Standard" Geometry="Base">
        <DMXChannels>
          <DMXChannel DMXBreak="1" Offset="1,2" Geometry="Base">
            <LogicalChannel Attribute="Pan"><ChannelFunction Attribute="Pan" Default="32768/2"/></LogicalChannel>
          </DMXChannel>
          <DMXChannel DMXBreak="1" Offset="3,4" Geometry="Base">
            <LogicalChannel Attribute="Tilt"><ChannelFunction Attribute="Tilt" Default="32768/2"/></LogicalChannel>
          </DMXChannel>
          <DMXChannel DMXBreak="1" Offset="5" Geometry="Base">
            <LogicalChannel Attribute="Dimmer"/>
          </DMXChannel>
        </DMXChannels>
      </DMXMode>
    </DMXModes>
  </FixtureType>
</GDTF>
)";

inline void write_gdtf(const std::filesystem::path& file, const std::string& description = LOOP_SPOT_GDTF)
{
    write_zip(file, {{"description.xml", description}});
}

}  // namespace bl::test
