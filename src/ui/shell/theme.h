#pragma once

// The dark look of the widget surfaces (file and colour dialogs, menus, tooltips) on top of Fusion.
// The QML user interface styles itself.

#include <QPalette>
#include <QString>

class QApplication;
class QMenu;

namespace bl::theme {

extern const char* const MENU_QSS;

QPalette dark_palette();
// The application style sheet with the icon paths filled in.
QString application_style_sheet(const QString& chevron_path, const QString& check_path);
// "resources/icons" in the folder that contains the program folder.
QString icons_dir();

void apply_dark_theme(QApplication& app);
void style_menu(QMenu& menu);

}  // namespace bl::theme
