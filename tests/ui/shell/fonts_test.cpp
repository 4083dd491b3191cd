/*
 * Checks which font families the registry reports before and after its setup. The first case pins
 * the default names, the second runs the setup and compares the registry, the bridge's properties,
 * Qt's font database and the log. Both use one bridge shared by the whole process, so the defaults
 * hold only as long as the setup has not run.
 */
#include "ui/shell/registry.h"

#include "core/program_location.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace reg = bl::qml_registry;
using bl::test::LogCapture;

// ctest runs every case in a process of its own; within one run of the whole program the defaults
// case comes first, before anything has loaded the fonts.

TEST(Fonts, TypographyStartsAtTheDefaultFamilies)
{
    auto* bridge = reg::typography_bridge();
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridge, reg::typography_bridge());
    EXPECT_EQ(reg::family_ui(), "Inter Variable");
    EXPECT_EQ(reg::family_mono(), "JetBrains Mono");
    EXPECT_EQ(bridge->property("familyUI").toString(), "Inter Variable");
    EXPECT_EQ(bridge->property("familyMono").toString(), "JetBrains Mono");
}

TEST(Fonts, SetupLoadsTheStagedFontsAndNotifiesOnce)
{
    const QString fonts = reg::fonts_dir();
    EXPECT_EQ(fonts.toStdString(), (bl::program_location::program_dir() / "assets" / "qml" / "fonts").string());
    // The checks below count on all three files, so one missing file skips the case before setup()
    // is called.
    for (const char* f : {"Inter/InterVariable.ttf", "Inter/InterVariable-Italic.ttf", "JetBrainsMono/JetBrainsMonoVariable.ttf"})
        if (!QFileInfo::exists(fonts + "/" + f))
            GTEST_SKIP() << "font not staged: " << f;

    // The capture and the spy have to stand before setup(), as neither sees what happened earlier.
    LogCapture logs;
    QSignalSpy changed(reg::typography_bridge(), &reg::TypographyBridge::familyChanged);
    reg::setup();
    EXPECT_EQ(changed.count(), 1);

    // The Debian files stand in for the variable fonts, under their own family names.
    EXPECT_EQ(reg::family_ui(), "Inter");
    // This name equals the default, so it would pass without a load; the database and log checks
    // show the file was really taken in.
    EXPECT_EQ(reg::family_mono(), "JetBrains Mono");
    EXPECT_EQ(reg::typography_bridge()->property("familyUI").toString(), reg::family_ui());
    EXPECT_EQ(reg::typography_bridge()->property("familyMono").toString(), reg::family_mono());
    EXPECT_TRUE(QFontDatabase::families().contains(reg::family_ui()));
    EXPECT_TRUE(QFontDatabase::families().contains(reg::family_mono()));

    std::vector<std::string> loaded;
    for (const auto& r : logs.records()) {
        EXPECT_LT(static_cast<int>(r.level), static_cast<int>(bl::log::Level::Warning)) << r.message;
        // rfind with position 0 matches only at the start of the message, which makes it a prefix
        // test.
        if (r.message.rfind("Font loaded: ", 0) == 0) {
            EXPECT_EQ(r.level, bl::log::Level::Debug);
            EXPECT_EQ(r.logger, "ui.qml_shell.registry");
            loaded.push_back(r.message);
        }
    }
    EXPECT_EQ(loaded, (std::vector<std::string>{"Font loaded: InterVariable.ttf -> Inter",
                                                 "Font loaded: InterVariable-Italic.ttf -> Inter",
                                                 "Font loaded: JetBrainsMonoVariable.ttf -> JetBrains Mono"}));
}
