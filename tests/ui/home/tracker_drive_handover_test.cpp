// What the drive hands the engine: the whole controls map when the engine may hold something else,
// only the fixtures the drive wrote since once it holds the drive's own map. An engine that applies
// the updates as the DMX engine does must always end up holding the drive's map.

#include "tracker_drive_test_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <utility>

namespace bl::home::test {
namespace {

// Applies updates to its copy as the DMX engine does: the named entries taken from the map, one
// the map no longer holds dropped, every other entry kept.
// Counts the changes of the output as the DMX engine publishes them: one per intake outside an
// operation, one per outermost operation that held any.
class UpdatingEngine : public RecordingEngine {
public:
    std::vector<std::string> handovers;  // "whole", or "update:" and the fixtures named
    int publications = 0;
    int depth = 0;
    bool held = false;

    void begin_operation() override { ++depth; }
    void end_operation() noexcept override
    {
        if (--depth == 0 && std::exchange(held, false))
            ++publications;
    }
    void intake()
    {
        if (depth > 0)
            held = true;
        else
            ++publications;
    }
    void set_fixture_controls(const json::Value& fc) override
    {
        intake();
        RecordingEngine::set_fixture_controls(fc);
        handovers.push_back("whole");
    }
    void set_mask_attenuation(const json::Value& att) override
    {
        intake();
        RecordingEngine::set_mask_attenuation(att);
    }
    void cancel_fade(const std::string& fx) override
    {
        intake();
        RecordingEngine::cancel_fade(fx);
    }
    void update_fixture_controls(const json::Value& fc, const std::vector<std::string>& changed) override
    {
        intake();
        std::string call = "update:";
        for (const std::string& id : changed) {
            call += (call.back() == ':' ? "" : ",") + id;
            if (fc.is_object() && fc.contains(id))
                controls[id] = fc[id];
            else
                controls.erase(id);
        }
        handovers.push_back(call);
    }
    // As the DMX engine: a fixture held with both attributes and the others given takes their
    // values, any other its entry from the map; the changed entries after them.
    void update_moved_fixtures(const json::Value& fc, const std::vector<std::string>& changed,
                               std::span<const PanTiltWrite> pan_tilt) override
    {
        intake();
        std::vector<std::string> named;
        std::vector<std::string> entries;
        for (const PanTiltWrite& w : pan_tilt) {
            named.push_back(w.fixture_id);
            json::Value* attrs = controls.contains(w.fixture_id) ? &controls[w.fixture_id]["attrs"] : nullptr;
            const bool held = attrs && attrs->is_object() && attrs->contains("pan") && attrs->contains("tilt") &&
                              std::all_of(w.others.begin(), w.others.end(),
                                          [&](const auto& other) { return attrs->contains(other.first); });
            if (held) {
                (*attrs)["pan"]["value"] = w.pan;
                (*attrs)["tilt"]["value"] = w.tilt;
                for (const auto& [name, value] : w.others)
                    (*attrs)[name]["value"] = value;
            } else {
                entries.push_back(w.fixture_id);
            }
        }
        named.insert(named.end(), changed.begin(), changed.end());
        entries.insert(entries.end(), changed.begin(), changed.end());
        update_fixture_controls(fc, entries);
        // Recorded as one update of every fixture named, in the map's order.
        handovers.back() = "update:";
        if (fc.is_object())
            for (const auto& [id, entry] : fc.items())
                if (std::find(named.begin(), named.end(), id) != named.end())
                    handovers.back() += (handovers.back().back() == ':' ? "" : ",") + id;
    }
    // As the DMX engine: the factors of fixtures it holds taken in place, the whole map when one of
    // them is not held.
    void update_mask_attenuation(const json::Value& att,
                                 const std::vector<std::pair<std::string, double>>& changed) override
    {
        if (!std::all_of(changed.begin(), changed.end(), [&](const auto& c) { return attenuation.contains(c.first); })) {
            set_mask_attenuation(att);
            return;
        }
        intake();
        calls.push_back("update_mask_attenuation");
        for (const auto& [fx, factor] : changed)
            attenuation[fx] = factor;
    }
    // The hand-overs since last asked.
    std::vector<std::string> take() { return std::exchange(handovers, {}); }
};

struct HandoverRig : DriveRig {
    UpdatingEngine updating;

