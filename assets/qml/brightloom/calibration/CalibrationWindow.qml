import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import brightloom 1.0

// The position calibration window. Step 1 builds and locks the zone's mesh on the canvas; step 2
// aims the fixture chosen in the topology at every mesh point (click a point on the canvas or a
// row here, move the fixture with the selected-fixture controls: the values are stored live) and
// stops to compute its map. Context properties: calibrationBridge, quickDialogHost,
// dialogController, uiTypography. Esc closes while nothing is half-done.
Window {
    id: root
    objectName: "calibrationWindow"
    title: calibrationBridge.showContent ? "Position Calibration \u2014 " + calibrationBridge.activeZone
                                         : "Position Calibration"
    width: 460
    height: 620
    minimumWidth: 400
    minimumHeight: 480
    flags: Qt.Dialog
    visible: false
    color: BLTheme.background

    property var bridge: calibrationBridge
    readonly property bool busy: bridge.calibrating || bridge.meshButtonChecked

    Shortcut {
        sequence: StandardKey.Cancel
        enabled: !root.busy
        onActivated: dialogController.rejectDialog()
    }

    component Label: Text {
        textFormat: Text.PlainText
        color: BLTheme.text
        wrapMode: Text.Wrap
        font.family: uiTypography.familyUI
        font.pixelSize: 13
    }
    component Heading: Label {
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        Label {
            objectName: "zoneLabel"
            Layout.fillWidth: true
            text: root.bridge.showContent ? root.bridge.activeZone : "Select a feed on the canvas to calibrate it."
            color: root.bridge.showContent ? BLTheme.text : BLTheme.muted
            font.pixelSize: 16
            font.weight: Font.DemiBold
        }

        // ---- step 1: the mesh
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: step1.implicitHeight + 20
            color: BLTheme.panel
            radius: 4
            border.color: root.bridge.step1State === "active" ? BLTheme.accent : BLTheme.border
            enabled: root.bridge.showContent
            ColumnLayout {
                id: step1
                anchors.fill: parent
                anchors.margins: 10
                spacing: 6
                Heading {
                    objectName: "step1Heading"
                    text: (root.bridge.step1State === "done" ? "\u2713 " : "") + "1  Mesh"
                    color: root.bridge.step1State === "done" ? BLTheme.muted : BLTheme.text
                }
                // Anchored, not laid out: Reset Mesh appears with the click that starts an edit, and
                // a layout would place it only on the next frame, over the mesh button until then,
                // where a click the busy window takes before it draws would reset the mesh.
                Item {
                    implicitWidth: resetMeshButton.visible ? resetMeshButton.x + resetMeshButton.width
                                                           : meshButton.width
                    implicitHeight: Math.max(meshButton.height, resetMeshButton.height)
                    BLButton {
                        id: meshButton
                        objectName: "meshButton"
                        text: root.bridge.meshButtonLabel
                        tone: root.bridge.meshButtonChecked ? "accent" : "normal"
                        enabled: root.bridge.meshButtonEnabled
                        onClicked: root.bridge.meshButtonChecked ? root.bridge.finishMeshEdit_qml()
                                                                 : root.bridge.startMeshEdit()
                    }
                    BLButton {
                        id: resetMeshButton
                        objectName: "resetMeshButton"
                        anchors.left: meshButton.right
                        anchors.leftMargin: 8
                        text: "Reset Mesh"
                        tone: "danger"
                        visible: root.bridge.meshButtonChecked
                        enabled: root.bridge.clearButtonEnabled
                        onClicked: root.bridge.clearMesh()
                    }
                }
                Label {
                    objectName: "pointsLabel"
                    text: root.bridge.pointsLabel
                    color: BLTheme.muted
                    font.family: uiTypography.familyMono
                }
            }
        }

        // ---- step 2: the fixtures
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: step2.implicitHeight + 20
            color: BLTheme.panel
            radius: 4
            border.color: root.bridge.calibrating ? BLTheme.accent : BLTheme.border
            enabled: root.bridge.showContent
            ColumnLayout {
                id: step2
                anchors.fill: parent
                anchors.margins: 10
                spacing: 6
                Heading { text: "2  Fixtures" }
                Label {
                    objectName: "fixtureLabel"
                    Layout.fillWidth: true
                    text: root.bridge.fixtureLabel !== "" ? root.bridge.fixtureLabel : "No fixture selected"
                    color: root.bridge.fixtureLabel !== "" ? BLTheme.text : BLTheme.muted
                }
                BLButton {
                    objectName: "startStopButton"
                    text: root.bridge.calibrating ? (root.bridge.allVisited ? "Finish Calibration" : "Stop Calibration")
                                                  : root.bridge.startLabelIdle
                    tone: root.bridge.calibrating ? "danger" : "accent"
                    enabled: root.bridge.calibrating || root.bridge.canStart
                    onClicked: root.bridge.startStopCalibration()
                }
                Label {
                    objectName: "statusText"
                    Layout.fillWidth: true
                    text: root.bridge.statusText
                }
                Label {
                    objectName: "pointStatus"
                    Layout.fillWidth: true
                    visible: root.bridge.pointStatusVisible
                    text: root.bridge.pointStatus
                    color: BLTheme.accent
                    font.family: uiTypography.familyMono
                }
                Label {
                    objectName: "calibrationSummary"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: root.bridge.calibrationSummary
                    color: root.bridge.calibrationSummary.indexOf("not ready") >= 0 ? BLTheme.warning : BLTheme.muted
                }
                Label {
                    objectName: "fixturesDone"
                    visible: text !== ""
                    text: root.bridge.fixturesDone
                    color: BLTheme.muted
                }
            }
        }

        // ---- the points of the current fixture
        ListView {
            id: table
            objectName: "pointTable"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.bridge.tableVisible
            clip: true
            // Changed row by row: a value arriving while a row is pressed leaves that row, and its
            // click, in place. Taken only while the window shows: a mesh of thousands of points
            // costs its rows when the window opens, not on every load behind it.
            model: BLRowsModel { rows: root.visible ? root.bridge.rows : [] }
            currentIndex: root.bridge.currentRow
            // A point picked on the canvas scrolls its row into view.
            onCurrentIndexChanged: if (currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Contain)
            header: Row {
                height: BLTheme.control
                Repeater {
                    model: ["Point", "Pan", "Tilt"]
                    Label {
                        width: table.width / 3
                        text: modelData
                        color: BLTheme.muted
                        horizontalAlignment: index === 0 ? Text.AlignLeft : Text.AlignRight
                        rightPadding: 12
                    }
                }
            }
            delegate: Rectangle {
                id: pointRow
                required property int index
                required property var row
                objectName: "pointRow_" + index
                width: table.width
                height: BLTheme.control + 2
                color: index === root.bridge.currentRow ? BLTheme.raised : "transparent"
                Row {
                    anchors.fill: parent
                    Repeater {
                        model: pointRow.row.cells
                        Label {
                            width: table.width / 3
                            height: pointRow.height
                            verticalAlignment: Text.AlignVCenter
                            horizontalAlignment: index === 0 ? Text.AlignLeft : Text.AlignRight
                            rightPadding: 12
                            text: modelData
                            font.family: uiTypography.familyMono
                            color: pointRow.row.state === "ok" ? BLTheme.text : BLTheme.muted
                        }
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.bridge.onRowClicked(pointRow.index)
                }
            }
        }
        Item { Layout.fillHeight: true; visible: !table.visible }

        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            BLButton {
                objectName: "closeButton"
                text: "Close"
                onClicked: {
                    // An open mesh edit is dropped: the canvas and the panels get the mesh back.
                    if (root.bridge.meshButtonChecked)
                        quickDialogHost.discardMeshAndPrepareClose()
                    dialogController.rejectDialog()
                }
            }
        }
    }

    CanvasPrompts {
        anchors.fill: parent
        bridge: root.bridge
    }
}
