// The selected-fixture panel's real QML offscreen, driven with the mouse, the home page and the DMX
// engine behind it: slider drags and XY-pad drags end up as coarse and fine bytes of Art-Net
// packets captured on the loopback, and the invert box reverses the pad and nothing else. At the
// size the main window gives the panel it scrolls, and its view must not take a drag from the pad.

#include "selected_fixture_rig.h"
#include "support/shown_tool_tip.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace bl::test {
namespace {

using Channels = std::array<int, 6>;

class SelectedFixturePanelOnLoopback : public ::testing::Test {
protected:
    explicit SelectedFixturePanelOnLoopback(SelectedFixtureBridge::CatalogLoader catalog = fixture_panels_catalog)
        : p(std::move(catalog))
    {}
    void SetUp() override
    {
        BL_REQUIRE_PRIVATE_NETWORK();
        wire = std::make_unique<ArtNetWire>(two_spots_patch());
        p.page.set_dmx_engine(&wire->adapter);
        p.page.set_project_sections(two_spots_patch(), Value::object());
        p.plan().selectFixtureId("1");
        ASSERT_TRUE(ui.load("SelectedFixturePanel.qml", {{"selectedFixtureBridge", &p.fixture()}}, panel_size()));
    }
    // Tall enough that nothing scrolls.
    virtual QSize panel_size() const { return {320, 900}; }
    void TearDown() override { p.page.set_dmx_engine(nullptr); }

    // Spot 1's six channels: intensity, pan coarse/fine, tilt coarse/fine, gobo.
    ::testing::AssertionResult on_wire(const Channels& want)
    {
        std::optional<Channels> seen;
        if (wire->shows(1, want, seen))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "channels 1..6 were " << ::testing::PrintToString(seen) << ", want "
                                             << ::testing::PrintToString(want);
    }
    static Channels bytes(int intensity, int pan, int tilt, int gobo = 0)
    {
        return {intensity, pan >> 8, pan & 255, tilt >> 8, tilt & 255, gobo};
    }
    std::int64_t stored(const char* attr) { return p.stored("1", attr).get<std::int64_t>(); }

    // Drags the slider's handle sideways by `dx` pixels; the slider's value afterwards.
    double drag_slider(const std::string& attr, int dx)
    {
        QQuickItem* slider = ui.wait_item("attrSlider_" + attr);
        auto* handle = slider ? slider->property("handle").value<QQuickItem*>() : nullptr;
        if (!handle)
            return -1;
        const QPoint from = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
        ui.drag(from, from + QPoint(dx, 0));
        return slider->property("value").toDouble();
    }
    void pad_move(int dx, int dy)
    {
        const QPoint centre = ui.at("xyPadArea");
        QTest::mousePress(ui.view.get(), Qt::LeftButton, Qt::NoModifier, centre);
        QTest::mouseMove(ui.view.get(), centre + QPoint(dx, dy));
        QTest::mouseRelease(ui.view.get(), Qt::LeftButton, Qt::NoModifier, centre + QPoint(dx, dy));
    }

