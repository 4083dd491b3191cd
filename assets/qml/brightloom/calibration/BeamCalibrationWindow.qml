import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import brightloom 1.0

// The beam calibration window. Context properties: beamBridge (the view state, the point table and
// the slots), quickDialogHost (closeDirect, requestClose, abort_calibration_qml), dialogController,
// uiTypography. The operator starts a session, picks each mesh point (on the canvas or in the table)
// and sets the fixture's beam there by hand; once every point is visited the same button finishes,
// before that it aborts. Compute fits the recorded values. Close and Esc end a running session as
// aborted. The bridge's alerts (while the window is shown) and confirmations are shown here.
Window {
    id: root
    objectName: "beamCalibrationWindow"
    title: "Beam Calibration"
    width: 520
    height: 560
    minimumWidth: 440
    minimumHeight: 420
    flags: Qt.Dialog
    visible: false
    color: BLTheme.background

    readonly property var bridge: beamBridge

    // The window's own close goes through the host (which ends a running session); the host's
    // close, one event later, is let through: a close asked for inside this handler is swallowed.
    onClosing: function (close) {
        if (!quickDialogHost.closeDirect) {
            close.accepted = false
            Qt.callLater(quickDialogHost.requestClose)
        }
    }

    Shortcut {
        sequence: StandardKey.Cancel
        enabled: !alertDialog.visible && !confirmDialog.visible && !inputDialog.visible
        onActivated: dialogController.rejectDialog()
    }

    component Label: Text {
        textFormat: Text.PlainText
        color: BLTheme.text
        font.family: uiTypography.familyUI
        font.pixelSize: 13
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        // Fixture, zone and mode.
        GridLayout {
            Layout.fillWidth: true
            columns: 2
            columnSpacing: 12
            rowSpacing: 4
            Label { text: "Fixture"; color: BLTheme.muted }
            Label { objectName: "beamFixtureName"; Layout.fillWidth: true; text: root.bridge.fixtureName; font.weight: Font.DemiBold }
            Label { text: "Zone"; color: BLTheme.muted }
            Label { objectName: "beamZoneName"; Layout.fillWidth: true; text: root.bridge.zoneName }
            Label { text: "Mode"; color: BLTheme.muted }
            Label { objectName: "beamModeLabel"; Layout.fillWidth: true; text: root.bridge.modeLabel }
        }

        Label {
            objectName: "beamStatusText"
            Layout.fillWidth: true
            text: root.bridge.statusText
            color: root.bridge.calibrating ? BLTheme.warning : BLTheme.text
        }

        // No fixture, or its mode is off.
        ColumnLayout {
            objectName: "beamEmptyState"
            visible: !root.bridge.showContent
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 6
            Item { Layout.fillHeight: true }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.bridge.emptyStateMessage
                font.pixelSize: 15
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.bridge.emptyStateHint
                color: BLTheme.muted
                wrapMode: Text.Wrap
            }
            Item { Layout.fillHeight: true }
        }

        ColumnLayout {
            objectName: "beamContent"
            visible: root.bridge.showContent
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                BLButton {
                    objectName: "beamStartButton"
                    enabled: root.bridge.canStart
                    tone: root.bridge.calibrating ? (root.bridge.allVisited ? "accent" : "danger") : "accent"
                    text: root.bridge.calibrating
                          ? (root.bridge.allVisited ? "Finish Calibration" : "Abort Calibration")
                          : root.bridge.startLabelIdle
                    onClicked: root.bridge.startStopCalibration()
                }
                BLButton {
                    objectName: "beamComputeButton"
                    enabled: root.bridge.canCompute
                    text: "Compute"
                    onClicked: root.bridge.computeCalibration()
                }
                Item { Layout.fillWidth: true }
                Label {
                    objectName: "beamComputedMark"
                    visible: root.bridge.isComputed
                    text: "Computed"
                    color: BLTheme.accent
                }
            }
            Label {
                objectName: "beamComputeStatus"
                Layout.fillWidth: true
                // Without a mesh both lines say the same; the status line above says it once.
                visible: text.replace(/\.$/, "") !== root.bridge.statusText
                text: root.bridge.computeStatus
                color: BLTheme.muted
            }
            Label {
                objectName: "beamPointStatus"
                Layout.fillWidth: true
                visible: root.bridge.pointStatusVisible
                text: root.bridge.pointStatus
            }

            // The mesh points with the values recorded at each.
            Rectangle {
                objectName: "beamPointTable"
                Layout.fillWidth: true
                Layout.fillHeight: true
                visible: root.bridge.tableVisible
                color: BLTheme.panel
                border.color: BLTheme.border
                radius: 4

                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 6
                    spacing: 2
                    Row {
                        Layout.fillWidth: true
                        Repeater {
                            model: root.bridge.columns
                            Label {
                                width: 90
                                height: 24
                                text: modelData
                                color: BLTheme.muted
                                horizontalAlignment: index === 0 ? Text.AlignLeft : Text.AlignRight
                            }
                        }
                    }
                    ListView {
                        id: rowList
                        objectName: "beamRowList"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        // Changed row by row: a value arriving while a row is pressed leaves that
                        // row, and its click, in place. Taken only while the window shows: a
                        // mesh of thousands of points costs its rows when the window opens.
                        model: BLRowsModel { rows: root.visible ? root.bridge.rows : [] }
                        delegate: Rectangle {
                            id: rowItem
                            objectName: "beamRow_" + index
                            required property int index
                            required property var row
                            width: rowList.width
                            height: 28
                            radius: 3
                            color: row.state === "current" ? Qt.rgba(0.23, 0.51, 0.96, 0.35)
                                 : index === root.bridge.currentRow ? BLTheme.raised : "transparent"
                            Row {
                                anchors.verticalCenter: parent.verticalCenter
                                Repeater {
                                    model: rowItem.row.cells
                                    Text {
                                        width: 90
                                        text: modelData
                                        textFormat: Text.PlainText
                                        horizontalAlignment: index === 0 ? Text.AlignLeft : Text.AlignRight
                                        color: rowItem.row.state === "missing" && index > 0 ? BLTheme.muted : BLTheme.text
                                        font.family: index === 0 ? uiTypography.familyUI : uiTypography.familyMono
                                        font.pixelSize: 13
                                    }
                                }
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: root.bridge.onRowClicked(rowItem.index)
                            }
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            BLButton {
                objectName: "beamAbortButton"
                visible: root.bridge.calibrating
                tone: "danger"
                text: "Abort"
                onClicked: quickDialogHost.abort_calibration_qml()
            }
            Item { Layout.fillWidth: true }
            BLButton {
                objectName: "beamCloseButton"
                text: "Close"
                onClicked: quickDialogHost.requestClose()
            }
        }
    }

    // ------------------------------------------------------------ the bridge's prompts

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
        width: Math.min(root.width - 60, 420)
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
    }

    Prompt {
        id: alertDialog
        objectName: "beamAlertDialog"
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            BLButton { objectName: "beamAlertOkButton"; text: "OK"; tone: "accent"; onClicked: alertDialog.accept() }
        }
    }

    Prompt {
        id: confirmDialog
        objectName: "beamConfirmDialog"
        property alias confirmLabel: confirmButton.text
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            spacing: 8
            BLButton {
                id: confirmButton
                objectName: "beamConfirmAcceptButton"
                tone: confirmDialog.severity === "danger" ? "danger" : "accent"
                onClicked: confirmDialog.accept()
            }
            BLButton { objectName: "beamConfirmCancelButton"; text: "Cancel"; onClicked: confirmDialog.reject() }
        }
        onAccepted: root.bridge.handleConfirmAccepted()
        onRejected: root.bridge.handleConfirmRejected()
    }

    Dialog {
        id: inputDialog
        objectName: "beamInputDialog"
        property string label: ""
        anchors.centerIn: parent
        width: Math.min(root.width - 60, 420)
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape
        background: Rectangle { color: BLTheme.panel; border.color: BLTheme.border; radius: 4 }
        header: PromptText { text: inputDialog.title; padding: 12; font.weight: Font.DemiBold }
        contentItem: ColumnLayout {
            spacing: 6
            PromptText { text: inputDialog.label; leftPadding: 12 }
            TextField {
                id: inputField
                objectName: "beamInputField"
                Layout.fillWidth: true
                Layout.leftMargin: 12
                Layout.rightMargin: 12
                color: BLTheme.text
                font.family: uiTypography.familyUI
                background: Rectangle { color: BLTheme.raised; radius: 3 }
                onAccepted: inputDialog.accept()
            }
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            spacing: 8
            BLButton { objectName: "beamInputOkButton"; text: "OK"; tone: "accent"; onClicked: inputDialog.accept() }
            BLButton { objectName: "beamInputCancelButton"; text: "Cancel"; onClicked: inputDialog.reject() }
        }
        onAccepted: root.bridge.handleInputConfirmed(inputField.text)
        onRejected: root.bridge.handleInputRejected()
    }

    Connections {
        target: root.bridge
        function onAlertRequested(title, body, severity) {
            // Raised while hidden (opening refused for a fixture without a mode): shown later it would
            // answer a question nobody is asking any more.
            if (!root.visible)
                return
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
            inputField.placeholderText = placeholder
            inputField.text = currentValue
            inputDialog.open()
        }
    }
}
