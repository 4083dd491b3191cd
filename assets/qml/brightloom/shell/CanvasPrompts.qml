import QtQuick
import QtQuick.Controls
import brightloom 1.0

// A bridge's prompts: an alert, one confirmation and one text input at a time, each answered
// through exactly one of the bridge's handle* slots. Esc declines. Texts are shown as plain text:
// they carry zone, fixture and feed names.
Item {
    id: prompts
    property var bridge: null
    // Begins the objectName of every dialog and control, e.g. "canvasInputOk".
    property string namePrefix: "canvas"
    // Above 0, the alert is drawn over the other prompts.
    property real alertZ: 0
    // Whether the input waits for the bridge's verdict: handleInputConfirmed runs with the prompt
    // still open, and an answer of exactly false keeps it open (the alert saying why shows over it).
    // Otherwise the prompt closes first and the slot's answer is not read.
    property bool checkedInput: false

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

        // Enter gives the safe answer: OK to an alert, Cancel to a confirmation. Only the topmost
        // open prompt listens; the input's own field takes Enter while no alert is over it.
        property bool answersEnter: false
        property bool topmost: true
        signal enterPressed()
        Shortcut {
            sequences: ["Return", "Enter"]
            enabled: dialog.answersEnter && dialog.opened && dialog.topmost
            onActivated: dialog.enterPressed()
        }
    }

    CanvasDialog {
        id: alertDialog
        objectName: prompts.namePrefix + "AlertDialog"
        z: prompts.alertZ
        answersEnter: true
        onEnterPressed: alertDialog.accept()
        property alias body: alertBody.text
        contentItem: Body { id: alertBody; leftPadding: 12; rightPadding: 12 }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            BLButton { objectName: prompts.namePrefix + "AlertOk"; text: "OK"; tone: "accent"; onClicked: alertDialog.accept() }
        }
    }

    CanvasDialog {
        id: confirmDialog
        objectName: prompts.namePrefix + "ConfirmDialog"
        answersEnter: true
        topmost: !alertDialog.opened
        onEnterPressed: confirmDialog.reject()
        property alias body: confirmBody.text
        property alias confirmLabel: confirmAccept.text
        contentItem: Body { id: confirmBody; leftPadding: 12; rightPadding: 12 }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            spacing: 8
            BLButton {
                id: confirmAccept
                objectName: prompts.namePrefix + "ConfirmAccept"
                tone: confirmDialog.severity === "danger" ? "danger" : "accent"
                onClicked: confirmDialog.accept()
            }
            BLButton { objectName: prompts.namePrefix + "ConfirmCancel"; text: "Cancel"; onClicked: confirmDialog.reject() }
        }
        onAccepted: if (prompts.bridge) prompts.bridge.handleConfirmAccepted()
        onRejected: if (prompts.bridge) prompts.bridge.handleConfirmRejected()
    }

    CanvasDialog {
        id: inputDialog
        objectName: prompts.namePrefix + "InputDialog"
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
                objectName: prompts.namePrefix + "InputField"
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
            BLButton { objectName: prompts.namePrefix + "InputOk"; text: "OK"; tone: "accent"; onClicked: inputDialog.submit() }
            BLButton { objectName: prompts.namePrefix + "InputCancel"; text: "Cancel"; onClicked: inputDialog.reject() }
        }
        function submit() {
            if (!prompts.checkedInput)
                inputDialog.accept()
            else if (prompts.bridge && prompts.bridge.handleInputConfirmed(inputField.text) === false)
                inputField.forceActiveFocus()
            else
                inputDialog.close()
        }
        onOpened: inputField.forceActiveFocus()
        // Only an unchecked input is accepted: a checked one has had its answer in submit().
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
