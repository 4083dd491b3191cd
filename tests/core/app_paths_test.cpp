/*
 * Checks which folders the program uses for its per-user data, what gets created on the way, and
 * where it turns when a folder cannot be made. The expected order is the Qt location folded to one
 * product level, then a private folder under the temporary folder, then a FileError; under sudo
 * the invoking user's home is tried first. Failures are provoked by putting a plain file or a link
 * where a folder should go, and both the returned path and the disk are examined. Changes to the
 * effective user or the mount table happen in a forked child, which reports through its exit code
 * or a result file.
 */
#include "core/app_paths.h"
#include "core/errors.h"
#include "support/test_env.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using bl::FileError;
using bl::test::ScopedEnv;
using bl::test::TempDir;
using bl::test::write_file;
namespace ap = bl::app_paths;

namespace {

// Every test gets its own HOME, XDG data folder and temporary folder, and the Qt names the program
// entry sets, so the paths below are fully determined by the test.
class AppPathsTest : public ::testing::Test {
protected:
    // The environment guards are members, so they are already in place when this runs. The Qt
    // names are process-wide state: they are saved here and put back in TearDown so that tests in
    // the same process do not see them.
    void SetUp() override
    {
        fs::create_directories(home());
        fs::create_directories(xdg());
        fs::create_directories(tmp());
        old_app_ = QCoreApplication::applicationName();
        old_org_ = QCoreApplication::organizationName();
        QCoreApplication::setApplicationName("Brightloom");
        QCoreApplication::setOrganizationName("Brightloom");
    }
    void TearDown() override
    {
        QCoreApplication::setApplicationName(old_app_);
        QCoreApplication::setOrganizationName(old_org_);
    }

    fs::path home() const { return td_ / "home"; }
    fs::path xdg() const { return td_ / "share"; }
    fs::path tmp() const { return td_ / "tmp"; }
    // One product level, although the two Qt names together make Qt answer
    // share/Brightloom/Brightloom.
    fs::path data() const { return xdg() / "Brightloom"; }
    // The effective user id is part of the name, so user 1000 gets tmp/Brightloom-1000 and two
    // users do not compete for one folder.
    fs::path fallback() const { return tmp() / ("Brightloom-" + std::to_string(::geteuid())); }

