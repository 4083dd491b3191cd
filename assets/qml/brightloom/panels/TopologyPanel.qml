import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import brightloom 1.0

// The plan view of fixtures and trackers: trackers on top in their colours, fixtures below, a line
// from each fixture to the tracker it follows. Drag a fixture onto a tracker to assign it; drag a
// node elsewhere to move it; a click selects a fixture (for the selected-fixture panel) or a
// tracker, a click on the empty plan clears the selection. Esc cancels a drag in progress.
Item {
    id: panel
    objectName: "topologyPanel"

    property var bridge: homeTopologyBridge
    // The node being dragged, its place before the drag, and whether Esc cancelled it.
    property Item dragged: null
    property real dragStartX: 0
    property real dragStartY: 0
    property bool dragCancelled: false

    // The bridge's lists as JS, read once per change and only while the panel shows.
    readonly property var fixtureData: visible ? bridge.fixtureNodeList : []
    readonly property var trackerData: visible ? bridge.trackerNodeList : []
    readonly property var trackerColors: bridge.trackerColorMap

    implicitWidth: 260
    implicitHeight: 520

    component Label: Text {
        textFormat: Text.PlainText
        color: BLTheme.text
        elide: Text.ElideRight
        font.family: uiTypography.familyUI
        font.pixelSize: 12
    }

    function trackerColor(name) {
        const c = panel.trackerColors[name]
        return c !== undefined ? c : BLTheme.muted
    }
    // The tracker node under a point of the plan, or "".
    function trackerAt(px, py) {
        for (let i = 0; i < trackerNodes.count; ++i) {
            const node = trackerNodes.itemAt(i)
            if (node && px >= node.x && px <= node.x + node.width && py >= node.y && py <= node.y + node.height)
                return node.nodeName
        }
        return ""
    }
    function beginDrag(node) {
        panel.dragged = node
        panel.dragStartX = node.x
        panel.dragStartY = node.y
        panel.dragCancelled = false
        panel.forceActiveFocus()
    }
    function cancelDrag() {
        if (!panel.dragged || panel.dragCancelled)
            return
        panel.dragCancelled = true
        panel.dragged.x = panel.dragStartX
        panel.dragged.y = panel.dragStartY
    }
    // What a released drag means: an assignment when a fixture lands on a tracker, else a move.
    // Deferred, as the bridge's answer rebuilds the nodes, this one among them.
    function endDrag(node, isFixture) {
        const cancelled = panel.dragCancelled
        panel.dragged = null
        if (cancelled)
            return
        const cx = node.x + node.width / 2
        const cy = node.y + node.height / 2
        const moved = Math.abs(node.x - panel.dragStartX) + Math.abs(node.y - panel.dragStartY) > 2
        if (!moved)
            return
        const id = node.nodeName
        const tracker = isFixture ? panel.trackerAt(cx, cy) : ""
        if (tracker !== "") {
            node.x = panel.dragStartX
            node.y = panel.dragStartY
            Qt.callLater(function() { panel.bridge.assignFixture(id, tracker) })
            return
        }
        const nx = cx / plan.width
        const ny = cy / plan.height
        Qt.callLater(function() {
            if (isFixture)
                panel.bridge.setFixtureNodePos(id, nx, ny)
            else
                panel.bridge.setTrackerNodePos(id, nx, ny)
            panel.bridge.commitPositions()
        })
    }

    Keys.onEscapePressed: panel.cancelDrag()

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        Rectangle {
            id: plan
            objectName: "topologyPlan"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(width, 320)
            color: BLTheme.background
            border.color: BLTheme.border
            radius: 4
            clip: true

            // A node at the plan's edge is drawn whole, inside the border: shifted by at most half its
            // size, it still covers the point its line ends at.
            function inside(at, size, span) { return Math.max(2, Math.min(span - size - 2, at)) }

            MouseArea {
                anchors.fill: parent
                onClicked: panel.bridge.clearSelection()
            }

            Canvas {
                id: links
                anchors.fill: parent
                property var fixtures: panel.fixtureData
                property var trackers: panel.trackerData
                onFixturesChanged: requestPaint()
                onTrackersChanged: requestPaint()
                onWidthChanged: requestPaint()
                onHeightChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.lineWidth = 1.5
                    const at = {}
                    for (const t of trackers)
                        at[t.name] = t
                    for (const f of fixtures) {
                        const t = at[f.tracker]
                        if (!t)
                            continue
                        ctx.strokeStyle = Qt.rgba(t.r / 255, t.g / 255, t.b / 255, 0.8)
                        ctx.beginPath()
                        ctx.moveTo(f.x * width, f.y * height)
                        ctx.lineTo(t.x * width, t.y * height)
                        ctx.stroke()
                    }
                }
            }

            Repeater {
                id: trackerNodes
                model: panel.trackerData
                delegate: Rectangle {
                    id: trackerNode
                    required property var modelData
                    readonly property string nodeName: modelData.name
                    readonly property bool selected: panel.bridge.selectedTrackerName === nodeName
                    objectName: "trackerNode_" + nodeName
                    width: Math.max(BLTheme.control + 8, trackerLabel.implicitWidth + 16)
                    height: BLTheme.control + 4
                    radius: height / 2
                    x: plan.inside(modelData.x * plan.width - width / 2, width, plan.width)
                    y: plan.inside(modelData.y * plan.height - height / 2, height, plan.height)
                    z: panel.dragged === trackerNode ? 3 : 1
                    color: Qt.rgba(modelData.r / 255, modelData.g / 255, modelData.b / 255, 0.9)
                    border.width: selected ? 2 : 0
                    border.color: BLTheme.text
                    Label {
                        id: trackerLabel
                        anchors.centerIn: parent
                        text: trackerNode.nodeName
                        color: "#0f1115"
                        font.weight: Font.DemiBold
                    }
                    MouseArea {
                        anchors.fill: parent
                        drag.target: trackerNode
                        drag.smoothed: false
                        drag.minimumX: 2
                        drag.maximumX: plan.width - trackerNode.width - 2
                        drag.minimumY: 2
                        drag.maximumY: plan.height - trackerNode.height - 2
                        cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
                        onPressed: {
                            panel.beginDrag(trackerNode)
                            panel.bridge.selectTrackerName(trackerNode.nodeName)
                        }
                        onReleased: panel.endDrag(trackerNode, false)
                        onCanceled: { panel.cancelDrag(); panel.dragged = null }
                    }
                }
            }

            Repeater {
                id: fixtureNodes
                model: panel.fixtureData
                delegate: Rectangle {
                    id: fixtureNode
                    required property var modelData
                    readonly property string nodeName: modelData.fixtureId
                    readonly property bool selected: panel.bridge.selectedFixtureId === nodeName
                    objectName: "fixtureNode_" + nodeName
                    width: Math.max(56, fixtureLabel.implicitWidth + 14)
                    height: BLTheme.control
                    radius: 4
                    x: plan.inside(modelData.x * plan.width - width / 2, width, plan.width)
                    y: plan.inside(modelData.y * plan.height - height / 2, height, plan.height)
                    z: panel.dragged === fixtureNode ? 3 : 2
                    color: selected ? BLTheme.accent : BLTheme.raised
                    border.width: 2
                    border.color: modelData.tracker !== "" ? panel.trackerColor(modelData.tracker) : BLTheme.border
                    Label {
                        id: fixtureLabel
                        anchors.centerIn: parent
                        text: fixtureNode.modelData.name
                    }
                    MouseArea {
                        anchors.fill: parent
                        drag.target: fixtureNode
                        drag.smoothed: false
                        drag.minimumX: 2
                        drag.maximumX: plan.width - fixtureNode.width - 2
                        drag.minimumY: 2
                        drag.maximumY: plan.height - fixtureNode.height - 2
                        cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
                        onPressed: {
                            panel.beginDrag(fixtureNode)
                            panel.bridge.selectFixtureId(fixtureNode.nodeName)
                        }
                        onReleased: panel.endDrag(fixtureNode, true)
                        onCanceled: { panel.cancelDrag(); panel.dragged = null }
                    }
                }
            }

            Label {
                anchors.centerIn: parent
                visible: panel.fixtureData.length === 0 && panel.trackerData.length === 0
                text: "No fixtures patched and no trackers"
                color: BLTheme.muted
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Label {
                objectName: "topologySelection"
                Layout.fillWidth: true
                // The fixture's name; "Fixture " and its id only when it has none.
                text: panel.bridge.selectedFixtureId !== ""
                      ? (panel.bridge.selectedFixtureName !== "" ? panel.bridge.selectedFixtureName
                                                                 : "Fixture " + panel.bridge.selectedFixtureId)
                      : panel.bridge.selectedTrackerName !== "" ? "Tracker " + panel.bridge.selectedTrackerName
                      : "Drag a fixture onto a tracker to assign it."
                color: BLTheme.muted
                wrapMode: Text.Wrap
            }
            BLButton {
                objectName: "unassignButton"
                text: "Unassign"
                tone: "quiet"
                visible: panel.bridge.selectedFixtureId !== ""
                onClicked: panel.bridge.assignFixture(panel.bridge.selectedFixtureId, "")
            }
        }

        ListView {
            id: fixtureList
            objectName: "topologyFixtureList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: panel.bridge.fixtureModel
            delegate: Rectangle {
                id: entry
                required property string fixtureId
                required property string name
                required property string tracker
                objectName: "topologyFixtureRow_" + fixtureId
                width: fixtureList.width
                height: BLTheme.control
                color: panel.bridge.selectedFixtureId === fixtureId ? BLTheme.raised : "transparent"
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 6
                    anchors.rightMargin: 6
                    Label { text: entry.name; Layout.fillWidth: true }
                    Rectangle {
                        visible: entry.tracker !== ""
                        width: 8; height: 8; radius: 4
                        color: panel.trackerColor(entry.tracker)
                    }
                    Label {
                        text: entry.tracker !== "" ? entry.tracker : "—"
                        color: entry.tracker !== "" ? BLTheme.text : BLTheme.muted
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: panel.bridge.selectFixtureId(entry.fixtureId)
                }
            }
        }
    }
}
