import QtQuick
import QtQuick.Layouts
import brightloom 1.0

// The settings view: the page list on the left, the page on the right with its own Save and Cancel,
// and Close, which saves the visited pages that have no conflicts and names the others first.
Item {
    id: setup
    objectName: "setupView"

    readonly property string currentPage: serverWorkspaceBridge ? serverWorkspaceBridge.currentSetupPage : "network"
    // Key, label, page bridge, the slots that save and cancel the page, and the page's own QML
    // (relative to the brightloom folder; empty while the page has none).
    readonly property var pages: [
        { key: "network", label: "Network", bridge: networkBridge, save: "save", cancel: "cancel", qml: "settings/NetworkSettingsPage.qml" },
        { key: "patch", label: "Patch", bridge: patchBridge, save: "save", cancel: "cancel", qml: "settings/PatchPage.qml" },
        { key: "video", label: "Video feeds", bridge: videoFeedBridge, save: "save", cancel: "cancel", qml: "feeds/VideoFeedPage.qml" },
        { key: "remote", label: "Remote", bridge: remoteSettingsBridge, save: "save", cancel: "cancel", qml: "settings/RemoteSettingsPage.qml" },
        { key: "midi", label: "MIDI", bridge: externalMappingsBridge, save: "saveMidi", cancel: "cancelMidi", qml: "settings/MidiRemotesPage.qml" },
        { key: "dmx", label: "DMX", bridge: externalMappingsBridge, save: "saveDmx", cancel: "cancelDmx", qml: "settings/DmxRemotesPage.qml" }
    ]
    readonly property var page: pages.find(p => p.key === currentPage) || null

    RowLayout {
        anchors.fill: parent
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
                    model: setup.pages
                    BLButton {
                        required property var modelData
                        objectName: "setupPage_" + modelData.key
                        width: parent.width
                        text: modelData.label
                        tone: setup.currentPage === modelData.key ? "accent" : "quiet"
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

            RowLayout {
                Layout.fillWidth: true
                Text {
                    objectName: "setupPageTitle"
                    Layout.fillWidth: true
                    text: setup.page ? setup.page.label : setup.currentPage
                    textFormat: Text.PlainText
                    color: BLTheme.text
                    font.family: uiTypography.familyUI
                    font.pixelSize: 18
                    font.weight: Font.DemiBold
                }
                BLButton {
                    objectName: "setupClose"
                    text: "Close"
                    onClicked: serverWorkspaceActions.requestSettingsClose()
                }
            }
            Text {
                Layout.fillWidth: true
                visible: !pageLoader.active
                text: setup.page && setup.page.bridge ? "The settings of this page are kept as the project holds them."
                                                      : "This page is not loaded yet."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: BLTheme.muted
                font.family: uiTypography.familyUI
                font.pixelSize: 13
            }
            // The page itself, bound to its bridge (the page's `bridge` property) once the bridge exists.
            Loader {
                id: pageLoader
                objectName: "setupPageLoader"
                Layout.fillWidth: true
                Layout.fillHeight: true
                active: setup.page !== null && setup.page.qml !== "" && setup.page.bridge !== null
                source: active ? Qt.resolvedUrl("../" + setup.page.qml) : ""
                onLoaded: if (item && item.hasOwnProperty("bridge")) item.bridge = Qt.binding(() => setup.page ? setup.page.bridge : null)
            }
            Item { Layout.fillHeight: true; visible: !pageLoader.active }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                visible: setup.page !== null && setup.page.save !== ""
                spacing: 8
                BLButton {
                    objectName: "setupPageCancel"
                    text: "Cancel"
                    enabled: setup.page !== null && setup.page.bridge !== null
                    onClicked: setup.page.bridge[setup.page.cancel]()
                }
                BLButton {
                    objectName: "setupPageSave"
                    text: "Save"
                    tone: "accent"
                    enabled: setup.page !== null && setup.page.bridge !== null
                    onClicked: setup.page.bridge[setup.page.save]()
                }
            }
        }
    }
}