    // Must stay the first data member: the guards below read td_ in their initialisers, and
    // members are initialised in declaration order. Destruction runs the other way, so the guards
    // go before the folder does.
    TempDir td_;
    ScopedEnv home_env_{"HOME", (td_ / "home").string()};
    ScopedEnv xdg_env_{"XDG_DATA_HOME", (td_ / "share").string()};
    ScopedEnv tmp_env_{"TMPDIR", (td_ / "tmp").string()};
    // Unset, so that a suite which is itself started through sudo does not pick up the real
    // invoking user's home.
    ScopedEnv sudo_env_{"SUDO_USER", std::nullopt};
    QString old_app_;
    QString old_org_;
};

// symlink_status does not follow links, so a link to a folder does not pass for a folder here.
bool is_dir(const fs::path& p) { return fs::is_directory(fs::symlink_status(p)); }

// ---------------------------------------------------------------------------------------------
// Folding Qt's location to one product level

struct FoldCase {
    const char* location;
    // No value means that the fold itself must return no value.
    std::optional<const char*> expected;
};

TEST(AppPathsFold, FoldsOnlyATrailingDuplicatedProductFolder)
{
    // The rows pin one rule on the last folder names: two product names at the end lose one, a
    // single one stays, and any other ending gets the name appended. So /u/.local/share/Other
    // gains a level, while /u/.local/share/brightloom/Brightloom is unchanged because its last two
    // names differ in case.
    const FoldCase cases[] = {
        // Both Qt names set: org/app doubles the product folder.
        {"/u/Library/Application Support/Brightloom/Brightloom", "/u/Library/Application Support/Brightloom"},
        {"/u/.local/share/Brightloom/Brightloom", "/u/.local/share/Brightloom"},
        // Only the application name set: already one level.
        {"/u/Library/Application Support/Brightloom", "/u/Library/Application Support/Brightloom"},
        {"/u/.local/share/Other", "/u/.local/share/Other/Brightloom"},
        // A trailing separator does not hide the last folder name.
        {"/u/.local/share/Brightloom/Brightloom/", "/u/.local/share/Brightloom"},
        {"/u/.local/share/Brightloom/", "/u/.local/share/Brightloom"},
        // Letter case counts.
        {"/u/.local/share/brightloom", "/u/.local/share/brightloom/Brightloom"},
        {"/u/.local/share/brightloom/Brightloom", "/u/.local/share/brightloom/Brightloom"},
        // An earlier folder of the product's name (a home folder, say) is not where the path is cut.
        {"/home/Brightloom/.local/share/Brightloom/Brightloom", "/home/Brightloom/.local/share/Brightloom"},
        {"/home/Brightloom/.local/share/app", "/home/Brightloom/.local/share/app/Brightloom"},
        {"/Brightloom/data/Brightloom", "/Brightloom/data/Brightloom"},
        // Only one duplicate is dropped.
        {"/u/Brightloom/Brightloom/Brightloom", "/u/Brightloom/Brightloom"},
        {"/", "/Brightloom"},
        {"Brightloom", "Brightloom"},
        // No location at all is a failure, not the current folder.
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        const auto got = ap::fold_app_location(c.location);
        if (!c.expected) {
            // The streamed *got is evaluated only when the check fails, which is when there is a
            // value to print.
            EXPECT_FALSE(got.has_value()) << *got;
        } else {
            ASSERT_TRUE(got.has_value());
            // Compared as text because path equality ignores repeated separators and would accept
            // a sloppier result.
            EXPECT_EQ(got->string(), *c.expected);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The data folder and the folders inside it

TEST_F(AppPathsTest, DataFolderIsTheXdgLocationWithOneProductLevel)
{
    EXPECT_EQ(ap::get_user_data_dir(), data());
    EXPECT_TRUE(is_dir(data()));
    // The doubled folder must not appear on disk either; a correct return value alone would not
    // show that.
    EXPECT_FALSE(fs::exists(data() / "Brightloom"));

    // With only the application name set Qt's location has one level already: same folder.
    QCoreApplication::setOrganizationName(QString());
    EXPECT_EQ(ap::get_user_data_dir(), data());
}

TEST_F(AppPathsTest, HomeFolderNamedLikeTheProductIsKept)
{
    // With XDG_DATA_HOME unset, Qt builds its location from HOME, so the product name occurs both
    // in the home and at the end. Cutting at the first occurrence would return the home folder
    // itself.
    const fs::path odd_home = td_ / "Brightloom";
    fs::create_directories(odd_home);
    ScopedEnv h("HOME", odd_home.string());
    ScopedEnv x("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(ap::get_user_data_dir(), odd_home / ".local" / "share" / "Brightloom");
    EXPECT_TRUE(is_dir(odd_home / ".local" / "share" / "Brightloom"));
}

TEST_F(AppPathsTest, FoldersAndFilesInsideTheDataFolder)
{
    EXPECT_EQ(ap::get_runtime_state_dir(), data() / "runtime");
    EXPECT_EQ(ap::get_user_fixtures_dir(), data() / "fixtures");
    EXPECT_EQ(ap::get_instance_lock_dir(), data() / "runtime" / "locks");
    for (const char* sub : {"runtime", "fixtures", "runtime/locks"})
        EXPECT_TRUE(is_dir(data() / sub)) << sub;

    // Starting again from nothing shows which folders each file path creates by itself.
    fs::remove_all(data());
    // File paths create their folders but never the file.
    EXPECT_EQ(ap::get_release_config_path(), data() / "release_config.json");
    EXPECT_TRUE(is_dir(data()));
    EXPECT_FALSE(fs::exists(data() / "release_config.json"));
    // The release config sits directly in the data folder, so asking for it must not create the
    // runtime folder as a side effect. The update state path below does need that folder.
    EXPECT_FALSE(fs::exists(data() / "runtime"));

    EXPECT_EQ(ap::get_update_state_path(), data() / "runtime" / "update_state.json");
    EXPECT_TRUE(is_dir(data() / "runtime"));
    EXPECT_FALSE(fs::exists(data() / "runtime" / "update_state.json"));
    // As long as the normal location works, the temporary fallback must not be created at all.
    EXPECT_FALSE(fs::exists(fallback()));
}

TEST_F(AppPathsTest, FileInPlaceOfTheDataFolderMovesEverythingToTheTemporaryFallback)
{
    // A plain file blocks the folder for root as well, whereas removed permissions would not stop
    // root and the test would then depend on who runs it.
    write_file(data(), "not a folder");
    EXPECT_EQ(ap::get_user_data_dir(), fallback());
    EXPECT_TRUE(is_dir(fallback()));
    EXPECT_EQ(ap::get_runtime_state_dir(), fallback() / "runtime");
    EXPECT_EQ(ap::get_user_fixtures_dir(), fallback() / "fixtures");
    EXPECT_EQ(ap::get_release_config_path(), fallback() / "release_config.json");
    EXPECT_TRUE(is_dir(fallback() / "runtime"));
    // The file in the way is somebody's data: it is left as it was, not deleted or replaced by a
    // folder.
    EXPECT_TRUE(fs::is_regular_file(data()));
}

TEST_F(AppPathsTest, SubfolderFallsBackOnItsOwn)
{
    // The blocking files stay in place between passes, so data()/runtime is still a file after the
    // loop and the checks below it rely on that.
    for (const std::string sub : {"runtime", "fixtures"}) {
        SCOPED_TRACE(sub);
        fs::create_directories(data());
        write_file(data() / sub, "in the way");
        const fs::path got = sub == "runtime" ? ap::get_runtime_state_dir() : ap::get_user_fixtures_dir();
        EXPECT_EQ(got, fallback() / sub);
        EXPECT_TRUE(is_dir(fallback() / sub));
        // The data folder itself stays where it was.
        EXPECT_EQ(ap::get_user_data_dir(), data());
    }
    // The runtime folder's own files follow it.
    EXPECT_EQ(ap::get_update_state_path(), fallback() / "runtime" / "update_state.json");
    // The locks folder lands here because its parent, the runtime folder, has moved. It has no
    // fallback of its own, as LocksFolderHasNoFallback shows.
    EXPECT_EQ(ap::get_instance_lock_dir(), fallback() / "runtime" / "locks");
}

TEST_F(AppPathsTest, FailureOfTheFallbackReachesTheCaller)
{
    // With a file at the fallback path too, there is nowhere left to go and the error has to come
    // out instead of a path that cannot be used.
    write_file(fallback(), "blocks the fallback");

    // Usable data folder, blocked runtime and fixtures folders.
    fs::create_directories(data());
    // The data folder itself is fine at this point, so the errors below come from the subfolders
    // and their fallback, not from the data folder.
    write_file(data() / "runtime", "");
    write_file(data() / "fixtures", "");
    EXPECT_THROW(ap::get_runtime_state_dir(), FileError);
    EXPECT_THROW(ap::get_user_fixtures_dir(), FileError);
    EXPECT_THROW(ap::get_update_state_path(), FileError);

    // Blocked data folder.
    fs::remove_all(data());
    write_file(data(), "");
    EXPECT_THROW(ap::get_user_data_dir(), FileError);
    EXPECT_THROW(ap::get_release_config_path(), FileError);
}

// The temporary folder is shared by every user: the fallback is a folder of this user's own.
TEST_F(AppPathsTest, TemporaryFallbackIsAPrivateFolderOfThisUser)
{
    EXPECT_EQ(ap::temp_fallback_dir(), fallback());
    write_file(data(), "not a folder");
    ASSERT_EQ(ap::get_user_data_dir(), fallback());
    struct stat st{};
    // lstat describes the entry itself, so a link at this path would fail the folder check instead
    // of being judged by its target.
    ASSERT_EQ(::lstat(fallback().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask keeps the set-user, set-group and sticky bits next to the permissions, so 0700 also
    // means that none of those is set.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // One left open by an earlier run is closed again.
    ::chmod(fallback().c_str(), 0777);
    // The data path is still blocked, so this call goes through the fallback again, and that is
    // what has to tighten the mode from 0777 back to 0700.
    EXPECT_EQ(ap::get_user_fixtures_dir(), fallback() / "fixtures");
    ASSERT_EQ(::lstat(fallback().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(AppPathsTest, TemporaryFallbackIsNeverFollowedThroughALink)
{
    // Someone else plants a link where the fallback goes, to a folder of theirs or a dangling name.
    const fs::path elsewhere = td_ / "elsewhere";
    fs::create_directories(elsewhere);
    write_file(data(), "not a folder");
    // The dangling case is separate because an existence check that follows links reports such a
    // name as absent, and code relying on it would go on to create something there.
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link" : "link to a folder");
        // remove_all deletes a link and not its target, so the folder elsewhere survives into the
        // second pass.
        fs::remove_all(fallback());
        fs::create_symlink(dangling ? td_ / "missing" : elsewhere, fallback());
        EXPECT_THROW(ap::get_user_data_dir(), FileError);
        EXPECT_THROW(ap::get_user_fixtures_dir(), FileError);
        // The general folder maker has to refuse as well when the path leads through the planted
        // link, not just the functions that choose the fallback themselves.
        EXPECT_THROW(ap::make_dirs(fallback() / "logs"), FileError);
        // Throwing is not enough: nothing may have been created through the link before the error
        // was raised.
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_FALSE(fs::exists(td_ / "missing"));
    }
    // A link inside the folder's own path (the temporary folder itself) is no concern.
    fs::remove(fallback());
    const fs::path linked_tmp = td_ / "tmp-link";
    fs::create_symlink(tmp(), linked_tmp);
    ScopedEnv t("TMPDIR", linked_tmp.string());
    EXPECT_NO_THROW(ap::get_user_data_dir());
    // The call used the path through tmp-link, but it is the same folder on disk, so it shows up
    // under tmp() too. Only the fallback folder itself must not be a link; its parents may be.
    EXPECT_TRUE(is_dir(fallback()));
}

TEST_F(AppPathsTest, TemporaryFallbackOfAnotherUserIsRefused)
{
    // Changing a folder's owner takes root, so an ordinary run cannot set this case up.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another user";
    const struct passwd* pw = ::getpwnam("daemon");
    if (!pw)
        GTEST_SKIP() << "no user 'daemon'";
    fs::create_directories(fallback());
    ASSERT_EQ(::chown(fallback().c_str(), pw->pw_uid, pw->pw_gid), 0);
    ::chmod(fallback().c_str(), 0777);
    write_file(data(), "not a folder");
    try {
        ap::get_user_data_dir();
        FAIL() << "expected a FileError";
    } catch (const FileError& e) {
        // The error names the refused fallback and not the blocked data folder that was tried
        // before it, and EPERM gives ownership as the reason.
        EXPECT_EQ(fs::path(e.path()), fallback());
        EXPECT_EQ(e.code(), EPERM);
    }
    // No subfolder or file may be left behind in a folder that belongs to someone else.
    EXPECT_TRUE(fs::is_empty(fallback()));
    struct stat st{};
    ASSERT_EQ(::lstat(fallback().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);  // not ours to change
}

TEST_F(AppPathsTest, LocksFolderHasNoFallback)
{
    // The runtime folder is usable and just its locks entry is blocked. The error must then carry
    // the exact path and EEXIST, and the final check shows that the temporary folder was not
    // tried.
    fs::create_directories(data() / "runtime");
    write_file(data() / "runtime" / "locks", "in the way");
    try {
        ap::get_instance_lock_dir();
        FAIL() << "expected a FileError";
    } catch (const FileError& e) {
        EXPECT_EQ(e.code(), EEXIST);
        EXPECT_EQ(fs::path(e.path()), data() / "runtime" / "locks");
    }
    EXPECT_FALSE(fs::exists(fallback()));
}

TEST_F(AppPathsTest, NothingIsCachedBetweenCalls)
{
    ASSERT_EQ(ap::get_runtime_state_dir(), data() / "runtime");
    fs::remove_all(data());
    EXPECT_EQ(ap::get_runtime_state_dir(), data() / "runtime");
    // The returned path would be the same if it had been remembered; finding the folder on disk
    // again proves that the second call did the work anew.
    EXPECT_TRUE(is_dir(data() / "runtime"));

    // A changed environment is seen by the next call.
    const fs::path other = td_ / "other";
    ScopedEnv x("XDG_DATA_HOME", other.string());
    EXPECT_EQ(ap::get_user_data_dir(), other / "Brightloom");
}

TEST(AppPathsMakeDirs, CreatesParentsAcceptsExistingAndRejectsFilesInTheWay)
{
    TempDir td;
    ap::make_dirs(td / "a/b/c");
    EXPECT_TRUE(is_dir(td / "a/b/c"));
    EXPECT_NO_THROW(ap::make_dirs(td / "a/b/c"));
    // The empty last part gives a path with a trailing separator, which must be accepted like the
    // plain one.
    EXPECT_NO_THROW(ap::make_dirs(td.path() / "a" / "b" / ""));

    write_file(td / "file", "x");
    // Three different failures: a file at the target itself, a file where a parent folder is
    // needed, and no path at all.
    EXPECT_THROW(ap::make_dirs(td / "file"), FileError);
    EXPECT_THROW(ap::make_dirs(td / "file/below"), FileError);
    EXPECT_THROW(ap::make_dirs(""), FileError);
}

// ---------------------------------------------------------------------------------------------
// Optional JSON files

TEST(AppPathsJson, ReturnsTheTopLevelObjectAndNothingElse)
{
    TempDir td;
    // The leading blank and the final newline are legal around the object, and the escaped bytes
    // form one two-byte UTF-8 character that must come back unchanged.
    write_file(td / "ok.json", " {\"a\": 1, \"nested\": {\"b\": [1, 2.5, null]}, \"s\": \"\xc3\xa9\"}\n");
    const auto v = ap::load_optional_json(td / "ok.json");
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v.size(), 3u);
    EXPECT_EQ(v["a"], 1);
    EXPECT_EQ(v["nested"]["b"][1], 2.5);
    EXPECT_TRUE(v["nested"]["b"][2].is_null());
    EXPECT_EQ(v["s"], "\xc3\xa9");

    struct Bad {
        const char* name;
        std::optional<std::string> content;  // absent: no file
    };
    // Several rows contain a good object in the wrong setting: followed by more text, behind a
    // byte-order mark, or inside a list. Taking the part that parses would be wrong, because the
    // whole file has to be one object.
    const Bad bad[] = {
        {"missing", std::nullopt},
        {"empty", ""},
        {"blank", "  \n"},
        {"invalid", "{\"a\": 1"},
        {"trailing garbage", "{} x"},
        {"not utf-8", "{\"a\": \"\xff\xfe\"}"},
        {"byte-order mark", "\xef\xbb\xbf{\"a\": 1}"},
        {"array", "[{\"a\": 1}]"},
        {"text", "\"a\""},
        {"number", "3"},
        {"true", "true"},
        {"false", "false"},
        {"null", "null"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        const fs::path file = td / (std::string(b.name) + ".json");
        // The "missing" row writes nothing, so the load meets a path that does not exist.
        if (b.content)
            write_file(file, *b.content);
        const auto got = ap::load_optional_json(file);
        // The answer is an empty object and not null, so a caller can look up keys without
        // treating an unusable file separately.
        EXPECT_TRUE(got.is_object());
        EXPECT_TRUE(got.empty());
    }

    // On Linux a folder can be opened for reading and fails only at the read, so this is a
    // different failure from a missing file.
    fs::create_directories(td / "folder.json");
    EXPECT_TRUE(ap::load_optional_json(td / "folder.json").empty());
}

// ---------------------------------------------------------------------------------------------
// Running under sudo

TEST_F(AppPathsTest, SudoUserIsIgnoredWithoutRoot)
{
    ScopedEnv s("SUDO_USER", "daemon");
    if (::geteuid() != 0) {
        EXPECT_FALSE(ap::_sudo_user_data_dir().has_value());
        EXPECT_EQ(ap::get_user_data_dir(), data());
        return;
    }
    // As root, check from a child whose effective user is an ordinary one.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must leave through _exit: returning would run the remaining tests a second time,
    // and a normal exit would run the parent's exit handlers.
    if (pid == 0) {
        if (::seteuid(65534) != 0)
            ::_exit(77);
        ::_exit(ap::_sudo_user_data_dir().has_value() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit code means something only after a normal exit, so a child killed by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot change the effective user";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(AppPathsTest, RootWithoutAnInvokingUserUsesItsOwnLocation)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    // Each value names no usable other user: unset, blank, root in several spellings, or an
    // account that does not exist. The answer must then be root's normal location, not an error
    // and not the temporary fallback.
    const std::optional<std::string> values[] = {
        std::nullopt, "", "  \t", "root", "ROOT", " Root\n", "bl-no-such-user-4711",
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v ? "'" + *v + "'" : std::string("unset"));
        ScopedEnv s("SUDO_USER", v);
        EXPECT_FALSE(ap::_sudo_user_data_dir().has_value());
        EXPECT_EQ(ap::get_user_data_dir(), data());
    }
}

TEST_F(AppPathsTest, RootLooksUpTheInvokingUserWithoutWhiteSpace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const struct passwd* pw = ::getpwnam("daemon");
    if (!pw)
        GTEST_SKIP() << "no user 'daemon'";
    // The home comes from the user database. HOME and XDG_DATA_HOME still point into the test's
    // folder and describe root's session, so neither may influence the result.
    const fs::path expected = fs::path(pw->pw_dir) / ".local" / "share" / "Brightloom";
    // A lookup of the padded name would find no account, so getting a value at all proves the
    // trimming.
    ScopedEnv s("SUDO_USER", " daemon\t");
    const auto got = ap::_sudo_user_data_dir();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, expected);
}

// Runs `body` in a child process whose private mount table has `replacement` bound over `home`, so
// that folders made "in the invoking user's home" land in the test's own folder. Returns the
// child's exit code, 77 when mount namespaces are not available.
int run_with_home_replaced(const fs::path& home, const fs::path& replacement, const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return 77;
    if (pid == 0) {
        // The order matters. unshare gives the child its own mount table, and marking everything
        // private stops later mounts from spreading back to the parent. Only then is the bind
        // made; if an earlier step fails, the later ones are skipped.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(replacement.c_str(), home.c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(77);
        int rc = 1;
        // An exception that escaped would unwind into the test framework inside the child, so it
        // becomes exit code 2.
        try {
            rc = body();
        } catch (...) {
            rc = 2;
        }
        ::_exit(rc);
    }
    int status = 0;
    // -1 cannot be an exit code, so a crashed child is distinct from both a failing body and the
    // 77 for skipping.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(AppPathsTest, SudoRunUsesAndHandsOverTheInvokingUsersFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const struct passwd* pw = ::getpwnam("daemon");
    // A bind mount needs an existing folder to cover, so an account without a home cannot be used.
    if (!pw || !fs::is_directory(pw->pw_dir))
        GTEST_SKIP() << "no user 'daemon' with an existing home";
    const fs::path real_home = pw->pw_dir;
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    const fs::path fake_home = td_ / "daemon-home";
    fs::create_directories(fake_home);
    const fs::path result = td_ / "result.txt";

    ScopedEnv s("SUDO_USER", "daemon");
    const int rc = run_with_home_replaced(real_home, fake_home, [&] {
        const fs::path dir = ap::get_user_data_dir();
        const fs::path runtime = ap::get_runtime_state_dir();
        // The child has its own copy of memory, so variables set here would be lost to the parent.
        // The file lies outside the replaced home, where both processes see it.
        write_file(result, dir.string() + "\n" + runtime.string() + "\n");
        return 0;
    });
    if (rc == 77)
        GTEST_SKIP() << "mount namespaces not available";
    ASSERT_EQ(rc, 0);

    const fs::path expected = real_home / ".local" / "share" / "Brightloom";
    // The paths name the real home, while the folders themselves ended up in fake_home, which is
    // why ownership is checked there.
    EXPECT_EQ(bl::test::read_file(result), expected.string() + "\n" + (expected / "runtime").string() + "\n");
    // Every folder made inside the home belongs to the invoking user; the home itself is left alone.
    for (const char* sub : {".local", ".local/share", ".local/share/Brightloom", ".local/share/Brightloom/runtime"}) {
        SCOPED_TRACE(sub);
        struct stat st{};
        ASSERT_EQ(::stat((fake_home / sub).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, uid);
        EXPECT_EQ(st.st_gid, gid);
    }
    struct stat st{};
    ASSERT_EQ(::stat(fake_home.c_str(), &st), 0);
    // Root created fake_home above, so owner 0 means that the handover stopped below the home.
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_FALSE(fs::exists(data()));
}

TEST_F(AppPathsTest, SudoRunFallsBackToRootsLocationWhenTheUsersFolderCannotBeMade)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const struct passwd* pw = ::getpwnam("daemon");
    if (!pw || !fs::is_directory(pw->pw_dir))
        GTEST_SKIP() << "no user 'daemon' with an existing home";
    const fs::path real_home = pw->pw_dir;
    const fs::path fake_home = td_ / "daemon-home";
    fs::create_directories(fake_home);
    // The first folder needed below the home is blocked, so nothing can be made for the invoking
    // user. The next choice is root's own data folder, not the temporary fallback.
    write_file(fake_home / ".local", "a file where a folder should be");
    const fs::path result = td_ / "result.txt";

    ScopedEnv s("SUDO_USER", "daemon");
    const int rc = run_with_home_replaced(real_home, fake_home, [&] {
        write_file(result, ap::get_user_data_dir().string());
        return 0;
    });
    if (rc == 77)
        GTEST_SKIP() << "mount namespaces not available";
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(bl::test::read_file(result), data().string());
    // Root's own folder is not handed to anyone.
    struct stat st{};
    ASSERT_EQ(::stat(data().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace
