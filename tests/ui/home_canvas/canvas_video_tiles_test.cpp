// The video tiles of the real canvas QML: each feed's tile registers with the bridge for its zone
// and stays the same item, still registered, while the feed is moved and restacked; a feed that
// leaves the canvas takes its tile along.

#include "canvas_rig.h"

#include "video/render/home_video_tile.h"

namespace {

using bl::test::CanvasRig;
using bl::test::wait_until;

TEST(CanvasVideoTiles, EachFeedKeepsItsRegisteredTileThroughMovesAndRestacking)
{
    CanvasRig rig;
    ASSERT_TRUE(rig.show());
    const auto tile_of = [&](const char* zone) {
        return qobject_cast<bl::video::HomeVideoTile*>(
            bl::test::find_item(rig.view.get(), (std::string("feedVideo_") + zone).c_str()));
    };
    const auto registered = [&](const char* zone) -> QObject* {
        const auto& states = rig.bridge->video_states();
        const auto it = states.find(zone);
        return it == states.end() ? nullptr : it->second->tile.data();
    };
    QPointer<bl::video::HomeVideoTile> a = tile_of("A");
    bl::video::HomeVideoTile* b = tile_of("B");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(registered("A"), a.data());
    EXPECT_EQ(registered("B"), b);
    EXPECT_EQ(tile_of("C"), nullptr) << "a feed without a source has no tile";

    // Moved: the same item, drawn at the new place.
    rig.page.canvas().apply_feed_rect("A", QRectF(0.1, 0.2, 0.3, 0.6));
    QQuickItem* frame_a = bl::test::find_item(rig.view.get(), "feedTile_A");
    ASSERT_TRUE(frame_a && wait_until([&] { return std::abs(frame_a->x() - 0.1 * CanvasRig::WIDTH) < 0.5; }));
    EXPECT_EQ(tile_of("A"), a.data());
    // Restacked both ways: still the same items, each registered for its own zone, A on top.
    rig.page.canvas().apply_feed_z_order("B", "back");
    rig.page.canvas().apply_feed_z_order("A", "front");
    QQuickItem* frame_b = bl::test::find_item(rig.view.get(), "feedTile_B");
    ASSERT_TRUE(frame_b && wait_until([&] { return frame_a->z() > frame_b->z(); }));
    rig.page.canvas().apply_feed_z_order("A", "back");
    ASSERT_TRUE(wait_until([&] { return frame_a->z() < frame_b->z(); }));
    EXPECT_EQ(tile_of("A"), a.data());
    EXPECT_EQ(tile_of("B"), b);
    EXPECT_EQ(registered("A"), a.data());
    EXPECT_EQ(registered("B"), b);

    // A leaves the canvas: its tile goes, and the bridge holds no dead item for it.
    bl::json::Value zones = rig.page.zones();
    zones.erase(0);
    rig.page.set_zones(zones);
    // The repeater deletes the tile later; the program's event loop does that, here it is done by hand.
    ASSERT_TRUE(wait_until([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return a.isNull();
    }));
    EXPECT_EQ(registered("A"), nullptr);
    EXPECT_EQ(tile_of("B"), b);
}

}  // namespace
