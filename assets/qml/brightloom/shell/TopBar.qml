import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import brightloom 1.0

// The main window's top bar: product mark, project file name with its modified dot, the show mode
// while it is on, the file commands, the view switcher and the menu of the workspace's services.
Rectangle {
    id: bar
    objectName: "topBar"
    property string currentView: "home"

    implicitHeight: 48
    color: BLTheme.panel
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: BLTheme.border }

    component BarText: Text {
        textFormat: Text.PlainText
        color: BLTheme.muted
        font.family: uiTypography.familyUI
        font.pixelSize: 13
        verticalAlignment: Text.AlignVCenter
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8

        BarText { text: "Brightloom"; color: BLTheme.text; font.weight: Font.DemiBold; font.pixelSize: 15 }
        BarText {
            objectName: "projectName"
            text: appStateBridge && appStateBridge.projectName !== "" ? appStateBridge.projectName : "Untitled"
            Layout.maximumWidth: 260
            elide: Text.ElideMiddle
        }
        Rectangle {
            objectName: "modifiedDot"
            visible: appStateBridge ? appStateBridge.projectDirty : false
            width: 8; height: 8; radius: 4
            color: BLTheme.warning
        }
        BarText {
            objectName: "showModeText"
            visible: text !== ""
            text: appStateBridge && appStateBridge.showMode !== "" ? "SHOW \u00b7 " + appStateBridge.showMode.toUpperCase() : ""
            color: BLTheme.danger
            font.weight: Font.DemiBold
        }

        Item { Layout.fillWidth: true }

        BLButton { objectName: "fileNew"; text: "New"; tone: "quiet"; onClicked: serverWorkspaceActions.fileNew() }
        BLButton { objectName: "fileOpen"; text: "Open"; tone: "quiet"; onClicked: serverWorkspaceActions.fileOpen() }
        BLButton { objectName: "fileSave"; text: "Save"; tone: "quiet"; onClicked: serverWorkspaceActions.fileSave() }
        BLButton { objectName: "fileSaveAs"; text: "Save As"; tone: "quiet"; onClicked: serverWorkspaceActions.fileSaveAs() }

        Rectangle { width: 1; Layout.fillHeight: true; Layout.margins: 10; color: BLTheme.border }

        Repeater {
            model: [
                { view: "home", label: "Home" },
                { view: "setup", label: "Setup" },
                { view: "fixture_builder", label: "Fixture builder" }
            ]
            BLButton {
                required property var modelData
                objectName: "view_" + modelData.view
                text: modelData.label
                tone: bar.currentView === modelData.view ? "accent" : "normal"
                onClicked: {
                    if (modelData.view === "home") serverWorkspaceActions.goHome()
                    else if (modelData.view === "setup") serverWorkspaceBridge.openSetup(serverWorkspaceBridge.currentSetupPage)
                    else serverWorkspaceActions.openFixtureBuilder()
                }
            }
        }

        BLButton {
            id: menuButton
            objectName: "menuButton"
            text: "\u22ef"
            tone: "quiet"
            onClicked: menu.open()
            Menu {
                id: menu
                objectName: "workspaceMenu"
                y: menuButton.height
                MenuItem { text: "Edit canvas layout"; enabled: serverWorkspaceActions.canEditCanvasLayout; onTriggered: serverWorkspaceActions.editCanvasLayout() }
                MenuItem { objectName: "calibrationMenuItem"; text: "Calibration\u2026"; onTriggered: serverWorkspaceActions.openCalibration() }
                MenuItem { objectName: "menuIntensityMasks"; text: "Intensity masks\u2026"; onTriggered: serverWorkspaceActions.openIntensityMasks() }
                MenuSeparator {}
                MenuItem { text: "Export logs\u2026"; onTriggered: serverWorkspaceActions.exportLogs() }
                MenuItem { text: "Open log folder"; onTriggered: serverWorkspaceActions.openLogFolder() }
                MenuItem { text: "Open fixture folder"; onTriggered: serverWorkspaceActions.openFixtureFolder() }
                MenuSeparator {}
                MenuItem { objectName: "menuCheckForUpdates"; text: "Check for updates"; onTriggered: serverWorkspaceActions.checkForUpdates() }
                MenuItem { text: "About Brightloom"; onTriggered: serverWorkspaceActions.showAbout() }
            }
        }
    }
}