    FixturePanelsPage p;
    std::unique_ptr<ArtNetWire> wire;
    FixturePanelView ui;
};

TEST_F(SelectedFixturePanelOnLoopback, SlidersSendTheirValueAndInvertChangesNoneOfIt)
{
    ASSERT_TRUE(on_wire(bytes(255, 32768, 32768))) << "the defaults the load wrote";

    // Intensity dragged past its left end: 0 on its one channel.
    EXPECT_EQ(drag_slider("intensity", -400), 0);
    EXPECT_EQ(stored("intensity"), 0);
    ASSERT_TRUE(on_wire(bytes(0, 32768, 32768)));

    // Pan dragged a little to the right: the 16-bit value on coarse and fine.
    const double pan = drag_slider("pan", 37);
    ASSERT_GT(pan, 32768);
    ASSERT_LT(pan, 65535);
    EXPECT_EQ(stored("pan"), std::lround(pan));
    ASSERT_TRUE(on_wire(bytes(0, int(pan), 32768)));

    // Inverting pan changes no byte, and a drag afterwards still sends what the slider shows.
    ASSERT_TRUE(ui.wait_item("invertBox_pan"));
    ASSERT_TRUE(click(ui.view.get(), "invertBox_pan"));
    ASSERT_TRUE(wait_until([&] { return p.controls("1")["attrs"]["pan"]["invert"] == true; }));
    ASSERT_TRUE(on_wire(bytes(0, int(pan), 32768)));
    const double later = drag_slider("pan", 25);
    ASSERT_GT(later, pan);
    EXPECT_EQ(stored("pan"), std::lround(later));
    EXPECT_TRUE(on_wire(bytes(0, int(later), 32768))) << "an inverted slider still sends its own value";

    // A double-click puts pan back to its default.
    const QPoint handle_at = ui.at("attrSlider_pan");
    QTest::mouseDClick(ui.view.get(), Qt::LeftButton, Qt::NoModifier, handle_at);
    EXPECT_TRUE(wait_until([&] { return stored("pan") == 32768; }));
    EXPECT_TRUE(on_wire(bytes(0, 32768, 32768)));
}

TEST_F(SelectedFixturePanelOnLoopback, ThePadMovesPanAndTiltCoarseThenFineAndInvertReversesIt)
{
    ASSERT_TRUE(on_wire(bytes(255, 32768, 32768)));
    QQuickItem* pad = ui.wait_item("xyPadArea");
    ASSERT_TRUE(pad);
    const double w = pad->width();
    const double h = pad->height();

    // Coarse: right moves pan's coarse byte, up raises tilt's; a drag across the pad is the range.
    pad_move(20, -15);
    const int pan_step = int(std::trunc(255.0 * 20 / w));
    const int tilt_step = int(std::trunc(255.0 * 15 / h));
    ASSERT_GT(pan_step, 0);
    ASSERT_GT(tilt_step, 0);
    int pan = (128 + pan_step) << 8;
    int tilt = (128 + tilt_step) << 8;
    ASSERT_TRUE(on_wire(bytes(255, pan, tilt)));

    // Fine: the same drag moves the 16-bit value by a little, so the fine channel changes too.
    ASSERT_TRUE(click(ui.view.get(), "xyFineButton"));
    ASSERT_TRUE(wait_until([&] { return !p.fixture().xyModeCoarse(); }));
    EXPECT_EQ(p.controls("1")["xy_mode"], "fine") << "the mode is kept with the fixture";
    pad_move(20, 0);
    const int fine_step = int(std::nearbyint(256.0 * 20 / w));
    ASSERT_GT(fine_step % 256, 0);
    pan += fine_step;
    ASSERT_TRUE(on_wire(bytes(255, pan, tilt)));

    // Inverted pan: the same drag to the right lowers it; tilt keeps its own direction.
    ASSERT_TRUE(click(ui.view.get(), "invertBox_pan"));
    ASSERT_TRUE(wait_until([&] { return p.controls("1")["attrs"]["pan"]["invert"] == true; }));
    pad_move(20, -15);
    pan -= fine_step;
    tilt += int(std::nearbyint(256.0 * 15 / h));
    EXPECT_TRUE(on_wire(bytes(255, pan, tilt)));
    EXPECT_EQ(stored("pan"), pan);
    EXPECT_EQ(stored("tilt"), tilt);
}

TEST_F(SelectedFixturePanelOnLoopback, EscapeDuringAPadDragPutsPanAndTiltBack)
{
    ASSERT_TRUE(on_wire(bytes(255, 32768, 32768)));
    const QPoint centre = ui.at("xyPadArea");
    QTest::mousePress(ui.view.get(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseMove(ui.view.get(), centre + QPoint(30, -30));
    ASSERT_TRUE(wait_until([&] { return stored("pan") != 32768; }));
    QTest::keyClick(ui.view.get(), Qt::Key_Escape);
    QTest::mouseMove(ui.view.get(), centre + QPoint(60, -60));
    QTest::mouseRelease(ui.view.get(), Qt::LeftButton, Qt::NoModifier, centre + QPoint(60, -60));
    EXPECT_EQ(stored("pan"), 32768);
    EXPECT_EQ(stored("tilt"), 32768);
    EXPECT_TRUE(on_wire(bytes(255, 32768, 32768)));
}

// The header names the fixture and its type as the operator knows them, and the widest 16-bit value
// stays clear of its "16-bit" tag.
TEST_F(SelectedFixturePanelOnLoopback, NamesAndTheWidestValueStayClearOfTheirNeighbours)
{
    ASSERT_TRUE(ui.wait_item("selectedFixtureName"));
    EXPECT_EQ(ui.item("selectedFixtureName")->property("text").toString(), "Left");
    EXPECT_EQ(ui.item("selectedFixtureType")->property("text").toString(), "Acme \u2014 Spot");

    ASSERT_GT(drag_slider("pan", 600), 65534);
    QQuickItem* value = ui.wait_item("attrValue_pan");
    QQuickItem* tag = ui.wait_item("attrFineTag_pan");
    ASSERT_TRUE(value && tag);
    ASSERT_TRUE(wait_until([&] { return value->property("text").toString() == "65535  255/255"; }));
    // The value is right-aligned: what it paints starts contentWidth before its right edge.
    const double painted_left = value->mapToScene({value->width() - value->property("contentWidth").toDouble(), 0}).x();
    const double tag_right = tag->mapToScene({tag->width(), 0}).x();
    EXPECT_LE(tag_right, painted_left) << "the value runs under the tag";
}

// The spot with the attributes a moving spot has besides pan and tilt, on channels 7 to 12.
fixture_catalog::FixtureCatalog full_spot_catalog()
{
    auto c = fixture_panels_catalog();
    auto& attrs = c["spot"]["modes"][0]["attributes"];
    int channel = 7;
    for (const char* attr : {"shutter", "color_wheel", "iris", "zoom", "focus", "frost"})
        attrs.push_back(Value{{"attr", attr}, {"coarse", channel++}, {"fine", nullptr}, {"default", 0}});
    c["spot"]["modes"][0]["channels"] = 12;
    return c;
}

// The panel as the main window lays it out at its default size (1280x800), on its right column's
// tab, where a moving spot's attributes run below the pad and the panel scrolls.
class SelectedFixturePanelScrollingOnLoopback : public SelectedFixturePanelOnLoopback {
protected:
    SelectedFixturePanelScrollingOnLoopback() : SelectedFixturePanelOnLoopback(full_spot_catalog) {}
    QSize panel_size() const override { return {240, 663}; }
};

TEST_F(SelectedFixturePanelScrollingOnLoopback, ThePadKeepsVerticalAndDiagonalDragsFromTheScrollingView)
{
    ASSERT_TRUE(on_wire(bytes(255, 32768, 32768)));
    QQuickItem* scroll_view = ui.item("selectedFixtureScroll");
    ASSERT_TRUE(scroll_view);
    auto* flick = scroll_view->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(flick);
    ASSERT_GT(flick->property("contentHeight").toDouble(), flick->height()) << "the panel must scroll here";
    QQuickItem* pad = ui.wait_item("xyPadArea");
    ASSERT_TRUE(pad);
    const double w = pad->width();
    const double h = pad->height();

    const struct {
        const char* name;
        int dx, dy;  // pixels, screen direction (up is negative)
    } drags[] = {{"up", 0, -60}, {"down", 0, 90}, {"up and right", 50, -50}, {"down and left", -70, 40}};
    int pan = 128, tilt = 128;
    for (const auto& d : drags) {
        SCOPED_TRACE(d.name);
        // A hand's drag: many small moves, with time between them for the view to act.
        const QPoint from = ui.at("xyPadArea");
        const QPoint to = from + QPoint(d.dx, d.dy);
        QTest::mousePress(ui.view.get(), Qt::LeftButton, Qt::NoModifier, from);
        for (int i = 1; i <= 12; ++i) {
            QTest::mouseMove(ui.view.get(), from + (to - from) * i / 12);
            spin(std::chrono::milliseconds(15));
        }
        pan = std::clamp(pan + int(std::trunc(255.0 * d.dx / w)), 0, 255);
        tilt = std::clamp(tilt + int(std::trunc(255.0 * -d.dy / h)), 0, 255);
        // Still held: the drag's place goes out, not the place it started from.
        EXPECT_NEAR(stored("tilt") >> 8, tilt, 1);
        EXPECT_NEAR(stored("pan") >> 8, pan, 1);
        spin(std::chrono::milliseconds(150));
        EXPECT_NEAR(stored("tilt") >> 8, tilt, 1) << "the drag was taken from the pad while held";
        QTest::mouseRelease(ui.view.get(), Qt::LeftButton, Qt::NoModifier, to);
        pan = int(stored("pan") >> 8);
        tilt = int(stored("tilt") >> 8);
        EXPECT_TRUE(on_wire(bytes(255, pan << 8, tilt << 8)));
        EXPECT_DOUBLE_EQ(flick->property("contentY").toDouble(), 0.0) << "the panel scrolled under the pad";
    }
}

// A slider's drag that wanders up or down on its way is the slider's, not a scroll of the panel.
TEST_F(SelectedFixturePanelScrollingOnLoopback, ASliderKeepsADragThatWandersVertically)
{
    ASSERT_TRUE(on_wire(bytes(255, 32768, 32768)));
    QQuickItem* flick = ui.item("selectedFixtureScroll")->property("contentItem").value<QQuickItem*>();
    QQuickItem* slider = ui.wait_item("attrSlider_tilt");
    ASSERT_TRUE(flick && slider);
    auto* handle = slider->property("handle").value<QQuickItem*>();
    ASSERT_TRUE(handle);
    for (const int dx : {-60, 60}) {
        const int dy = dx < 0 ? 25 : -25;
        SCOPED_TRACE(dx);
        const double before = slider->property("value").toDouble();
        const QPoint from = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
        const QPoint to = from + QPoint(dx, dy);
        QTest::mousePress(ui.view.get(), Qt::LeftButton, Qt::NoModifier, from);
        for (int i = 1; i <= 12; ++i) {
            QTest::mouseMove(ui.view.get(), from + (to - from) * i / 12);
            spin(std::chrono::milliseconds(15));
        }
        QTest::mouseRelease(ui.view.get(), Qt::LeftButton, Qt::NoModifier, to);
        const double after = slider->property("value").toDouble();
        // The handle followed the pointer sideways all the way.
        EXPECT_GT((after - before) * dx, 0.8 * 65535.0 * 60 * 60 / slider->width());
        EXPECT_EQ(stored("tilt"), std::lround(after));
        EXPECT_TRUE(on_wire(bytes(255, 32768, int(std::lround(after)))));
        EXPECT_DOUBLE_EQ(flick->property("contentY").toDouble(), 0.0) << "the panel scrolled under the slider";
    }
}

// The built-in moving wash and a made-up sibling whose name differs from it only in its last letter.
fixture_catalog::FixtureCatalog two_washes_catalog()
{
    TempDir user;
    auto c =
        fixture_catalog::build_fixture_catalog(std::filesystem::path(BL_SOURCE_DIR) / "assets" / "fixtures_builtin",
                                               user.path());
    Value sibling = c.at("brightloom_generic_moving_wash_16_bit_rgbw");
    sibling["fixture_type_id"] = "brightloom_generic_moving_wash_16_bit_rgba";
    sibling["model"] = "Moving Wash 16-bit RGBA";
    c["brightloom_generic_moving_wash_16_bit_rgba"] = sibling;
    return c;
}

// The columns of the item's picture where something is drawn on the window's background.
struct Ink {
    QImage image;
    int left = -1;
    int right = -1;
};

Ink ink_of(QQuickWindow* view, QQuickItem* item)
{
    Ink ink;
    ink.image = view->grabWindow().copy(image_rect(view, item));
    const QRgb ground = ink.image.pixel(ink.image.width() - 1, 0);
    auto differs = [&](QRgb px) {
        return std::abs(qRed(px) - qRed(ground)) + std::abs(qGreen(px) - qGreen(ground)) +
                   std::abs(qBlue(px) - qBlue(ground)) >
               90;
    };
    for (int x = 0; x < ink.image.width(); ++x)
        if (count_pixels(ink.image, QRect(x, 0, 1, ink.image.height()), differs) > 0) {
            ink.left = ink.left < 0 ? x : ink.left;
            ink.right = x;
        }
    return ink;
}

QImage ink_slice(const Ink& ink, int from, int width) { return ink.image.copy(from, 0, width, ink.image.height()); }


// Two washes of one maker whose type names differ only in their last letter, in the panel as the
// main window lays it out at 1280x800: each name is cut in its middle, so the two still differ where
// they differ, and a hover shows the whole name. Where the panel has room the name is whole and a
// hover shows no tip repeating it.
TEST(SelectedFixturePanelQml, ACutTypeNameIsCutInItsMiddleAndShownWholeOnHover)
{
    QtWarnings logs;
    FixturePanelsPage p(two_washes_catalog);
    p.page.set_project_sections(Value::parse(R"({"fixtures": [
        {"fixture_id": 1, "name": "Wash 1", "fixture_type_id": "brightloom_generic_moving_wash_16_bit_rgbw",
         "mode_name": "Standard", "patch_universe": 1, "patch_channel": 1},
        {"fixture_id": 2, "name": "Wash 2", "fixture_type_id": "brightloom_generic_moving_wash_16_bit_rgba",
         "mode_name": "Standard", "patch_universe": 1, "patch_channel": 21}]})"),
                                Value::object());
    const QString rgbw = QString::fromUtf8("Brightloom Generic \u2014 Moving Wash 16-bit RGBW");
    const QString rgba = QString::fromUtf8("Brightloom Generic \u2014 Moving Wash 16-bit RGBA");
    p.plan().selectFixtureId("1");
    FixturePanelView ui;
    ASSERT_TRUE(ui.load("SelectedFixturePanel.qml", {{"selectedFixtureBridge", &p.fixture()}}, {240, 663}));
    QQuickItem* type = ui.wait_item("selectedFixtureType");
    ASSERT_TRUE(type);
    ASSERT_EQ(type->property("text").toString(), rgbw);
    ASSERT_TRUE(type->property("truncated").toBool()) << "the name fits the panel: nothing to show";
    const Ink w = ink_of(ui.view.get(), type);
    p.plan().selectFixtureId("2");
    ASSERT_TRUE(wait_until([&] { return type->property("text").toString() == rgba; }));
    ASSERT_TRUE(type->property("truncated").toBool());
    const Ink a = ink_of(ui.view.get(), type);
    ASSERT_GT(w.right, w.left + 100);
    ASSERT_GT(a.right, a.left + 100);
    // Both begin with the maker; each ends with its own last letter, where a cut at the end would
    // draw the same ellipsis in both.
    EXPECT_EQ(ink_slice(w, w.left, 40), ink_slice(a, a.left, 40));
    EXPECT_NE(ink_slice(w, w.right - 9, 10), ink_slice(a, a.right - 9, 10));

    EXPECT_EQ(shown_tool_tip(ui.view.get()).toStdString(), "");
    QTest::mouseMove(ui.view.get(), ui.at("selectedFixtureType"));
    EXPECT_TRUE(wait_until([&] { return shown_tool_tip(ui.view.get()) == rgba; }))
        << "tool tip: " << shown_tool_tip(ui.view.get()).toStdString();
    QTest::mouseMove(ui.view.get(), ui.at("xyPadArea"));
    ASSERT_TRUE(wait_until([&] { return shown_tool_tip(ui.view.get()).isEmpty(); }));

    // Room for the whole name: no tip repeating it.
    ui.view->resize(480, 663);
    ASSERT_TRUE(wait_until([&] { return !type->property("truncated").toBool(); }));
    QTest::mouseMove(ui.view.get(), type->mapToScene(QPointF(20, type->height() / 2)).toPoint());
    spin(std::chrono::milliseconds(300));
    EXPECT_EQ(shown_tool_tip(ui.view.get()).toStdString(), "");
    EXPECT_TRUE(QtWarnings::seen().isEmpty()) << QtWarnings::seen().join("\n").toStdString();
}

}  // namespace
}  // namespace bl::test
