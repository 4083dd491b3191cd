import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The main window. Context properties: serverWorkspaceActions, serverRuntimeBridge, uiTypography.
ApplicationWindow {
    id: root
    objectName: "serverWindow"
    width: 1280
    height: 800
    minimumWidth: 960
    minimumHeight: 600
    visible: true
    color: "#0f1115"
    font.family: uiTypography.familyUI
    palette.window: "#0f1115"
    palette.windowText: textColor
    palette.base: "#11151b"
    palette.text: textColor
    palette.button: "#1c222d"
    palette.buttonText: textColor
    palette.highlight: accentColor
    palette.highlightedText: "#ffffff"
    palette.mid: borderColor
    palette.dark: "#0b0d10"
    palette.light: "#242c3a"

    readonly property color textColor: "#e5e7eb"
    readonly property color mutedColor: "#9ca3af"
    readonly property color panelColor: "#11151b"
    readonly property color borderColor: "#2a2f3a"
    readonly property color accentColor: "#3b82f6"

    function severityColor(severity) {
        if (severity === "danger") return "#ef4444"
        if (severity === "info") return accentColor
        return "#f59e0b"
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 8

        Text {
            objectName: "productName"
            Layout.alignment: Qt.AlignHCenter
            text: Qt.application.displayName || "Brightloom"
            color: root.textColor
            font.family: uiTypography.familyUI
            font.pixelSize: 40
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "productVersion"
            Layout.alignment: Qt.AlignHCenter
            text: "Server " + Qt.application.version
            color: root.mutedColor
            font.family: uiTypography.familyMono
            font.pixelSize: 16
        }
    }

    // Application prompts: one alert, one confirmation and one choice at a time.
    Dialog {
        id: alertDialog
        objectName: "alertDialog"
        property string severity: "warning"
        property alias body: alertBody.text
        anchors.centerIn: parent
        modal: true
        standardButtons: Dialog.Ok
        background: Rectangle { color: root.panelColor; border.color: root.severityColor(alertDialog.severity); radius: 4 }
        header: Label { text: alertDialog.title; color: root.textColor; padding: 12; font.weight: Font.DemiBold }
        contentItem: Label { id: alertBody; color: root.textColor; wrapMode: Text.Wrap }
    }

    Dialog {
        id: confirmDialog
        objectName: "confirmDialog"
        property string severity: "warning"
        property alias body: confirmBody.text
        property alias confirmLabel: confirmButton.text
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        background: Rectangle { color: root.panelColor; border.color: root.severityColor(confirmDialog.severity); radius: 4 }
        header: Label { text: confirmDialog.title; color: root.textColor; padding: 12; font.weight: Font.DemiBold }
        contentItem: Label { id: confirmBody; color: root.textColor; wrapMode: Text.Wrap }
        footer: DialogButtonBox {
            background: Rectangle { color: root.panelColor; radius: 4 }
            Button { id: confirmButton; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
            Button { text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
        }
        onAccepted: serverRuntimeBridge.handleConfirmAccepted()
        onRejected: serverRuntimeBridge.handleConfirmRejected()
    }

    Dialog {
        id: choiceDialog
        objectName: "choiceDialog"
        property string severity: "warning"
        property alias body: choiceBody.text
        property alias acceptLabel: choiceAccept.text
        property alias alternateLabel: choiceAlternate.text
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        background: Rectangle { color: root.panelColor; border.color: root.severityColor(choiceDialog.severity); radius: 4 }
        header: Label { text: choiceDialog.title; color: root.textColor; padding: 12; font.weight: Font.DemiBold }
        contentItem: Label { id: choiceBody; color: root.textColor; wrapMode: Text.Wrap }
        footer: DialogButtonBox {
            background: Rectangle { color: root.panelColor; radius: 4 }
            Button { id: choiceAccept; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
            Button {
                id: choiceAlternate
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: { choiceDialog.close(); serverRuntimeBridge.handleChoiceAlternate() }
            }
            Button { text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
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
