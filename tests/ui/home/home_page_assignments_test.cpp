// Assignment changes from the plan view (order: fade, store, publish, ownership last), the layout,
// and the fixture selection carried to every panel, with the abort question that a running
// calibration asks in the calibration window and whose answer decides the switch.

#include "home_page_test_rig.h"
#include "ui/calibration/calibration_test_kit.h"

#include <QCoreApplication>

namespace bl::home {
namespace {

using namespace test_rig;

// Drives a HomePage by emitting the plan view's signals or calling the page's handlers directly,
// then reads the outcome from the panels and the rig's record of events. The assignment tests
// check what is stored and in which order the effects follow. The selection tests use a rig with
// three fixtures and a recorder of questions. With no calibration running, a selection goes
// straight to the fixture, calibration and settings panels; with one running in a visible window
// it waits for the answer, which either carries it through or puts the plan view back.
TEST(HomePageAssignments, StoredAsTextPublishedThenOwnership)
{
    PageRig rig;
    rig.load(patch_of({"7", "8"}), Value{{"assignments", {{"8", "Lead"}}}});
    std::string at_publish;
    QObject::connect(&rig.page, &HomePage::tracking_changed,
                     [&](const Value& t) { at_publish = t["assignments"].dump(); });
    emit rig.topology().assignments_changed(Value::parse(R"({"7": "Lead"})"));
    EXPECT_EQ(at_publish, R"({"7":"Lead"})");
    EXPECT_EQ(rig.events, (std::vector<std::string>{"tracking", "cancel_fade:7", R"(ownership:{"7":"tracked","8":"idle"})"}));

    inside(rig.page).on_assignments_changed(Value::parse(R"({"8": 5})"));
    EXPECT_EQ(rig.page.tracking()["assignments"], Value::parse(R"({"8": "5"})"));
    inside(rig.page).on_assignments_changed(Value());
    EXPECT_EQ(rig.last_ownership.dump(), R"({"7":"idle","8":"idle"})");
}

// A null layout is stored as an empty object, and the page publishes once without touching
// ownership.
TEST(HomePageAssignments, LayoutIsStoredAndPublished)
{
    PageRig rig;
    rig.load(patch_of({}), Value::object());
    emit rig.topology().layout_positions_changed(Value());
    EXPECT_EQ(rig.page.tracking()["topology_layout"], Value::object());
    EXPECT_EQ(rig.events, (std::vector<std::string>{"tracking"}));
}

// Base and members are built before the constructor body runs, so the recorder is already attached
// to the calibration panel when the show is loaded.
struct SelectionRig : PageRig {
    Value fixtures = Value::parse(R"([{"fixture_id": "A", "name": "Spot A"}, {"fixture_id": "B"}, {"fixture_id": "C", "name": ""}])");
    SelectionRig()
    {
        load(Value{{"fixtures", fixtures}}, Value::object());
    }
    void select(const Value& f) { emit topology().selected_fixture_changed(f); }
    // The dash stands for no fixture shown, which keeps that case apart from any id used here.
    std::string shown() { return fixture_panel().shown_fixture_id().value_or("-"); }
    bl::test::CalibrationQuestions questions{calibration()};
    void calibrating(const char* fx)
    {
        select(topology().fixture_by_id(fx));
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(bl::test::start_calibration_session(calibration()));
    }
};

TEST(HomePageSelection, PlainSelectionReachesEveryPanel)
{
    SelectionRig rig;
    rig.select(rig.fixtures[0]);
    EXPECT_EQ(rig.shown(), "A");
    EXPECT_EQ(rig.calibration().current_fixture_id(), "A");
    EXPECT_EQ(rig.calibration().current_fixture_label(), "Spot A");
    EXPECT_EQ(rig.settings().current_fixture_id(), "A");
    EXPECT_EQ(rig.settings_panel().fixtureName().toStdString(), "Spot A");

    rig.select(rig.fixtures[1]);
    EXPECT_EQ(rig.settings_panel().fixtureName().toStdString(), "B") << "no name: the id stands in";
    rig.select(rig.fixtures[2]);
    EXPECT_EQ(rig.settings_panel().fixtureName().toStdString(), "C") << "an empty name: the panel shows the id";

    // A null selection clears the panels instead of leaving the last fixture in them.
    rig.select(Value());
    EXPECT_EQ(rig.shown(), "-");
    EXPECT_EQ(rig.calibration().current_fixture_id(), "");
    EXPECT_EQ(rig.settings().current_fixture_id(), "");
}

TEST(HomePageSelection, RunningCalibrationAsksAndTheAnswerDecides)
{
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accept" : "decline");
        // A new rig for each answer, since accepting ends the calibration the other case needs.
        SelectionRig rig;
        rig.calibrating("A");
        ASSERT_TRUE(bl::test::show_calibration_window(rig.calibration()));
        rig.topology().set_selected_fixture("B", false);  // the plan view moved its own selection first
        rig.select(rig.fixtures[1]);
        EXPECT_EQ(rig.questions.asked, 1);
        EXPECT_EQ(rig.shown(), "A") << "nothing changes before the answer";
        EXPECT_EQ(rig.calibration().current_fixture_id(), "A");

        EXPECT_EQ(rig.questions.last_title, "Abort Calibration");
        EXPECT_EQ(rig.questions.last_body, "Calibration is still active for 'Spot A'.\n\nDo you want to abort this calibration?");
        ASSERT_TRUE(rig.questions.answer(accept));
        if (accept) {
            EXPECT_EQ(rig.shown(), "B");
            EXPECT_EQ(rig.calibration().current_fixture_id(), "B");
            EXPECT_FALSE(rig.calibration().is_calibrating()) << "aborted";
            EXPECT_EQ(rig.settings().current_fixture_id(), "B");
        } else {
            // Declining also undoes the plan view's own move to B, so that it agrees with the
            // panels again.
            EXPECT_EQ(rig.plan_selection(), "A");
            EXPECT_EQ(rig.shown(), "A");
            EXPECT_TRUE(rig.calibration().is_calibrating());
        }
    }
}

TEST(HomePageSelection, NewerQuestionReplacesTheOlderOne)
{
    SelectionRig rig;
    rig.calibrating("A");
    ASSERT_TRUE(bl::test::show_calibration_window(rig.calibration()));
    rig.select(rig.fixtures[1]);
    // A second selection while the question about B is still open; this one asks to clear the
    // selection.
    rig.select(Value());
    ASSERT_TRUE(rig.questions.answer(true));
    // No question is left to answer: the one about B went when the newer one came.
    EXPECT_FALSE(rig.questions.answer(true));
    // Lets any queued action run first, so that a late switch to B would show in the checks below.
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.shown(), "-") << "only the newer question's action ran";
    EXPECT_EQ(rig.calibration().current_fixture_id(), "");
    EXPECT_EQ(rig.settings().current_fixture_id(), "");
}

