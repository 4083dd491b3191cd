// The lists QML reads whole (trackers, masks) are copies kept between changes: after every kind of
// change, one read of the list equals what a bridge that went through the same changes and reads
// its list for the first time shows, although the list was read (and its copy kept) just before
// the change.

#include "canvas_rig.h"

#include "core/intensity_masks/intensity_masks.h"

#include <QJsonDocument>

#include <functional>
#include <string>
#include <vector>

namespace {

using bl::HomeCanvasBridge;
using bl::intensity_masks::IntensityMask;
using bl::test::CanvasRig;

struct Step {
    const char* what;
    std::function<void(CanvasRig&)> run;
};

using Read = QVariantList (HomeCanvasBridge::*)() const;

std::string text(const QVariantList& list)
{
    return QJsonDocument::fromVariant(list).toJson(QJsonDocument::Compact).toStdString();
}

// Runs the steps on one rig, reading its list before each step, and after each step compares the
// list with that of a new rig that ran the steps so far without reading it.
void expect_lists_follow(const std::vector<Step>& steps, Read read)
{
    CanvasRig rig;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        (void)(rig.bridge->*read)();
        steps[k].run(rig);
        CanvasRig fresh;
        for (std::size_t j = 0; j <= k; ++j)
            steps[j].run(fresh);
        const QVariantList kept = (rig.bridge->*read)();
        const QVariantList afresh = (fresh.bridge->*read)();
        EXPECT_TRUE(kept == afresh) << "after " << steps[k].what << ":\n  " << text(kept) << "\n  " << text(afresh);
    }
}

IntensityMask mask_at(double cx, double cy, const std::string& name)
{
    IntensityMask m;
    m.name = name;
    m.cx = cx;
    m.cy = cy;
    return m;
}

TEST(CanvasListCopies, TheMaskListIsWholeAfterEveryChange)
{
    const std::vector<Step> steps{
        {"a list",
         [](CanvasRig& r) {
             r.bridge->setViewportSize(800, 600);
             r.page.canvas().set_intensity_masks(
                 {mask_at(0.2, 0.5, "a"), mask_at(0.5, 0.05, "b"), mask_at(0.8, 0.5, "c")});
         }},
        {"a selection by event", [](CanvasRig& r) { r.page.canvas().select_mask(1); }},
        {"mask edit and a selection on the canvas",
         [](CanvasRig& r) {
             r.page.canvas().set_mask_edit(true);
             r.bridge->maskSelectAt(2);
         }},
        {"a drag step",
         [](CanvasRig& r) {
             r.bridge->maskBeginDrag(0, "body", 0.2, 0.5);
             r.bridge->maskUpdateDrag(0.3, 0.9);
         }},
        {"a corner drag step",
         [](CanvasRig& r) {
             r.bridge->maskEndDrag();
             r.bridge->maskBeginDrag(2, "br", 0.875, 0.55);
             r.bridge->maskUpdateDrag(0.95, 0.7);
         }},
        {"mask edit ended",
         [](CanvasRig& r) {
             r.bridge->maskEndDrag();
             r.page.canvas().set_mask_edit(false);
         }},
        {"a shorter list", [](CanvasRig& r) { r.page.canvas().set_intensity_masks({mask_at(0.4, 0.4, "d")}); }},
        {"shutdown", [](CanvasRig& r) { r.bridge->shutdown(); }},
    };
    expect_lists_follow(steps, &HomeCanvasBridge::masks);
}

TEST(CanvasListCopies, TheTrackerListIsWholeAfterEveryChange)
{
    const std::vector<Step> steps{
        {"a list", [](CanvasRig& r) { r.page.canvas().set_trackers({"A", "B", "C"}); }},
        {"a colour", [](CanvasRig& r) { r.page.canvas().set_tracker_color("B", {1, 2, 255}); }},
        {"a position", [](CanvasRig& r) { r.page.canvas().set_tracker_position("C", 0.25, 0.75); }},
        {"a rise", [](CanvasRig& r) { r.page.canvas().set_tracker_rise("A", 300); }},
        {"a hidden tracker", [](CanvasRig& r) { r.page.canvas().set_tracker_visibility("B", false); }},
        {"a visibility map",
         [](CanvasRig& r) { r.page.canvas().set_tracker_visibility_map({{"B", true}, {"C", false}}); }},
        {"free move", [](CanvasRig& r) { r.bridge->toggleFreeMove("A"); }},
        {"a free-move step", [](CanvasRig& r) { r.bridge->updateFreeMovePosition(0.6, 0.4); }},
        {"free move ended by hiding", [](CanvasRig& r) { r.page.canvas().set_tracker_visibility_map({{"A", false}}); }},
        {"a wheel notch", [](CanvasRig& r) { r.bridge->adjustTrackerRise("C", 120); }},
        {"a rise reset", [](CanvasRig& r) { r.bridge->resetTrackerRise("A"); }},
        {"a drag step", [](CanvasRig& r) { r.bridge->updateTrackerDrag("B", 0.1, 0.2); }},
        {"a new order", [](CanvasRig& r) { r.page.canvas().set_trackers({"C", "B", "D"}); }},
        {"shutdown", [](CanvasRig& r) { r.bridge->shutdown(); }},
    };
    expect_lists_follow(steps, &HomeCanvasBridge::trackers);
}

}  // namespace
