/*
 * Checks the dark theme at three levels: the palette and style sheet as values, the same two after
 * they are applied to the application, and the pixels that widgets and dialogs really draw. One
 * table of role colours serves the palette checks before and after applying. The drawing tests
 * render widgets into images and count pixels near the expected colours, so a theme that is set
 * but not used in painting still fails. The tests that apply the theme choose the Fusion style
 * first, which makes the result independent of the desktop's own style.
 */
#include "ui/shell/theme.h"

#include "core/program_location.h"

#include <QApplication>
#include <QColor>
#include <QColorDialog>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QRegularExpression>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <cstdlib>

namespace theme = bl::theme;

namespace {

// The cast is unchecked: a QApplication, not just a QCoreApplication, has to exist before a test
// calls this.
QApplication& app() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

// One row of the expected palette: a role and its colour as text that QColor parses.
struct RoleColour {
    QPalette::ColorRole role;
    const char* colour;
};

// These colours hold in the active and inactive groups, and in the disabled group too except for
// the roles in DISABLED_GREY. A new role in the theme needs a row here to be checked.
const RoleColour ALL_GROUPS[] = {
    {QPalette::Window, "#0f1115"},      {QPalette::WindowText, "#e5e7eb"},      {QPalette::Base, "#11151b"},
    {QPalette::AlternateBase, "#0f131a"}, {QPalette::ToolTipBase, "#11151b"}, {QPalette::ToolTipText, "#e5e7eb"},
    {QPalette::Text, "#e5e7eb"},        {QPalette::Button, "#1c222d"},          {QPalette::ButtonText, "#e5e7eb"},
    {QPalette::BrightText, "#ffffff"},  {QPalette::Highlight, "#1e2530"},       {QPalette::HighlightedText, "#ffffff"},
    {QPalette::PlaceholderText, "#9ca3af"},
};

// The roles whose disabled colour is the grey #6b7280. PlaceholderText is not among them and keeps
// its table colour when disabled.
const QPalette::ColorRole DISABLED_GREY[] = {QPalette::Text, QPalette::ButtonText, QPalette::WindowText};

bool is_disabled_grey(QPalette::ColorRole role)
{
    for (auto r : DISABLED_GREY)
        if (r == role)
            return true;
    return false;
}

// Sum of the channel differences, from 0 for equal colours to 765 for black against white. The
// window colour #0f1115 and the base colour #11151b are 2 + 4 + 6 = 12 apart, so a limit of 6
// still tells them from each other.
int distance(QRgb a, const QColor& b)
{
    return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue());
}

}  // namespace

TEST(DarkTheme, PaletteSetsTheTableRolesInEveryGroupAndGreysDisabledText)
{
    const QPalette p = theme::dark_palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (const auto& [role, colour] : ALL_GROUPS) {
            SCOPED_TRACE(testing::Message() << "group " << group << " role " << role);
            // The grey needs both conditions: disabled Text is expected as #6b7280, while disabled
            // Button and active Text keep their table colours.
            const QColor expected(group == QPalette::Disabled && is_disabled_grey(role) ? "#6b7280" : colour);
            EXPECT_EQ(p.color(group, role), expected);
            // The colour alone is not enough, since an unset role also returns some colour; this
            // shows that the theme set it in this very group.
            EXPECT_TRUE(p.isBrushSet(group, role));
        }
    }
    // Roles outside the table keep the style's own colours.
    for (const auto role : {QPalette::Link, QPalette::Mid, QPalette::Shadow, QPalette::Light, QPalette::Dark})
        EXPECT_FALSE(p.isBrushSet(QPalette::Active, role)) << role;
}

// The paths contain a space on purpose: they work inside url() because the sheet puts them in
// quotes. No placeholder may be left over, and the counts tie each icon to its number of uses.
TEST(DarkTheme, StyleSheetCarriesBothIconPathsEverywhere)
{
    const QString qss = theme::application_style_sheet("/icons dir/down.svg", "/icons dir/tick.svg");
    EXPECT_FALSE(qss.contains("__CHEVRON_PATH__"));
    EXPECT_FALSE(qss.contains("__CHECK_PATH__"));
    EXPECT_EQ(qss.count(QStringLiteral("url(\"/icons dir/down.svg\")")), 1);
    EXPECT_EQ(qss.count(QStringLiteral("url(\"/icons dir/tick.svg\")")), 2);
    // Both ticks belong to the checked indicator, plain and under the pointer.
    const QRegularExpression checked(
        R"(QCheckBox::indicator:checked(:hover)? \{[^}]*image: url\("/icons dir/tick\.svg"\))");
    // The pattern's [^}]* cannot run past a closing brace, so the image must stand in the same
    // rule as the selector. The optional :hover lets the one pattern match both rules, hence two.
    EXPECT_EQ(qss.count(checked), 2);
    EXPECT_TRUE(qss.contains(R"(QComboBox::down-arrow { image: url("/icons dir/down.svg"))"));
}

