#include "app/entry.h"

#include "core/fixture_catalog/seeding.h"
#include "core/log.h"
#include "core/log_config.h"
#include "core/macos_power.h"
#include "core/product_identity.h"
#include "core/program_location.h"
#include "core/single_instance.h"
#include "ui/shell/registry.h"
#include "ui/workspace/workspace.h"
#include "ui/shell/theme.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QVariant>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <unistd.h>

namespace bl::entry {

namespace {

// Errors escaping an event handler are this application's unhandled errors: reported, then the
// loop goes on, as a live show must.
class BrightloomApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            log_config::report_unhandled(std::current_exception());
            return false;
        }
    }
};

int g_signal_pipe[2] = {-1, -1};

void on_quit_signal(int)
{
    const int saved_errno = errno;  // the interrupted code may be about to read it
    const char c = 1;
    [[maybe_unused]] auto n = ::write(g_signal_pipe[1], &c, 1);
    errno = saved_errno;
}

// Ctrl+C or a service manager's stop quits through the ordered shutdown, like the window's close.
void quit_on_signals(QApplication& app)
{
    // Kept from the worker children; a full pipe must never block the handler.
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char c;
        [[maybe_unused]] auto n = ::read(g_signal_pipe[0], &c, 1);
        app.quit();
    });
    struct sigaction sa{};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

// With BL_REPORT_FIRST_FRAME set, one line on standard error once the main window's first frame is
// on screen: what a start-up measurement from outside waits for.
inline constexpr const char* FIRST_FRAME_ENV = "BL_REPORT_FIRST_FRAME";
inline constexpr const char* FIRST_FRAME_LINE = "first frame of the main window\n";

void report_first_frame(QWindow* window)
{
    auto* quick = qobject_cast<QQuickWindow*>(window);
    if (!quick || !std::getenv(FIRST_FRAME_ENV))
        return;
    // Emitted on the render thread: the flag keeps the line to one.
    auto reported = std::make_shared<std::atomic<bool>>(false);
    QObject::connect(
        quick, &QQuickWindow::frameSwapped, quick,
        [reported] {
            if (!reported->exchange(true)) {
                std::fputs(FIRST_FRAME_LINE, stderr);
                std::fflush(stderr);
            }
        },
        Qt::DirectConnection);
}

void remove_marker_quietly()
{
    try {
        log_config::remove_session_marker();
    } catch (...) {
        log_config::report_unhandled(std::current_exception());
    }
}

int run(int argc, char** argv, bool& hook_installed)
{
    BrightloomApplication app(argc, argv);
    QApplication::setApplicationName(APP_NAME);
    QApplication::setOrganizationName(APP_NAME);
    QApplication::setApplicationVersion(APP_VERSION);
    QLocale::setDefault(QLocale(QLocale::English));

    log_config::setup_logging(verbose_requested(argc, argv));
    log_config::install_excepthook();
    hook_installed = true;
    auto& logger = log::get_logger("brightloom.main");
    logger.info("Brightloom server starting (v%s)", APP_VERSION);

    app.setProperty("_bl_power_activity", QVariant::fromValue(macos_power::begin_process_activity()));
    const bool crashed = log_config::session_crashed();
    QApplication::setStyle(QStringLiteral("Fusion"));
    theme::apply_dark_theme(app);
    QApplication::setWindowIcon(QIcon(QString::fromStdString(program_location::app_icon_path().string())));

    auto* instance_guard = new SingleInstanceGuard(QStringLiteral("server"), &app);
    if (!instance_guard->acquire_or_notify())
        return 0;

    log_config::write_session_marker();
    fixture_catalog::seed_builtin_fixtures();
    qml_registry::setup();

    ServerQmlWorkspace workspace(&app);
    try {
        workspace.build_engine();
    } catch (...) {
        logger.log_error(log::Level::Error, std::current_exception(), "Failed to start single-engine QML workspace");
        log_config::remove_session_marker();
        throw;
    }
    report_first_frame(workspace.window());
    if (crashed)
        workspace.showCrashRecovery();

    QObject::connect(instance_guard, &SingleInstanceGuard::activationRequested, &workspace,
                     &ServerQmlWorkspace::raise_and_activate);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &workspace, &ServerQmlWorkspace::shutdown);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [] { remove_marker_quietly(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, instance_guard, &SingleInstanceGuard::release);
    quit_on_signals(app);

    int exit_code = 1;
    try {
        exit_code = QApplication::exec();
    } catch (...) {
        remove_marker_quietly();
        throw;
    }
    remove_marker_quietly();
    return exit_code;
}

}  // namespace

bool verbose_requested(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--verbose") == 0 || std::strcmp(argv[i], "-v") == 0)
            return true;
    return false;
}

int main(int argc, char** argv)
{
    // A closed console or a peer that went away must not end a running show.
    ::signal(SIGPIPE, SIG_IGN);
    bool hook_installed = false;
    try {
        return run(argc, argv, hook_installed);
    } catch (...) {
        if (hook_installed) {
            log_config::report_unhandled(std::current_exception());
        } else {
            const auto info = log::describe(std::current_exception());
            std::fprintf(stderr, "Unhandled exception\n%s: %s\n", info.kind.c_str(), info.message.c_str());
        }
        return 1;
    }
}

}  // namespace bl::entry
