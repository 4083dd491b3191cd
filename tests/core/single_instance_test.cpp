/*
 * Exercises SingleInstanceGuard and instance_socket_dir against real lock files, local sockets and
 * forked processes. A typical test makes a guard primary with acquire_or_notify, opens a client
 * with connect_peer, writes through send and counts activationRequested with a signal spy. Primary
 * and clients share one thread, so the primary reacts only while wait_until or spin runs the event
 * loop. A Peer has to come from connect_peer before send can use it, because send counts reads on
 * the primary's end found there. Socket locations follow from environment variables, which the
 * folder tests replace for one scope at a time.
 */
#include "core/single_instance.h"

#include "core/app_paths.h"
#include "support/test_env.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSignalSpy>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using bl::SingleInstanceGuard;
using bl::test::ScopedEnv;
using bl::test::TempDir;
using bl::test::LogCapture;
using bl::test::spin;
using bl::test::wait_until;

namespace {

class GuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QCoreApplication::setApplicationName(QStringLiteral("Brightloom"));
        QCoreApplication::setOrganizationName(QStringLiteral("Brightloom"));
    }
    // Lives as long as one test's fixture, so a test sees only its own lines. Tests search it for
    // messages, or compare its size before and after a call that must log nothing.
    LogCapture logs;
};

// Uses lstat so that a symbolic link is reported as itself and not as its target. A path that
// cannot be read gives 0, which fails both the socket and the permission checks without throwing.
mode_t mode_of(const fs::path& p)
{
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0)
        return 0;
    return st.st_mode;
}

// A raw client of the primary's socket, with the primary's own end of the connection.
struct Peer {
    std::unique_ptr<QLocalSocket> client;
    // This socket belongs to the server's object tree, not to the Peer, so the pointer must turn
    // null if the primary deletes it.
    QPointer<QLocalSocket> primary_end;
    std::unique_ptr<QSignalSpy> primary_reads;
};

// Finds the server as a child object of the guard. The result is null when there is none, which
// connect_peer passes on as a null Peer.
QLocalServer* server_of(SingleInstanceGuard& guard)
{
    return guard.findChild<QLocalServer*>();
}

// Connects and waits until the primary has taken the connection; the spy on the primary's end is
// attached after the guard's own handler, so by the time it counts a read the handler has run.
std::unique_ptr<Peer> connect_peer(SingleInstanceGuard& guard)
{
    QLocalServer* server = server_of(guard);
    if (!server)
        return nullptr;
    // Marked rather than remembered by address: a new socket may reuse a deleted one's memory.
    for (auto* s : server->findChildren<QLocalSocket*>())
        s->setProperty("_bl_test_seen", true);
    auto peer = std::make_unique<Peer>();
    peer->client = std::make_unique<QLocalSocket>();
    peer->client->connectToServer(guard.socket_path());
    if (!peer->client->waitForConnected(5000))
        return nullptr;
    // The primary takes the connection only when its event loop runs, which happens inside this
    // wait. The child socket without the mark is then the new one.
    const bool taken = wait_until([&] {
        for (auto* s : server->findChildren<QLocalSocket*>())
            if (!s->property("_bl_test_seen").toBool()) {
                peer->primary_end = s;
                return true;
            }
        return false;
    });
    if (!taken)
        return nullptr;
    peer->primary_reads = std::make_unique<QSignalSpy>(peer->primary_end.data(), &QLocalSocket::readyRead);
    return peer;
}

// Writes one chunk and returns once the primary has reported a new read, so a caller can check the
// activation count straight away. Calls made one after another therefore arrive as separate reads,
// which the split-message cases depend on.
bool send(Peer& peer, const QByteArray& bytes)
{
    // Counted before the write, so that the read caused by it cannot be mistaken for an earlier
    // one.
    const auto reads_before = peer.primary_reads->count();
    peer.client->write(bytes);
    peer.client->flush();
    // After a successful flush there may be nothing left to wait for, and the wait then returns
    // false. It is a failure only if bytes are still pending.
    if (!peer.client->waitForBytesWritten(5000) && peer.client->bytesToWrite() > 0)
        return false;
    return wait_until([&] { return peer.primary_reads->count() > reads_before; });
}

}  // namespace

