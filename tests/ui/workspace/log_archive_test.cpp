/*
 * Exports run logs to a ZIP file in a temporary directory and reads the result back with libzip,
 * so the writer is checked by an independent reader. fill_log_dir lays out twenty logs among
 * look-alikes, write_log_archive packs the directory, and read_archive turns the archive into
 * Member records to compare with the names and files on disk. The logs directory has to exist and
 * be filled before the export runs. The default archive name is tested apart from this, against
 * the clock.
 */
#include "ui/workspace/workspace.h"

#include "core/errors.h"
#include "support/test_env.h"

#include <QDateTime>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using bl::test::TempDir;
using bl::test::write_file;

namespace {

struct Member {
    // bytes holds the uncompressed content, so it compares directly with the source file whatever
    // the compression method is.
    std::string name;
    zip_uint16_t method;
    std::string bytes;
};

// Reads an archive back with the library: every member's name, compression and content.
std::vector<Member> read_archive(const fs::path& file)
{
    int error = 0;
    // ZIP_CHECKCONS adds consistency checks on the archive's structure, so a file that merely
    // looks like a ZIP fails here. The empty result then fails the callers' size checks.
    zip_t* zip = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!zip) {
        ADD_FAILURE() << "not a readable ZIP archive: " << file << " (libzip error " << error << ")";
        return {};
    }
    std::vector<Member> out;
    const zip_int64_t n = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        EXPECT_EQ(zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st), 0);
        // st.size is the uncompressed size, so one zip_fread should fill the buffer; a short read
        // or an error (-1) fails the comparison below.
        std::string bytes(st.size, '\0');
        zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_EQ(zip_fread(f, bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
            zip_fclose(f);
        }
        out.push_back({st.name, st.comp_method, bytes});
    }
    // Closes the archive without writing anything back, as it was opened only for reading.
    zip_discard(zip);
    return out;
}

std::string log_name(int i)
{
    char buf[64];
    // The two-digit field keeps name order equal to run order: run 9 ends in 235909 and run 10 in
    // 235910, where an unpadded 9 would sort after 10.
    std::snprintf(buf, sizeof buf, "brightloom-20240131-2359%02d.log", i);
    return buf;
}

// Twenty run logs, written in a scrambled order, with the marker and look-alikes around them.
std::vector<std::string> fill_log_dir(const fs::path& dir)
{
    std::vector<int> order(20);
    for (int i = 0; i < 20; ++i)
        order[i] = i;
    // Files are created out of name order, so an export that follows creation order can be told
    // from a sorted one. The fixed seed keeps the shuffle repeatable.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    // The run number makes each content distinct, which exposes swapped members; the long run of x
    // gives deflate something to shrink.
    for (int i : order)
        write_file(dir / log_name(i), "run " + std::to_string(i) + "\n" + std::string(2000, 'x'));
    write_file(dir / ".session_active", "pid=1\n");
    write_file(dir / "notes.txt", "no");
    // Each of these resembles a run log but differs in one respect: the suffix, the absent time
    // stamp, being a directory, or lying in a subdirectory.
    write_file(dir / "brightloom-20240101-000000.txt", "no");
    write_file(dir / "brightloom.log", "no");
    fs::create_directories(dir / "brightloom-20240101-000001.log");
    fs::create_directories(dir / "older");
    write_file(dir / "older" / "brightloom-20230101-000000.log", "no");
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i)
        names.push_back(log_name(i));
    // Ascending by run, not in the shuffled order: this is the member order the archive is
    // compared with.
    return names;
}

}  // namespace

TEST(LogArchive, HoldsExactlyTheRunLogsInOrderDeflatedAtTheTop)
{
    TempDir tmp;
    const fs::path logs = tmp / "logs";
    fs::create_directories(logs);
    const auto names = fill_log_dir(logs);

    const fs::path target = tmp / "export.zip";
    EXPECT_EQ(bl::write_log_archive(QString::fromStdString(logs.string()), QString::fromStdString(target.string())), 20);
    const auto members = read_archive(target);
    ASSERT_EQ(members.size(), names.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(members[i].name, names[i]);
        EXPECT_EQ(members[i].method, ZIP_CM_DEFLATE);
        EXPECT_EQ(members[i].bytes, bl::test::read_file(logs / names[i]));
    }
}

TEST(LogArchive, ReplacesWhatIsAtTheTargetAndKeepsThePathAsGiven)
{
    TempDir tmp;
    const fs::path logs = tmp / "logs";
    fs::create_directories(logs);
    const auto names = fill_log_dir(logs);

    // An archive already there, with a member of its own: nothing of it may survive.
    const fs::path target = tmp / "export-without-suffix";
    {
        int error = 0;
        zip_t* old = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(old, nullptr);
        static const char stale[] = "stale";
        // libzip reads this buffer when zip_close writes the archive, so the data must live until
        // then; static storage ensures it, and the final 0 tells libzip not to free it. The size
        // leaves out the terminating null: 5 bytes for "stale".
        zip_source_t* src = zip_source_buffer(old, stale, sizeof stale - 1, 0);
        ASSERT_GE(zip_file_add(old, "stale.txt", src, 0), 0);
        ASSERT_EQ(zip_close(old), 0);
    }
    EXPECT_EQ(bl::write_log_archive(QString::fromStdString(logs.string()), QString::fromStdString(target.string())), 20);
    // The target has no extension, which would reveal an exporter that appends .zip to the chosen
    // path.
    EXPECT_FALSE(fs::exists(tmp / "export-without-suffix.zip"));
    const auto members = read_archive(target);
    ASSERT_EQ(members.size(), 20u);
    for (const auto& m : members)
        EXPECT_NE(m.name, "stale.txt");

    // A file that is no archive at all is replaced too.
    write_file(target, "not a zip");
    EXPECT_EQ(bl::write_log_archive(QString::fromStdString(logs.string()), QString::fromStdString(target.string())), 20);
    EXPECT_EQ(read_archive(target).size(), 20u);
}

TEST(LogArchive, AnUnwritableTargetIsAFileError)
{
    TempDir tmp;
    const fs::path logs = tmp / "logs";
    fs::create_directories(logs);
    fill_log_dir(logs);
    // The parent folder is never created, so the archive cannot be created there either.
    const fs::path target = tmp / "missing folder" / "export.zip";
    EXPECT_THROW(bl::write_log_archive(QString::fromStdString(logs.string()), QString::fromStdString(target.string())),
                 bl::FileError);
    EXPECT_FALSE(fs::exists(target));
}

TEST(LogArchive, DefaultNameCarriesTheLocalTimeNow)
{
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QString name = bl::default_log_archive_name();
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    const auto m = QRegularExpression(R"(^brightloom_logs_(\d{8}_\d{6})\.zip$)").match(name);
    ASSERT_TRUE(m.hasMatch()) << name.toStdString();
    const QDateTime stamp = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd_HHmmss"));
    ASSERT_TRUE(stamp.isValid());
    // The name carries whole seconds, so the lower bound loses its milliseconds too. With before
    // at 12:00:04.700 the bound is 12:00:04.000, and a name made at 12:00:05.700 reads 12:00:05,
    // which passes.
    EXPECT_GE(stamp, before.addMSecs(-before.time().msec()));
    EXPECT_LE(stamp, after);
}