    HandoverRig() : DriveRig(/*with_engine=*/false)
    {
        one_zone();
        for (const char* fx : {"1", "2", "3"})
            calibrate(fx);
        assign("1", "A");
        assign("2", "A");
        assign("3", "B");
        drive->set_engine(&updating);
    }
    bool engine_holds_the_drive_map() const { return updating.controls == drive->state().selected_fixture_controls(); }
    // The tracking section's copy, brought up to date fixture by fixture on a move: the same entries
    // in the same order.
    bool section_holds_the_drive_map() const
    {
        return drive->state().tracking.value("fixture_controls", json::Value()) ==
               drive->state().selected_fixture_controls();
    }
    // Ticks until the smoothing settles: whether it did and there were hand-overs, all of them `call`.
    bool ticks_hand_over_only(const std::string& call)
    {
        for (int i = 0; i < 1000 && timer.active; ++i)
            drive->_tick_smoothing();
        const std::vector<std::string> calls = updating.take();
        return !timer.active && !calls.empty() &&
               std::all_of(calls.begin(), calls.end(), [&](const std::string& c) { return c == call; });
    }
};

using Calls = std::vector<std::string>;

// Each fixture its own calibration: one aimed with another's would show in its values.
void calibrate_each_its_own(DriveRig& rig, const std::vector<std::string>& ids)
{
    for (std::size_t i = 0; i < ids.size(); ++i)
        rig.calibrate(ids[i], linear_transform(0.1 * double(i), 0.9, 0.05 * double(i), 0.8));
}

TEST(TrackerDriveHandover, MovesHandOverOnlyTheirFixturesOnceTheEngineHoldsTheDriveMap)
{
    HandoverRig rig;
    rig.drive->_on_tracker_moved("A", 0.2, 0.2);
    EXPECT_EQ(rig.updating.take(), (Calls{"whole"})) << "the engine's map is not known yet";
    rig.drive->_on_tracker_moved("A", 0.3, 0.3);
    rig.drive->_on_tracker_moved("B", 0.4, 0.4);
    EXPECT_EQ(rig.updating.take(), (Calls{"update:1,2", "update:3"}));
    EXPECT_TRUE(rig.engine_holds_the_drive_map());
    EXPECT_TRUE(rig.section_holds_the_drive_map());

    // A beam attribute new to the fixture's entry goes with its move.
    rig.settings.beam["3"] = json::Value{{"iris", 120}};
    rig.drive->_on_tracker_moved("B", 0.5, 0.5);
    EXPECT_EQ(rig.updating.take(), (Calls{"update:3"}));
    EXPECT_EQ(rig.updating.controls["3"]["attrs"]["iris"]["value"], 120);

    // The smoothing tick hands over what it moved.
    rig.set("smoothing", 60);
    rig.drive->_on_tracker_moved("A", 0.9, 0.1);
    EXPECT_TRUE(rig.updating.take().empty()) << "left to the tick";
    EXPECT_TRUE(rig.ticks_hand_over_only("update:1,2"));
    EXPECT_TRUE(rig.engine_holds_the_drive_map());
    EXPECT_TRUE(rig.section_holds_the_drive_map());

    // A beam target moving on its own: the tick writes the beam only.
    rig.settings.beam["3"] = json::Value{{"iris", 200}};
    rig.drive->_on_tracker_moved("B", 0.5, 0.5);
    EXPECT_TRUE(rig.ticks_hand_over_only("update:3"));
    EXPECT_EQ(rig.updating.controls["3"]["attrs"]["iris"]["value"], 200);
    EXPECT_TRUE(rig.engine_holds_the_drive_map());
    EXPECT_TRUE(rig.section_holds_the_drive_map());
}

// Each step leaves the engine holding something the drive does not vouch for; the next hand-over of
// the drive's own changes must be the whole map, or the engine keeps the difference.
TEST(TrackerDriveHandover, WholeMapAgainAfterAnythingElseHandedTheEngineAMap)
{
    struct Case {
        const char* what;
        void (*step)(HandoverRig&);
    };
    const Case cases[] = {
        {"a project's map replaced the drive's",
         [](HandoverRig& r) {
             r.drive->reset_for_project_load();
             // As the page loads a show: the map and the section's copy of it.
             r.st().selected_fixture_controls() = json::Value::parse(R"({"3": {"attrs": {"pan": {"value": 5}}}})");
             r.st().tracking["fixture_controls"] = r.st().selected_fixture_controls();
         }},
        {"the engine was detached while the drive moved fixtures",
         [](HandoverRig& r) {
             r.drive->set_engine(nullptr);
             r.drive->_on_tracker_moved("B", 0.6, 0.6);
             r.drive->set_engine(&r.updating);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandoverRig rig;
        rig.drive->_on_tracker_moved("A", 0.2, 0.2);
        rig.drive->_on_tracker_moved("B", 0.4, 0.4);
        ASSERT_TRUE(rig.engine_holds_the_drive_map());
        c.step(rig);
        rig.updating.take();

        rig.drive->_on_tracker_moved("A", 0.3, 0.3);
        EXPECT_EQ(rig.updating.take(), (Calls{"whole"}));
        EXPECT_TRUE(rig.engine_holds_the_drive_map());
        EXPECT_TRUE(rig.section_holds_the_drive_map());
        rig.drive->_on_tracker_moved("A", 0.35, 0.3);
        EXPECT_EQ(rig.updating.take(), (Calls{"update:1,2"}));
        EXPECT_TRUE(rig.engine_holds_the_drive_map());
        EXPECT_TRUE(rig.section_holds_the_drive_map());
    }
}

TEST(TrackerDriveHandover, AnAssignmentFadeFromTheConsoleKeepsTheEngineInStep)
{
    HandoverRig rig;
    rig.drive->_on_tracker_moved("A", 0.2, 0.2);
    rig.updating.take();
    // Fixture 4 is new to tracking: its fade starts where the console has it, written into the map
    // and handed over whole before the engine's own fade is cancelled.
    rig.set("crossfade_time", 1.0);
    rig.calibrate("4");
    rig.updating.input_logical["4"] = {{"pan", 1000}, {"tilt", 2000}};
    rig.drive->_start_assignment_fade(json::Value::parse(R"({"1": "A", "2": "A"})"),
                                      json::Value::parse(R"({"1": "A", "2": "A", "4": "A"})"));
    EXPECT_EQ(rig.updating.take(), (Calls{"whole"}));
    EXPECT_TRUE(rig.engine_holds_the_drive_map());

    rig.assign("4", "A");
    rig.drive->_on_tracker_moved("A", 0.3, 0.3);  // 4 fades: the tick writes it
    rig.clock += 0.5;
    rig.drive->_tick_smoothing();
    EXPECT_EQ(rig.updating.take(), (Calls{"update:1,2,4"}));
    EXPECT_TRUE(rig.engine_holds_the_drive_map());
    EXPECT_TRUE(rig.section_holds_the_drive_map()) << "the fade's start written before is in the section too";
}

// The attenuation map goes to the section and the engine when a factor changed, not with every
// move; and again after anything that may have left either holding another map.
TEST(TrackerDriveHandover, AttenuationIsHandedOverWhenItChangedOrMayDiffer)
{
    const auto rig_with_a_mask = [](HandoverRig& rig) {
        for (const char* fx : {"1", "2"})
            rig.settings.mask_enabled.insert(fx);
        rig.drive->set_intensity_masks({rect_mask(0.5, 0.5, 0.4, 0.4)});
    };
    // "whole", "changed" (only the factors that changed) or "" (nothing handed over).
    const auto handed = [](HandoverRig& rig) {
        const auto& calls = rig.updating.calls;
        const bool whole = std::count(calls.begin(), calls.end(), "set_mask_attenuation") > 0;
        const bool changed = std::count(calls.begin(), calls.end(), "update_mask_attenuation") > 0;
        rig.updating.calls.clear();
        return std::string(whole ? "whole" : "") + (changed ? "changed" : "");
    };
    const auto in_step = [](HandoverRig& rig) {
        const json::Value& section = rig.st().tracking["mask_attenuation"];
        json::Value want = json::Value::object();
        for (const auto& [fx, factor] : rig.st().mask_attenuation)
            want[fx] = factor;
        return section == want && rig.updating.attenuation == want;
    };

    HandoverRig rig;
    rig_with_a_mask(rig);
    rig.drive->_on_tracker_moved("A", 0.5, 0.5);
    EXPECT_EQ(handed(rig), "whole") << "the fixtures' first factors";
    EXPECT_TRUE(in_step(rig));
    EXPECT_EQ(rig.updating.attenuation, (json::Value{{"1", 1.0}, {"2", 1.0}}));
    rig.drive->_on_tracker_moved("A", 0.52, 0.5);
    EXPECT_EQ(handed(rig), "") << "every factor as it was";
    rig.drive->_on_tracker_moved("A", 0.05, 0.05);
    EXPECT_EQ(handed(rig), "changed") << "out of the mask";
    EXPECT_TRUE(in_step(rig));
    EXPECT_EQ(rig.updating.attenuation, (json::Value{{"1", 0.0}, {"2", 0.0}}));
    rig.settings.mask_enabled.erase("2");
    rig.drive->_on_tracker_moved("A", 0.06, 0.05);
    EXPECT_EQ(handed(rig), "whole") << "a fixture's factor dropped";
    EXPECT_TRUE(in_step(rig));

    struct Case {
        const char* what;
        void (*step)(HandoverRig&);
        const char* next_move;  // what the next move that changes no factor hands over
    };
    const Case cases[] = {
        // The section is the drive's: a publish stores the drive's map in it, whatever was there.
        {"the page wrote a section of its own and published",
         [](HandoverRig& r) {
             r.st().tracking["mask_attenuation"] = json::Value{{"1", 0.5}};
             r.drive->_emit_tracking();
         },
         ""},
        {"a project was loaded", [](HandoverRig& r) { r.drive->reset_for_project_load(); }, "whole"},
        {"another engine", [](HandoverRig& r) { r.drive->set_engine(&r.updating); }, "whole"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandoverRig fresh;
        rig_with_a_mask(fresh);
        fresh.drive->_on_tracker_moved("A", 0.5, 0.5);
        c.step(fresh);
        if (*c.next_move == '\0')
            EXPECT_TRUE(in_step(fresh)) << "at once, before any move";
        fresh.updating.calls.clear();
        fresh.drive->_on_tracker_moved("A", 0.52, 0.5);
        EXPECT_EQ(handed(fresh), c.next_move);
        EXPECT_TRUE(in_step(fresh));
    }
}

// Every entry point in a long random run: after each step and a move of its own, the engine, the
// section's copy and the attenuation section hold exactly the drive's maps, whatever came before
// (pages editing and handing over, engines coming and going, shows loaded, smoothing, beams, rises).
// Each entry point changes the engine's output once at most, its controls and attenuation together.
TEST(TrackerDriveHandover, ARandomRunOfEveryEntryPointEndsWithEveryCopyInStep)
{
    HandoverRig rig;
    const std::vector<std::string> ids = {"1", "2", "3", "4", "5", "6", "7"};
    for (const std::string& fx : ids) {
        rig.calibrate(fx);
        rig.settings.mask_enabled.insert(fx);
    }
    rig.drive->set_intensity_masks({rect_mask(0.5, 0.5, 0.4, 0.4)});
    std::mt19937 random(7);
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const auto unit = [&] { return static_cast<double>(random() % 1001) / 1000.0; };
    // Entry points that published more than once, or left an operation open: how many, the first.
    int over = 0;
    std::string first_over;
    int step = 0;
    const auto once = [&](const char* what, const std::function<void()>& call) {
        const int before = rig.updating.publications;
        call();
        if (rig.updating.publications - before > 1 || rig.updating.depth != 0) {
            if (over++ == 0)
                first_over = std::string(what) + " at step " + std::to_string(step) + ": " +
                             std::to_string(rig.updating.publications - before) + " publications";
        }
    };
    const auto settle = [&] {
        for (int i = 0; i < 1000 && rig.timer.active; ++i)
            once("tick", [&] { rig.drive->_tick_smoothing(); });
    };
    const auto attenuation_in_step = [&] {
        json::Value want = json::Value::object();
        for (const auto& [fx, factor] : rig.st().mask_attenuation)
            want[fx] = factor;
        return rig.st().tracking["mask_attenuation"] == want && rig.updating.attenuation == want;
    };

    for (; step < 3000; ++step) {
        const std::string fx = ids[pick(ids.size())];
        switch (pick(10)) {
        case 0: once("move", [&] { rig.drive->_on_tracker_moved(pick(2) ? "A" : "B", unit(), unit()); }); break;
        case 1:
            // The page hands over after its own edits; its section copy may lag or not.
            rig.st().selected_fixture_controls()[fx]["attrs"]["intensity"] = {{"value", int(pick(256))}};
            if (pick(2))
                rig.st().tracking["fixture_controls"] = rig.st().selected_fixture_controls();
            rig.drive->_emit_tracking();
            break;
        case 2:
            if (rig.st().selected_fixture_controls().is_object())
                rig.st().selected_fixture_controls().erase(fx);
            rig.drive->_emit_tracking();
            break;
        case 3:
            rig.set("smoothing", pick(2) ? 0 : 50);
            rig.drive->_on_tracker_moved("A", unit(), unit());
            settle();
            break;
        case 4:
            // One attribute or two, in either order: a fixture's beam values change their shape too.
            switch (pick(4)) {
            case 0: rig.settings.beam[fx] = json::Value{{"iris", int(pick(256))}}; break;
            case 1: rig.settings.beam[fx] = json::Value{{"iris", int(pick(256))}, {"zoom", int(pick(256))}}; break;
            case 2: rig.settings.beam[fx] = json::Value{{"zoom", int(pick(256))}, {"iris", int(pick(256))}}; break;
            default: rig.settings.beam.erase(fx); break;
            }
            break;
        case 5:
            // Fixture 1 stays on A, so that the closing move always has work.
            if (fx != "1") {
                if (pick(3) == 0)
                    rig.st().tracking["assignments"].erase(fx);
                else
                    rig.assign(fx, pick(2) ? "A" : "B");
            }
            rig.place("A", unit(), unit());
            rig.place("B", unit(), unit());
            once("snap", [&] { rig.drive->_snap_fixtures_to_trackers(pick(2) == 0); });
            break;
        case 6:
            rig.drive->set_engine(nullptr);
            rig.drive->_on_tracker_moved("B", unit(), unit());
            rig.drive->set_engine(&rig.updating);
            break;
        case 7:
            rig.drive->reset_for_project_load();
            rig.st().mask_attenuation.clear();
            break;
        case 8: {
            // The page reshapes what a move writes in place: pan and tilt anew, another kind of value,
            // a member more, the entry or a whole map replaced, in either map.
            json::Value& map = pick(2) ? rig.st().selected_fixture_controls() : rig.st().tracking["fixture_controls"];
            if (!map.is_object())
                map = json::Value::object();
            json::Value& attrs = map[fx]["attrs"];
            if (!attrs.is_object())
                attrs = json::Value::object();
            switch (pick(8)) {
            case 0: attrs["pan"] = json::Value{{"value", int(pick(65536))}, {"invert", false}}; break;
            case 1: attrs["tilt"]["value"] = 0.5 * double(pick(1000)); break;
            case 2: attrs["pan"]["fine"] = true; break;
            case 3: map[fx] = json::Value{{"attrs", {{"intensity", {{"value", 3}}}}}}; break;
            case 4: attrs["iris"] = json::Value{{"value", int(pick(256))}, {"invert", false}}; break;
            case 5: attrs["zoom"]["value"] = 0.5 * double(pick(500)); break;
            case 6: attrs.erase("iris"); break;
            default: map = json::Value(map); break;
            }
            // A move before the page hands its map over still writes where the values now are.
            rig.drive->_on_tracker_moved("A", unit(), unit());
            const TrackerDriveState& now = std::as_const(*rig.drive).state();
            for (const auto& [id, target] : now.target_values) {
                const auto assignments = now.tracking.find("assignments");
                if (assignments == now.tracking.end() || assignments->value(id, std::string()) != "A")
                    continue;
                const json::Value& attrs = now.selected_fixture_controls().at(id).at("attrs");
                ASSERT_EQ(attrs.at("pan").at("value"), target.pan) << "step " << step << " " << id;
                ASSERT_EQ(attrs.at("tilt").at("value"), target.tilt) << "step " << step << " " << id;
                if (const json::Value* beam = now.target_beam_values.find(id)) {
                    ASSERT_EQ(*beam, rig.settings.beam.at(id)) << "step " << step << " " << id;
                    for (const auto& [attr, value] : beam->items())
                        ASSERT_EQ(attrs.at(attr).at("value"), value) << "step " << step << " " << id << " " << attr;
                }
            }
            rig.drive->_emit_tracking();
            break;
        }
        default:
            once("rise", [&] { rig.drive->_on_tracker_rise_changed(pick(2) ? "A" : "B", int(pick(4001)) - 2000); });
            break;
        }
        settle();
        rig.set("smoothing", 0);
        once("closing move", [&] { rig.drive->_on_tracker_moved("A", unit(), unit()); });
        ASSERT_TRUE(rig.engine_holds_the_drive_map()) << "step " << step;
        ASSERT_TRUE(rig.section_holds_the_drive_map()) << "step " << step;
        ASSERT_TRUE(attenuation_in_step()) << "step " << step;
    }
    EXPECT_EQ(over, 0) << first_over;
}

// The page's roads that re-aim fixtures and then publish (an assignment edit, a preset's recall of
// assignments, an edit of its own) hand the engine and the section what the drive holds at once: no
// tracker has to move again before a head takes its new aim.
TEST(TrackerDriveHandover, APublishAfterTheDrivesWritesHandsOverTheDrivesMapWithoutAMove)
{
    const std::vector<std::string> ids = {"1", "2", "3", "4"};
    const auto calibrate_all = [&](DriveRig& rig) { calibrate_each_its_own(rig, ids); };
    struct Case {
        const char* name;
        const char* assignments;  // after the edit; before it: 1, 2 on A and 3 on B
        bool own_edit;            // the page edits a control value of its own before publishing
    };
    const Case cases[] = {
        {"a fixture moved to the other tracker", R"({"1": "B", "2": "A", "3": "B"})", false},
        {"a fixture assigned for the first time", R"({"1": "A", "2": "A", "3": "B", "4": "A"})", false},
        {"two fixtures swap trackers", R"({"1": "B", "2": "A", "3": "A"})", false},
        {"a fixture unassigned", R"({"2": "A", "3": "B"})", false},
        {"a recall that changes nothing, and an edit of the page's own", R"({"1": "A", "2": "A", "3": "B"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandoverRig rig;
        calibrate_all(rig);
        rig.place("A", 0.3, 0.4);
        rig.place("B", 0.6, 0.2);
        rig.drive->_on_tracker_moved("A", 0.3, 0.4);
        rig.drive->_on_tracker_moved("B", 0.6, 0.2);
        rig.updating.take();

        // As the page does it: fade, store, snap, publish.
        const json::Value next = json::Value::parse(c.assignments);
        const json::Value old_map = rig.st().tracking["assignments"];
        rig.drive->_start_assignment_fade(old_map, next);
        rig.st().tracking["assignments"] = next;
        rig.drive->_snap_fixtures_to_trackers();
        if (c.own_edit)
            rig.st().selected_fixture_controls()["3"]["attrs"]["intensity"] = {{"value", 77}, {"invert", false}};
        rig.drive->_emit_tracking();

        EXPECT_TRUE(rig.engine_holds_the_drive_map());
        EXPECT_TRUE(rig.section_holds_the_drive_map());
        DriveRig fresh;
        fresh.one_zone();
        calibrate_all(fresh);
        fresh.positions = rig.positions;
        fresh.st().tracking["assignments"] = next;
        fresh.drive->_snap_fixtures_to_trackers();
        for (const auto& [fx, tracker] : next.items())
            EXPECT_EQ(rig.updating.controls[fx]["attrs"]["pan"]["value"], fresh.controls(fx)->pan) << "fixture " << fx;
        if (c.own_edit)
            EXPECT_EQ(rig.updating.controls["3"]["attrs"]["intensity"]["value"], 77);

        // The next move hands over only its own fixtures again.
        rig.updating.take();
        rig.drive->_on_tracker_moved("B", 0.65, 0.2);
        EXPECT_TRUE(rig.engine_holds_the_drive_map());
        EXPECT_TRUE(rig.section_holds_the_drive_map());
        const std::vector<std::string> calls = rig.updating.take();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].rfind("update:", 0), 0u) << calls[0];
    }
}

// What the drive remembers per fixture is found by the fixture's place in the assignments: after
// any edit of them (order, tracker, a fixture gone and back, a show loaded), a move aims each
// fixture with its own calibration and hands over what a drive that remembers nothing would.
TEST(TrackerDriveHandover, AfterAnyAssignmentEditAMoveAimsEachFixtureAsAFreshDriveWould)
{
    const std::vector<std::string> ids = {"1", "2", "3", "4"};
    const auto calibrate_all = [&](DriveRig& rig) { calibrate_each_its_own(rig, ids); };
    struct Case {
        const char* name;
        std::function<void(HandoverRig&)> edit;
    };
    const Case cases[] = {
        {"the first fixture gone and back, now last",
         [](HandoverRig& r) {
             r.st().tracking["assignments"].erase("1");
             r.assign("1", "A");
         }},
        {"the page replaces the map in another order",
         [](HandoverRig& r) {
             r.st().tracking["assignments"] = json::Value::parse(R"({"4": "A", "3": "A", "2": "B", "1": "A"})");
         }},
        {"a fixture moves to the other tracker", [](HandoverRig& r) { r.assign("2", "B"); }},
        {"a fixture gone", [](HandoverRig& r) { r.st().tracking["assignments"].erase("2"); }},
        {"the show loaded again, in another order",
         [](HandoverRig& r) {
             r.drive->reset_for_project_load();
             r.st().tracking["assignments"] = json::Value::parse(R"({"3": "A", "1": "A", "4": "A"})");
         }},
    };
    for (const Case& c : cases) {
        HandoverRig rig;
        calibrate_all(rig);
        rig.assign("4", "A");
        // Every fixture driven, so that each has its memo.
        rig.drive->_on_tracker_moved("A", 0.3, 0.4);
        rig.drive->_on_tracker_moved("B", 0.6, 0.2);
        c.edit(rig);
        rig.drive->_on_tracker_moved("A", 0.7, 0.6);
        rig.drive->_on_tracker_moved("B", 0.2, 0.9);

        DriveRig fresh;
        fresh.one_zone();
        calibrate_all(fresh);
        fresh.st().tracking["assignments"] = rig.st().tracking["assignments"];
        fresh.drive->_on_tracker_moved("A", 0.7, 0.6);
        fresh.drive->_on_tracker_moved("B", 0.2, 0.9);
        for (const std::string& fx : ids) {
            if (!fresh.st().target_values.contains(fx))
                continue;
            EXPECT_EQ(rig.controls(fx), fresh.controls(fx)) << c.name << ": fixture " << fx;
        }
        EXPECT_TRUE(rig.engine_holds_the_drive_map()) << c.name;
        EXPECT_TRUE(rig.section_holds_the_drive_map()) << c.name;
    }
}

std::vector<std::string> keys_of(const json::Value& map)
{
    std::vector<std::string> out;
    for (const auto& [k, v] : map.items())
        out.push_back(k);
    return out;
}

// The maps the engine and the project file receive keep their insertion order: entries the page
// made first stay first, fixtures new to the map join in the order the drive first wrote them, and
// no fixture appears twice, whatever the page did to the map between moves.
TEST(TrackerDriveHandover, ControlsAndAttenuationKeepTheirInsertionOrder)
{
    HandoverRig rig;
    for (const char* fx : {"9", "4", "7"}) {
        rig.calibrate(fx);
        rig.assign(fx, "A");
        rig.settings.mask_enabled.insert(fx);
    }
    rig.settings.mask_enabled.insert("2");
    rig.drive->set_intensity_masks({rect_mask(0.5, 0.5, 0.4, 0.4)});
    // The page's own entries, before the drive wrote any, published as the page does.
    rig.st().selected_fixture_controls()["7"]["attrs"]["intensity"] = {{"value", 10}, {"invert", false}};
    rig.st().selected_fixture_controls()["3"]["attrs"]["intensity"] = {{"value", 20}, {"invert", false}};
    rig.drive->_emit_tracking();

    using Keys = std::vector<std::string>;
    const auto check = [&](const Keys& controls, const Keys& attenuation) {
        EXPECT_EQ(keys_of(rig.st().selected_fixture_controls()), controls);
        EXPECT_EQ(keys_of(rig.st().tracking["fixture_controls"]), controls) << "the section the file saves";
        EXPECT_EQ(keys_of(rig.updating.controls), controls) << "the engine";
        EXPECT_EQ(keys_of(rig.st().tracking["mask_attenuation"]), attenuation);
        EXPECT_EQ(keys_of(rig.updating.attenuation), attenuation);
        EXPECT_TRUE(rig.engine_holds_the_drive_map());
    };
    // Assignment order: 1, 2, 9, 4, 7 on A; 3 on B.
    rig.drive->_on_tracker_moved("A", 0.5, 0.5);
    check({"7", "3", "1", "2", "9", "4"}, {"2", "9", "4", "7"});
    rig.drive->_on_tracker_moved("B", 0.5, 0.5);
    rig.drive->_on_tracker_moved("A", 0.45, 0.5);
    check({"7", "3", "1", "2", "9", "4"}, {"2", "9", "4", "7"});

    struct Edit {
        const char* what;
        void (*edit)(json::Value& controls);
        Keys after;
    };
    const Edit edits[] = {
        {"an entry dropped from the middle", [](json::Value& m) { m.erase("2"); }, {"7", "3", "1", "9", "4", "2"}},
        {"an entry of the page's own appended",
         [](json::Value& m) {
             m["5"]["attrs"]["intensity"] = {{"value", 1}};
         },
         {"7", "3", "1", "2", "9", "4", "5"}},
        // As many entries as before, other keys: what the drive remembered of the old map is wrong.
        {"the map replaced by one of the same size",
         [](json::Value& m) {
             m = json::Value::object();
             for (const char* id : {"4", "8", "6", "1", "7", "5"})
                 m[id]["attrs"]["intensity"] = {{"value", 2}};
         },
         {"4", "8", "6", "1", "7", "5", "2", "9"}},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.what);
        HandoverRig fresh;
        for (const char* fx : {"9", "4", "7"}) {
            fresh.calibrate(fx);
            fresh.assign(fx, "A");
        }
        fresh.st().selected_fixture_controls()["7"]["attrs"]["intensity"] = {{"value", 10}, {"invert", false}};
        fresh.st().selected_fixture_controls()["3"]["attrs"]["intensity"] = {{"value", 20}, {"invert", false}};
        fresh.drive->_emit_tracking();
        fresh.drive->_on_tracker_moved("A", 0.5, 0.5);
        e.edit(fresh.st().selected_fixture_controls());
        fresh.drive->_emit_tracking();
        fresh.drive->_on_tracker_moved("A", 0.3, 0.3);
        EXPECT_EQ(keys_of(fresh.st().selected_fixture_controls()), e.after);
        EXPECT_EQ(keys_of(fresh.updating.controls), e.after);
        EXPECT_TRUE(fresh.section_holds_the_drive_map());
        for (const char* fx : {"1", "2", "9", "4", "7"})
            EXPECT_EQ(fresh.controls(fx), (PanTilt{dmx(0.3), dmx(0.3)})) << fx;
    }
}

}  // namespace
}  // namespace bl::home::test
