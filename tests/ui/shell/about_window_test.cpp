// The About window as a user sees it: the real page on the offscreen platform, its texts in the
// item tree and in the grabbed picture, the manual link and the close button.

#include "ui/shell/about_host.h"

#include "core/program_location.h"
#include "quick_input.h"
#include "support/event_loop.h"

#include <QDesktopServices>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

using bl::QmlAboutHost;
using bl::test::find_item;
using bl::test::wait_until;

namespace {

// Takes the URLs the desktop would have opened.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Filled in order of arrival. The test compares the whole list, so opening the manual twice on
    // one click would fail it too.
    QList<QUrl> urls;
public slots:
    // setUrlHandler finds this slot by the string "open", so it must stay a slot taking one QUrl.
    // A rename would still compile and break at run time.
    void open(const QUrl& url) { urls << url; }
};

}  // namespace

// Checks the host's strings first, then the items, then the pixels, so the first failure tells
// which layer lost the text.
TEST(AboutWindow, ShowsTheProductNameVersionDescriptionAndLogo)
{
    QmlAboutHost host;
    EXPECT_EQ(host.appName(), "Brightloom");
    EXPECT_EQ(host.versionText(), "Version 1.0.0");
    EXPECT_EQ(host.descriptionText(),
              "Professional followspot system for live performance.\nFor every stage, for every vision.");
    EXPECT_FALSE(host.copyrightText().isEmpty());
    EXPECT_FALSE(host.copyrightText().contains('\n'));
    const QString logo =
        QString::fromStdString((bl::program_location::program_dir() / "assets" / "brightloom_square.png").string());
    EXPECT_EQ(host.logoSource(), QUrl::fromLocalFile(logo).toString());
    EXPECT_TRUE(host.logoSource().startsWith("file://"));

    ASSERT_FALSE(host.isVisible()) << "hidden until asked for";
    host.show_about();
    QQuickWindow* window = host.window();
    ASSERT_TRUE(bl::test::expose(window));
    EXPECT_EQ(window->title(), "About Brightloom");

    const struct {
        const char* item;
        QString text;
    } texts[] = {
        {"aboutName", "Brightloom"},
        {"aboutVersion", "Version 1.0.0"},
        {"aboutDescription", host.descriptionText()},
        {"aboutCopyright", host.copyrightText()},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.item);
        QQuickItem* item = find_item(window, t.item);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isVisible());
        EXPECT_EQ(item->property("text").toString(), t.text);
        EXPECT_EQ(item->property("textFormat").toInt(), Qt::PlainText);
    }
    QQuickItem* logo_item = find_item(window, "aboutLogo");
    ASSERT_NE(logo_item, nullptr);
    // 1 is Ready in QML's Image status. The wait has to come before the grab, or the amber count
    // could run on a picture without the logo.
    ASSERT_TRUE(wait_until([&] { return logo_item->property("status").toInt() == 1; })) << "the logo did not load";

    // In the picture: light text where the name stands, muted text in the version line, the logo's
    // amber in its place, and the dark background everywhere else.
    const QImage img = window->grabWindow().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(img.isNull());
    using bl::test::count_pixels;
    using bl::test::image_rect;
    EXPECT_GT(count_pixels(img, image_rect(window, find_item(window, "aboutName")), bl::test::is_light), 150);
    // A bluish grey such as (140, 150, 165) counts. White fails on red below 200, and a neutral
    // grey fails because its blue equals its red.
    const auto muted = [](QRgb p) { return qRed(p) > 110 && qRed(p) < 200 && qBlue(p) > qRed(p); };
    EXPECT_GT(count_pixels(img, image_rect(window, find_item(window, "aboutVersion")), muted), 20);
    const auto amber = [](QRgb p) { return qRed(p) > 200 && qGreen(p) > 110 && qGreen(p) < 200 && qBlue(p) < 90; };
    const QRect logo_rect = image_rect(window, logo_item);
    // More than one percent of the logo's area must be amber: over 100 pixels for a logo of 100 by
    // 100.
    EXPECT_GT(count_pixels(img, logo_rect, amber), logo_rect.width() * logo_rect.height() / 100);
    // The strip is as wide as the picture and ends just above the logo, so one amber pixel there
    // fails the test.
    EXPECT_EQ(count_pixels(img, QRect(0, 0, img.width(), logo_rect.top()), amber), 0) << "logo drawn out of place";
    const auto dark = [](QRgb p) { return qRed(p) < 24 && qGreen(p) < 24 && qBlue(p) < 28; };
    // The multiplication comes first because 6 / 10 alone is 0 in integers. A 400 by 300 picture
    // needs more than 72000 dark pixels.
    EXPECT_GT(count_pixels(img, img.rect(), dark), img.width() * img.height() * 6 / 10);
}

TEST(AboutWindow, TheManualLinkOpensTheManualAndCloseHidesTheSameWindow)
{
    UrlCatcher catcher;
    // The handler applies to the whole process and to this scheme alone, so the manual's address
    // has to be https to reach the catcher.
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    QmlAboutHost host;
    QSignalSpy finished(&host, &QmlAboutHost::finished);
    QSignalSpy rejected(&host, &QmlAboutHost::rejected);
    host.show_about();
    QQuickWindow* window = host.window();
    ASSERT_TRUE(bl::test::expose(window));

    ASSERT_TRUE(bl::test::click(window, "aboutManualButton"));
    EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl(QmlAboutHost::docs_url())});
    EXPECT_TRUE(host.isVisible());

    ASSERT_TRUE(bl::test::click(window, "aboutCloseButton"));
    ASSERT_TRUE(wait_until([&] { return finished.count() == 1; }));
    // Closing counts as a rejection: the code is 0, as in QDialog::Rejected, and rejected fires
    // once beside finished.
    EXPECT_EQ(finished.at(0).at(0).toInt(), 0);
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_FALSE(window->isVisible());

    // Asked for again, and again while up: the same one window, in front.
    host.show_about();
    host.show_about();
    // Equal pointers show that closing only hid the window and that neither later call built
    // another.
    EXPECT_EQ(host.window(), window);
    EXPECT_TRUE(host.isVisible());
    EXPECT_EQ(finished.count(), 1);
    // Removed while catcher still exists, so that later tests in the process do not inherit the
    // handler.
    QDesktopServices::unsetUrlHandler("https");
}

#include "about_window_test.moc"
