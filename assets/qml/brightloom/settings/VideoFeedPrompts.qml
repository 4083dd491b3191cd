import QtQuick
import QtQuick.Controls
import brightloom 1.0

// The feeds page's prompts: an alert, one confirmation and one feed-name input at a time, each
// answered through exactly one of the bridge's handle* slots. A name the bridge refuses keeps the
// input open (the alert saying why shows over it). Esc declines. Texts are plain: they carry feed names.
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

    component FeedDialog: Dialog {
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

    FeedDialog {
        id: alertDialog
        objectName: "feedAlertDialog"
        property alias body: alertBody.text
        z: 2
        contentItem: Body { id: alertBody; leftPadding: 12; rightPadding: 12 }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            BLButton { objectName: "feedAlertOk"; text: "OK"; tone: "accent"; onClicked: alertDialog.accept() }
        }
    }

    FeedDialog {
        id: confirmDialog
        objectName: "feedConfirmDialog"
        property alias body: confirmBody.text
        property alias confirmLabel: confirmAccept.text
        contentItem: Body { id: confirmBody; leftPadding: 12; rightPadding: 12 }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            spacing: 8
            BLButton {
                id: confirmAccept
                objectName: "feedConfirmAccept"
                tone: confirmDialog.severity === "danger" ? "danger" : "accent"
                onClicked: confirmDialog.accept()
            }
            BLButton { objectName: "feedConfirmCancel"; text: "Cancel"; onClicked: confirmDialog.reject() }
        }
        onAccepted: if (prompts.bridge) prompts.bridge.handleConfirmAccepted()
        onRejected: if (prompts.bridge) prompts.bridge.handleConfirmRejected()
    }

    FeedDialog {
        id: inputDialog
        objectName: "feedInputDialog"
        property alias label: inputLabel.text
        property alias placeholder: inputField.placeholderText
        property alias value: inputField.text
        closePolicy: Popup.CloseOnEscape
        contentItem: Column {
            spacing: 8
            leftPadding: 12
            rightPadding: 12
            Body { id: inputLabel; width: parent.width - 24 }
            TextField {
                id: inputField
                objectName: "feedInputField"
                width: parent.width - 24
                color: BLTheme.text
                font.family: uiTypography.familyUI
                onAccepted: inputDialog.submit()
            }
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            spacing: 8
            BLButton { objectName: "feedInputOk"; text: "OK"; tone: "accent"; onClicked: inputDialog.submit() }
            BLButton { objectName: "feedInputCancel"; text: "Cancel"; onClicked: inputDialog.reject() }
        }
        // Closes only when the bridge takes the text.
        function submit() {
            if (!prompts.bridge || prompts.bridge.handleInputConfirmed(inputField.text))
                inputDialog.close()
            else
                inputField.forceActiveFocus()
        }
        onOpened: inputField.forceActiveFocus()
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
