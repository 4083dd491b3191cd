/*
 * Registers the application's font files with Qt and remembers the family names Qt reports for
 * them, which QML reads through one shared typography object. setup needs a running GUI
 * application because it uses the font database. Text bound before it runs picks up the new names
 * through familyChanged.
 */
#include "ui/qml_shell/registry.h"

#include "core/log.h"
#include "core/program_location.h"

#include <QFileInfo>
#include <QFontDatabase>

namespace bl::qml_registry {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.registry"); }

// These names stay in use for a font whose file is missing or refused.
QString g_family_ui = QStringLiteral("Inter Variable");
QString g_family_mono = QStringLiteral("JetBrains Mono");

const char* const FONT_CANDIDATES[] = {
    "Inter/InterVariable.ttf",
    "Inter/InterVariable-Italic.ttf",
    "JetBrainsMono/JetBrainsMonoVariable.ttf",
};

// Each file is handled on its own, so one bad font does not stop the rest. When several files give
// a UI family, the last one in the list decides the name.
void _load_fonts()
{
    for (const char* relative : FONT_CANDIDATES) {
        const QString file = fonts_dir() + "/" + relative;
        if (!QFileInfo::exists(file)) {
            logger().warning("Font missing: %s", file);
            continue;
        }
        const int id = QFontDatabase::addApplicationFont(file);
        if (id == -1) {
            logger().warning("Font load failed: %s", file);
            continue;
        }
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty())
            continue;
        const QString family = families.first();
        // The family name Qt reports decides the slot, not the file name; a family with neither
        // text in it becomes the UI font.
        if (family.contains(QStringLiteral("JetBrains")) || family.contains(QStringLiteral("Mono"), Qt::CaseInsensitive))
            g_family_mono = family;
        else
            g_family_ui = family;
        logger().debug("Font loaded: %s -> %s", QFileInfo(file).fileName(), family);
    }
}

}  // namespace

QString TypographyBridge::familyUI() const { return g_family_ui; }
QString TypographyBridge::familyMono() const { return g_family_mono; }

QString assets_qml_dir() { return QString::fromStdString((program_location::assets_dir() / "qml").string()); }
QString fonts_dir() { return assets_qml_dir() + "/fonts"; }

QString family_ui() { return g_family_ui; }
QString family_mono() { return g_family_mono; }

TypographyBridge* typography_bridge()
{
    // Lives until the process ends; engines of every window read it.
    static TypographyBridge* bridge = new TypographyBridge;
    return bridge;
}

void setup()
{
    try {
        _load_fonts();
    } catch (...) {
        logger().log_error(log::Level::Warning, std::current_exception(), "Font set-up failed");
    }
    // Sent even after a failure, since some fonts may have been registered before it.
    emit typography_bridge()->familyChanged();
}

}  // namespace bl::qml_registry
