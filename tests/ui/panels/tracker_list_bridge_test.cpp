// The tracker list bridge and host: adding with palette colours, the questions and their answers
// (also when the list changed in between), the real colour dialog, and what the host passes on.

#include "tracker_panels_rig.h"

#include "ui/home/canvas/tracker_palette.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QColorDialog>
#include <QTimer>

namespace bl::test {
namespace {

using home::Rgb;

// Every signal of the bridge, in the order emitted.
struct Recorder {
    // Each signal becomes one text entry with its payload, so a single comparison checks which
    // signals came, what they carried and in which order.
    std::vector<std::string> log;
    // Texts of the latest alert, confirm or input that would clutter the log. take() does not
    // reset them, and an alert leaves last_label as it was, just as an input leaves last_body.
    QString last_title, last_body, last_label;

    explicit Recorder(HomeTrackersBridge& b)
    {
        // The slots hold copies of this lambda, and through it the recorder's own address, so a
        // Recorder has to stay where it was constructed for as long as the bridge can emit.
        auto add = [this](std::string s) { log.push_back(std::move(s)); };
        QObject::connect(&b, &HomeTrackersBridge::_nameChanged, [add] { add("name"); });
        // Every name is followed by a comma, the last one too: A and B give "trackers:A,B,", and
        // an empty list gives "trackers:".
        QObject::connect(&b, &HomeTrackersBridge::trackersChanged, [add](const std::vector<std::string>& n) {
            std::string s = "trackers:";
            for (const auto& x : n)
                s += x + ",";
            add(s);
        });
        // The dump keeps the keys in list order, as in {"Bee":1,"A":2,"C":3}, so comparing the
        // text checks the order as well as the numbers.
        QObject::connect(&b, &HomeTrackersBridge::trackerNumbersChanged,
                         [add](const Value& n) { add("numbers:" + n.dump()); });
        QObject::connect(&b, &HomeTrackersBridge::trackerRenamed, [add](const QString& o, const QString& n) {
            add("renamed:" + o.toStdString() + ">" + n.toStdString());
        });
        QObject::connect(&b, &HomeTrackersBridge::trackerDeleted,
                         [add](const QString& n) { add("deleted:" + n.toStdString()); });
        QObject::connect(&b, &HomeTrackersBridge::trackerColorChanged, [add](const QString& n, const Rgb& c) {
            add("color:" + n.toStdString() + "=" + std::to_string(c.r) + "," + std::to_string(c.g) + "," +
                std::to_string(c.b));
        });
        QObject::connect(&b, &HomeTrackersBridge::trackerVisibilityChanged, [add](const QString& n, bool v) {
            add("visible:" + n.toStdString() + "=" + (v ? "1" : "0"));
        });
        QObject::connect(&b, &HomeTrackersBridge::alertRequested,
                         [this, add](const QString& t, const QString& body, const QString& sev) {
                             last_title = t;
                             last_body = body;
                             add("alert:" + t.toStdString() + "/" + sev.toStdString());
                         });
        QObject::connect(&b, &HomeTrackersBridge::confirmRequested,
                         [this, add](const QString& t, const QString& body, const QString& label, const QString& sev) {
                             last_title = t;
                             last_body = body;
                             last_label = label;
                             add("confirm:" + t.toStdString() + "/" + sev.toStdString());
                         });
        // The value after "=" is the text the prompt starts with. The third argument is left
        // unnamed and goes unchecked.
        QObject::connect(&b, &HomeTrackersBridge::inputRequested,
                         [this, add](const QString& t, const QString& label, const QString&, const QString& value) {
                             last_title = t;
                             last_label = label;
                             add("input:" + t.toStdString() + "=" + value.toStdString());
                         });
    }
    // Hands over the log and empties it, so each call returns just the signals since the previous
    // one. Tests also call it to throw away the signals of a preparing step.
    std::vector<std::string> take() { return std::exchange(log, {}); }
};

// The bridge comes first because the tester and the recorder are built on it; being destroyed in
// reverse order, they are gone before it. The tester is fatal, so a model that breaks the item
// model rules aborts the run in any of these tests, without an expectation of its own.
struct BridgeRig {
    HomeTrackersBridge bridge;
    QAbstractItemModelTester tester{&bridge.model(), QAbstractItemModelTester::FailureReportingMode::Fatal};
    Recorder rec{bridge};

