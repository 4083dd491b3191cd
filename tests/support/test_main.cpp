// Test main: the Qt application object exists for every test (offscreen platform), and the process
// never touches the real user's data: HOME, the XDG folders and TMPDIR point into a fresh folder.

#include "support/child_entry.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    // A child started by the test program itself runs only its worker: no Qt application, no gtest.
    if (const bl::test::ChildEntry entry = bl::test::child_entry())
        if (const std::optional<int> status = entry(argc, argv))
            return *status;

    ::testing::InitGoogleTest(&argc, argv);

    QTemporaryDir sandbox(QDir::tempPath() + "/bl-test-XXXXXX");
    if (!sandbox.isValid())
        return 2;
    const QByteArray root = sandbox.path().toUtf8();
    for (const char* sub : {"/home", "/home/.local/share", "/runtime", "/tmp"})
        QDir().mkpath(sandbox.path() + sub);
    QFile::setPermissions(sandbox.path() + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("HOME", root + "/home", 1);
    setenv("XDG_DATA_HOME", root + "/home/.local/share", 1);
    setenv("XDG_CONFIG_HOME", root + "/home/.config", 1);
    setenv("XDG_CACHE_HOME", root + "/home/.cache", 1);
    setenv("XDG_RUNTIME_DIR", root + "/runtime", 1);
    setenv("TMPDIR", root + "/tmp", 1);
    unsetenv("SUDO_USER");
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
