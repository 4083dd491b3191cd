// Local video inputs: identifier texts, the listing order and finding an input again, over a
// virtual input list; and the machine's own list through Qt Multimedia.

#include "rig/virtual_camera.h"

#include "video/local_device.h"

#include <QMediaDevices>

#include <gtest/gtest.h>

namespace {

using namespace bl::video;
using bl::test::virtual_input;
using bl::test::VirtualInputs;

// Flattens a listing to one text per device, "id|name" with "|default" behind the marked one, so a
// single vector comparison checks id text, name, default mark and order together.
std::vector<std::string> listed(VideoInputSource& src)
{
    std::vector<std::string> out;
    for (const LocalVideoDeviceInfo& d : list_local_video_devices(src))
        out.push_back(d.device_id.toStdString() + "|" + d.name.toStdString() + (d.is_default ? "|default" : ""));
    return out;
}

TEST(LocalDeviceIds, LowerCaseHexOfTheIdBytes)
{
    EXPECT_EQ(_device_id_to_str(QByteArray()), "");
    // The length is passed explicitly, and a byte below 0x10 keeps its leading zero: 0x01 0xAB
    // gives "01ab", not "1ab", so two digits always stand for one byte.
    EXPECT_EQ(_device_id_to_str(QByteArray("\x01\xAB", 2)), "01ab");
    EXPECT_EQ(_device_id_to_str(QByteArray("\x0A\xFF", 2)), "0aff");
}

TEST(LocalDeviceList, DefaultFirstThenByLowerCasedName)
{
    VirtualInputs inputs;
    EXPECT_TRUE(list_local_video_devices(inputs).empty());

    inputs.list = {virtual_input("\x01", "Zeta"), virtual_input("\x02", "  alpha  ")};
    // With "Zeta" as the default, the mark outweighs the name order, which would put "alpha"
    // first. The spaces around "  alpha  " are gone in the result.
    inputs.default_index = 0;
    EXPECT_EQ(listed(inputs), (std::vector<std::string>{"01|Zeta|default", "02|alpha"}));
    inputs.default_index = 1;
    EXPECT_EQ(listed(inputs), (std::vector<std::string>{"02|alpha|default", "01|Zeta"}));

    // An input without a name shows its id text instead, and "04" sorts before the letters. One
    // with neither id nor name gets a fixed text, which sorts under "u", behind both spellings of
    // "b".
    inputs.list = {virtual_input("\x01", "b"), virtual_input("\x02", "B"), virtual_input("\x03", "a"),
                   virtual_input("\x04", ""), virtual_input("", "")};
    inputs.default_index = -1;
    EXPECT_EQ(listed(inputs), (std::vector<std::string>{"04|04", "03|a", "01|b", "02|B", "|Unknown video input"}))
        << "no default marked; equal lower-cased names keep the system's order";
}

TEST(LocalDeviceFind, ByIdThenByNameElseTheDefault)
{
    VirtualInputs inputs;
    EXPECT_FALSE(find_local_video_input(inputs, "0a0b", "Cam A"));
    EXPECT_FALSE(find_local_video_input(inputs, "", ""));

    inputs.list = {virtual_input("\x0A\x0B", "Cam A"), virtual_input("\x0C\x0D", "Cam B")};
    // The default is Cam B, so a row that expects Cam A can only pass through a real match and not
    // through the fall-back.
    inputs.default_index = 1;
    struct Case {
        const char* id;
        const char* name;
        const char* found;
    };
    const Case cases[] = {
        {"0A0B", "", "Cam A"},            // id text in upper case
        {" 0a0b ", "Cam B", "Cam A"},     // an id match goes first
        {"ffff", "", "Cam B"},            // no match: the default
        {"ffff", "  cam a ", "Cam A"},    // the name of another input
        {"", "", "Cam B"},
    };
    for (const Case& c : cases) {
        const auto in = find_local_video_input(inputs, c.id, c.name);
        ASSERT_TRUE(in) << c.id << "/" << c.name;
        EXPECT_EQ(in->description, c.found) << c.id << "/" << c.name;
    }
}

TEST(LocalDeviceSystem, TheMachinesListComesFromQtMultimedia)
{
    EXPECT_TRUE(local_video_is_available());
    EXPECT_EQ(camera_permission_status(), "granted");
    QString answered;
    // The answer is compared right after the call with no event loop run in between, so the
    // callback has to be invoked before the request returns.
    request_camera_permission([&](const QString& s) { answered = s; });
    EXPECT_EQ(answered, "granted");

    const auto devices = list_local_video_devices();
    EXPECT_EQ(devices.size(), static_cast<std::size_t>(QMediaDevices::videoInputs().size()));
    // The lookup is only checked on a machine without inputs, because with inputs present an
    // unknown id can fall back to the default one.
    if (devices.empty())
        EXPECT_FALSE(find_local_video_device("0a0b", "Cam"));
}

}  // namespace