TEST_F(GuardTest, CleansTheIdAndDerivesLockAndSocketNames)
{
    // Outer white space is trimmed, an id that is blank after that becomes "brightloom", and inner
    // spaces are kept.
    const struct {
        QString given;
        QString id;
    } cases[] = {
        {"server", "server"},
        {"  server \t\n", "server"},
        {"", "brightloom"},
        {" \t ", "brightloom"},
        {"two words", "two words"},
    };
    // XDG_RUNTIME_DIR must already be set when this test runs, since a path cannot be built from a
    // null pointer.
    const fs::path runtime = std::getenv("XDG_RUNTIME_DIR");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        SingleInstanceGuard guard(c.given);
        EXPECT_EQ(guard.app_id(), c.id);
        EXPECT_EQ(guard.server_name(), "brightloom.instance." + c.id);
        EXPECT_EQ(guard.lock_path(), bl::app_paths::get_instance_lock_dir() / (c.id.toStdString() + ".lock"));
        // For the id "server" the socket is brightloom.instance.server inside the Brightloom
        // folder of the runtime directory.
        EXPECT_EQ(guard.socket_path().toStdString(), (runtime / "Brightloom" / ("brightloom.instance." + c.id.toStdString())).string());
        // Construction takes nothing yet.
        EXPECT_FALSE(fs::exists(guard.lock_path()));
        EXPECT_FALSE(fs::exists(guard.socket_path().toStdString()));
    }
}

TEST_F(GuardTest, SocketFolderIsPrivateAndFallsBackWhenUnsafe)
{
    TempDir scratch;
    // The second choice, expected below whenever the runtime directory cannot be used.
    const fs::path state_sockets = bl::app_paths::get_runtime_state_dir() / "sockets";
    const QString name = QStringLiteral("brightloom.instance.server");

    {
        SCOPED_TRACE("created 0700 inside XDG_RUNTIME_DIR");
        ScopedEnv xdg("XDG_RUNTIME_DIR", (scratch / "a").string());
        fs::create_directories(scratch / "a");
        EXPECT_EQ(bl::instance_socket_dir(name), scratch / "a" / "Brightloom");
        // The mask removes the file type bits that lstat reports along with the permissions.
        EXPECT_EQ(mode_of(scratch / "a" / "Brightloom") & 07777, 0700u);
    }
    {
        SCOPED_TRACE("an existing open folder is closed to others");
        fs::create_directories(scratch / "b" / "Brightloom");
        ::chmod((scratch / "b" / "Brightloom").c_str(), 0755);
        ScopedEnv xdg("XDG_RUNTIME_DIR", (scratch / "b").string());
        EXPECT_EQ(bl::instance_socket_dir(name), scratch / "b" / "Brightloom");
        EXPECT_EQ(mode_of(scratch / "b" / "Brightloom") & 07777, 0700u);
    }
    {
        SCOPED_TRACE("a symbolic link is refused");
        fs::create_directories(scratch / "c");
        fs::create_directories(scratch / "elsewhere");
        // The target is an ordinary folder of the same user, so the link itself is the only ground
        // for refusal.
        fs::create_directory_symlink(scratch / "elsewhere", scratch / "c" / "Brightloom");
        ScopedEnv xdg("XDG_RUNTIME_DIR", (scratch / "c").string());
        EXPECT_EQ(bl::instance_socket_dir(name), state_sockets);
        EXPECT_EQ(mode_of(state_sockets) & 07777, 0700u);
    }
    {
        SCOPED_TRACE("no XDG_RUNTIME_DIR");
        ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
        EXPECT_EQ(bl::instance_socket_dir(name), state_sockets);
    }
    {
        SCOPED_TRACE("a socket path too long for the address");
        // One component of 120 characters is a legal folder name, yet already exceeds the 108
        // bytes Linux gives a Unix socket address.
        const fs::path deep = scratch / std::string(120, 'd');
        fs::create_directories(deep);
        ScopedEnv xdg("XDG_RUNTIME_DIR", deep.string());
        EXPECT_EQ(bl::instance_socket_dir(name), state_sockets);
    }
    // Only root may give a folder away, so this case is left out for other users.
    if (::geteuid() == 0) {
        SCOPED_TRACE("a folder of another user is refused");
        fs::create_directories(scratch / "e" / "Brightloom");
        ::chmod((scratch / "e" / "Brightloom").c_str(), 0700);
        // The mode is already 0700 and root could use the folder anyway, so only a check of the
        // owner can refuse it.
        ASSERT_EQ(::chown((scratch / "e" / "Brightloom").c_str(), 65534, 65534), 0);
        ScopedEnv xdg("XDG_RUNTIME_DIR", (scratch / "e").string());
        EXPECT_EQ(bl::instance_socket_dir(name), state_sockets);
    }
}

