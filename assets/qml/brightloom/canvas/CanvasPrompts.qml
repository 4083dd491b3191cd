import QtQuick
import QtQuick.Controls
import brightloom 1.0

// The canvas bridge's prompts: an alert, one confirmation and one text input at a time, each
// answered through exactly one of the bridge's handle* slots. Esc declines. Texts are shown as
// plain text: they carry zone and fixture names.
Item {
    id: prompts
    property var bridge: null

    component Body: Text {
        color: BLTheme.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: uiTypography.familyUI
        font.pixelSize: 13
    }

    component CanvasDialog: Dialog {
        id: dialog
        property string severity: "warning"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min((parent ? parent.width : 480) - 80, 480)
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape
        background: Rectangle {
            color: BLTheme.panel
            border.color: BLTheme.severityColor(dialog.severity)
            radius: 4
        }
        header: Body {
            text: dialog.title
            padding: 12
            font.weight: Font.DemiBold
            color: BLTheme.severityColor(dialog.severity)
        }
    }

    CanvasDialog {
        id: alertDialog
        objectName: "canvasAlertDialog"
        property alias body: alertBody.text
        contentItem: Body { id: alertBody; leftPadding: 12; rightPadding: 12 }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            BLButton { objectName: "canvasAlertOk"; text: "OK"; tone: "accent"; onClicked: alertDialog.accept() }
        }
    }

    CanvasDialog {
        id: confirmDialog
        objectName: "canvasConfirmDialog"
        property alias body: confirmBody.text
        property alias confirmLabel: confirmAccept.text
        contentItem: Body { id: confirmBody; leftPadding: 12; rightPadding: 12 }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            spacing: 8
            BLButton {
                id: confirmAccept
                objectName: "canvasConfirmAccept"
                tone: confirmDialog.severity === "danger" ? "danger" : "accent"
                onClicked: confirmDialog.accept()
            }
            BLButton { objectName: "canvasConfirmCancel"; text: "Cancel"; onClicked: confirmDialog.reject() }
        }
        onAccepted: if (prompts.bridge) prompts.bridge.handleConfirmAccepted()
        onRejected: if (prompts.bridge) prompts.bridge.handleConfirmRejected()
    }

    CanvasDialog {
        id: inputDialog
        objectName: "canvasInputDialog"
        property alias label: inputLabel.text
        property alias placeholder: inputField.placeholderText
        property alias value: inputField.text
        contentItem: Column {
            spacing: 8
            leftPadding: 12
            rightPadding: 12
            Body { id: inputLabel; width: parent.width - 24 }
            TextField {
                id: inputField
                objectName: "canvasInputField"
                width: parent.width - 24
                color: BLTheme.text
                font.family: uiTypography.familyUI
                onAccepted: inputDialog.accept()
            }
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            spacing: 8
            BLButton { objectName: "canvasInputOk"; text: "OK"; tone: "accent"; onClicked: inputDialog.accept() }
            BLButton { objectName: "canvasInputCancel"; text: "Cancel"; onClicked: inputDialog.reject() }
        }
        onOpened: inputField.forceActiveFocus()
        onAccepted: if (prompts.bridge) prompts.bridge.handleInputConfirmed(inputField.text)
        onRejected: if (prompts.bridge) prompts.bridge.handleInputRejected()
    }

    Connections {
        target: prompts.bridge
        ignoreUnknownSignals: true
        function onAlertRequested(title, body, severity) {
            alertDialog.title = title
            alertDialog.body = body
            alertDialog.severity = severity
            alertDialog.open()
        }
        function onConfirmRequested(title, body, confirmLabel, severity) {
            confirmDialog.title = title
            confirmDialog.body = body
            confirmDialog.confirmLabel = confirmLabel
            confirmDialog.severity = severity
            confirmDialog.open()
        }
        function onInputRequested(title, label, placeholder, currentValue) {
            inputDialog.title = title
            inputDialog.label = label
            inputDialog.placeholder = placeholder
            inputDialog.value = currentValue
            inputDialog.severity = "info"
            inputDialog.open()
        }
    }
}
