// The project document and its .blm file, against real files in private folders. python3's json and
// zlib modules are the independent reader and writer of the format.

#include "core/project_io.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/sections.h"
#include "support/child_entry.h"
#include "support/log_capture.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace bl {
namespace {

using json::Value;
namespace fs = std::filesystem;
using test::TempDir;

// A file starts with these four bytes, then one format byte at offset 4, then the zlib stream from
// offset 5. The 0x01 here belongs to the magic and is not the format byte: the load tests change
// the two separately and expect different messages.
const std::string MAGIC("BLM\x01", 4);
// Stamps count whole seconds, so two made in quick succession can be equal. One from the year 2000
// cannot equal a stamp made during the run, and it has the 25-character form of a real one, so it
// can replace one in a text without moving anything else.
const std::string OLD_STAMP = "2000-01-01T00:00:00+00:00";

// Compresses in one call. Level 6 is the default here because its two header bytes, 78 9c, are
// what the tests expect of the writer. The name is shared with zlib's own deflate, which takes a
// stream pointer; see the call in zlib_stream for how the two are told apart.
std::string deflate(const std::string& text, int level = 6)
{
    // compressBound gives the largest size the result can have. The variable then serves both
    // ways: compress2 reads it as the room in the buffer and writes back the number of bytes it
    // used.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                  static_cast<uLong>(text.size()), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    // Without this cut the unused rest of the buffer would follow the stream as zero bytes, and
    // the files built here would all carry a tail.
    out.resize(size);
    return out;
}

// The JSON text inside a project file, read by zlib itself; the stream must end at the file's end.
std::string inflate_text(const std::string& file_bytes)
{
    // Zeroing the struct leaves the allocator pointers null, which makes zlib use its default
    // allocation; inflateInit also reads next_in and avail_in, so they must hold something
    // defined.
    z_stream zs{};
    inflateInit(&zs);
    // Skips the four magic bytes and the format byte without looking at them. The file must hold
    // at least five bytes, since the size on the next line is unsigned and would wrap below that.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file_bytes.data() + 5));
    zs.avail_in = static_cast<uInt>(file_bytes.size() - 5);
    std::string out;
    char buf[1 << 15];
    int rc;
    // Each pass offers the whole buffer again and appends what was produced, which is the buffer
    // size less the room left over. A complete stream ends the loop with Z_STREAM_END; one that is
    // cut short ends it with an error code once a call can make no more progress.
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc == Z_OK);
    // Two conditions for two faults: Z_STREAM_END says that the stream was complete and its
    // checksum matched, and an empty input says that no bytes follow it.
    const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
    // Comes before the throw so that zlib's state is released on both ways out.
    inflateEnd(&zs);
    if (!whole)
        throw std::runtime_error("not exactly one zlib stream");
    return out;
}

// The zlib stream of text as other writers make it: any level, a smaller window, and a full flush
// every `flush_every` bytes as streaming writers do (0: none).
std::string zlib_stream(const std::string& text, int level, int window_bits = 15, std::size_t flush_every = 0)
{
    z_stream zs{};
    // window_bits is the base-2 logarithm of the window size: 15 gives 32 KB, 9 gives 512 bytes. A
    // reader that assumes the largest window has to cope with both.
    if (deflateInit2(&zs, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out;
    char buf[1 << 15];
    std::size_t fed = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // For 100000 bytes with a flush every 40000, the pieces are 40000, 40000 and 20000. With
        // flush_every 0 the whole text is one piece.
        const std::size_t piece = flush_every ? std::min(flush_every, text.size() - fed) : text.size() - fed;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + fed));
        zs.avail_in = static_cast<uInt>(piece);
        fed += piece;
        // fed already includes the current piece, so the last piece is the one that gets Z_FINISH.
        // A full flush before that ends the block on a byte boundary and resets the match history,
        // which a stream made in one go does not contain.
        const int flush = fed == text.size() ? Z_FINISH : Z_FULL_FLUSH;
        // A full output buffer may mean that more is waiting, so the same flush is repeated until
        // a call leaves room. Going on to the next piece earlier would change the flush mode with
        // output still pending.
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            // The helper named deflate in this namespace hides zlib's from ordinary lookup. The
            // call still reaches zlib because z_stream is a global type, so argument-dependent
            // lookup adds the global function, and only that one fits these arguments.
            rc = deflate(&zs, flush);
            out.append(buf, sizeof buf - zs.avail_out);
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    return out;
}

// Builds a file without going through Project, so a test can hand load any text at all, including
// documents that a save would never write. The '\x01' is the format byte, the one value that load
// accepts.
std::string container(const std::string& json_text) { return MAGIC + '\x01' + deflate(json_text); }

// The tests compare documents through this text where the exact form matters. 1 and 1.0 differ
// here, as do two orders of the same keys, while a NaN matches itself; a comparison by value can
// miss the first two and trips over the last.
std::string compact(const Value& v) { return json::dump(v, json::compact_form()); }

// Checks the form and not the ranges, so a month of 99 would pass; the test of new projects also
// compares the time itself with the clock. The type is tested first, so a value that is not text
// gives false instead of an exception from get.
bool is_stamp(const Value& v)
{
    static const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)");
    return v.is_string() && std::regex_match(v.get<std::string>(), form);
}

// A clean project loaded from a file that carries fixed old time stamps, so that a refresh shows.
Project load_with_old_stamps(const TempDir& dir, const std::string& name = "old.blm")
{
    // Starting from the complete default document means that load has nothing to repair, so later
    // differences come from the test's own steps. The loaded project knows its path, so save()
    // works without an argument. A second call with the same name overwrites the file, which cases
    // in a loop rely on to start afresh.
    Value data = Project::new_empty().data();
    data["created_at"] = OLD_STAMP;
    data["updated_at"] = OLD_STAMP;
    test::write_file(dir / name, container(json::dump(data)));
    return Project::load(dir / name);
}

// exit_code stays -1 when python3 did not finish in time or was ended by a signal, so a 0 means
// that the script really ran to a normal end. err then holds the traceback or the message given to
// sys.exit.
struct PythonRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the script with -c, so the first of args is sys.argv[1] in the script. The call blocks for
// up to 60 seconds, and QProcess collects both output channels during the wait, so a long message
// cannot stall the child on a full pipe.
PythonRun run_python(const std::string& script, const QStringList& args)
{
    QProcess proc;
    proc.start(QStringLiteral(BL_PYTHON3), QStringList{"-c", QString::fromStdString(script)} + args);
    PythonRun run;
    if (!proc.waitForFinished(60000)) {
        // kill only sends the signal. The second wait lets the process end before proc is
        // destroyed, as Qt warns about a QProcess destroyed while its process is still running.
        proc.kill();
        proc.waitForFinished();
        run.err = "python3 did not finish";
        return run;
    }
    // exitCode means something only after a normal exit, so a crash is mapped to -1 and cannot be
    // taken for success.
    run.exit_code = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    run.out = proc.readAllStandardOutput().toStdString();
    run.err = proc.readAllStandardError().toStdString();
    return run;
}

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// The names in a folder that end in ".tmp": temporaries of saves, left or not.
std::set<std::string> temporaries_in(const fs::path& dir)
{
    // Goes by the name alone: folders and links with the suffix count as well, and subfolders are
    // not searched. Tests that expect an empty set therefore must not place such an entry
    // themselves.
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().ends_with(".tmp"))
            out.insert(e.path().filename().string());
    return out;
}

// The tag is 21 bytes: a dot, 16 lower-case hex digits and ".tmp", as in
// "show.blm.0123456789abcdef.tmp". starts_with has to come first, because substr throws when the
// entry is shorter than the file name. It fits names short enough to appear whole in the
// temporary's name.
bool named_as_temporary_of(const std::string& entry, const std::string& file_name)
{
    static const std::regex tag(R"(\.[0-9a-f]{16}\.tmp)");
    return entry.starts_with(file_name) && std::regex_match(entry.substr(file_name.size()), tag);
}

