import QtQuick
import QtQuick.Window
import brightloom 1.0

// The About window. Context properties: aboutHost (name, version, description, copyright, logo,
// openManual, closeWindow), dialogController, quickDialogHost, uiTypography. Closes with Esc.
Window {
    id: root
    objectName: "aboutWindow"
    title: "About " + aboutHost.appName
    width: 440
    height: 440
    minimumWidth: 440
    minimumHeight: 440
    maximumWidth: 440
    maximumHeight: 440
    flags: Qt.Dialog
    visible: false
    color: BLTheme.background

    Shortcut {
        sequence: StandardKey.Cancel
        onActivated: dialogController.rejectDialog()
    }

    Column {
        anchors.centerIn: parent
        width: parent.width - 64
        spacing: 10

        Image {
            objectName: "aboutLogo"
            anchors.horizontalCenter: parent.horizontalCenter
            source: aboutHost.logoSource
            width: 128
            height: 128
            sourceSize.width: 256
            sourceSize.height: 256
            fillMode: Image.PreserveAspectFit
            smooth: true
        }
        Text {
            objectName: "aboutName"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: aboutHost.appName
            textFormat: Text.PlainText
            color: BLTheme.text
            font.family: uiTypography.familyUI
            font.pixelSize: 28
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "aboutVersion"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: aboutHost.versionText
            textFormat: Text.PlainText
            color: BLTheme.muted
            font.family: uiTypography.familyMono
            font.pixelSize: 13
        }
        Text {
            objectName: "aboutDescription"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: aboutHost.descriptionText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            lineHeight: 1.2
            color: BLTheme.text
            font.family: uiTypography.familyUI
            font.pixelSize: 13
        }
        Text {
            objectName: "aboutCopyright"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: aboutHost.copyrightText
            textFormat: Text.PlainText
            color: BLTheme.muted
            font.family: uiTypography.familyUI
            font.pixelSize: 11
        }
        Item { width: 1; height: 6 }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            BLButton { objectName: "aboutManualButton"; text: "Online manual"; onClicked: aboutHost.openManual() }
            BLButton { objectName: "aboutCloseButton"; text: "Close"; tone: "accent"; onClicked: aboutHost.closeWindow() }
        }
    }
}
