// Assignment changes from the plan view (order: fade, store, publish, ownership last), the layout,
// and the fixture selection carried to every panel, with the abort question that a running
// calibration asks and whose answer arrives later through the event loop.

#include "home_page_test_rig.h"

#include <QCoreApplication>

namespace bl::home {
namespace {

using namespace test_rig;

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

TEST(HomePageAssignments, LayoutIsStoredAndPublished)
{
    PageRig rig;
    rig.load(patch_of({}), Value::object());
    emit rig.topology().layout_positions_changed(Value());
    EXPECT_EQ(rig.page.tracking()["topology_layout"], Value::object());
    EXPECT_EQ(rig.events, (std::vector<std::string>{"tracking"}));
}

struct SelectionRig : PageRig {
    Value fixtures = Value::parse(R"([{"fixture_id": "A", "name": "Spot A"}, {"fixture_id": "B"}, {"fixture_id": "C", "name": ""}])");
    SelectionRig()
    {
        load(Value{{"fixtures", fixtures}}, Value::object());
    }
    void select(const Value& f) { emit topology().selected_fixture_changed(f); }
    std::string shown() { return fixture_panel().shown_fixture_id().value_or("-"); }
    void calibrating(const char* fx)
    {
        select(topology().fixture_by_id(fx));
        calibration().calibrating = true;
    }
};

TEST(HomePageSelection, PlainSelectionReachesEveryPanel)
{
    SelectionRig rig;
    rig.select(rig.fixtures[0]);
    EXPECT_EQ(rig.shown(), "A");
    EXPECT_EQ(rig.calibration().current_fixture, "A");
    EXPECT_EQ(rig.calibration().current_name, "Spot A");
    EXPECT_EQ(rig.settings().current_fixture, "A");
    EXPECT_EQ(rig.settings().current_name, "Spot A");

    rig.select(rig.fixtures[1]);
    EXPECT_EQ(rig.settings().current_name, "B") << "no name: the id stands in";
    rig.select(rig.fixtures[2]);
    EXPECT_EQ(rig.settings().current_name, "") << "an empty name stays empty";

    rig.select(Value());
    EXPECT_EQ(rig.shown(), "-");
    EXPECT_EQ(rig.calibration().current_fixture, "");
    EXPECT_EQ(rig.settings().current_fixture, "");
}

TEST(HomePageSelection, RunningCalibrationAsksAndTheAnswerArrivesLater)
{
    for (bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accept" : "decline");
        SelectionRig rig;
        rig.calibrating("A");
        rig.calibration().visible = true;
        rig.topology().set_selected_fixture("B", false);  // the plan view moved its own selection first
        rig.select(rig.fixtures[1]);
        EXPECT_EQ(rig.calibration().questions_asked, 1);
        EXPECT_EQ(rig.shown(), "A") << "nothing changes before the answer";
        EXPECT_EQ(rig.calibration().current_fixture, "A");

        ASSERT_TRUE(rig.calibration().answer_pending_question(accept));
        EXPECT_EQ(rig.calibration().current_fixture, "A") << "the answer runs from the event loop";
        QCoreApplication::processEvents();
        if (accept) {
            EXPECT_EQ(rig.shown(), "B");
            EXPECT_EQ(rig.calibration().current_fixture, "B");
            EXPECT_FALSE(rig.calibration().calibrating) << "aborted";
            EXPECT_EQ(rig.settings().current_fixture, "B");
        } else {
            EXPECT_EQ(rig.plan_selection(), "A");
            EXPECT_EQ(rig.shown(), "A");
            EXPECT_TRUE(rig.calibration().calibrating);
        }
    }
}

TEST(HomePageSelection, NewerQuestionReplacesTheOlderOne)
{
    SelectionRig rig;
    rig.calibrating("A");
    rig.calibration().visible = true;
    rig.select(rig.fixtures[1]);
    rig.select(Value());
    ASSERT_TRUE(rig.calibration().answer_pending_question(true));
    EXPECT_FALSE(rig.calibration().answer_pending_question(true));
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.shown(), "-") << "only the newer question's action ran";
    EXPECT_EQ(rig.calibration().current_fixture, "");
    EXPECT_EQ(rig.settings().current_fixture, "");
}

TEST(HomePageSelection, HiddenWindowRestoresAtOnceAndSameFixtureNeedsNoQuestion)
{
    SelectionRig rig;
    rig.calibrating("A");
    rig.select(rig.fixtures[1]);
    EXPECT_EQ(rig.calibration().questions_asked, 0);
    EXPECT_EQ(rig.plan_selection(), "A");
    EXPECT_EQ(rig.shown(), "A");

    rig.calibration().visible = true;
    rig.select(rig.fixtures[0]);
    EXPECT_EQ(rig.calibration().questions_asked, 0);
    EXPECT_EQ(rig.shown(), "A");
}

TEST(HomePageSelection, CalibrationContextTakesTheShownFixture)
{
    SelectionRig rig;
    rig.fixture_panel().set_fixture(rig.fixtures[1]);
    inside(rig.page).ensure_calibration_fixture_context();
    EXPECT_EQ(rig.calibration().current_fixture, "B");
    EXPECT_EQ(rig.settings().current_fixture, "B");

    rig.fixture_panel().set_fixture(rig.fixtures[0]);
    inside(rig.page).ensure_calibration_fixture_context();
    EXPECT_EQ(rig.calibration().current_fixture, "B") << "a calibration fixture already set stays";
}

}  // namespace
}  // namespace bl::home