    // A tracker without an entry in colors shows as 200,200,200, which the colour dialog test
    // relies on.
    void load(std::initializer_list<const char*> names, const Value& colors = Value::object())
    {
        Value list = Value::array();
        for (const char* n : names)
            list.push_back(n);
        bridge.load_data(list, colors);
    }
    // Takes the same way as typing into the name field, so the log starts with a "name" entry when
    // the draft changes, even if the add is then refused.
    bool add(const char* name)
    {
        bridge.setDraftName(name);
        return bridge.addTracker();
    }
};

// Colours for trackers P0, P1 and so on, taken from the start of the palette and put after the
// entries of extra. The count is not checked, so it must not exceed the palette's size.
Value palette_colors(std::size_t count, Value extra = Value::object())
{
    Value out = std::move(extra);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& [r, g, b] = home::TRACKER_PALETTE[i];
        out["P" + std::to_string(i)] = Value::array({r, g, b});
    }
    return out;
}

TEST(TrackerListBridge, AddingTrimsTheDraftTakesThePaletteAndAnnouncesTheOrder)
{
    BridgeRig rig;
    rig.bridge.setDraftName("   ");
    // Drops the "name" entry from setting the draft, leaving only what addTracker emits for the
    // next check.
    rig.rec.take();
    EXPECT_FALSE(rig.bridge.addTracker());
    EXPECT_EQ(rig.bridge.draftName(), "   ");
    EXPECT_TRUE(rig.rec.take().empty());

    rig.bridge.setDraftName("  Spot 1  ");
    rig.rec.take();
    rig.bridge.setDraftName("  Spot 1  ");
    EXPECT_TRUE(rig.rec.take().empty()) << "the same draft again is no change";
    EXPECT_TRUE(rig.bridge.addTracker());
    // Here "name" comes from clearing the draft after a successful add, and it precedes the list
    // and its numbers.
    EXPECT_EQ(rig.rec.take(), (std::vector<std::string>{"name", "trackers:Spot 1,", R"(numbers:{"Spot 1":1})"}));
    EXPECT_EQ(rig.bridge.draftName(), "");
    EXPECT_EQ(rig.bridge.colors(), (home::TrackerColors{{"Spot 1", {244, 63, 94}}}));

    // Uniqueness ignores letter case. The "name" entry below comes from setting the draft, not
    // from clearing it, since a refused add keeps the text.
    EXPECT_FALSE(rig.add("SPOT 1"));
    EXPECT_EQ(rig.rec.take(), (std::vector<std::string>{"name", "alert:Duplicate Tracker/warning"}));
    EXPECT_EQ(rig.rec.last_body, "Tracker name must be unique.");
    EXPECT_EQ(rig.bridge.draftName(), "SPOT 1") << "kept for the user to correct";
}

TEST(TrackerListBridge, ANewTrackerTakesTheFirstPaletteColourNotInUse)
{
    // While a palette colour is free, the first free one is taken. Once all twelve are used, the
    // number of distinct colours in use picks the entry, wrapping round: 12 gives entry 0
    // (244,63,94) and 13 gives entry 1 (249,115,22). In the last case X and Y share a colour, so
    // 14 trackers still count as 13; counting trackers would give entry 2.
    struct Case {
        const char* what;
        Value colors;
        Rgb want;
    } cases[] = {
        {"first and third in use", Value::parse(R"({"A": [244, 63, 94], "B": [234, 179, 8]})"), {249, 115, 22}},
        {"a deleted tracker's colour comes back", Value::parse(R"({"B": [249, 115, 22]})"), {244, 63, 94}},
        {"all twelve in use", palette_colors(12), {244, 63, 94}},
        {"twelve and one colour outside the palette",
         palette_colors(12, Value::parse(R"({"X": [1, 2, 3]})")),
         {249, 115, 22}},
        {"two trackers sharing a colour count once",
         palette_colors(12, Value::parse(R"({"X": [1, 2, 3], "Y": [1, 2, 3]})")),
         {249, 115, 22}},
    };
    for (const auto& c : cases) {
        BridgeRig rig;
        Value names = Value::array();
        // The keys of the colour object serve as the tracker list, so every colour in the case
        // belongs to a loaded tracker.
        for (auto it = c.colors.begin(); it != c.colors.end(); ++it)
            names.push_back(it.key());
        rig.bridge.load_data(names, c.colors);
        EXPECT_TRUE(rig.rec.take().empty()) << "a load announces nothing";
        ASSERT_TRUE(rig.add("New")) << c.what;
        // A new tracker is appended, so its colour is the last one.
        EXPECT_EQ(rig.bridge.colors().back().second, c.want) << c.what;
    }
}

TEST(TrackerListBridge, ARenameAnsweredLaterRenamesTheTrackerAskedAbout)
{
    BridgeRig rig;
    rig.load({"A", "B", "C"});
    rig.bridge.renameTracker(1);
    EXPECT_EQ(rig.rec.take(), (std::vector<std::string>{"input:Rename Tracker=B"}));
    EXPECT_EQ(rig.rec.last_label, "Tracker name");

    // While the prompt is open B moves to the top: the answer still renames B.
    rig.bridge.moveTrackerRow(1, 0);
    // Clears the signals of the move, so the check below sees those of the rename alone.
    rig.rec.take();
    rig.bridge.handleInputConfirmed("  Bee  ");
    EXPECT_EQ(rig.bridge.trackers(), (std::vector<std::string>{"Bee", "A", "C"}));
    EXPECT_EQ(rig.rec.take(),
              (std::vector<std::string>{"renamed:B>Bee", "trackers:Bee,A,C,", R"(numbers:{"Bee":1,"A":2,"C":3})"}));

    // A tracker deleted while asked about is renamed by nobody.
    rig.bridge.renameTracker(2);
    // This only asks; C leaves the list when the confirm is accepted, while the rename prompt for
    // C is still waiting for its answer.
    rig.bridge.deleteTracker(2);
    rig.bridge.handleConfirmAccepted();
    rig.rec.take();
    rig.bridge.handleInputConfirmed("Other");
    EXPECT_EQ(rig.bridge.trackers(), (std::vector<std::string>{"Bee", "A"}));
    EXPECT_TRUE(rig.rec.take().empty());

    // The same name in other letter case is a rename; another tracker's name is refused aloud.
    rig.bridge.renameTracker(1);
    // The duplicate check has to skip the tracker's own row, or "a" would collide with the "A" it
    // replaces.
    rig.bridge.handleInputConfirmed("a");
    EXPECT_EQ(rig.bridge.trackers(), (std::vector<std::string>{"Bee", "a"}));
    rig.rec.take();
    // A duplicate is refused with an alert, while a blank name and a row past the end, tried
    // below, are refused silently. All three return false and leave the list alone.
    EXPECT_FALSE(rig.bridge.renameTrackerTo(1, "BEE"));
    EXPECT_EQ(rig.rec.take(), (std::vector<std::string>{"alert:Duplicate Tracker/warning"}));
    EXPECT_FALSE(rig.bridge.renameTrackerTo(1, "   "));
    EXPECT_FALSE(rig.bridge.renameTrackerTo(5, "Z"));
    EXPECT_TRUE(rig.rec.take().empty());
    EXPECT_TRUE(rig.bridge.renameTrackerTo(0, " B "));
    EXPECT_EQ(rig.rec.take().front(), "renamed:Bee>B");
}

TEST(TrackerListBridge, ADeleteAnsweredLaterDeletesTheTrackersAskedAbout)
{
    BridgeRig rig;
    rig.load({"A", "B", "C", "D"});
    rig.bridge.deleteTracker(0);
    EXPECT_EQ(rig.rec.take(), (std::vector<std::string>{"confirm:Delete Tracker/danger"}));
    EXPECT_EQ(rig.rec.last_body, "Delete tracker 'A'?\n\nAssignments using this tracker will be cleared.");
    EXPECT_EQ(rig.rec.last_label, "Delete");

    // A moves down while asked about; the answer removes A, not the tracker now in row 0.
    rig.bridge.moveTrackerRow(0, 2);
    // The list is now B, C, A, D, so deleting by the remembered row 0 would take B.
    rig.rec.take();
    rig.bridge.handleConfirmAccepted();
    EXPECT_EQ(rig.bridge.trackers(), (std::vector<std::string>{"B", "C", "D"}));
    EXPECT_EQ(rig.rec.take(),
              (std::vector<std::string>{"deleted:A", "trackers:B,C,D,", R"(numbers:{"B":1,"C":2,"D":3})"}));

    // Several: repeats and negatives dropped, highest row removed first, all before the announcements.
    rig.bridge.deleteTrackerRows(QVariantList{2, 2, -1, 0.9, 0});
    EXPECT_EQ(rig.rec.take(), (std::vector<std::string>{"confirm:Delete Trackers/danger"}));
    EXPECT_EQ(rig.rec.last_body, "Delete 2 trackers?\n\nAssignments using these trackers will be cleared.");
    // Copies the list at each trackerDeleted. Both copies hold only C, which shows that D and B
    // were both gone before the first signal; removing and announcing one by one would give B, C
    // first.
    std::vector<std::vector<std::string>> seen_at_delete;
    QObject::connect(&rig.bridge, &HomeTrackersBridge::trackerDeleted,
                     [&] { seen_at_delete.push_back(rig.bridge.trackers()); });
    rig.bridge.handleConfirmAccepted();
    EXPECT_EQ(rig.rec.take(),
              (std::vector<std::string>{"deleted:D", "deleted:B", "trackers:C,", R"(numbers:{"C":1})"}));
    EXPECT_EQ(seen_at_delete, (std::vector<std::vector<std::string>>{{"C"}, {"C"}}));

    // One name among rows past the end asks about that one; nothing to name asks nothing.
    rig.load({"A", "B", "C"});
    // Row 7 is past the end and is dropped before the wording is chosen, so the singular question
    // naming A is used.
    rig.bridge.deleteTrackerRows(QVariantList{0, 7});
    EXPECT_EQ(rig.rec.take(), (std::vector<std::string>{"confirm:Delete Tracker/danger"}));
    EXPECT_EQ(rig.rec.last_body, "Delete tracker 'A'?\n\nAssignments using this tracker will be cleared.");
    // Renamed while asked about: that tracker is no longer the one in the question.
    EXPECT_TRUE(rig.bridge.renameTrackerTo(0, "Z"));
    rig.rec.take();
    // The question remembers the name A. No tracker has it any more, so nothing is deleted,
    // although the same row still exists.
    rig.bridge.handleConfirmAccepted();
    EXPECT_EQ(rig.bridge.trackers(), (std::vector<std::string>{"Z", "B", "C"}));
    EXPECT_TRUE(rig.rec.take().empty());
    // No rows, a negative row, and rows past the end of a list of three: none leaves a tracker to
    // ask about.
    for (const QVariantList& rows : {QVariantList{}, QVariantList{-3}, QVariantList{3, 9}})
        rig.bridge.deleteTrackerRows(rows);
    EXPECT_TRUE(rig.rec.take().empty());
}

TEST(TrackerListBridge, EachAnswerRunsOnlyTheQuestionStillPending)
{
    BridgeRig rig;
    rig.load({"A", "B"});
    // With nothing pending, all four answers do nothing and emit nothing.
    rig.bridge.handleConfirmAccepted();
    rig.bridge.handleConfirmRejected();
    rig.bridge.handleInputConfirmed("x");
    rig.bridge.handleInputRejected();
    EXPECT_TRUE(rig.rec.take().empty());

    // A second question replaces the first: its answer deletes B only; rejecting runs nothing.
    rig.bridge.deleteTracker(0);
    rig.bridge.deleteTracker(1);
    rig.bridge.handleConfirmAccepted();
    EXPECT_EQ(rig.bridge.trackers(), (std::vector<std::string>{"A"}));
    // The first accept used up the question, so a second one finds nothing to run and A stays.
    rig.bridge.handleConfirmAccepted();
    EXPECT_EQ(rig.bridge.trackers(), (std::vector<std::string>{"A"}));
    rig.bridge.deleteTracker(0);
    rig.bridge.handleConfirmRejected();
    // Rejecting discards the delete action, so a late accept cannot bring it back.
    rig.bridge.handleConfirmAccepted();
    EXPECT_EQ(rig.bridge.trackers(), (std::vector<std::string>{"A"}));

    // An accept action that asks again leaves the new question pending; a cancel action runs on reject.
    int cancelled = 0;
    rig.bridge._confirm(
        "First", "",
        [&] {
            rig.bridge._confirm(
                "Second", "", [] {}, "OK", "danger", [&] { ++cancelled; });
        },
        "OK", "danger", [&] { cancelled += 10; });
    // The first question has to be cleared before its accept action runs. Clearing it afterwards
    // would wipe out "Second", and the reject below would leave the count at 0.
    rig.bridge.handleConfirmAccepted();
    EXPECT_EQ(cancelled, 0) << "accepting never runs the cancel action";
    rig.bridge.handleConfirmRejected();
    // Exactly 1: the second question's cancel ran once, and the first's, which would add 10, did
    // not.
    EXPECT_EQ(cancelled, 1);
}

TEST(TrackerListBridge, TheColourDialogChoosesAndCancelsWithNothingChanged)
{
    BridgeRig rig;
    rig.load({"A", "B"}, Value::parse(R"({"B": [10, 20, 30]})"));
    // Answers the modal dialog once it is up, as the user would.
    QString title;
    QColor initial;
    // Has to be called before pickColor, which blocks until the dialog closes; the timer fires
    // inside the dialog's own event loop.
    auto answer = [&](std::optional<QColor> choose) {
        auto* poll = new QTimer(&rig.bridge);
        // poll and choose are captured by value because answer has returned by the time the timer
        // fires. The title and initial colour live in the test body and may be references.
        QObject::connect(poll, &QTimer::timeout, [&, poll, choose] {
            auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
            // Until the colour dialog is the active modal widget, the timer simply tries again 10
            // ms later.
            if (!dialog)
                return;
            // Stopped before the dialog is answered, so it is answered once. deleteLater is used
            // because this code runs inside the timer's own signal.
            poll->stop();
            poll->deleteLater();
            title = dialog->windowTitle();
            initial = dialog->currentColor();
            if (choose) {
                dialog->setCurrentColor(*choose);
                dialog->accept();
            } else {
                dialog->reject();
            }
        });
        poll->start(10);
    };

    answer(QColor(1, 2, 3));
    rig.bridge.pickColor(1);
    EXPECT_EQ(title, "Color for B");
    EXPECT_EQ(initial, QColor(10, 20, 30));
    EXPECT_EQ(rig.rec.take(), (std::vector<std::string>{"color:B=1,2,3"}));
    EXPECT_EQ(rig.bridge.colors()[1].second, (Rgb{1, 2, 3}));

    answer(std::nullopt);
    rig.bridge.pickColor(0);
    // A was loaded without a colour, so the dialog opens on the default grey; cancelling emits
    // nothing and keeps that grey.
    EXPECT_EQ(initial, QColor(200, 200, 200));
    EXPECT_TRUE(rig.rec.take().empty());
    EXPECT_EQ(rig.bridge.colors()[0].second, (Rgb{200, 200, 200}));

    rig.bridge.pickColor(5);  // no dialog: a row out of the list returns at once
    EXPECT_TRUE(rig.rec.take().empty());
}

TEST(TrackerListBridge, VisibilityAndMovesAnnounceWhatTheyChange)
{
    BridgeRig rig;
    rig.load({"A", "B", "C"});
    rig.bridge.setTrackerVisible(1, false);
    // Setting the same visibility again is announced again, so four entries are expected rather
    // than two.
    rig.bridge.setTrackerVisible(1, false);
    EXPECT_EQ(rig.rec.take(), (std::vector<std::string>{"visible:B=0", R"(numbers:{"A":1,"B":2,"C":3})", "visible:B=0",
                                                        R"(numbers:{"A":1,"B":2,"C":3})"}))
        << "a hidden tracker keeps its number; no trackersChanged";
    // Silent cases: a row past the end of three, a move onto the same row, and a move to a target
    // past the end.
    rig.bridge.setTrackerVisible(3, true);
    rig.bridge.moveTrackerRow(1, 1);
    rig.bridge.moveTrackerRow(0, 3);
    EXPECT_TRUE(rig.rec.take().empty());
    rig.bridge.moveTrackerRow(2, 0);
    EXPECT_EQ(rig.rec.take(), (std::vector<std::string>{"trackers:C,A,B,", R"(numbers:{"C":1,"A":2,"B":3})"}));
}

TEST(TrackerListHost, RelaysTheBridgeInItsOrderAndReadsCopies)
{
    QmlHomeTrackersHost host;
    std::vector<std::string> log;
    QObject::connect(&host, &home::TrackersHost::trackers_changed, [&](const auto&) { log.push_back("trackers"); });
    QObject::connect(&host, &home::TrackersHost::tracker_numbers_changed,
                     [&](const auto&) { log.push_back("numbers"); });
    QObject::connect(&host, &home::TrackersHost::tracker_deleted,
                     [&](const QString& n) { log.push_back("deleted:" + n.toStdString()); });
    QObject::connect(&host, &home::TrackersHost::tracker_renamed,
                     [&](const auto&, const auto&) { log.push_back("renamed"); });

    // The numbers passed in follow another order than the list. They are worked out anew from the
    // positions, so C, given as 3, becomes 1.
    host.set_trackers({"C", "A", "B"}, Value::parse(R"({"A": [1, 2, 3]})"), Value::parse(R"({"A": 1, "B": 2, "C": 3})"),
                      Value::object());
    EXPECT_TRUE(log.empty()) << "a load announces nothing";
    EXPECT_EQ(host.get_numbers(), Value::parse(R"({"C": 1, "A": 2, "B": 3})")) << "numbers follow the order";
    EXPECT_EQ(host.get_color("A"), (Rgb{1, 2, 3}));
    // Colour lookup is by exact name, unlike the duplicate check: "a" misses A and gets the same
    // default grey as the unknown Z.
    EXPECT_EQ(host.get_color("a"), (Rgb{200, 200, 200}));
    EXPECT_EQ(host.get_color("Z"), (Rgb{200, 200, 200}));

    HomeTrackersBridge& bridge = host.trackers_bridge();
    EXPECT_EQ(host.bridge(), &bridge);
    // Rows 0 and 2 are C and B. The higher row is removed first, so the host relays B before C,
    // then the list and numbers once for both.
    bridge.deleteTrackerRows(QVariantList{0, 2});
    bridge.handleConfirmAccepted();
    EXPECT_EQ(log, (std::vector<std::string>{"deleted:B", "deleted:C", "trackers", "numbers"}));
    log.clear();
    // Only A is left, at row 0. The rename is relayed before the new list, so a listener can carry
    // A's data over to Z before it sees a list without A.
    bridge.renameTrackerTo(0, "Z");
    EXPECT_EQ(log, (std::vector<std::string>{"renamed", "trackers", "numbers"}));
}

}  // namespace
}  // namespace bl::test
