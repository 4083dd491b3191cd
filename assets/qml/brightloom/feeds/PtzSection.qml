import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import brightloom 1.0

// The PTZ part of the video feed dialog: the camera's ONVIF address and login, the move speed,
// connect and disconnect, a press-and-hold direction pad and the camera's presets. Everything it
// shows comes from `bridge` and everything it does is a call of one of its slots.
ColumnLayout {
    id: root
    objectName: "ptzSection"

    property var bridge: null
    readonly property bool ready: bridge !== null && bridge !== undefined
    readonly property bool connected: ready && bridge.ptzConnected
    // A held direction is sent again at this pace: every move the camera gets ends by itself shortly
    // after, so a lost release can never leave the camera turning.
    readonly property int moveRepeatMs: 500

    spacing: 8

    component Label: Text {
        textFormat: Text.PlainText
        color: BLTheme.text
        font.family: uiTypography.familyUI
        font.pixelSize: 13
        verticalAlignment: Text.AlignVCenter
    }
    component Field: TextField {
        Layout.fillWidth: true
        color: BLTheme.text
        font.family: uiTypography.familyUI
        enabled: root.ready
    }
    // Moves while held, stops on release.
    component MoveButton: BLButton {
        id: mover
        property real pan: 0
        property real tilt: 0
        property real zoom: 0
        enabled: root.connected
        autoRepeat: false
        onPressed: {
            root.bridge.startPtzMove(pan, tilt, zoom)
            repeat.start()
        }
        onReleased: {
            repeat.stop()
            root.bridge.stopPtzMove()
        }
        onCanceled: {
            repeat.stop()
            root.bridge.stopPtzMove()
        }
        Timer {
            id: repeat
            interval: root.moveRepeatMs
            repeat: true
            onTriggered: root.bridge.startPtzMove(mover.pan, mover.tilt, mover.zoom)
        }
    }

    GridLayout {
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 12
        rowSpacing: 8

        Label { text: "Camera IP" }
        Field {
            objectName: "ptzHost"
            placeholderText: "192.168.1.20"
            text: root.ready ? root.bridge.ptzHost : ""
            onTextEdited: root.bridge.setPtzHost(text)
        }

        Label { text: "ONVIF port" }
        Field {
            objectName: "ptzPort"
            font.family: uiTypography.familyMono
            horizontalAlignment: TextInput.AlignRight
            placeholderText: "80"
            inputMethodHints: Qt.ImhDigitsOnly
            validator: RegularExpressionValidator { regularExpression: /[0-9]{0,6}/ }
            text: root.ready && root.bridge.ptzPort > 0 ? String(root.bridge.ptzPort) : ""
            onTextEdited: root.bridge.setPtzPort(text)
        }

        Label { text: "User" }
        Field {
            objectName: "ptzUser"
            text: root.ready ? root.bridge.ptzUser : ""
            onTextEdited: root.bridge.setPtzUser(text)
        }

        Label { text: "Password" }
        Field {
            objectName: "ptzPassword"
            echoMode: TextInput.Password
            passwordCharacter: "\u2022"
            text: root.ready ? root.bridge.ptzPassword : ""
            onTextEdited: root.bridge.setPtzPassword(text)
        }

        Label { text: "Speed" }
        RowLayout {
            Layout.fillWidth: true
            Slider {
                objectName: "ptzSpeed"
                Layout.fillWidth: true
                enabled: root.ready
                from: 0.1
                to: 1.0
                stepSize: 0.05
                value: root.ready ? root.bridge.ptzSpeed : 0.5
                onMoved: root.bridge.setPtzSpeed(value)
            }
            Label {
                text: root.ready ? Math.round(root.bridge.ptzSpeed * 100) + " %" : ""
                font.family: uiTypography.familyMono
                Layout.preferredWidth: 48
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        BLButton {
            objectName: "ptzConnect"
            text: root.connected ? "Reconnect" : "Connect"
            tone: "accent"
            enabled: root.ready
            onClicked: root.bridge.connectPtz()
        }
        BLButton {
            objectName: "ptzDisconnect"
            text: "Disconnect"
            enabled: root.connected
            onClicked: root.bridge.disconnectPtz()
        }
        Label {
            objectName: "ptzConnectionState"
            Layout.fillWidth: true
            text: root.connected ? "Connected" : "Not connected"
            color: root.connected ? BLTheme.text : BLTheme.muted
        }
    }

    Text {
        objectName: "ptzError"
        Layout.fillWidth: true
        visible: text !== ""
        text: root.ready ? root.bridge.ptzErrorText : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: BLTheme.warning
        font.family: uiTypography.familyUI
        font.pixelSize: 13
    }

    // Direction pad and zoom: held to move.
    RowLayout {
        Layout.fillWidth: true
        spacing: 16
        GridLayout {
            columns: 3
            rowSpacing: 4
            columnSpacing: 4
            Item { width: 1; height: 1 }
            MoveButton { objectName: "ptzUp"; text: "\u25B2"; tilt: 1 }
            Item { width: 1; height: 1 }
            MoveButton { objectName: "ptzLeft"; text: "\u25C0"; pan: -1 }
            BLButton {
                objectName: "ptzStop"
                text: "\u25A0"
                enabled: root.connected
                onClicked: root.bridge.stopPtzMove()
            }
            MoveButton { objectName: "ptzRight"; text: "\u25B6"; pan: 1 }
            Item { width: 1; height: 1 }
            MoveButton { objectName: "ptzDown"; text: "\u25BC"; tilt: -1 }
            Item { width: 1; height: 1 }
        }
        ColumnLayout {
            spacing: 4
            MoveButton { objectName: "ptzZoomIn"; text: "Zoom +"; zoom: 1 }
            MoveButton { objectName: "ptzZoomOut"; text: "Zoom \u2212"; zoom: -1 }
        }
    }

    // Presets of the camera.
    GridLayout {
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 12
        rowSpacing: 8

        Label { text: "Preset" }
        RowLayout {
            Layout.fillWidth: true
            ComboBox {
                objectName: "ptzPresets"
                Layout.fillWidth: true
                enabled: root.connected && count > 0
                model: root.ready ? root.bridge.ptzPresetNames : []
                currentIndex: root.ready ? root.bridge.currentPtzPresetIndex : -1
                displayText: currentIndex < 0 ? "No presets" : currentText
                onActivated: index => root.bridge.setCurrentPtzPresetIndex(index)
            }
            BLButton {
                objectName: "ptzRecall"
                text: "Recall"
                enabled: root.connected && root.bridge.currentPtzPresetIndex >= 0
                onClicked: root.bridge.recallPreset(root.bridge.currentPtzPresetIndex)
            }
            BLButton {
                objectName: "ptzRefreshPresets"
                text: "Refresh"
                tone: "quiet"
                enabled: root.connected
                onClicked: root.bridge.refreshPtzPresets()
            }
        }

        Label { text: "Preset name" }
        RowLayout {
            Layout.fillWidth: true
            Field {
                objectName: "ptzPresetName"
                placeholderText: "Name for a new preset"
                text: root.ready ? root.bridge.ptzPresetName : ""
                onTextEdited: root.bridge.setPtzPresetName(text)
            }
            BLButton {
                objectName: "ptzStore"
                text: "Store new"
                enabled: root.connected
                onClicked: root.bridge.storePreset()
            }
            BLButton {
                objectName: "ptzOverwrite"
                text: "Overwrite"
                tone: "danger"
                enabled: root.connected && root.bridge.currentPtzPresetIndex >= 0
                onClicked: overwriteConfirm.ask(root.bridge.currentPtzPresetIndex)
            }
        }
    }

    // Overwriting a preset loses the position it held: asked first.
    Dialog {
        id: overwriteConfirm
        objectName: "ptzOverwriteConfirm"
        property int presetIndex: -1
        property string presetName: ""
        function ask(index) {
            presetIndex = index
            const names = root.bridge.ptzPresetNames
            presetName = index >= 0 && index < names.length ? names[index] : ""
            open()
        }
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min((parent ? parent.width : 420) - 80, 420)
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape
        title: "Overwrite preset"
        background: Rectangle {
            color: BLTheme.panel
            border.color: BLTheme.danger
            radius: 4
        }
        header: Label {
            text: overwriteConfirm.title
            padding: 12
            font.weight: Font.DemiBold
            color: BLTheme.danger
        }
        contentItem: Label {
            leftPadding: 12
            rightPadding: 12
            wrapMode: Text.Wrap
            text: "Store the camera's current position in preset \u201c" + overwriteConfirm.presetName
                  + "\u201d? Its old position is lost."
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            spacing: 8
            BLButton {
                objectName: "ptzOverwriteAccept"
                text: "Overwrite"
                tone: "danger"
                onClicked: {
                    overwriteConfirm.close()
                    root.bridge.overwritePreset(overwriteConfirm.presetIndex)
                }
            }
            BLButton {
                objectName: "ptzOverwriteCancel"
                text: "Cancel"
                onClicked: overwriteConfirm.close()
            }
        }
    }
}
