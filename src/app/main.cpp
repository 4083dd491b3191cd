#include "core/log_config.h"
#include "core/product_identity.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(bl::APP_NAME);
    QApplication::setOrganizationName(bl::APP_NAME);
    bool verbose = false;
    for (int i = 1; i < argc; ++i)
        verbose = verbose || QByteArray(argv[i]) == "--verbose" || QByteArray(argv[i]) == "-v";
    bl::log_config::setup_logging(verbose);
    bl::log_config::install_excepthook();
    bl::log::get_logger("brightloom.main").info("Brightloom server starting (v%s)", bl::APP_VERSION);
    QLabel window(QStringLiteral("%1 %2").arg(bl::APP_PUBLIC_NAME, bl::APP_VERSION));
    window.setWindowTitle(bl::APP_PUBLIC_NAME);
    window.resize(640, 360);
    window.show();
    return app.exec();
}
