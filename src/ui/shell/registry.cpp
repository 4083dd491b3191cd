#include "ui/shell/registry.h"

#include "core/log.h"
#include "core/program_location.h"
#include "ui/shell/cross_painting.h"
#include "video/render/video_items.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QQmlEngine>
#include <QQuickStyle>

namespace bl::qml_registry {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.registry"); }

QString g_family_ui = QStringLiteral("Inter Variable");
QString g_family_mono = QStringLiteral("JetBrains Mono");
// Covers every item type of the "Brightloom" module, registered once per process.
bool g_video_preview_registered = false;

const char* const FONT_CANDIDATES[] = {
    "Inter/InterVariable.ttf",
    "Inter/InterVariable-Italic.ttf",
    "JetBrainsMono/JetBrainsMonoVariable.ttf",
};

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
        if (family.contains(QStringLiteral("JetBrains")) ||
            family.contains(QStringLiteral("Mono"), Qt::CaseInsensitive))
            g_family_mono = family;
        else
            g_family_ui = family;
        logger().debug("Font loaded: %s -> %s", QFileInfo(file).fileName(), family);
    }
}

void _register_qml_types()
{
    if (g_video_preview_registered)
        return;
    // The painted items (VideoPreviewItem, HomeVideoTile, CrossPainting) go under the module URI "Brightloom" 1.0;
    // the module folder "brightloom" on the import path is a different module.
    video::register_video_item_types();
    register_cross_painting();
    g_video_preview_registered = true;
}

}  // namespace

QString TypographyBridge::familyUI() const { return g_family_ui; }
QString TypographyBridge::familyMono() const { return g_family_mono; }

QString assets_qml_dir()
{
    static const QString dir = QString::fromStdString((program_location::assets_dir() / "qml").string());
    return dir;
}
QString fonts_dir() { return assets_qml_dir() + "/fonts"; }
QString pages_dir() { return assets_qml_dir() + "/brightloom/pages"; }
QString shell_qml_path() { return assets_qml_dir() + "/brightloom/shell/BLAppShell.qml"; }

QString family_ui() { return g_family_ui; }
QString family_mono() { return g_family_mono; }

TypographyBridge* typography_bridge()
{
    // Lives until the process ends; engines of every window read it.
    static TypographyBridge* bridge = new TypographyBridge;
    return bridge;
}

void configure_engine(QQmlEngine* engine)
{
    // The controls' own style (hit-target heights, readable placeholders) for every engine; it has
    // to be chosen before the first engine imports the controls.
    static const bool style_chosen = [] {
        QQuickStyle::setStyle(QStringLiteral("BrightloomStyle"));
        return true;
    }();
    (void)style_chosen;
    engine->addImportPath(assets_qml_dir());
    _register_qml_types();
    logger().debug("QML import path added: %s", assets_qml_dir());
}

void setup()
{
    try {
        _load_fonts();
    } catch (...) {
        logger().log_error(log::Level::Warning, std::current_exception(), "Font set-up failed");
    }
    emit typography_bridge()->familyChanged();
}

}  // namespace bl::qml_registry