TEST_F(GuardTest, LastFallbackIsTheUsersFolderInTmp)
{
    // Both earlier candidates too long for a socket address.
    TempDir scratch;
    const fs::path deep = scratch / std::string(120, 'x');
    fs::create_directories(deep);
    ScopedEnv xdg("XDG_RUNTIME_DIR", deep.string());
    // The data folder is put below the same long path, which makes the second choice too long as
    // well.
    ScopedEnv data("XDG_DATA_HOME", (deep / "share").string());
    // The user id in the name keeps the folders of different users apart in the shared /tmp.
    const fs::path expected = fs::path("/tmp") / ("brightloom-" + std::to_string(::geteuid()));
    // Remembered so that the clean-up removes the folder only if this test brought it into being.
    const bool existed = fs::exists(expected);
    EXPECT_EQ(bl::instance_socket_dir(QStringLiteral("brightloom.instance.server")), expected);
    EXPECT_EQ(mode_of(expected) & 07777, 0700u);
    if (!existed)
        ::rmdir(expected.c_str());
}

TEST_F(GuardTest, SecondGuardCannotLockAndNotifiesThePrimary)
{
    SingleInstanceGuard primary(QStringLiteral("server"));
    QSignalSpy activations(&primary, &SingleInstanceGuard::activationRequested);
    ASSERT_TRUE(primary.acquire_or_notify());
    EXPECT_TRUE(fs::exists(primary.lock_path()));
    EXPECT_TRUE(S_ISSOCK(mode_of(primary.socket_path().toStdString())));
    EXPECT_EQ(mode_of(fs::path(primary.socket_path().toStdString()).parent_path()) & 07777, 0700u);

    // The spaces are trimmed from the id, so this guard competes for the same lock and socket as
    // the first.
    SingleInstanceGuard second(QStringLiteral(" server "));
    EXPECT_FALSE(second.acquire_or_notify());
    const auto lines = logs.matching("Another instance is already running for server");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, bl::log::Level::Info);
    EXPECT_EQ(lines[0].logger, "core.single_instance");

    // The notice reaches the primary only through the event loop. Waiting for at least one and
    // then spinning a little longer lets a second, unwanted signal show up before the exact count
    // is checked.
    ASSERT_TRUE(wait_until([&] { return activations.count() >= 1; }));
    spin(std::chrono::milliseconds(200));
    EXPECT_EQ(activations.count(), 1);

    // The secondary's release must not free the primary's lock.
    second.release();
    // A third guard is the probe: it could lock only if the secondary's release had removed what
    // the primary holds.
    SingleInstanceGuard third(QStringLiteral("server"));
    EXPECT_FALSE(third.acquire_or_notify());

    primary.release();
    SingleInstanceGuard fourth(QStringLiteral("server"));
    EXPECT_TRUE(fourth.acquire_or_notify());
}

