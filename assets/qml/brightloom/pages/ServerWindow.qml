import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import brightloom 1.0
import "../workspace"

// The main window: the top bar with the project, the file commands and the views, the view shown,
// and the status bar with the live switches. Context properties: serverWorkspaceActions,
// serverWorkspaceBridge, serverRuntimeBridge, appStateBridge, the home page's bridges, the settings
// page bridges, fixtureBridge and uiTypography. The title is set by the application.
ApplicationWindow {
    id: root
    objectName: "serverWindow"
    width: 1280
    height: 800
    minimumWidth: 960
    minimumHeight: 600
    visible: true
    color: BLTheme.background
    font.family: uiTypography.familyUI
    palette.window: BLTheme.background
    palette.windowText: BLTheme.text
    palette.base: BLTheme.panel
    palette.text: BLTheme.text
    palette.button: BLTheme.raised
    palette.buttonText: BLTheme.text
    palette.highlight: BLTheme.accent
    palette.highlightedText: "#ffffff"
    palette.mid: BLTheme.border

    readonly property string currentView: serverWorkspaceBridge ? serverWorkspaceBridge.currentView : "home"

    // The application asks about unsaved changes; it quits by itself once they are dealt with.
    onClosing: function (close) { close.accepted = serverWorkspaceActions.requestQuit() }

    Shortcut { sequence: "Ctrl+N"; onActivated: serverWorkspaceActions.fileNew() }
    Shortcut { sequence: "Ctrl+O"; onActivated: serverWorkspaceActions.fileOpen() }
    Shortcut { sequence: "Ctrl+S"; onActivated: serverWorkspaceActions.fileSave() }
    Shortcut { sequence: "Ctrl+Shift+S"; onActivated: serverWorkspaceActions.fileSaveAs() }

    header: TopBar { currentView: root.currentView }

    StackLayout {
        anchors.fill: parent
        currentIndex: root.currentView === "setup" ? 1 : root.currentView === "fixture_builder" ? 2 : 0

        HomeView {}
        SetupView {}
        FixtureBuilderView {}
    }

    footer: StatusBar { lastAlertTitle: prompts.lastAlertTitle; lastAlertSeverity: prompts.lastAlertSeverity }

    BLPrompts { id: prompts }
}
