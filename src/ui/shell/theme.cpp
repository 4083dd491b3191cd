/*
 * Builds the dark look in two forms, a QPalette and a style sheet, and installs both on the
 * application. The sheet is a fixed template whose icon placeholders are filled in when the theme
 * is applied, with paths worked out from the program folder. Menus can also be given a small sheet
 * of their own. The same colour values are written out separately in the palette and in both
 * sheets, so a colour change has to be made in each place.
 */
#include "ui/shell/theme.h"

#include "core/program_location.h"

#include <QApplication>
#include <QColor>
#include <QMenu>

namespace bl::theme {

namespace {

// The QWidget rule paints a background on every widget, which is why labels, check boxes and
// frames are set back to transparent. Between equally specific rules the later one wins, so order
// matters: a button under the mouse and held down matches both :hover and :pressed, and takes the
// :pressed background because that rule comes second. The combo box's 30px right padding keeps its
// text clear of the 26px drop-down. In the checked radio button the stops at 0.35 and 0.36 nearly
// touch, which gives a light dot with a sharp edge instead of a fade.
const char* const APP_QSS_TEMPLATE = R"QSS(
QWidget { background-color: #0f1115; color: #e5e7eb; font-size: 13px; }
QLabel { background: transparent; }
*:disabled { color: #6b7280; }
QMainWindow::separator { background: #232833; }
QMenuBar { background: #0f1115; color: #e5e7eb; }
QMenuBar::item { padding: 6px 10px; }
QMenuBar::item:selected { background: #1e2530; }
QMenu { background: #11151b; color: #e5e7eb; border: 1px solid #2a2f3a; padding: 4px; }
QMenu::item { padding: 6px 18px; }
QMenu::item:selected { background: #1e2530; }
QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QDoubleSpinBox, QComboBox {
    background-color: #151a22; color: #e5e7eb; border: 1px solid #2a2f3a; border-radius: 3px;
    padding: 5px 8px; selection-background-color: #1e2530;
}
QLineEdit:hover, QTextEdit:hover, QPlainTextEdit:hover, QSpinBox:hover, QDoubleSpinBox:hover, QComboBox:hover {
    border: 1px solid #3a4252;
}
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus, QComboBox:focus {
    border: 1px solid #3b82f6;
}
QComboBox { padding-right: 30px; }
QComboBox::drop-down {
    subcontrol-origin: padding; subcontrol-position: top right; width: 26px;
    border-left: 1px solid #2a2f3a; background-color: #151a22;
}
QComboBox::down-arrow { image: url("__CHEVRON_PATH__"); width: 10px; height: 10px; }
QComboBox:on { background-color: #151a22; }
QComboBox QAbstractItemView {
    background: #11151b; border: 1px solid #2a2f3a; selection-background-color: #1e2530; outline: 0;
}
QComboBox QAbstractItemView::item { background: transparent; }
QCheckBox { color: #e5e7eb; spacing: 6px; background: transparent; }
QCheckBox::indicator {
    width: 14px; height: 14px; border: 1px solid #4a5568; border-radius: 3px; background: #1c222d;
}
QCheckBox::indicator:hover { border: 1px solid #6b7280; }
QCheckBox::indicator:checked { background: #3b82f6; border: 1px solid #3b82f6; image: url("__CHECK_PATH__"); }
QCheckBox::indicator:checked:hover { background: #4f8ff7; border: 1px solid #4f8ff7; image: url("__CHECK_PATH__"); }
QRadioButton { color: #e5e7eb; spacing: 6px; background: transparent; }
QRadioButton::indicator {
    width: 14px; height: 14px; border: 1px solid #4a5568; border-radius: 7px; background: #1c222d;
}
QRadioButton::indicator:hover { border: 1px solid #6b7280; }
QRadioButton::indicator:checked {
    border: 1px solid #3b82f6;
    background: qradialgradient(cx: 0.5, cy: 0.5, fx: 0.5, fy: 0.5, radius: 0.5,
        stop: 0 #f8fafc, stop: 0.35 #f8fafc, stop: 0.36 #3b82f6, stop: 1 #3b82f6);
}
QPushButton {
    background: #1c222d; color: #e5e7eb; border: 1px solid #2a2f3a; border-radius: 3px; padding: 6px 12px;
}
QPushButton:hover { background: #242c3a; border: 1px solid #3a4252; }
QPushButton:pressed { background: #141923; }
QPushButton:default { border: 1px solid #3b82f6; }
QPushButton:disabled { background: #141923; border: 1px solid #202534; }
QFrame { border: none; background: transparent; }
QGroupBox {
    background: #11151b; border: 1px solid #2a2f3a; border-radius: 4px; margin-top: 14px; padding: 10px;
}
QGroupBox::title { subcontrol-origin: margin; left: 12px; padding: 0 6px; color: #cbd5e1; font-weight: 600; }
QListWidget, QTreeWidget, QTableWidget, QTableView, QListView {
    background: #11151b; alternate-background-color: #0f131a; color: #e5e7eb; border: 1px solid #2a2f3a;
    border-radius: 4px; gridline-color: #1f2530;
}
QAbstractScrollArea::viewport { background: #11151b; }
QAbstractItemView {
    background: #11151b; color: #e5e7eb; selection-background-color: #1e2530; selection-color: #ffffff; outline: 0;
}
QAbstractItemView::item:focus { outline: 0; }
QAbstractItemView::item { padding: 4px; }
QAbstractItemView::item:selected { background: #1e2530; color: #ffffff; }
QFocusFrame { border: 1px solid #3b82f6; }
QHeaderView::section {
    background: #151a22; color: #e5e7eb; border: 1px solid #2a2f3a; padding: 6px 8px; font-weight: 600;
}
QComboBoxPrivateContainer { background: #11151b; border: 1px solid #2a2f3a; }
QComboBoxPrivateContainer QListView, QComboBoxPrivateContainer QAbstractItemView {
    background: #11151b; border: none; outline: 0; selection-background-color: #1e2530; selection-color: #ffffff;
}
QComboBoxPrivateContainer QListView::item, QComboBoxPrivateContainer QAbstractItemView::item {
    padding: 6px 10px; background: transparent; color: #e5e7eb;
}
QComboBoxPrivateContainer QWidget#qt_scrollarea_viewport { background: #11151b; color: #e5e7eb; }
QComboBoxPrivateContainer QListView::item:selected, QComboBoxPrivateContainer QAbstractItemView::item:selected {
    background: #1e2530; color: #ffffff;
}
QSplitter::handle { background: #0f1115; }
QSplitter::handle:hover { background: #1e2530; }
QSplitter::handle:pressed { background: #2a2f3a; }
QSplitter::handle:horizontal { width: 6px; }
QSplitter::handle:vertical { height: 6px; }
QScrollBar:vertical { background: transparent; width: 12px; margin: 2px; }
QScrollBar::handle:vertical { background: #2a2f3a; border-radius: 6px; min-height: 24px; }
QScrollBar::handle:vertical:hover { background: #3a4252; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }
QScrollBar:horizontal { background: transparent; height: 12px; margin: 2px; }
QScrollBar::handle:horizontal { background: #2a2f3a; border-radius: 6px; min-width: 24px; }
QScrollBar::handle:horizontal:hover { background: #3a4252; }
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; }
QToolTip { background: #11151b; color: #e5e7eb; border: 1px solid #2a2f3a; padding: 4px 6px; }
QDialog, QMessageBox { background: #0f1115; color: #e5e7eb; }
QMessageBox QFrame, QMessageBox QLabel { background: transparent; border: none; }
QMessageBox QLabel { color: #e5e7eb; }
)QSS";

}  // namespace

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be private to this source. The first three rules repeat the application sheet's
// menu colours and spacing, and the separator rule is found only here, so a menu gets that
// separator line only through style_menu.
const char* const MENU_QSS = R"QSS(
QMenu { background: #11151b; color: #e5e7eb; border: 1px solid #2a2f3a; padding: 4px; }
QMenu::item { padding: 6px 18px; }
QMenu::item:selected { background: #1e2530; }
QMenu::separator { height: 1px; background: #2a2f3a; margin: 4px 8px; }
)QSS";

QPalette dark_palette()
{
    QPalette p;
    // These values match the style sheet where both cover the same surface, for example #0f1115
    // for Window and for the QWidget background.
    const std::pair<QPalette::ColorRole, const char*> roles[] = {
        {QPalette::Window, "#0f1115"},
        {QPalette::WindowText, "#e5e7eb"},
        {QPalette::Base, "#11151b"},
        {QPalette::AlternateBase, "#0f131a"},
        {QPalette::ToolTipBase, "#11151b"},
        {QPalette::ToolTipText, "#e5e7eb"},
        {QPalette::Text, "#e5e7eb"},
        {QPalette::Button, "#1c222d"},
        {QPalette::ButtonText, "#e5e7eb"},
        {QPalette::BrightText, "#ffffff"},
        {QPalette::Highlight, "#1e2530"},
        {QPalette::HighlightedText, "#ffffff"},
        {QPalette::PlaceholderText, "#9ca3af"},
    };
    // Without a colour group, setColor sets the role for the active, inactive and disabled groups
    // alike.
    for (const auto& [role, colour] : roles)
        p.setColor(role, QColor(colour));
    // Has to follow the loop above, which would otherwise overwrite the disabled grey with the
    // normal text colour. Only these three text roles are dimmed; a disabled widget keeps the
    // other colours, such as Base and Button. The grey is the one the sheet uses in its *:disabled
    // rule.
    for (auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        p.setColor(QPalette::Disabled, role, QColor("#6b7280"));
    return p;
}

QString application_style_sheet(const QString& chevron_path, const QString& check_path)
{
    QString qss = QString::fromUtf8(APP_QSS_TEMPLATE);
    // QString::replace changes every occurrence, which the check mark needs because its
    // placeholder stands in two rules, checked and checked with hover. The paths land inside
    // url("...") as they are, with no escaping, so they must use forward slashes and contain no
    // double quote. With "/opt/app/resources/icons/check.svg" the rule reads
    // url("/opt/app/resources/icons/check.svg").
    qss.replace(QStringLiteral("__CHEVRON_PATH__"), chevron_path);
    qss.replace(QStringLiteral("__CHECK_PATH__"), check_path);
    return qss;
}

QString icons_dir()
{
    // One level up from the program folder: "/opt/app/bin" gives "/opt/app/resources/icons". The
    // program folder must come without a trailing slash, since parent_path of "/opt/app/bin/" is
    // only "/opt/app/bin". Nothing here checks that the folder exists.
    const auto dir = program_location::program_dir().parent_path() / "resources" / "icons";
    // generic_string writes forward slashes on every platform. The result ends up in a style sheet
    // url, where a backslash would be read as an escape.
    return QString::fromStdString(dir.generic_string());
}

void apply_dark_theme(QApplication& app)
{
    const QString icons = icons_dir();
    // The desktop's own file and colour dialogs are drawn in its light theme; Qt's widget dialogs
    // take this dark one.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    // Both forms are needed: the palette reaches code that paints with palette colours, and the
    // sheet sets what a palette cannot, such as borders, padding and icons. Both calls act on the
    // whole application, so widgets that already exist change too.
    app.setPalette(dark_palette());
    app.setStyleSheet(application_style_sheet(icons + "/chevron-down.svg", icons + "/check.svg"));
}

// Replaces any sheet the menu already had. Where the two disagree, a widget's own sheet takes
// precedence over the application's.
void style_menu(QMenu& menu) { menu.setStyleSheet(QString::fromUtf8(MENU_QSS)); }

}  // namespace bl::theme