TEST(HomePageSelection, HiddenWindowRestoresAtOnceAndSameFixtureNeedsNoQuestion)
{
    SelectionRig rig;
    rig.calibrating("A");
    rig.select(rig.fixtures[1]);
    // With the window not shown there is nowhere to ask, so the switch is refused and the plan
    // view goes back to A.
    EXPECT_EQ(rig.questions.asked, 0);
    EXPECT_EQ(rig.plan_selection(), "A");
    EXPECT_EQ(rig.shown(), "A");

    ASSERT_TRUE(bl::test::show_calibration_window(rig.calibration()));
    // Choosing the fixture already being calibrated changes nothing, so even a visible window asks
    // nothing.
    rig.select(rig.fixtures[0]);
    EXPECT_EQ(rig.questions.asked, 0);
    EXPECT_EQ(rig.shown(), "A");
}

TEST(HomePageSelection, CalibrationContextTakesTheShownFixture)
{
    SelectionRig rig;
    // Set on the panel directly, not through the plan view's signal, so the calibration panel has
    // no fixture yet and the call below must supply it.
    rig.fixture_panel().set_fixture(rig.fixtures[1]);
    inside(rig.page).ensure_calibration_fixture_context();
    EXPECT_EQ(rig.calibration().current_fixture_id(), "B");
    EXPECT_EQ(rig.settings().current_fixture_id(), "B");

    rig.fixture_panel().set_fixture(rig.fixtures[0]);
    inside(rig.page).ensure_calibration_fixture_context();
    EXPECT_EQ(rig.calibration().current_fixture_id(), "B") << "a calibration fixture already set stays";
}

}  // namespace
}  // namespace bl::home
