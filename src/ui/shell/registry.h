#pragma once

// Process-wide preparation of the QML side: the application's own fonts and the typography object
// through which QML reads their family names, the asset import path of every engine and the
// registration of the application's QML item types. GUI thread only.

#include <QObject>
#include <QString>

class QQmlEngine;

namespace bl::qml_registry {

class TypographyBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString familyUI READ familyUI NOTIFY familyChanged)
    Q_PROPERTY(QString familyMono READ familyMono NOTIFY familyChanged)
public:
    // Every read gives the registry's current name, whether or not the reader saw familyChanged.
    QString familyUI() const;
    QString familyMono() const;

signals:
    void familyChanged();
};

// Folders of the program folder, each worked out once for the life of the process: assets/qml (the
// import path), assets/qml/fonts, the pages folder assets/qml/brightloom/pages and the shell
// document assets/qml/brightloom/shell/BLAppShell.qml.
QString assets_qml_dir();
QString fonts_dir();
QString pages_dir();
QString shell_qml_path();

// Current family names; defaults until setup() loads the font files.
QString family_ui();
QString family_mono();

// Loads the font files into the application font database and emits familyChanged once. Missing
// or unusable files are logged and skipped; never throws.
void setup();

// Prepares an engine that has loaded nothing yet: adds assets/qml to its import path (so QML can
// "import brightloom 1.0") and, on the first call in the process, chooses the controls' style
// (assets/qml/BrightloomStyle) and registers the item types of the "Brightloom" 1.0 module.
void configure_engine(QQmlEngine* engine);

// The one shared typography object, published to QML as "uiTypography".
TypographyBridge* typography_bridge();

}  // namespace bl::qml_registry