// An hour is far beyond the one minute during which a save leaves a temporary alone, so tests can
// have an aged leftover without waiting for it.
void make_old(const fs::path& file)
{
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// A show of about 1 MB of text, so that a save takes long enough to be caught in the middle.
Project show_for(const std::string& writer, int rows)
{
    Project p = Project::new_empty();
    Value rows_value = Value::array();
    for (int i = 0; i < rows; ++i)
        rows_value.push_back(Value{{"i", i}, {"x", i * 0.5}, {"r", i / 7.0}, {"name", "row " + std::to_string(i)}});
    p.set_section("rows", std::move(rows_value));
    // Marks whose document this is. Readers in other processes look at this section to tell whose
    // save is in place.
    p.set_section("writer", writer);
    return p;
}

// Children of the test program, for saves in other processes:
//   --project-save-loop FILE            saves FILE over and over, "saved" after the first, until killed;
//   --project-save-many FILE NAME COUNT saves FILE COUNT times as writer NAME, and after each save loads
//                                       it back, which must work whoever saved last; 0 when all did;
//   --project-hold-lock FILE            holds a flock on FILE, "locked" once it does, until stdin closes.
std::optional<int> project_child(int argc, char** argv)
{
    // nullopt says that the arguments are not for this function, while a number is the child's
    // exit code. The count is tested first, so argv[2] below is there for each mode.
    if (argc < 3 || !std::string_view(argv[1]).starts_with("--project-"))
        return std::nullopt;
    const std::string_view mode = argv[1];
    const fs::path file = argv[2];
    try {
        if (mode == "--project-save-loop") {
            Project p = show_for("loop", 12000);
            for (int n = 0;; ++n) {
                // A new number each round makes consecutive saves differ in content as well as in
                // their stamps.
                p.set_section("n", n);
                p.save(file);
                // The parent kills only after reading this line, so by then at least one full save
                // by this child is in place. stdout is a pipe here and therefore buffered; without
                // the flush the line would stay in the child and the parent would time out.
                if (n == 0) {
                    std::puts("saved");
                    std::fflush(stdout);
                }
            }
        }
        if (mode == "--project-save-many" && argc == 5) {
            Project p = show_for(argv[3], 2000);
            for (int n = 0; n < std::atoi(argv[4]); ++n) {
                p.set_section("n", n);
                p.save(file);
                // The other process may have saved between the two calls, so the writer read back
                // can be either one. What must hold is that the load succeeds and finds a whole
                // document.
                const Value writer = *Project::load(file).get_section("writer");
                if (writer != Value("a") && writer != Value("b"))
                    throw std::runtime_error("a file of neither writer: " + writer.dump());
            }
            return 0;
        }
        if (mode == "--project-hold-lock") {
            // Read access is enough for flock. The lock belongs to this open descriptor and is
            // never released by hand, so it lasts until the process ends.
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                return 3;
            std::puts("locked");
            std::fflush(stdout);
            char c;
            // Blocks until end of input, which the parent causes by closing its write channel.
            // Bytes that arrive before that are dropped.
            while (::read(STDIN_FILENO, &c, 1) > 0) {
            }
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    // Reached by an unknown mode or by --project-save-many with the wrong number of arguments. The
    // number differs from 1 for an exception and 3 for a lock that could not be taken.
    return 2;
}

// Being a namespace-scope object, it registers the function while the program's static objects are
// set up, before main runs. Its purpose is that constructor call; the object is not used again.
const test::RegisterChildEntry register_children(project_child);

// A child of this test program in one of the modes above.
std::unique_ptr<QProcess> start_child(const QStringList& args)
{
    // The caller owns the process through the pointer. Destroying a QProcess kills a child that is
    // still running, so a test that leaves early through an ASSERT does not leave an endless save
    // loop behind.
    auto proc = std::make_unique<QProcess>();
    proc->start(QCoreApplication::applicationFilePath(), args);
    // A fatal ASSERT cannot be used in a function that returns a value. The test goes on with a
    // process that never started, and its next wait then fails.
    if (!proc->waitForStarted(10000))
        ADD_FAILURE() << "child did not start";
    return proc;
}

// Data can arrive in pieces, so it waits until a whole line is there before reading. The 30
// seconds apply to each wait and not to the total. False means a timeout, a child that ended
// without the line, or a different line.
bool wait_for_line(QProcess& proc, const char* line)
{
    while (!proc.canReadLine())
        if (!proc.waitForReadyRead(30000))
            return false;
    return proc.readLine().trimmed() == line;
}

// ---------------------------------------------------------------------------------------------
// The document in memory

TEST(ProjectDocument, NewProjectHoldsTheDefaultShowInOrder)
{
    // A zone east of UTC with a part-hour offset: a local time in the stamps would show.
    test::ScopedEnv tz("TZ", "Asia/Kathmandu");
    // The C library keeps the zone it has already read, so the changed variable takes effect only
    // after this call.
    tzset();
    const Project p = Project::new_empty();
    EXPECT_FALSE(p.file_path());
    EXPECT_FALSE(p.dirty());

    Value data = p.data();
    for (const char* key : {"created_at", "updated_at"}) {
        ASSERT_TRUE(is_stamp(data[key])) << data[key].dump();
        const auto when = QDateTime::fromString(QString::fromStdString(data[key].get<std::string>()), Qt::ISODate);
        // Kathmandu is 5 hours 45 minutes ahead of UTC, so local time labelled +00:00 would be
        // 20700 seconds off, far outside the 5 allowed for a slow run.
        EXPECT_LE(std::llabs(when.secsTo(QDateTime::currentDateTimeUtc())), 5) << key;
        // With the two changing values replaced, the rest of the document can be compared as one
        // fixed text, which pins key order and number types too.
        data[key] = "T";
    }
    EXPECT_EQ(compact(data),
              R"({"app":"brightloom","schema_version":2,"created_at":"T","updated_at":"T","network":null,)"
              R"("show_mode":{"enabled":false,"mode":"standalone","allowed_attrs":[]},)"
              R"("external_mappings":{"midi":{"enabled":false,"device_name":"","bindings":[]},"dmx_in":{"enabled":false}},)"
              R"("remote":{"enabled":false,"name":"Brightloom Server","bind_host":"0.0.0.0","control_port":43992,)"
              R"("max_clients":4,"password":"","video_preset":"mid","nic_name":"","bind_ip":""},)"
              R"("tracking":{"trackers":[],"tracker_colors":{},"tracker_numbers":{},"tracker_visibility":{},)"
              R"("assignments":{},"topology_layout":{},"presets":[],"fixture_controls":{},"calibration":{}},)"
              R"("home_canvas":{"layout_mode":"auto"},"zones":[],"fixture_library":[]})");
}

TEST(ProjectDocument, HandsOutCopiesAndTakesEditsOnlyThroughSetSection)
{
    TempDir dir;
    Project p = load_with_old_stamps(dir);

    // The section and the whole document are changed in the caller's hands only. If either were a
    // view of the project, the checks below would find the extra tracker or zone, without any dirt
    // to show for it.
    Value tracking = *p.get_section("tracking");
    tracking["trackers"].push_back("performer-1");
    Value whole = p.data();
    whole["zones"].push_back(1);
    EXPECT_EQ(compact(*p.get_section("tracking")), compact(sections::default_tracking_section()));
    EXPECT_EQ(p.get_section("zones")->size(), 0u);
    EXPECT_FALSE(p.dirty());

    p.set_section("tracking", tracking);
    EXPECT_TRUE(p.dirty());
    EXPECT_EQ((*p.get_section("tracking"))["trackers"], Value::array({"performer-1"}));
    // Compared with the old stamp and not with one read just before the edit: both could fall
    // within the same second and be equal although the stamp was refreshed.
    EXPECT_NE(p.get_section("updated_at"), Value(OLD_STAMP));
    EXPECT_TRUE(is_stamp(*p.get_section("updated_at")));

    // Neither the caller's value nor the stored one follows later edits of the other.
    tracking["trackers"].push_back("performer-2");
    EXPECT_EQ((*p.get_section("tracking"))["trackers"].size(), 1u);
}

TEST(ProjectDocument, GetSectionTellsMissingFromNull)
{
    const Project p = Project::new_empty();
    // With one argument the result is an optional, empty for a missing key. With a fallback it is
    // a plain value, and the fallback stands in for a missing key only: the null stored under
    // "network" is returned as null.
    EXPECT_FALSE(p.get_section("patch"));
    EXPECT_EQ(p.get_section("patch", Value("fallback")), Value("fallback"));
    ASSERT_TRUE(p.get_section("network"));
    EXPECT_TRUE(p.get_section("network")->is_null());
    EXPECT_TRUE(p.get_section("network", Value("fallback")).is_null());
}

// Values equal by value leave the project untouched: no dirt, no new stamp, the stored form kept.
TEST(ProjectDocument, SetSectionOfAnEqualValueChangesNothing)
{
    TempDir dir;
    struct Case {
        const char* what;
        const char* key;
        // A function and not a value, because some cases are built from what the freshly loaded
        // project holds at that moment.
        std::function<Value(const Project&)> value;
    };
    const std::vector<Case> cases = {
        {"the section handed back unchanged", "tracking", [](const Project& p) { return *p.get_section("tracking"); }},
        {"the same members in another order", "remote",
         [](const Project& p) {
             // Kept in a named variable because the loop walks the value that items() refers to,
             // which has to live as long as the loop does.
             const Value remote = *p.get_section("remote");
             std::vector<std::pair<std::string, Value>> members;
             for (const auto& [k, v] : remote.items())
                 members.emplace_back(k, v);
             // Objects keep the order of insertion, so filling one from the last member to the
             // first gives the same members with the opposite text.
             Value reversed = Value::object();
             for (auto it = members.rbegin(); it != members.rend(); ++it)
                 reversed[it->first] = it->second;
             return reversed;
         }},
        {"a whole float for a stored integer", "remote",
         [](const Project& p) {
             Value remote = *p.get_section("remote");
             // Equal by value to the stored 43992 but different in the compact text. The
             // comparison with the earlier text below shows that the integer stayed and was not
             // replaced by 43992.0.
             remote["control_port"] = 43992.0;
             return remote;
         }},
        {"null under a missing key", "patch", [](const Project&) { return Value(nullptr); }},
        {"null under a stored null", "network", [](const Project&) { return Value(nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Project p = load_with_old_stamps(dir);
        // This text includes updated_at with its year-2000 stamp, so a refresh without any other
        // change would be caught as well.
        const std::string before = compact(p.data());
        p.set_section(c.key, c.value(p));
        EXPECT_FALSE(p.dirty());
        EXPECT_EQ(compact(p.data()), before);
    }

    // A stored NaN equals itself, so a section holding one survives a round through get and set.
    Project p = load_with_old_stamps(dir);
    // The save in between only clears the dirt from storing the list. The second set_section then
    // meets a NaN on both sides; a plain == would call them different and mark the project.
    p.set_section("levels", Value::array({std::nan(""), 1.0}));
    p.save();
    p.set_section("levels", *p.get_section("levels"));
    EXPECT_FALSE(p.dirty());
}

TEST(ProjectDocument, SetSectionOfADifferentValueStoresItInPlaceAndMarksTheProject)
{
    TempDir dir;
    Project p = load_with_old_stamps(dir);
    // Returns the top-level keys in document order. The data is copied into a variable first so
    // that it outlives the loop over its items.
    const auto keys = [&p] {
        std::vector<std::string> out;
        const Value data = p.data();
        for (const auto& [k, v] : data.items())
            out.push_back(k);
        return out;
    };
    const std::vector<std::string> before = keys();

    // The new value replaces the section as a whole and is not merged into it: of the default
    // members, such as the port and the name, nothing is left in the text checked below.
    p.set_section("remote", Value{{"enabled", true}});
    EXPECT_TRUE(p.dirty());
    EXPECT_EQ(keys(), before);  // an existing key keeps its place
    EXPECT_EQ(compact(*p.get_section("remote")), R"({"enabled":true})");
    EXPECT_TRUE(is_stamp(*p.get_section("updated_at")));
    EXPECT_NE(*p.get_section("updated_at"), Value(OLD_STAMP));
    EXPECT_EQ(*p.get_section("created_at"), Value(OLD_STAMP));

    p.set_section("patch", Value::array({1, 2}));
    std::vector<std::string> grown = before;
    grown.push_back("patch");
    EXPECT_EQ(keys(), grown);  // a new key goes to the end

    // Near misses are changes, and what is stored is the new value exactly: its number types and
    // key order too, also where it has the shape of the stored one. Given as a copy and given away.
    const Value stored = json::parse(R"({"a": 1, "b": [1, "x", {"k": true}], "c": {"x": 1, "y": 2}})");
    // The first entry mixes a real change, "x" to "y", with differences that alone would count as
    // none, such as 1.0 for 1 and the swapped keys in c. Once something differs, those must be
    // stored too. The others change a number, drop a list item, rename a key, swap a list for a
    // map and a map for a list, and replace the whole section by a list or by null.
    const std::vector<Value> others = {
        json::parse(R"({"a": 1.0, "b": [1, "y", {"k": 1}], "c": {"y": 2, "x": 1}})"),
        json::parse(R"({"a": 1, "b": [1, "x", {"k": true}], "c": {"x": 1, "y": 2.5}})"),
        json::parse(R"({"a": 1, "b": [1, "x"], "c": {"x": 1, "y": 2}})"),
        json::parse(R"({"a": 1, "b": [1, "x", {"k": true}], "c": {"x": 1, "z": 2}})"),
        json::parse(R"({"a": 1, "b": {"0": 1, "1": "x", "2": {}}, "c": [1, 2]})"),
        json::parse(R"([1, 2])"),
        Value(nullptr),
    };
    // Leaves of the same type in the same shape, each written in place: a string, a flag, a float's
    // sign with another leaf changed (alone, -0.0 equals the stored 0.0), a null's place.
    const Value leaves = json::parse(R"({"s": "x", "k": true, "f": [0.0, 1.5], "n": null})");
    const std::vector<Value> leaf_changes = {
        json::parse(R"({"s": "xyz", "k": true, "f": [0.0, 1.5], "n": null})"),
        json::parse(R"({"s": "x", "k": false, "f": [0.0, 1.5], "n": null})"),
        json::parse(R"({"s": "x", "k": true, "f": [-0.0, 2.5], "n": null})"),
        json::parse(R"({"s": "x", "k": true, "f": [0.0, 1.5], "n": 7})"),
    };
    // Storing a copy and taking over a temporary may run through different code, so both forms go
    // through the same cases and must give the same text.
    for (bool moved : {false, true}) {
        for (const auto& [from, to] : {std::pair{&stored, &others}, std::pair{&leaves, &leaf_changes}})
            for (const Value& other : *to) {
                SCOPED_TRACE(other.dump() + (moved ? " given away" : " as a copy"));
                Project fresh = load_with_old_stamps(dir);
                fresh.set_section("zones", *from);
                // Storing the starting value made the project dirty; saving clears that, so the
                // dirt seen afterwards comes from the second set_section.
                fresh.save();
                if (moved)
                    fresh.set_section("zones", Value(other));
                else
                    fresh.set_section("zones", other);
                EXPECT_TRUE(fresh.dirty());
                EXPECT_EQ(compact(*fresh.get_section("zones")), compact(other));
            }
    }
}

// Storing a section without one of its members stores and marks exactly what set_section of the
// value with that member erased would: the member never reaches the project, an otherwise equal
// value changes nothing, a change anywhere else is stored whole (types and key order too).
TEST(ProjectDocument, SetSectionWithoutAMemberStoresWhatTheValueLessItWould)
{
    TempDir dir;
    const Value stored = json::parse(R"({"a": 1, "drop": {"x": 1}, "b": [1, {"k": true}], "c": {"x": 1, "y": 2}})");
    struct Case {
        const char* what;
        const char* value;
        // Whether the value still differs from the stored one by value when "drop" is left out of
        // both. The plain set_section is held to the same answer.
        bool changes;
    };
    const std::vector<Case> cases = {
        {"only the left-out member differs", R"({"a": 1, "drop": {"x": 9}, "b": [1, {"k": true}], "c": {"x": 1, "y": 2}})",
         false},
        {"the same members in another order", R"({"c": {"y": 2, "x": 1}, "drop": 0, "b": [1, {"k": true}], "a": 1})",
         false},
        {"a deep leaf", R"({"a": 1, "drop": {}, "b": [1, {"k": false}], "c": {"x": 1, "y": 2}})", true},
        {"a whole float for a stored integer", R"({"a": 1.0, "drop": {}, "b": [1, {"k": true}], "c": {"x": 1, "y": 2}})",
         false},
        {"a number", R"({"a": 1.5, "drop": {}, "b": [1, {"k": true}], "c": {"x": 1, "y": 2}})", true},
        {"a member more", R"({"a": 1, "drop": {}, "b": [1, {"k": true}], "c": {"x": 1, "y": 2}, "d": 3})", true},
        {"a member fewer", R"({"a": 1, "drop": {}, "c": {"x": 1, "y": 2}})", true},
        {"another member in its place", R"({"a": 1, "drop": {}, "z": [1, {"k": true}], "c": {"x": 1, "y": 2}})", true},
        {"no left-out member at all", R"({"a": 1, "b": [1, {"k": true}], "c": {"x": 2, "y": 2}})", true},
        {"not a map", R"([1, 2])", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Value value = json::parse(c.value);
        Value expected = value;
        // Only a map has a member to take out. A list is expected to be stored whole, as the "not
        // a map" case checks.
        if (expected.is_object())
            expected.erase("drop");

        // What the plain store of the value less the member does, from the same start.
        Project plain = load_with_old_stamps(dir);
        // Both projects begin with the section without the member, so finding "drop" in either
        // later would mean that the call under test let it in. They live in different files, so
        // neither save touches the other's.
        Value start = stored;
        start.erase("drop");
        plain.set_section("tracking", start);
        plain.save();
        Project ours = load_with_old_stamps(dir, "ours.blm");
        ours.set_section("tracking", start);
        ours.save();
        const std::string before = compact(ours.data());
        // plain acts as the reference: its dirt and its stored text show what set_section makes of
        // the reduced value, and ours has to match them.
        plain.set_section("tracking", expected);

        ours.set_section_without("tracking", value, "drop");
        EXPECT_EQ(ours.dirty(), c.changes);
        EXPECT_EQ(plain.dirty(), c.changes);
        if (c.changes) {
            EXPECT_EQ(compact(*ours.get_section("tracking")), compact(expected));
            EXPECT_EQ(compact(*ours.get_section("tracking")), compact(*plain.get_section("tracking")));
        } else {
            // Nothing may have moved anywhere in the document, so the comparison covers the whole
            // of it and not just the section.
            EXPECT_EQ(compact(ours.data()), before);
        }
        // The caller's value is left as it was.
        EXPECT_EQ(compact(value), compact(json::parse(c.value)));
    }
    // A section not stored before.
    Project fresh = load_with_old_stamps(dir);
    // With nothing stored under the key there is no earlier value to compare with, so this takes
    // the path of a new section. The member must be left out on this path too.
    fresh.set_section_without("new_one", json::parse(R"({"drop": 1, "a": 2})"), "drop");
    EXPECT_TRUE(fresh.dirty());
    EXPECT_EQ(compact(*fresh.get_section("new_one")), R"({"a":2})");
}

// ---------------------------------------------------------------------------------------------
// Save

TEST(ProjectSave, RoundTripsTheDocumentAndCleansTheProject)
{
    TempDir dir;
    Project p = Project::new_empty();
    p.set_section("patch", Value{{"fixtures", Value::array({Value{{"id", "mh-1"}, {"address", 1}}})}});
    ASSERT_TRUE(p.dirty());
    p.save(dir / "show.blm");
    EXPECT_FALSE(p.dirty());
    // Saving to a path makes it the project's own, which is why save() without an argument works
    // afterwards.
    EXPECT_EQ(p.file_path(), dir / "show.blm");

    const Project back = Project::load(dir / "show.blm");
    EXPECT_FALSE(back.dirty());
    EXPECT_EQ(back.file_path(), dir / "show.blm");
    // p.data() is read after the save, so the fresh updated_at in memory has to be the very one
    // written to the file.
    EXPECT_EQ(compact(back.data()), compact(p.data()));

    // A project without a path saves nowhere and stays as it was.
    Project unsaved = Project::new_empty();
    unsaved.set_section("patch", Value::array());
    const std::string before = compact(unsaved.data());
    // Caught by hand because the message is checked along with the type. FAIL leaves the test if
    // save returns.
    try {
        unsaved.save();
        FAIL() << "saved without a path";
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(), "No project path set (use Save As).");
    }
    EXPECT_TRUE(unsaved.dirty());
    EXPECT_FALSE(unsaved.file_path());
    EXPECT_EQ(compact(unsaved.data()), before);
    // One entry means that show.blm stands alone: the first save left no temporary, and the
    // refused one added nothing to this folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ProjectSave, StampsUpdatedAtAndAddsCreatedAtOnlyWhenMissing)
{
    TempDir dir;
    Project kept = load_with_old_stamps(dir);
    // The project is clean at this point, yet the save still writes the file and refreshes the
    // stamp; it does not skip a document without changes.
    kept.save();
    EXPECT_EQ(*kept.get_section("created_at"), Value(OLD_STAMP));
    EXPECT_NE(*kept.get_section("updated_at"), Value(OLD_STAMP));
    EXPECT_EQ(Project::load(dir / "old.blm").get_section("updated_at"), kept.get_section("updated_at"));

    Value data = Project::new_empty().data();
    // load does not fill in created_at, as the last check of this test confirms, so the stamp
    // found in elsewhere.blm was added by the save.
    data.erase("created_at");
    test::write_file(dir / "no-created.blm", container(json::dump(data)));
    Project added = Project::load(dir / "no-created.blm");
    added.save(dir / "elsewhere.blm");
    const Value saved = Project::load(dir / "elsewhere.blm").data();
    ASSERT_TRUE(is_stamp(saved["created_at"]));
    EXPECT_EQ(saved.items().begin().key(), "app");
    EXPECT_EQ((--saved.end()).key(), "created_at");  // added at the end
    EXPECT_EQ(added.file_path(), dir / "elsewhere.blm");
    // The file it came from is left as it was.
    EXPECT_FALSE(Project::load(dir / "no-created.blm").get_section("created_at"));
}

// The name plays no part in the format, and the save leaves nothing beside the file. Files named as
// earlier builds named their one temporary ("<name>.tmp") are not ours to remove, nor in the way.
TEST(ProjectSave, WritesTheSameContainerWhateverTheNameAndLeavesNothingBeside)
{
    for (const std::string name : {"show.blm", "show", "show.json"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        // A folder with something in it cannot be opened for writing, replaced by a file or
        // removed with a plain unlink. A save that used this fixed name would therefore fail or
        // leave a visible trace.
        fs::create_directory(dir / (name + ".tmp"));
        test::write_file(dir / (name + ".tmp") / "inside", "x");
        Project p = Project::new_empty();
        p.save(dir / name);
        p.set_section("patch", Value::array({1}));
        // The first save creates the file and this one replaces it, so both ways are covered for
        // each name.
        p.save();
        const std::string bytes = test::read_file(dir / name);
        // Four bytes of magic, the format byte 1, and the two header bytes of a level-6 zlib
        // stream with a 32 KB window.
        EXPECT_EQ(bytes.substr(0, 7), MAGIC + "\x01\x78\x9c");
        EXPECT_EQ(compact(Project::load(dir / name).data()), compact(p.data()));
        EXPECT_EQ(temporaries_in(dir.path()), std::set<std::string>{name + ".tmp"});
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    }
}

// A save removes what earlier saves of the same file left behind, and only that: the name must be
// the pattern for this file, the entry a plain file, last written over a minute ago and locked by
// no one. Each kept entry here fails exactly one of those tests.
TEST(ProjectSave, RemovesOnlyLeftoversOfItsOwnFileThatNoOneHolds)
{
    TempDir dir;
    // Sixteen lower-case hex digits, the length and alphabet a temporary's tag must have. Several
    // of the kept names below break just one of these points.
    const std::string tag = "0123456789abcdef";
    const std::set<std::string> removed = {"show.blm." + tag + ".tmp", "show.blm.ffffffffffffffff.tmp"};
    const std::set<std::string> kept_files = {
        "show.blm.tmp",                    // the fixed name of earlier builds
        "show.blm.0123456789ABCDEF.tmp",   // not our digits
        "show.blm.0123456789abcde.tmp",    // one digit short
        "show.blm.0123456789abcdef0.tmp",  // one digit more
        "show." + tag + ".tmp",            // a temporary of the file "show"
        "other.blm." + tag + ".tmp",       // of another file
        "show.blm." + tag + ".tmp.bak",    // not ending in .tmp
        "xshow.blm." + tag + ".tmp",       // a longer name
    };
    const std::string young = "show.blm.1111111111111111.tmp";   // written just now
    const std::string held = "show.blm.2222222222222222.tmp";    // locked by a live process
    const std::string folder = "show.blm.3333333333333333.tmp";  // not a plain file
    const std::string link = "show.blm.4444444444444444.tmp";    // a link to a file of the user's

    for (const auto& name : removed)
        test::write_file(dir / name, "left by a killed save");
    for (const auto& name : kept_files)
        test::write_file(dir / name, "someone's");
    test::write_file(dir / young, "in flight");
    test::write_file(dir / held, "in flight");
    fs::create_directory(dir / folder);
    test::write_file(dir / "notes.txt", "the user's");
    fs::create_symlink(dir / "notes.txt", dir / link);
    // The young entry is skipped so that its age is what protects it. The held one is aged, so
    // that its lock is what protects it.
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename() != young)
            make_old(e.path());

    // The lock must be in place before the save begins, hence the wait for "locked". A separate
    // process stands for a second instance that is in the middle of a save.
    const auto holder = start_child({"--project-hold-lock", q(dir / held)});
    ASSERT_TRUE(wait_for_line(*holder, "locked"));

    const auto entries = [&dir] {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path()))
            out.insert(e.path().filename().string());
        return out;
    };
    // The expectation comes from the real listing, less the two leftovers and plus the new file. A
    // wrongly removed entry and a stray new one both show up as a difference.
    std::set<std::string> expected = entries();
    for (const auto& name : removed)
        expected.erase(name);
    expected.insert("show.blm");

    Project p = Project::new_empty();
    p.save(dir / "show.blm");
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(test::read_file(dir / "notes.txt"), "the user's");

    // Once its holder is gone, the held one is a leftover too.
    holder->closeWriteChannel();
    ASSERT_TRUE(holder->waitForFinished(30000));
    EXPECT_EQ(holder->exitCode(), 0);
    p.save();
    expected.erase(held);
    EXPECT_EQ(entries(), expected);
}

// Names that leave no room for the temporary's 21 bytes within NAME_MAX still save, again and again;
// their temporaries are told apart by the whole name even where two names share a long head, and an
// error names the user's file, not the temporary.
TEST(ProjectSave, NamesUpToNameMaxSaveAndTheirLeftoversAreToldApart)
{
    TempDir dir;
    const std::string head(240, 'a');
    std::string accented;  // 255 bytes, two to a character
    // Each step adds two bytes, so the loop stops at exactly 252 after 126 characters. With ".bl"
    // the name has 255 bytes. A cut at an odd offset would split a character.
    while (accented.size() < 252)
        accented += "\xc3\xa9";
    // The first two are 245 bytes long and differ only at byte 241; with the 21 bytes of the tag
    // they would reach 266, over the limit of 255. The last two fill the 255 bytes by themselves.
    const std::vector<std::string> names = {head + "1.blm", head + "2.blm", accented + ".bl", std::string(255, 'z')};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        Project p = Project::new_empty();
        p.save(dir / name);
        p.set_section("patch", Value::array({1}));
        p.save();
        EXPECT_EQ(Project::load(dir / name).get_section("patch"), Value::array({1}));
    }
    EXPECT_TRUE(temporaries_in(dir.path()).empty());

    // A killed save of the second name leaves its temporary ...
    const fs::path second = dir / names[1];
    // The kill can arrive just after the rename, when no temporary is left, so it is tried up to
    // 40 times and ends with the first leftover. The wait inside polls without sleeping because a
    // temporary exists only briefly.
    for (int attempt = 0; attempt < 40 && temporaries_in(dir.path()).empty(); ++attempt) {
        const auto child = start_child({"--project-save-loop", q(second)});
        ASSERT_TRUE(wait_for_line(*child, "saved"));
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (temporaries_in(dir.path()).empty() && std::chrono::steady_clock::now() < give_up) {
        }
        // On Unix this is SIGKILL, which a process cannot catch, so the child has no chance to
        // tidy up.
        child->kill();
        ASSERT_TRUE(child->waitForFinished(30000));
    }
    const std::set<std::string> left = temporaries_in(dir.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_LE(left.begin()->size(), 255u);
    for (const auto& e : fs::directory_iterator(dir.path()))
        make_old(e.path());
    // ... which a save of the first, of the same head, leaves alone, and one of its own removes.
    Project::load(dir / names[0]).save();
    EXPECT_EQ(temporaries_in(dir.path()), left);
    Project::load(second).save();
    EXPECT_TRUE(temporaries_in(dir.path()).empty());
    for (const std::string& name : names)
        EXPECT_TRUE(fs::exists(dir / name)) << name.size();

    const fs::path nowhere = dir / "missing" / names[0];
    try {
        Project::new_empty().save(nowhere);
        ADD_FAILURE() << "saved into a missing folder";
    } catch (const FileError& e) {
        // The full text is compared, so a shortened name or a temporary's name in place of the
        // user's path would fail.
        EXPECT_EQ(std::string(e.what()),
                  "Cannot write project file: No such file or directory: '" + nowhere.string() + "'");
    }
}

// Whatever step fails, the project keeps its path, its dirt and its stamps, and the file it was
// loaded from keeps its bytes.
TEST(ProjectSave, AFailedSaveLeavesTheProjectAndTheOldFileAsTheyWere)
{
    TempDir dir;
    test::write_file(dir / "plain-file", "not a folder");
    fs::create_directories(dir / "existing-folder" / "inner");
    struct Case {
        const char* what;
        fs::path target;
    };
    const std::vector<Case> cases = {
        {"folder does not exist", dir / "missing" / "show.blm"},
        {"a file stands where the folder should be", dir / "plain-file" / "show.blm"},
        {"target is a folder (the rename fails)", dir / "existing-folder"},
    };

    Value data = Project::new_empty().data();
    // Without created_at and with an old updated_at, a save that stamps the document before it has
    // succeeded would leave a visible change behind.
    data.erase("created_at");
    data["updated_at"] = OLD_STAMP;
    test::write_file(dir / "show.blm", container(json::dump(data)));
    const std::string old_bytes = test::read_file(dir / "show.blm");

    for (bool dirty : {false, true}) {
        Project p = Project::load(dir / "show.blm");
        if (dirty)
            p.set_section("patch", Value::array({1}));
        const std::string before = compact(p.data());
        // One project goes through all the failures in turn, so the text taken before the loop
        // must still hold after the third.
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (dirty ? ", dirty" : ", clean"));
            EXPECT_THROW(p.save(c.target), FileError);
            EXPECT_EQ(p.file_path(), dir / "show.blm");
            EXPECT_EQ(p.dirty(), dirty);
            EXPECT_EQ(compact(p.data()), before);  // no created_at added, updated_at as it was
        }
        EXPECT_EQ(test::read_file(dir / "show.blm"), old_bytes);
        // For the folder target the temporary belongs in this same folder, and the save fails only
        // at the rename, after it was written. An empty listing shows that the failed save removed
        // it.
        EXPECT_TRUE(temporaries_in(dir.path()).empty());
        EXPECT_TRUE(fs::exists(dir / "existing-folder" / "inner"));
    }

    // A document without a JSON form, or with more text than a load accepts, fails before anything
    // is written, whether it goes to a new file or over the old one.
    const std::vector<std::pair<const char*, Value>> unwritable = {
        {"not UTF-8", std::string("\xff\xfe")},
        {"past the bound", std::string(MAX_PROJECT_TEXT_BYTES, 'x')},
    };
    for (const auto& [what, label] : unwritable) {
        for (const fs::path& target : {dir / "new.blm", dir / "show.blm"}) {
            SCOPED_TRACE(std::string(what) + " to " + target.filename().string());
            Project p = Project::load(dir / "show.blm");
            p.set_section("label", label);
            // Kept as a value and not as text, because a string that is not UTF-8 has no JSON text
            // to compare.
            const Value before = p.data();
            EXPECT_THROW(p.save(target), DataError);
            EXPECT_EQ(p.file_path(), dir / "show.blm");
            EXPECT_TRUE(p.dirty());
            EXPECT_TRUE(p.data() == before);
            EXPECT_FALSE(fs::exists(dir / "new.blm"));
            EXPECT_EQ(test::read_file(dir / "show.blm"), old_bytes);
            EXPECT_TRUE(temporaries_in(dir.path()).empty());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Saves in other processes

// A save killed at any moment leaves the old file or the whole new one, never a mix; what it leaves
// beside the file has our temporary's name, and a later save clears it once it is old.
TEST(ProjectSave, AKilledSaveLeavesAWholeFileAndALeftoverTheNextSaveClears)
{
    TempDir dir;
    const fs::path file = dir / "show.blm";
    Project::new_empty().save(file);
    // A fixed seed gives the same delays in each run. The moment at which a kill falls within a
    // save still varies with the machine.
    std::mt19937 rng(130);
    std::uniform_int_distribution<int> delay_ms(0, 40);
    for (int kill = 0; kill < 10; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const auto child = start_child({"--project-save-loop", q(file)});
        ASSERT_TRUE(wait_for_line(*child, "saved"));
        // Half the kills come at a random moment, half as soon as a temporary shows.
        if (kill % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
        } else {
            // Leftovers of earlier rounds are too young to be cleared, so the folder need not be
            // empty. The wait ends at the first change of the set, which can be a temporary
            // appearing or one going away.
            const std::set<std::string> earlier = temporaries_in(dir.path());
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (temporaries_in(dir.path()) == earlier && std::chrono::steady_clock::now() < give_up) {
            }
        }
        child->kill();
        ASSERT_TRUE(child->waitForFinished(30000));

        // The child reported its first save before it was killed, so the file must hold its
        // document and not the empty one from the start. load has to read the whole stream with
        // its checksum, which a mix of two saves would not survive.
        EXPECT_EQ(Project::load(file).get_section("writer"), Value("loop"));
        for (const auto& name : temporaries_in(dir.path()))
            EXPECT_TRUE(named_as_temporary_of(name, "show.blm")) << name;
    }
    // Young leftovers stay while the kills go on, so this counts the kills that left one.
    ::testing::Test::RecordProperty("leftovers", static_cast<int>(temporaries_in(dir.path()).size()));

    // Ageing the leftovers lifts the one-minute protection, so the single save below has to clear
    // them all.
    for (const auto& name : temporaries_in(dir.path()))
        make_old(dir / name);
    Project p = Project::load(file);
    p.set_section("writer", "parent");
    p.save();
    EXPECT_TRUE(temporaries_in(dir.path()).empty());
    EXPECT_EQ(Project::load(file).get_section("writer"), Value("parent"));
}

// Two processes saving one file at once: every save of both succeeds, every load between them finds
// a whole file, and the last one in place is one of theirs.
TEST(ProjectSave, TwoProcessesSavingOneFileBothSucceed)
{
    TempDir dir;
    const fs::path file = dir / "show.blm";
    // Both are started before either is waited for, so that their saves overlap.
    const auto a = start_child({"--project-save-many", q(file), "a", "40"});
    const auto b = start_child({"--project-save-many", q(file), "b", "40"});
    for (QProcess* child : {a.get(), b.get()}) {
        ASSERT_TRUE(child->waitForFinished(100000));
        EXPECT_EQ(child->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardError().toStdString();
    }
    const Project last = Project::load(file);
    EXPECT_TRUE(last.get_section("writer") == Value("a") || last.get_section("writer") == Value("b"));
    // Each process ends with n = 39, from 40 rounds counted from 0. The file in place at the end
    // comes from the very last save, which is the final round of one of the two.
    EXPECT_EQ(last.get_section("n"), Value(39));
    // Saves do not clear young temporaries, so one that a save failed to remove itself would still
    // be here.
    EXPECT_TRUE(temporaries_in(dir.path()).empty());
}

// ---------------------------------------------------------------------------------------------
// The file against python3's json and zlib

// Content that exercises the writer: text beyond ASCII and every kind of escape, empties at depth,
// floats whose shortest form differs from printf's, integers at the 64-bit edges, a long list.
Value rich_section()
{
    Value v = Value::object();
    v["text"] = "Bühne – 舞台 🎭";
    // The NUL is appended as a separate string because one inside the literal would end the text
    // when std::string is built from it.
    v["escapes"] = std::string("quote\" backslash\\ slash/ nl\n cr\r tab\t bs\b ff\f bell\x07"
                               " unit\x1f"
                               " del\x7f"
                               " ls\u2028 nul") +
                   std::string(1, '\0');
    v["ключ"] = 1;
    v[""] = "empty key";
    v["empties"] = Value{{"obj", Value::object()},
                         {"list", Value::array()},
                         {"deep", Value::array({Value::object(), Value::array(), Value::array({Value::array()}),
                                                Value{{"x", Value::object()}}})}};
    // Some values sit on either side of the points where Python changes notation: 0.0001 stays
    // decimal while 1e-05 does not, and 9999999999999998.0 stays decimal while 1e+16 does not.
    // 5e-324 and 1.7976931348623157e308 are the smallest and largest positive doubles.
    v["floats"] = Value::array({0.0, -0.0, 0.25, 1e-07, 1e+16, 9999999999999998.0, 0.1, 1.0 / 3.0, 1e-05, 0.0001,
                                123456789.125, 1e22, 5e-324, 1.7976931348623157e308, 2.0,
                                std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()});
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so passing integers through
    // floating point would show. The last value is above the signed 64-bit range and needs the
    // unsigned type.
    v["ints"] = Value::array({0, -1, 42, 9007199254740993LL, std::numeric_limits<std::int64_t>::max(),
                              std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()});
    v["atoms"] = Value::array({true, false, nullptr});
    Value big = Value::array();
    // Row 7 is {"i": 7, "x": 3.5, "r": 1.0, "name": "p7"}. Its r is a whole number but still a
    // float, so it must be written as 1.0; python3 would read a bare 1 as an integer, and the
    // script compares types.
    for (int i = 0; i < 5000; ++i)
        big.push_back(Value{{"i", i}, {"x", i * 0.5}, {"r", i / 7.0}, {"name", "p" + std::to_string(i)}});
    v["big"] = std::move(big);
    return v;
}

TEST(ProjectFile, Python3ReadsWhatWeWrite)
{
    TempDir dir;
    Project p = Project::new_empty();
    p.set_section("rich", rich_section());
    p.save(dir / "show.blm");

    // Checks the header bytes, then that one complete stream fills the rest, then that dumping the
    // parsed value again gives the same bytes. Last it compares value by value against a document
    // written out in Python. That comparison looks at types first, because Python holds True == 1
    // and 1 == 1.0 to be true, at the order of keys, and at the sign of zero through copysign.
    const std::string script = R"PY(
import json, math, re, sys, zlib
raw = open(sys.argv[1], "rb").read()
assert raw[:4] == b"BLM\x01", raw[:4]
assert raw[4] == 1, raw[4]
assert raw[5:7] == b"\x78\x9c", raw[5:7]
d = zlib.decompressobj()
text = d.decompress(raw[5:])
assert d.eof and d.unused_data == b"", "not exactly one zlib stream"
value = json.loads(text.decode("utf-8"))
mine = json.dumps(value, indent=2, ensure_ascii=False).encode("utf-8")
if mine != text:
    i = next(k for k in range(min(len(mine), len(text))) if mine[k] != text[k])
    sys.exit("text differs at %d: python %r, file %r" % (i, mine[i-40:i+40], text[i-40:i+40]))
stamp = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00\Z")
for k in ("created_at", "updated_at"):
    assert stamp.match(value[k]), value[k]
    value[k] = "T"
nan, inf = float("nan"), float("inf")
rich = {
    "text": "Bühne – 舞台 🎭",
    "escapes": "quote\" backslash\\ slash/ nl\n cr\r tab\t bs\b ff\f bell\x07 unit\x1f del\x7f ls\u2028 nul\x00",
    "ключ": 1,
    "": "empty key",
    "empties": {"obj": {}, "list": [], "deep": [{}, [], [[]], {"x": {}}]},
    "floats": [0.0, -0.0, 0.25, 1e-07, 1e+16, 9999999999999998.0, 0.1, 1 / 3, 1e-05, 0.0001,
               123456789.125, 1e22, 5e-324, 1.7976931348623157e308, 2.0, nan, inf, -inf],
    "ints": [0, -1, 42, 9007199254740993, 2**63 - 1, -2**63, 2**64 - 1],
    "atoms": [True, False, None],
    "big": [{"i": i, "x": i * 0.5, "r": i / 7, "name": "p%d" % i} for i in range(5000)],
}
expected = {
    "app": "brightloom", "schema_version": 2, "created_at": "T", "updated_at": "T", "network": None,
    "show_mode": {"enabled": False, "mode": "standalone", "allowed_attrs": []},
    "external_mappings": {"midi": {"enabled": False, "device_name": "", "bindings": []}, "dmx_in": {"enabled": False}},
    "remote": {"enabled": False, "name": "Brightloom Server", "bind_host": "0.0.0.0", "control_port": 43992,
               "max_clients": 4, "password": "", "video_preset": "mid", "nic_name": "", "bind_ip": ""},
    "tracking": {"trackers": [], "tracker_colors": {}, "tracker_numbers": {}, "tracker_visibility": {},
                 "assignments": {}, "topology_layout": {}, "presets": [], "fixture_controls": {}, "calibration": {}},
    "home_canvas": {"layout_mode": "auto"}, "zones": [], "fixture_library": [], "rich": rich,
}
def same(a, b, where="$"):
    if type(a) is not type(b):
        sys.exit("%s: %r is %s, expected %r" % (where, a, type(a).__name__, b))
    if isinstance(a, dict):
        if list(a) != list(b):
            sys.exit("%s: keys %r, expected %r" % (where, list(a), list(b)))
        for k in a:
            same(a[k], b[k], where + "." + k)
    elif isinstance(a, list):
        if len(a) != len(b):
            sys.exit("%s: %d items, expected %d" % (where, len(a), len(b)))
        for i, (x, y) in enumerate(zip(a, b)):
            same(x, y, "%s[%d]" % (where, i))
    elif isinstance(a, float):
        if not (math.isnan(a) and math.isnan(b)) and (a != b or math.copysign(1, a) != math.copysign(1, b)):
            sys.exit("%s: %r, expected %r" % (where, a, b))
    elif a != b:
        sys.exit("%s: %r, expected %r" % (where, a, b))
same(value, expected)
print("ok")
)PY";
    const PythonRun run = run_python(script, {q(dir / "show.blm")});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The script prints this on its last line, so the output confirms that it got through all its
    // checks.
    EXPECT_EQ(run.out, "ok\n") << run.err;

    // And we read it back as it was; the text is many times the file, so the reader has to grow.
    const std::string bytes = test::read_file(dir / "show.blm");
    EXPECT_GT(inflate_text(bytes).size(), 8 * bytes.size());
    EXPECT_EQ(compact(Project::load(dir / "show.blm").data()), compact(p.data()));
}

// A file in the dialect python3 writes loads unchanged and is written back byte for byte.
TEST(ProjectFile, AFileWrittenByPython3LoadsAndSavesBackIdentical)
{
    TempDir dir;
    // The document already has what load would fill in: zones with crop and rotation, a known
    // layout_mode, tracking and the current schema. So nothing is repaired and the text can come
    // back unchanged. The doubles include 3000 random bit patterns, less NaN and infinity, and
    // updated_at equals OLD_STAMP, which the last step of the test relies on.
    const std::string script = R"PY(
import json, random, struct, sys, zlib
rng = random.Random(1107)
def any_double():
    while True:
        d = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        if d == d and abs(d) != float("inf"):
            return d
d = {
    "app": "brightloom",
    "schema_version": 2,
    "created_at": "2024-05-01T18:30:00+00:00",
    "updated_at": "2000-01-01T00:00:00+00:00",
    "network": {"interface": "eth0", "universes": [{"net": 0, "subnet": 0, "universe": u} for u in range(8)]},
    "zones": [{"id": "z%d" % i, "name": "Zone %d – Bühne" % i, "canvas_rect": [i * 10.5, 0.0, 320.0, 180.0],
               "canvas_z": i, "crop": {"left": 0.0, "top": 0.1, "right": 0.0, "bottom": 0.0},
               "rotation_deg": -12.5, "mesh": [[c / 3, r / 3] for r in range(4) for c in range(4)]}
              for i in range(20)],
    "home_canvas": {"layout_mode": "custom", "grid": None},
    "tracking": {"trackers": [], "calibration": {"f%d" % f: [[rng.random(), rng.uniform(-270, 270)]
                                                              for _ in range(24)] for f in range(30)}},
    "fixture_library": [],
    "doubles": [any_double() for _ in range(3000)] + [rng.random() * 10.0 ** rng.randint(-30, 30) for _ in range(3000)],
    "ints": [rng.randint(-2**63, 2**63 - 1) for _ in range(200)] + [2**64 - 1, 0, -0],
    "text": ["\u00e9\u4e2d\U0001F3AD", "ctl \x01\x1f\x7f", "\u2028\u2029", "\ufeffbom inside"],
    "empties": [{}, [], "", [{}], {"a": []}],
    "unknown_section": {"kept": True},
}
text = json.dumps(d, indent=2, ensure_ascii=False).encode("utf-8")
open(sys.argv[1], "wb").write(b"BLM\x01" + b"\x01" + zlib.compress(text, 6))
open(sys.argv[2], "wb").write(text)
)PY";
    const PythonRun run = run_python(script, {q(dir / "py.blm"), q(dir / "py.json")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string py_file = test::read_file(dir / "py.blm");
    const std::string py_text = test::read_file(dir / "py.json");

    Project p = Project::load(dir / "py.blm");
    // encode turns the data into file bytes without touching the stamps, so the text can be
    // compared directly before a save changes updated_at.
    const std::string ours = Project::encode(p.data());
    // The texts are compared and not the compressed bytes, since two deflate writers may pack the
    // same text differently. EXPECT_TRUE keeps a failure from printing both long texts.
    EXPECT_TRUE(inflate_text(ours) == py_text) << "the decompressed texts differ";
    EXPECT_EQ(ours.substr(0, 7), py_file.substr(0, 7));  // magic, format byte and zlib's level-6 header

    // A real save changes only the updated_at stamp.
    p.save(dir / "copy.blm");
    std::string saved = inflate_text(test::read_file(dir / "copy.blm"));
    const std::string stamp = p.get_section("updated_at")->get<std::string>();
    // Needed before the replace, which throws if the stamp is not found. created_at comes earlier
    // in the text but holds a time in 2024, so the first match is the one in updated_at. Both
    // stamps have 25 characters.
    ASSERT_NE(saved.find("\"updated_at\": \"" + stamp + "\""), std::string::npos);
    saved.replace(saved.find(stamp), stamp.size(), OLD_STAMP);
    EXPECT_TRUE(saved == py_text) << "the saved text differs beyond updated_at";
}

// Files of earlier builds were zlib's own streams, and earlier builds read ours with zlib: both ways
// hold over texts that take deflate down its different paths.
TEST(ProjectFile, ZlibReadsWhatWeWriteAndWeReadWhatZlibWrites)
{
    std::mt19937 rng(1950);
    std::string noise;  // printable, little to compress
    // The characters run from '#' (35) to '[' (91). That leaves out the quote (34) and the
    // backslash (92), so the JSON writer has nothing to escape and the noise reaches the
    // compressor as it is.
    for (int i = 0; i < 200000; ++i)
        noise.push_back(static_cast<char>('#' + rng() % 57));
    std::vector<std::pair<const char*, Value>> docs = {
        {"default show", Project::new_empty().data()},
        {"rich", Project::new_empty().data()},
        {"noise", Project::new_empty().data()},
        {"one long run", Project::new_empty().data()},
    };
    docs[1].second["rich"] = rich_section();
    docs[2].second["noise"] = noise;
    // Compresses to a tiny part of its size, so the reader has to produce far more output than the
    // length of the file suggests.
    docs[3].second["run"] = std::string(3'000'000, 'x');

    for (const auto& [what, doc] : docs) {
        SCOPED_TRACE(what);
        const std::string text = json::dump(doc, json::file_form());
        const std::string ours = Project::encode(doc);
        EXPECT_EQ(ours.substr(0, 7), MAGIC + "\x01\x78\x9c");
        EXPECT_TRUE(inflate_text(ours) == text) << "zlib reads other text";
        const std::string expected = compact(doc);  // by text: NaN is not == NaN
        EXPECT_TRUE(compact(Project::decode(ours)) == expected);

        struct Writer {
            int level, window_bits;
            std::size_t flush_every;
        };
        // Level 0 stores blocks uncompressed, 1 and 9 search for matches in different ways, window
        // 9 limits them to 512 bytes, and the last one flushes between pieces. The header bytes
        // vary with this, 78 01 at level 1 and 78 da at level 9 for example, so decode must not
        // insist on the 78 9c of our own files.
        for (const Writer& w : {Writer{6, 15, 0}, Writer{0, 15, 0}, Writer{1, 15, 0}, Writer{9, 15, 0}, Writer{6, 9, 0},
                                Writer{6, 15, 40000}}) {
            SCOPED_TRACE("zlib level " + std::to_string(w.level) + ", window 2^" + std::to_string(w.window_bits) +
                         ", flush every " + std::to_string(w.flush_every));
            const std::string file = MAGIC + '\x01' + zlib_stream(text, w.level, w.window_bits, w.flush_every);
            EXPECT_TRUE(compact(Project::decode(file)) == expected);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Load: the checks, in order

enum class Kind { State, Data };

// One damaged or foreign file and the error expected for it. State stands for StateError and Data
// for DataError.
struct LoadError {
    const char* what;
    // The whole content of the file, header included, so that a case can also break the magic, the
    // format byte or the stream.
    std::string bytes;
    Kind kind;
    std::string message;  // empty: wording left open, only the kind is checked
};

// Puts the members after a correct app field, so that a case gets past that check and fails on
// what it is about. The argument must be a non-empty member list, because the comma before it is
// fixed.
std::string doc_with(const std::string& members) { return container(R"({"app": "brightloom", )" + members + "}"); }

const std::string NOT_OURS = "This file does not look like a Brightloom project.";
const std::string CORRUPT = "Project file is corrupted or truncated.";
const std::string BAD_APP = "This file does not look like a Brightloom project (unexpected 'app' field).";
const std::string NO_SCHEMA = "Project file is missing a valid schema_version.";
// The version is reported as a whole number: the cases 3, 3.7 and the text "+3" all end in this
// same message.
const std::string NEWER3 = "Project was saved by a newer version of Brightloom (schema 3). Please update the app.";

TEST(ProjectLoad, RejectsEachFaultWithItsMessage)
{
    // The document inside has a correct app and schema, so cases built on this stream fail through
    // their header or their damage and not through the content.
    const std::string good_stream = deflate(R"({"app": "brightloom", "schema_version": 2})");
    std::string bad_checksum = MAGIC + '\x01' + good_stream;
    // The stream ends with its four-byte checksum. Flipping one bit of the last byte leaves the
    // compressed data whole, so only a reader that compares the checksum notices.
    bad_checksum.back() = static_cast<char>(bad_checksum.back() ^ 0x01);
    // The order follows the checks: magic, format byte, stream, text, app, schema, zones,
    // tracking. The schema is turned into a whole number before it is judged: 0.5, false and " 0 "
    // become 0 and count as missing, 3.7 becomes 3 and is too new. What cannot be turned into one,
    // such as null, "2.0" or a list, is a DataError.
    const std::vector<LoadError> cases = {
        {"empty file", "", Kind::State, NOT_OURS},
        {"three bytes", "BLM", Kind::State, NOT_OURS},
        {"other magic", "XLM\x01\x01" + good_stream, Kind::State, NOT_OURS},
        {"magic with another fourth byte", "BLM\x02\x01" + good_stream, Kind::State, NOT_OURS},
        {"magic only", MAGIC, Kind::State, CORRUPT},
        {"magic and format byte only", MAGIC + '\x01', Kind::State, CORRUPT},
        {"format byte 2", MAGIC + '\x02' + good_stream, Kind::State, "Unsupported project file format version: 2."},
        {"format byte 0", MAGIC + '\x00' + good_stream, Kind::State, "Unsupported project file format version: 0."},
        {"format byte 255", MAGIC + '\xff' + good_stream, Kind::State, "Unsupported project file format version: 255."},
        {"plain JSON after the header", MAGIC + '\x01' + R"({"app": "brightloom"})", Kind::State, CORRUPT},
        {"stream cut short", MAGIC + '\x01' + good_stream.substr(0, good_stream.size() - 6), Kind::State, CORRUPT},
        {"checksum missing", MAGIC + '\x01' + good_stream.substr(0, good_stream.size() - 4), Kind::State, CORRUPT},
        {"checksum wrong", bad_checksum, Kind::State, CORRUPT},
        {"text not UTF-8", container("{\"app\": \"bright\xffloom\"}"), Kind::Data, ""},
        {"text not JSON", container(R"({"app": "brightloom",})"), Kind::Data, ""},
        {"top level a list", container(R"(["brightloom"])"), Kind::Data, ""},
        {"app missing", container(R"({"schema_version": 2})"), Kind::State, BAD_APP},
        {"app other case", container(R"({"app": "Brightloom", "schema_version": 2})"), Kind::State, BAD_APP},
        {"app with space", container(R"({"app": "brightloom ", "schema_version": 2})"), Kind::State, BAD_APP},
        {"app not text", container(R"({"app": 1, "schema_version": 2})"), Kind::State, BAD_APP},
        {"app checked before schema", container(R"({"app": null, "schema_version": 99})"), Kind::State, BAD_APP},
        {"schema missing", doc_with(R"("zones": [])"), Kind::State, NO_SCHEMA},
        {"schema 0", doc_with(R"("schema_version": 0)"), Kind::State, NO_SCHEMA},
        {"schema -1", doc_with(R"("schema_version": -1)"), Kind::State, NO_SCHEMA},
        {"schema 0.5", doc_with(R"("schema_version": 0.5)"), Kind::State, NO_SCHEMA},
        {"schema false", doc_with(R"("schema_version": false)"), Kind::State, NO_SCHEMA},
        {"schema text 0", doc_with(R"("schema_version": " 0 ")"), Kind::State, NO_SCHEMA},
        {"schema 3", doc_with(R"("schema_version": 3)"), Kind::State, NEWER3},
        {"schema 3.7", doc_with(R"("schema_version": 3.7)"), Kind::State, NEWER3},
        {"schema text +3", doc_with(R"("schema_version": "+3")"), Kind::State, NEWER3},
        {"schema 100", doc_with(R"("schema_version": 100)"), Kind::State,
         "Project was saved by a newer version of Brightloom (schema 100). Please update the app."},
        {"schema null", doc_with(R"("schema_version": null)"), Kind::Data, ""},
        {"schema text 2.0", doc_with(R"("schema_version": "2.0")"), Kind::Data, ""},
        {"schema a list", doc_with(R"("schema_version": [2])"), Kind::Data, ""},
        {"zones a map", doc_with(R"("schema_version": 2, "zones": {})"), Kind::State,
         "Unsupported project file: 'zones' must be a list."},
        {"zones a text", doc_with(R"("schema_version": 2, "zones": "")"), Kind::State,
         "Unsupported project file: 'zones' must be a list."},
        {"zone not a map", doc_with(R"("schema_version": 2, "zones": [[]])"), Kind::State,
         "Unsupported project file: every zone must be an object."},
        {"zone without both fields", doc_with(R"("schema_version": 2, "zones": [{"crop": {}}])"), Kind::State,
         "Unsupported project file: a zone is missing required fields (canvas_rect, canvas_z)."},
        {"zone without canvas_z", doc_with(R"("schema_version": 2, "zones": [{"canvas_rect": null}])"), Kind::State,
         "Unsupported project file: a zone is missing required fields (canvas_z)."},
        {"zone without canvas_rect", doc_with(R"("schema_version": 2, "zones": [{"canvas_z": 0}])"), Kind::State,
         "Unsupported project file: a zone is missing required fields (canvas_rect)."},
        {"second zone with crop null",
         doc_with(R"("schema_version": 2, "zones": [{"canvas_rect": [], "canvas_z": 0},)"
                  R"( {"canvas_rect": [], "canvas_z": 1, "crop": null}])"),
         Kind::State, "Unsupported project file: zone 1 has an invalid 'crop' value."},
        {"crop a list", doc_with(R"("schema_version": 2, "zones": [{"canvas_rect": [], "canvas_z": 0, "crop": []}])"),
         Kind::State, "Unsupported project file: zone 0 has an invalid 'crop' value."},
        {"zones checked in order",
         doc_with(R"("schema_version": 2, "zones": [{"canvas_rect": [], "canvas_z": 0, "crop": 5}, 7])"), Kind::State,
         "Unsupported project file: zone 0 has an invalid 'crop' value."},
        {"tracking a list", doc_with(R"("schema_version": 2, "tracking": [])"), Kind::State,
         "Unsupported project file: 'tracking' must be an object."},
        {"tracking false", doc_with(R"("schema_version": 2, "tracking": false)"), Kind::State,
         "Unsupported project file: 'tracking' must be an object."},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::write_file(dir / "case.blm", c.bytes);
        // Both types are caught, so an error of the wrong kind is reported with its text under the
        // name of its case and the loop goes on.
        try {
            Project::load(dir / "case.blm");
            ADD_FAILURE() << "loaded";
        } catch (const StateError& e) {
            EXPECT_EQ(c.kind, Kind::State) << e.what();
            if (!c.message.empty()) {
                EXPECT_EQ(e.what(), c.message);
            }
        } catch (const DataError& e) {
            EXPECT_EQ(c.kind, Kind::Data) << e.what();
            if (!c.message.empty()) {
                EXPECT_EQ(e.what(), c.message);
            }
        }
    }

    EXPECT_THROW(Project::load(dir / "does-not-exist.blm"), FileError);
    // A folder exists but cannot be read as a file, which must count as a file error and not as an
    // empty or foreign project.
    EXPECT_THROW(Project::load(dir.path()), FileError);
}

// What load repairs and what it keeps: the whole document, key order included, after loading.
TEST(ProjectLoad, NormalisesOnlyWhatItOwns)
{
    const std::string tracking_default = compact(sections::default_tracking_section());
    const std::string head = R"({"app":"brightloom","schema_version":2,)";
    // The empty tracking map differs from the default section, so a load that filled in an
    // existing one would show in the result.
    const std::string rest = R"("zones":[],"home_canvas":{"layout_mode":"auto"},"tracking":{})";
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // A repaired key keeps its place and a missing one goes to the end: without zones, "zones":[]
    // follows tracking, while a null there is replaced where it stands. schema_version keeps its
    // form, even " 2 " or 2.9, unless the migration from 1 rewrites it to 2. Only that migration
    // adds fixture_library; the complete schema 2 file has none and gets none.
    const std::vector<Case> cases = {
        {"a complete file", head + rest + "}", head + rest + "}"},
        {"unknown and older sections carried along", head + R"("patch":{"u":[1,2.5]},"network":null,)" + rest + "}",
         head + R"("patch":{"u":[1,2.5]},"network":null,)" + rest + "}"},
        {"schema 1 migrates",
         R"({"app":"brightloom","schema_version":1,)" + rest + "}",
         head + rest + R"(,"fixture_library":[]})"},
        {"schema 1 keeps a null fixture_library",
         R"({"app":"brightloom","schema_version":1,"fixture_library":null,)" + rest + "}",
         head + R"("fixture_library":null,)" + rest + "}"},
        {"schema true counts as 1", R"({"app":"brightloom","schema_version":true,"fixture_library":[],)" + rest + "}",
         head + R"("fixture_library":[],)" + rest + "}"},
        {"schema text 2 kept", R"({"app":"brightloom","schema_version":" 2 ",)" + rest + "}",
         R"({"app":"brightloom","schema_version":" 2 ",)" + rest + "}"},
        {"schema 2.9 kept", R"({"app":"brightloom","schema_version":2.9,)" + rest + "}",
         R"({"app":"brightloom","schema_version":2.9,)" + rest + "}"},
        {"schema 2.0 kept", R"({"app":"brightloom","schema_version":2.0,)" + rest + "}",
         R"({"app":"brightloom","schema_version":2.0,)" + rest + "}"},
        {"zones missing", head + R"("home_canvas":{"layout_mode":"auto"},"tracking":{}})",
         head + R"("home_canvas":{"layout_mode":"auto"},"tracking":{},"zones":[]})"},
        {"zones null", head + R"("zones":null,"home_canvas":{"layout_mode":"auto"},"tracking":{}})", head + rest + "}"},
        {"zone gets zero crop and rotation",
         head + R"("zones":[{"canvas_z":3,"canvas_rect":[0,0,1,1]}],"home_canvas":{"layout_mode":"auto"},"tracking":{}})",
         head + R"("zones":[{"canvas_z":3,"canvas_rect":[0,0,1,1],)"
                R"("crop":{"left":0.0,"top":0.0,"right":0.0,"bottom":0.0},"rotation_deg":0.0}],)"
                R"("home_canvas":{"layout_mode":"auto"},"tracking":{}})"},
        {"zone keeps what it has",
         head + R"("zones":[{"rotation_deg":null,"canvas_rect":null,"canvas_z":null,"crop":{"x":"y"}}],)"
                R"("home_canvas":{"layout_mode":"auto"},"tracking":{}})",
         head + R"("zones":[{"rotation_deg":null,"canvas_rect":null,"canvas_z":null,"crop":{"x":"y"}}],)"
                R"("home_canvas":{"layout_mode":"auto"},"tracking":{}})"},
        {"home_canvas missing", head + R"("zones":[],"tracking":{}})",
         head + R"("zones":[],"tracking":{},"home_canvas":{"layout_mode":"auto"}})"},
        {"home_canvas a text", head + R"("zones":[],"home_canvas":"custom","tracking":{}})", head + rest + "}"},
        {"home_canvas empty", head + R"("zones":[],"home_canvas":{},"tracking":{}})", head + rest + "}"},
        {"layout_mode CUSTOM", head + R"("zones":[],"home_canvas":{"layout_mode":"CUSTOM","grid":8},"tracking":{}})",
         head + R"("zones":[],"home_canvas":{"layout_mode":"custom","grid":8},"tracking":{}})"},
        {"layout_mode cUsToM", head + R"("zones":[],"home_canvas":{"layout_mode":"cUsToM"},"tracking":{}})",
         head + R"("zones":[],"home_canvas":{"layout_mode":"custom"},"tracking":{}})"},
        {"layout_mode with a space", head + R"("zones":[],"home_canvas":{"layout_mode":" custom"},"tracking":{}})",
         head + rest + "}"},
        {"layout_mode another word", head + R"("zones":[],"home_canvas":{"layout_mode":"manual"},"tracking":{}})",
         head + rest + "}"},
        {"layout_mode a number", head + R"("zones":[],"home_canvas":{"layout_mode":1},"tracking":{}})", head + rest + "}"},
        {"layout_mode added last", head + R"("zones":[],"home_canvas":{"grid":8},"tracking":{}})",
         head + R"("zones":[],"home_canvas":{"grid":8,"layout_mode":"auto"},"tracking":{}})"},
        {"tracking missing", head + R"("zones":[],"home_canvas":{"layout_mode":"auto"}})",
         head + R"("zones":[],"home_canvas":{"layout_mode":"auto"},"tracking":)" + tracking_default + "}"},
        {"tracking null", head + R"("zones":[],"home_canvas":{"layout_mode":"auto"},"tracking":null})",
         head + R"("zones":[],"home_canvas":{"layout_mode":"auto"},"tracking":)" + tracking_default + "}"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::write_file(dir / "case.blm", container(c.in));
        const Project p = Project::load(dir / "case.blm");
        EXPECT_EQ(compact(p.data()), c.out);
        // Repairs and the migration do not count as edits: the project is clean although its data
        // can differ from the file.
        EXPECT_FALSE(p.dirty());
        EXPECT_EQ(p.file_path(), dir / "case.blm");
    }
}

TEST(ProjectLoad, MigrationFromSchemaOneIsLogged)
{
    TempDir dir;
    test::write_file(dir / "v1.blm", container(R"({"app": "brightloom", "schema_version": 1})"));
    test::LogCapture log({"project_io"});
    Project::load(dir / "v1.blm");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"INFO project_io: Migrated project from schema v1 → v2 (fixture_library added)."});

    // The schema is the text "2" here, which counts as current. The capture still holds the line
    // from the first load, so a size of 1 means that this load logged nothing.
    test::write_file(dir / "v2.blm", container(R"({"app": "brightloom", "schema_version": "2"})"));
    Project::load(dir / "v2.blm");
    EXPECT_EQ(log.lines().size(), 1u);
}

// A small file may inflate to any size; past the bound it is refused as corrupted before it costs
// memory, and up to the bound it loads. The text is padded with white space inside the object.
TEST(ProjectLoad, TextPastTheBoundIsRefusedAsCorrupted)
{
    // Makes a file whose text has exactly text_size bytes, compressing it piece by piece so that
    // the long text never has to be in memory as a whole. The size must be greater than that of
    // the opening text plus the closing brace, because left is unsigned.
    const auto padded_file = [](std::size_t text_size) {
        const std::string head = R"({"app": "brightloom", "schema_version": 2, "patch": 1)";
        const std::string pad(1 << 20, ' ');
        z_stream zs{};
        deflateInit(&zs, 9);
        std::string out = MAGIC + '\x01';
        char buf[1 << 15];
        std::size_t left = text_size;
        // Compresses n bytes and takes them off left. It repeats while the output buffer comes
        // back full or input is still waiting, so by the time it returns the whole piece has been
        // consumed.
        const auto feed = [&](const char* data, std::size_t n, int flush) {
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            zs.avail_in = static_cast<uInt>(n);
            do {
                zs.next_out = reinterpret_cast<Bytef*>(buf);
                zs.avail_out = sizeof buf;
                deflate(&zs, flush);
                out.append(buf, sizeof buf - zs.avail_out);
            } while (zs.avail_out == 0 || zs.avail_in > 0);
            left -= n;
        };
        feed(head.data(), head.size(), Z_NO_FLUSH);
        // One byte is kept for the closing brace. The opening text has 53 bytes, so a size of 100
        // would give 53, then 46 spaces, then the brace.
        while (left > 1)
            feed(pad.data(), std::min(pad.size(), left - 1), Z_NO_FLUSH);
        feed("}", 1, Z_FINISH);
        deflateEnd(&zs);
        return out;
    };
    TempDir dir;
    // The bound itself is still allowed; the next file is a single byte longer and is refused.
    test::write_file(dir / "at-bound.blm", padded_file(MAX_PROJECT_TEXT_BYTES));
    EXPECT_EQ(Project::load(dir / "at-bound.blm").get_section("patch"), Value(1));

    const std::string past = padded_file(MAX_PROJECT_TEXT_BYTES + 1);
    // The file is under 1 MB although its text is past the bound, so a limit on the size of the
    // file would not stop it; the text has to be counted while it inflates.
    EXPECT_LT(past.size(), std::size_t{1} << 20);
    test::write_file(dir / "past-bound.blm", past);
    try {
        Project::load(dir / "past-bound.blm");
        ADD_FAILURE() << "loaded";
    } catch (const StateError& e) {
        EXPECT_EQ(e.what(), CORRUPT);
        // The user sees the same message as for a damaged file. The cause is what tells the two
        // apart, so it has to mention the limit.
        EXPECT_NE(e.cause().find("more than"), std::string::npos) << e.cause();
    }
}

TEST(ProjectLoad, IgnoresBytesAfterTheStream)
{
    TempDir dir;
    const std::string file = container(R"({"app": "brightloom", "schema_version": 2, "patch": 1})");
    // Plain text, a single zero byte and a second complete zlib stream. Reading on into the last
    // one would add "{}" to the JSON text and make it invalid, so load has to stop where the first
    // stream ends.
    for (const std::string& tail : {std::string("trailing garbage"), std::string(1, '\0'), deflate("{}")}) {
        test::write_file(dir / "tail.blm", file + tail);
        EXPECT_EQ(Project::load(dir / "tail.blm").get_section("patch"), Value(1));
    }
}

}  // namespace
}  // namespace bl