// Applies the theme twice and compares with the same expectations each time, so a second call must
// not append to the sheet or shift the colours.
TEST(DarkTheme, ApplyingSetsPaletteAndSheetAndTwiceGivesTheSame)
{
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    // The icons folder lies beside the program's folder: for a program in /a/bin it is
    // /a/resources/icons. The generic form keeps forward slashes on every platform, matching what
    // icons_dir() returns.
    const QString icons =
        QString::fromStdString((bl::program_location::program_dir().parent_path() / "resources" / "icons").generic_string());
    EXPECT_EQ(theme::icons_dir(), icons);
    const QString expected_sheet = theme::application_style_sheet(icons + "/chevron-down.svg", icons + "/check.svg");

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        theme::apply_dark_theme(app());
        EXPECT_EQ(app().styleSheet(), expected_sheet);
        // Read back from the application, not from dark_palette(), so it shows what widgets will
        // inherit.
        const QPalette p = QApplication::palette();
        for (const auto& [role, colour] : ALL_GROUPS)
            EXPECT_EQ(p.color(QPalette::Active, role), QColor(colour)) << role;
        for (auto role : DISABLED_GREY)
            EXPECT_EQ(p.color(QPalette::Disabled, role), QColor("#6b7280")) << role;
    }
}

// Draws one label in both states and counts pixels by colour, with the palette and the style sheet
// both in effect.
TEST(DarkTheme, WidgetsDrawLightTextOnDarkAndDisabledTextGrey)
{
    // The icons need not exist: the theme is applied without them.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    theme::apply_dark_theme(app());

    const QColor background("#0f1115");
    const QColor light("#e5e7eb");
    const QColor grey("#6b7280");
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        QWidget host;
        host.resize(320, 80);
        auto* label = new QLabel(QStringLiteral("BRIGHTLOOM"), &host);
        QFont f = label->font();
        // Large letters have strokes wide enough to hold pixels in the full text colour, besides
        // the blended ones at their edges.
        f.setPixelSize(40);
        label->setFont(f);
        label->setGeometry(0, 0, 320, 80);
        label->setEnabled(enabled);
        // The widget is never shown, so its style is settled here before the grab.
        host.ensurePolished();
        // A fixed pixel format makes the channel comparison independent of the format the grab
        // came in.
        const QImage img = host.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(img.isNull());

        int dark = 0, near_light = 0, near_grey = 0, brighter_than_grey = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QRgb px = img.pixel(x, y);
                dark += distance(px, background) <= 6;
                near_light += distance(px, light) <= 12;
                near_grey += distance(px, grey) <= 12;
                // The grey #6b7280 has a qGray of 113, so a pixel counts from 126 up. The light
                // text colour has 230, so disabled text painted in it would be caught.
                brighter_than_grey += qGray(px) > qGray(grey.rgb()) + 12;
            }
        const int total = img.width() * img.height();
        EXPECT_GT(dark, total / 2) << "the window background is not the theme's";
        if (enabled) {
            EXPECT_GT(near_light, 20) << "no text in the theme's light colour";
        } else {
            // Both checks are needed: grey pixels must be present, and nothing may be brighter,
            // because light letters also have greyish pixels at their blended edges.
            EXPECT_GT(near_grey, 20) << "no text in the disabled grey";
            EXPECT_EQ(brighter_than_grey, 0) << "disabled text drawn brighter than the grey";
        }
    }
}

// The file and colour dialogs the program asks for are Qt's own, in the dark theme, never the
// desktop's light ones.
TEST(DarkTheme, FileAndColourDialogsAreDark)
{
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    // Switched off first, so that the check after applying the theme proves the theme itself
    // turned it on, not an earlier test.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
    theme::apply_dark_theme(app());
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs));

    QColorDialog colour(QColor(200, 40, 40));
    QFileDialog files(nullptr, QStringLiteral("Open Show"));
    const QColor background("#0f1115");
    // Both dialogs go through the same pixel count; the casts give the list a single element type.
    for (QWidget* dialog : {static_cast<QWidget*>(&colour), static_cast<QWidget*>(&files)}) {
        SCOPED_TRACE(dialog->metaObject()->className());
        dialog->resize(640, 420);
        dialog->ensurePolished();
        const QImage img = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(img.isNull());
        int dark = 0, light = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                // Brightness bands suffice here, as a dialog mixes several dark shades. The window
                // colour has a qGray of 16 and the text colour 230, so text counts as light and
                // the limit below is a tenth of the pixels, not zero.
                dark += qGray(img.pixel(x, y)) < 60;
                light += qGray(img.pixel(x, y)) > 200;
            }
        const int total = img.width() * img.height();
        EXPECT_GT(dark, total / 2) << "a light dialog";
        EXPECT_LT(light, total / 10) << "light areas in the dialog";
    }
}
