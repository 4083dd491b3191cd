import QtQuick
import QtQuick.Window
import brightloom 1.0

// The update center. Context properties: updateCenterHost (windowTitle, closeWindow), updateManager
// (versions, status, times, checks, download and release-notes pages), dialogController,
// quickDialogHost, uiTypography. The last notification of the manager shows under the status.
// Closes with Esc.
Window {
    id: root
    objectName: "updateCenterWindow"
    title: updateCenterHost.windowTitle
    width: 460
    height: 340
    minimumWidth: 420
    minimumHeight: 320
    flags: Qt.Dialog
    visible: false
    color: BLTheme.background

    property string noticeText: ""
    property string noticeSeverity: "info"

    Connections {
        target: updateManager
        function onOperationFinished(title, body, severity) {
            root.noticeText = title + ": " + body
            root.noticeSeverity = severity
        }
    }

    Shortcut {
        sequence: StandardKey.Cancel
        onActivated: dialogController.rejectDialog()
    }

    component InfoRow: Row {
        property string label
        property string value
        property string valueName
        spacing: 8
        Text {
            width: 130
            text: parent.label
            textFormat: Text.PlainText
            color: BLTheme.muted
            font.family: uiTypography.familyUI
            font.pixelSize: 13
        }
        Text {
            objectName: parent.valueName
            text: parent.value
            textFormat: Text.PlainText
            color: BLTheme.text
            font.family: uiTypography.familyMono
            font.pixelSize: 13
        }
    }

    Column {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 10

        Text {
            text: updateCenterHost.windowTitle
            textFormat: Text.PlainText
            color: BLTheme.text
            font.family: uiTypography.familyUI
            font.pixelSize: 20
            font.weight: Font.DemiBold
        }
        InfoRow { label: "Current version"; value: updateManager.currentVersion; valueName: "updateCurrentVersion" }
        InfoRow { label: "Latest version"; value: updateManager.latestVersion; valueName: "updateLatestVersion" }
        InfoRow { label: "Release date"; value: updateManager.releaseDateText; valueName: "updateReleaseDate" }
        InfoRow { label: "Last checked"; value: updateManager.lastCheckedText; valueName: "updateLastChecked" }
        Text {
            objectName: "updateStatusText"
            width: parent.width
            text: updateManager.busy ? "Checking for updates\u2026" : updateManager.statusText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: updateManager.updateAvailable ? BLTheme.accent : BLTheme.text
            font.family: uiTypography.familyUI
            font.pixelSize: 14
        }
        Text {
            objectName: "updateNoticeText"
            width: parent.width
            visible: root.noticeText !== ""
            text: root.noticeText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: root.noticeSeverity === "warning" ? BLTheme.warning : BLTheme.muted
            font.family: uiTypography.familyUI
            font.pixelSize: 12
        }
        Item { width: 1; height: 6 }
        Row {
            spacing: 8
            BLButton {
                objectName: "updateCheckButton"
                text: "Check now"
                enabled: !updateManager.busy
                onClicked: updateManager.manualCheck()
            }
            BLButton {
                objectName: "updateDownloadButton"
                text: "Download"
                tone: "accent"
                visible: updateManager.updateAvailable
                onClicked: updateManager.openDownloadPage()
            }
            BLButton {
                objectName: "updateNotesButton"
                text: "Release notes"
                enabled: updateManager.notesUrl !== ""
                onClicked: updateManager.openReleaseNotes()
            }
            BLButton {
                objectName: "updateCloseButton"
                text: "Close"
                onClicked: updateCenterHost.closeWindow()
            }
        }
    }
}
