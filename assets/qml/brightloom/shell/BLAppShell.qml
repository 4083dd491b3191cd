import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import brightloom 1.0

// The application shell: the top bar with the project state and the view switcher, the views with
// the settings pages bound to their page bridges, and the status bar with the runtime switches and
// the application's prompts. Context properties: appStateBridge, serverWorkspaceBridge,
// serverRuntimeBridge, networkBridge, patchBridge, remoteSettingsBridge, externalMappingsBridge,
// videoFeedBridge, uiTypography; a page bridge may be null until its page is first built.
ApplicationWindow {
    id: shell
    objectName: "appShell"
    width: 1280
    height: 800
    minimumWidth: 960
    minimumHeight: 600
    visible: true
    title: "Brightloom"
    color: BLTheme.background
    font.family: uiTypography.familyUI

    readonly property string currentView: serverWorkspaceBridge ? serverWorkspaceBridge.currentView : "home"
    readonly property string currentPage: serverWorkspaceBridge ? serverWorkspaceBridge.currentSetupPage : "network"

    // Key, label, page bridge, and the slots that save and cancel the page.
    readonly property var pages: [
        { key: "network", label: "Network", bridge: networkBridge, save: "save", cancel: "cancel" },
        { key: "patch", label: "Patch", bridge: patchBridge, save: "save", cancel: "cancel" },
        { key: "video", label: "Video feeds", bridge: videoFeedBridge, save: "", cancel: "" },
        { key: "remote", label: "Remote", bridge: remoteSettingsBridge, save: "save", cancel: "cancel" },
        { key: "midi", label: "MIDI", bridge: externalMappingsBridge, save: "saveMidi", cancel: "cancelMidi" },
        { key: "dmx", label: "DMX", bridge: externalMappingsBridge, save: "saveDmx", cancel: "cancelDmx" }
    ]
    readonly property var page: pages.find(p => p.key === currentPage) || null

    component BarText: Text {
        textFormat: Text.PlainText
        color: BLTheme.muted
        font.family: uiTypography.familyUI
        font.pixelSize: 13
        verticalAlignment: Text.AlignVCenter
    }

    component Indicator: Row {
        id: indicator
        property string label
        property bool lit
        spacing: 6
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 8; height: 8; radius: 4
            color: indicator.lit ? BLTheme.accent : BLTheme.border
        }
        BarText { text: indicator.label; color: indicator.lit ? BLTheme.text : BLTheme.muted }
    }

    header: Rectangle {
        objectName: "topBar"
        height: 44
        color: BLTheme.panel
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: BLTheme.border }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 12

            BarText { text: "Brightloom"; color: BLTheme.text; font.weight: Font.DemiBold; font.pixelSize: 15 }
            BarText {
                objectName: "projectName"
                text: appStateBridge && appStateBridge.projectName !== "" ? appStateBridge.projectName : "Untitled"
                Layout.maximumWidth: 360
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
                    tone: shell.currentView === modelData.view ? "accent" : "normal"
                    onClicked: {
                        if (modelData.view === "home") serverWorkspaceBridge.goHome()
                        else if (modelData.view === "setup") serverWorkspaceBridge.openSetup("")
                        else serverWorkspaceBridge.openFixtureBuilder()
                    }
                }
            }
        }
    }

    StackLayout {
        anchors.fill: parent
        currentIndex: shell.currentView === "setup" ? 1 : shell.currentView === "fixture_builder" ? 2 : 0

        Item {
            objectName: "homeView"
            BarText { anchors.centerIn: parent; text: "Home canvas" }
        }

        RowLayout {
            objectName: "setupView"
            spacing: 0

            Rectangle {
                Layout.fillHeight: true
                Layout.preferredWidth: 200
                color: BLTheme.panel
                Column {
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 4
                    Repeater {
                        model: shell.pages
                        BLButton {
                            required property var modelData
                            objectName: "page_" + modelData.key
                            width: parent.width
                            text: modelData.label
                            tone: shell.currentPage === modelData.key ? "accent" : "quiet"
                            onClicked: serverWorkspaceBridge.openSetup(modelData.key)
                        }
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: 16
                spacing: 12

                BarText {
                    objectName: "pageTitle"
                    text: shell.page ? shell.page.label : shell.currentPage
                    color: BLTheme.text
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                }
                BarText {
                    objectName: "pageState"
                    text: shell.page && shell.page.bridge ? "" : "This page is not loaded yet."
                    visible: text !== ""
                }
                Item { Layout.fillHeight: true }
                RowLayout {
                    Layout.fillWidth: true
                    visible: shell.page !== null && shell.page.save !== ""
                    spacing: 8
                    Item { Layout.fillWidth: true }
                    BLButton {
                        objectName: "pageCancel"
                        text: "Cancel"
                        enabled: shell.page !== null && shell.page.bridge !== null
                        onClicked: shell.page.bridge[shell.page.cancel]()
                    }
                    BLButton {
                        objectName: "pageSave"
                        text: "Save"
                        tone: "accent"
                        enabled: shell.page !== null && shell.page.bridge !== null
                        onClicked: shell.page.bridge[shell.page.save]()
                    }
                }
            }
        }

        Item {
            objectName: "fixtureBuilderView"
            BarText { anchors.centerIn: parent; text: "Fixture builder" }
        }
    }

    footer: Rectangle {
        objectName: "statusBar"
        height: 36
        color: BLTheme.panel
        Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: BLTheme.border }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 16

            Indicator {
                objectName: "dmxOutIndicator"
                label: "DMX out"
                lit: serverRuntimeBridge ? serverRuntimeBridge.dmxOutEnabled : false
            }
            Indicator {
                objectName: "dmxInIndicator"
                label: "DMX in"
                lit: serverRuntimeBridge ? serverRuntimeBridge.dmxInEnabled : false
            }
            BarText {
                objectName: "lastAlert"
                Layout.fillWidth: true
                text: prompts.lastAlertTitle
                color: BLTheme.severityColor(prompts.lastAlertSeverity)
                elide: Text.ElideRight
            }
            // The application decides and refreshes; the switches only ask.
            BLButton {
                objectName: "showModeSwitch"
                text: active ? "Show mode on" : "Show mode off"
                active: serverRuntimeBridge ? serverRuntimeBridge.showModeEnabled : false
                onClicked: serverRuntimeBridge.toggleShowMode()
            }
            BLButton {
                objectName: "releaseSwitch"
                text: active ? "Released" : "Release"
                active: serverRuntimeBridge ? serverRuntimeBridge.releaseEnabled : false
                onClicked: serverRuntimeBridge.toggleRelease()
            }
        }
    }

    BLPrompts { id: prompts }
}
