#pragma once

// Process-wide preparation of the QML side: the application's own fonts and the typography object
// through which QML reads their family names.

#include <QObject>
#include <QString>

namespace bl::qml_registry {

class TypographyBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString familyUI READ familyUI NOTIFY familyChanged)
    Q_PROPERTY(QString familyMono READ familyMono NOTIFY familyChanged)
public:
    QString familyUI() const;
    QString familyMono() const;

signals:
    void familyChanged();
};

// assets/qml and assets/qml/fonts of the program folder.
QString assets_qml_dir();
QString fonts_dir();

// Current family names; defaults until setup() loads the font files.
QString family_ui();
QString family_mono();

// Loads the font files into the application font database and emits familyChanged once. Missing
// or unusable files are logged and skipped; never throws.
void setup();

// The one shared typography object, published to QML as "uiTypography".
TypographyBridge* typography_bridge();

}  // namespace bl::qml_registry