TEST_F(GuardTest, EachChunkIsJudgedAlone)
{
    SingleInstanceGuard guard(QStringLiteral("server"));
    QSignalSpy activations(&guard, &SingleInstanceGuard::activationRequested);
    ASSERT_TRUE(guard.acquire_or_notify());

    // The expected counts follow from three steps: malformed UTF-8 is dropped, leading white space
    // is skipped, and the rest must start with "activate" in small letters. A lone C3 byte
    // therefore vanishes and the word matches, while C3 A9 is a valid letter that stays in front
    // and prevents the match. Two messages in one chunk still give one signal.
    const struct {
        const char* name;
        QByteArray bytes;
        int emits;
    } cases[] = {
        {"message", "activate\n", 1},
        {"word alone", "activate", 1},
        {"white space before", "  \t activate", 1},
        {"text after", "activate now", 1},
        {"message twice in one chunk", "activate\nactivate\n", 1},
        {"capital letter", "Activate", 0},
        {"text before", "xactivate", 0},
        {"prefix only", "activ", 0},
        {"invalid byte dropped", QByteArray("\xff") + "activate", 1},
        {"truncated sequence dropped", QByteArray("\xe2\x82") + "activate", 1},
        {"lone lead byte dropped", QByteArray("\xc3") + "activate", 1},
        {"encoded surrogate dropped", QByteArray("\xed\xa0\x80") + "activate", 1},
        {"overlong form dropped", QByteArray("\xc0\xaf") + "activate", 1},
        {"past the last code point dropped", QByteArray("\xf4\x90\x80\x80") + "activate", 1},
        {"valid letter kept", QByteArray("\xc3\xa9") + "activate", 0},
        {"encoded replacement character kept", QByteArray("\xef\xbf\xbd") + "activate", 0},
        {"byte-order mark kept", QByteArray("\xef\xbb\xbf") + "activate", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case keeps the chunks of earlier cases out of this one.
        auto peer = connect_peer(guard);
        ASSERT_TRUE(peer);
        // Cleared after connecting, so the count covers only what the chunk below causes.
        activations.clear();
        ASSERT_TRUE(send(*peer, c.bytes));
        EXPECT_EQ(activations.count(), c.emits);
    }

    {
        SCOPED_TRACE("split over two reads");
        auto peer = connect_peer(guard);
        ASSERT_TRUE(peer);
        activations.clear();
        ASSERT_TRUE(send(*peer, "acti"));
        ASSERT_TRUE(send(*peer, "vate\n"));
        // Neither "acti" nor "vate" starts with the whole word, and nothing is carried over from
        // one read to the next.
        EXPECT_EQ(activations.count(), 0);
    }
    {
        SCOPED_TRACE("one connection, several chunks");
        auto peer = connect_peer(guard);
        ASSERT_TRUE(peer);
        activations.clear();
        ASSERT_TRUE(send(*peer, "activate\n"));
        // A chunk that does not match must leave the connection open, or the third chunk would not
        // arrive.
        ASSERT_TRUE(send(*peer, "noise"));
        ASSERT_TRUE(send(*peer, "activate\n"));
        EXPECT_EQ(activations.count(), 2);
    }
}

TEST_F(GuardTest, ConnectionsArrivingTogetherEachGetAHandler)
{
    SingleInstanceGuard guard(QStringLiteral("server"));
    QSignalSpy activations(&guard, &SingleInstanceGuard::activationRequested);
    ASSERT_TRUE(guard.acquire_or_notify());

    // All three are connected and have written before the event loop sees the first.
    std::unique_ptr<QLocalSocket> clients[3];
    for (auto& c : clients) {
        c = std::make_unique<QLocalSocket>();
        c->connectToServer(guard.socket_path());
        // The system queues the connection on the listening socket, so this succeeds although the
        // primary has not accepted yet.
        ASSERT_TRUE(c->waitForConnected(5000));
        c->write("activate\n");
        c->flush();
    }
    // The primary has to take all the waiting connections and also read bytes that came before it
    // was ready for them; otherwise the count stays below three.
    ASSERT_TRUE(wait_until([&] { return activations.count() >= 3; }));
    spin(std::chrono::milliseconds(200));
    EXPECT_EQ(activations.count(), 3);
}

TEST_F(GuardTest, PeersOfAnotherUserAreIgnored)
{
    // The child process has to change its user id, which only root can do.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    SingleInstanceGuard guard(QStringLiteral("server"));
    QSignalSpy activations(&guard, &SingleInstanceGuard::activationRequested);
    ASSERT_TRUE(guard.acquire_or_notify());
    QLocalServer* server = server_of(guard);
    ASSERT_TRUE(server);
    QSignalSpy connections(server, &QLocalServer::newConnection);

    // Open the way on purpose, up through this test's own folders, so that only the credential
    // check stands between the two users.
    const std::string socket_path = guard.socket_path().toStdString();
    ::chmod(socket_path.c_str(), 0777);
    // Adds read and search rights for group and others to each folder, so 0700 becomes 0755. The
    // walk stops below /tmp, whose own mode is left alone.
    for (fs::path dir = fs::path(socket_path).parent_path(); dir != "/tmp" && dir != dir.root_path(); dir = dir.parent_path())
        ::chmod(dir.c_str(), (mode_of(dir) & 07777) | 0055);

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The group is changed before the user, because after setuid the process would no longer have
    // the right to do it. The differing exit codes tell the parent which step failed.
    if (child == 0) {
        // Only system calls here: the parent has threads.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copying one byte less than the field holds keeps the final zero from the initialiser, so
        // the path is always terminated.
        std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ::_exit(4);
        const char msg[] = "activate\n";
        // The terminating zero of the array is not sent, hence the size minus one.
        if (::write(fd, msg, sizeof msg - 1) != static_cast<ssize_t>(sizeof msg - 1))
            ::_exit(5);
        ::_exit(0);
    }
    int status = 0;
    // This blocks the event loop, but the child can still finish: the system holds its connection
    // and its few bytes until the primary gets to them.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user's client could not connect";

    // Only now does the loop run and the primary meet the foreign connection; the log line is the
    // sign that it was turned away.
    ASSERT_TRUE(wait_until([&] { return !logs.matching("Ignoring single-instance connection from another user").empty(); }));

    // Our own user still gets through afterwards.
    auto own = connect_peer(guard);
    ASSERT_TRUE(own);
    ASSERT_TRUE(send(*own, "activate\n"));
    spin(std::chrono::milliseconds(200));
    // The spy was not cleared in between, so exactly one also proves that the same message from
    // the other user raised no signal.
    EXPECT_EQ(activations.count(), 1);
}

TEST_F(GuardTest, ReleaseTwiceIsQuietAndFreesEverything)
{
    {
        SCOPED_TRACE("a guard that never locked");
        SingleInstanceGuard idle(QStringLiteral("server"));
        const auto before = logs.size();
        idle.release();
        idle.release();
        // Releasing without holding anything must do nothing, not even log.
        EXPECT_EQ(logs.size(), before);
    }
    SingleInstanceGuard guard(QStringLiteral("server"));
    ASSERT_TRUE(guard.acquire_or_notify());
    guard.release();
    // Both files must be gone after the first release; the second finds nothing to free and stays
    // quiet.
    EXPECT_FALSE(fs::exists(guard.lock_path()));
    EXPECT_FALSE(fs::exists(guard.socket_path().toStdString()));
    const auto before = logs.size();
    guard.release();
    EXPECT_EQ(logs.size(), before);

    SingleInstanceGuard next(QStringLiteral("server"));
    EXPECT_TRUE(next.acquire_or_notify());
}

TEST_F(GuardTest, TakesOverWhatADeadPrimaryLeftBehind)
{
    SingleInstanceGuard guard(QStringLiteral("server"));
    // A lock naming a process that has ended, and a socket file nobody listens on.
    const pid_t dead = ::fork();
    ASSERT_NE(dead, -1);
    if (dead == 0)
        ::_exit(0);
    // The child must be reaped here. Until then it remains in the process table, and its id would
    // still look like a living process.
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    // The lock holds the process id, a program name and this machine's host name, one per line.
    // The real host name matters, since a process id says nothing about another computer.
    bl::test::write_file(guard.lock_path(), std::to_string(dead) + "\nbrightloom-server\n" +
                                                QSysInfo::machineHostName().toStdString() + "\n");
    {
        // Bound and closed without unlinking, as a killed process leaves its socket file.
        const std::string path = guard.socket_path().toStdString();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
        // Closing a bound socket does not remove its file, so the leftover is really in place
        // before the guard tries to acquire.
        ASSERT_TRUE(S_ISSOCK(mode_of(path)));
    }

    QSignalSpy activations(&guard, &SingleInstanceGuard::activationRequested);
    ASSERT_TRUE(guard.acquire_or_notify());
    EXPECT_TRUE(S_ISSOCK(mode_of(guard.socket_path().toStdString())));
    // A socket file alone proves little, as the stale one looked the same. Only a completed
    // connection and a delivered message show that the new primary is listening there.
    auto peer = connect_peer(guard);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(send(*peer, "activate\n"));
    EXPECT_EQ(activations.count(), 1);
}
