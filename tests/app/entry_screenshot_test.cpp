// The real program on a virtual X display, seen the way a user would: a capture of the screen.

#include "entry_support.h"

#include "support/test_env.h"

#include <QImage>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace bl::entrytest;
using bl::test::TempDir;

namespace {

// Reads four bytes, most significant first: 00 00 05 00 gives 1280. The cast to unsigned keeps
// bytes above 127 from being sign-extended. There is no bounds check, so the caller must have made
// sure that at + 4 lies within the data.
std::uint32_t be32(const QByteArray& b, qsizetype at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData() + at);
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

// The position of the lowest set bit: 0xff0000 gives 16. A zero mask gives 0, where a loop without
// that test would never end.
int shift_of(std::uint32_t mask)
{
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// An X window dump: 25 big-endian header words, the window name, ncolors colour entries of 12 bytes,
// then the rows of a true-colour picture.
std::optional<QImage> parse_xwd(const QByteArray& dump)
{
    // 25 header words of 4 bytes each; the word reads below depend on this check.
    if (dump.size() < 100)
        return std::nullopt;
    const auto word = [&](int i) { return be32(dump, i * 4); };
    const std::uint32_t header_size = word(0), format = word(2), width = word(4), height = word(5);
    const std::uint32_t byte_order = word(7), bits_per_pixel = word(11), bytes_per_line = word(12);
    const std::uint32_t red = word(14), green = word(15), blue = word(16), ncolors = word(19);
    if (word(1) != 7 || format != 2 || (bits_per_pixel != 32 && bits_per_pixel != 24) || width == 0 || height == 0)
        return std::nullopt;
    // The header size already includes the window name, so only the colour entries are added. The
    // sum is done in qsizetype so that large values from the file do not wrap at 32 bits.
    const qsizetype pixels = qsizetype(header_size) + qsizetype(ncolors) * 12;
    if (dump.size() < pixels + qsizetype(bytes_per_line) * height)
        return std::nullopt;

    QImage img(int(width), int(height), QImage::Format_RGB32);
    const int bytes = int(bits_per_pixel / 8);
    const auto* data = reinterpret_cast<const unsigned char*>(dump.constData() + pixels);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Rows are stepped by the dump's own line length, which may include padding beyond width *
        // bytes.
        const unsigned char* row = data + qsizetype(y) * bytes_per_line;
        auto* out = reinterpret_cast<QRgb*>(img.scanLine(int(y)));
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned char* p = row + qsizetype(x) * bytes;
            std::uint32_t v = 0;
            // Byte order 0 means the lowest byte comes first: 33 22 11 00 becomes 0x00112233.
            // Otherwise the first byte is the highest and is shifted by 24 for four bytes, or by
            // 16 for three.
            for (int k = 0; k < bytes; ++k)
                v |= std::uint32_t(p[k]) << (byte_order == 0 ? 8 * k : 8 * (bytes - 1 - k));
            // Each channel is cut out by its mask and moved down: 0x00112233 with red mask
            // 0xff0000 gives 0x11.
            out[x] = qRgb(int((v & red) >> shift_of(red)), int((v & green) >> shift_of(green)),
                          int((v & blue) >> shift_of(blue)));
        }
    }
    return img;
}

// Both values start at zero, which fails the test's thresholds, so a look that was never filled in
// cannot pass as a good one.
struct Look {
    // A fraction from 0 to 1 of all pixels, whereas bright is a plain pixel count.
    double dark_share = 0;
    int bright = 0;
};

// The window's near-black backgrounds: the window itself, its panels, the canvas and its tiles.
Look look_of(const QImage& img)
{
    long dark = 0;
    Look l;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb px = img.pixel(x, y);
            // The brightest channel decides, so a dark but strongly coloured pixel is left out:
            // (48, 48, 48) counts and (0, 0, 60) does not.
            dark += std::max({qRed(px), qGreen(px), qBlue(px)}) <= 0x30;
            // All three channels must exceed 200, so light greys and white count but a saturated
            // colour does not.
            l.bright += qRed(px) > 200 && qGreen(px) > 200 && qBlue(px) > 200;
        }
    // The image must not be empty, or this divides by zero; parse_xwd refuses a zero width or
    // height.
    l.dark_share = double(dark) / (double(img.width()) * img.height());
    return l;
}

}  // namespace

TEST(EntryScreenshot, MainWindowOnAVirtualDisplayIsDarkWithLightText)
{
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("xwd").isEmpty())
        GTEST_SKIP() << "needs Xvfb and xwd";

    TempDir tmp;
    Sandbox box(tmp.path());

    // The server picks a free display itself and names it on the descriptor given.
    QProcessEnvironment xenv = box.environment();
    Child xvfb(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, xenv);
    // out() hands over each piece only once, so the pieces are collected here. The newline shows
    // that the display number is complete and not cut in the middle.
    QByteArray announced;
    ASSERT_TRUE(poll([&] {
        xvfb.process().waitForReadyRead(100);
        announced += xvfb.out();
        return announced.contains('\n') || !xvfb.running();
    })) << "Xvfb named no display";
    ASSERT_TRUE(xvfb.running()) << xvfb.err().toStdString();
    const QString display = ":" + QString::fromLatin1(announced.trimmed());

    QProcessEnvironment env = box.environment();
    // Replaces the sandbox's offscreen platform, which would draw nothing on the X display.
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", display);
    // Declared after xvfb and therefore destroyed before it, so the display outlives its client
    // even when an ASSERT leaves the test early.
    Child server(QStringLiteral(BL_SERVER_EXE), {"--verbose"}, env);
    ASSERT_TRUE(wait_until_serving(box, server)) << server.err().toStdString();

    // The first frames may still be on their way; capture until the window shows or time runs out.
    QImage shot;
    Look look;
    const auto good = [&] { return look.dark_share > 0.8 && look.bright > 100; };
    poll([&] {
        Child xwd(QStringLiteral("xwd"), {"-root", "-silent", "-display", display}, env);
        if (!xwd.wait_finished() || xwd.process().exitCode() != 0)
            return false;
        const auto img = parse_xwd(xwd.out());
        if (!img)
            return false;
        // Every readable capture is kept, even one that is not good yet, so after a timeout the
        // last picture is still there to be saved and judged.
        shot = *img;
        look = look_of(shot);
        return good();
    });
    ASSERT_FALSE(shot.isNull()) << "no screen capture could be read";

    // The picture is saved before the checks on its content, so a failed run leaves it for
    // inspection.
    const fs::path dir = BL_TEST_ARTIFACT_DIR;
    fs::create_directories(dir);
    const fs::path png = dir / "server_window_xvfb.png";
    EXPECT_TRUE(shot.save(QString::fromStdString(png.string()), "PNG"));
    std::cout << "screen capture: " << png.string() << std::endl;
    RecordProperty("screenshot", png.string());

    EXPECT_EQ(shot.size(), QSize(1280, 800));
    // The window is titled after the product while no show is open.
    if (!QStandardPaths::findExecutable("xwininfo").isEmpty()) {
        Child tree(QStringLiteral("xwininfo"), {"-root", "-tree", "-display", display}, env);
        ASSERT_TRUE(tree.wait_finished());
        EXPECT_TRUE(tree.out().contains("\"Brightloom\"")) << tree.out().toStdString();
    }
    EXPECT_GT(look.dark_share, 0.8) << "the screen is not mostly the window's dark background";
    EXPECT_GT(look.bright, 100) << "no light text on the screen";

    server.signal(SIGTERM);
    ASSERT_TRUE(server.wait_finished());
    EXPECT_EQ(server.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.process().exitCode(), 0);
}
