import QtQuick
import QtQuick.Controls
import brightloom 1.0

// The application's own prompts from serverRuntimeBridge: an alert, one confirmation and one
// three-way choice at a time, each answered through exactly one of the bridge's slots. Esc declines;
// Enter gives the safe answer: OK to an alert, Cancel to a confirmation (they confirm replacing or
// discarding), the accept (Save) to a choice, never its alternate (Discard).
// Every text is shown as plain text: bodies carry file names and peer texts.
Item {
    id: prompts
    anchors.fill: parent

    // The alert, for a status line, while it is open.
    readonly property string lastAlertTitle: alertDialog.visible ? alertDialog.title : ""
    readonly property string lastAlertSeverity: alertDialog.visible ? alertDialog.severity : ""

    component PromptText: Text {
        color: BLTheme.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: uiTypography.familyUI
        font.pixelSize: 13
    }

    component Prompt: Dialog {
        id: prompt
        property string severity: "warning"
        property alias body: bodyText.text
        anchors.centerIn: parent
        width: Math.min(prompts.width - 80, 480)
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape
        background: Rectangle {
            color: BLTheme.panel
            border.color: BLTheme.severityColor(prompt.severity)
            radius: 4
        }
        header: PromptText {
            text: prompt.title
            padding: 12
            font.weight: Font.DemiBold
            color: BLTheme.severityColor(prompt.severity)
        }
        contentItem: PromptText { id: bodyText; leftPadding: 12; rightPadding: 12 }

        // Enter and Return; only the topmost open prompt listens, so that the keys are never ambiguous.
        property bool topmost: true
        signal enterPressed()
        Shortcut {
            sequences: ["Return", "Enter"]
            enabled: prompt.opened && prompt.topmost
            onActivated: prompt.enterPressed()
        }
    }

    Prompt {
        id: alertDialog
        objectName: "alertDialog"
        onEnterPressed: alertDialog.accept()
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            BLButton { objectName: "alertOkButton"; text: "OK"; tone: "accent"; onClicked: alertDialog.accept() }
        }
    }

    Prompt {
        id: confirmDialog
        objectName: "confirmDialog"
        property alias confirmLabel: confirmButton.text
        topmost: !alertDialog.opened
        onEnterPressed: confirmDialog.reject()
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            spacing: 8
            BLButton {
                id: confirmButton
                objectName: "confirmAcceptButton"
                tone: confirmDialog.severity === "danger" ? "danger" : "accent"
                onClicked: confirmDialog.accept()
            }
            BLButton { objectName: "confirmCancelButton"; text: "Cancel"; onClicked: confirmDialog.reject() }
        }
        onAccepted: serverRuntimeBridge.handleConfirmAccepted()
        onRejected: serverRuntimeBridge.handleConfirmRejected()
    }

    Prompt {
        id: choiceDialog
        objectName: "choiceDialog"
        property alias acceptLabel: choiceAccept.text
        property alias alternateLabel: choiceAlternate.text
        topmost: !alertDialog.opened && !confirmDialog.opened
        onEnterPressed: choiceDialog.accept()
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            spacing: 8
            BLButton { id: choiceAccept; objectName: "choiceAcceptButton"; tone: "accent"; onClicked: choiceDialog.accept() }
            BLButton {
                id: choiceAlternate
                objectName: "choiceAlternateButton"
                tone: "danger"
                // Closed without accept or reject, so that the alternate is the one answer given.
                onClicked: { choiceDialog.close(); serverRuntimeBridge.handleChoiceAlternate() }
            }
            BLButton { objectName: "choiceCancelButton"; text: "Cancel"; onClicked: choiceDialog.reject() }
        }
        onAccepted: serverRuntimeBridge.handleChoiceAccepted()
        onRejected: serverRuntimeBridge.handleChoiceRejected()
    }

    Connections {
        target: serverRuntimeBridge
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
        function onChoiceRequested(title, body, acceptLabel, alternateLabel, severity) {
            choiceDialog.title = title
            choiceDialog.body = body
            choiceDialog.acceptLabel = acceptLabel
            choiceDialog.alternateLabel = alternateLabel
            choiceDialog.severity = severity
            choiceDialog.open()
        }
    }
}
