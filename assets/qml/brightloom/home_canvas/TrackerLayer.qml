import QtQuick
import Brightloom 1.0
import brightloom 1.0

// The tracker crosses over the feeds, with their pointer input while the canvas is in no other
// mode: press on a cross and drag it (every move goes to the bridge), wheel over a cross to raise
// it, middle-click to reset its rise, double-click to start or end free move, in which the cross
// follows the pointer and the bridge sends its position at the tick rate. Presses off every cross
// fall through to the canvas below. The crosses stand on the bridge's tracker rows: a move changes
// one row's roles, so a cross is moved, never made again. Only the last rows and the crosses under
// the pointer, dragged or in free move are items; the ones beneath are painted in one item, in the
// same look and order, so a show of thousands of trackers costs one painting, not an item each.
Item {
    id: trackerLayer

    property var bridge: null
    readonly property bool interactive: bridge !== null && bridge.trackersInteractive
    readonly property bool freeMove: bridge !== null && bridge.freeMoveActive
    property string dragName: ""

    function hitAt(x, y) {
        return bridge ? bridge.hitTrackerAt(x / width, y / height) : ""
    }

    // The pointer area is the layer's first child, drawn above the crosses (z): a cross's label that
    // takes no hover makes Qt look through the layer's children for one that does, and the look
    // ends here instead of going through every cross.
    MouseArea {
        id: area
        objectName: "trackerPointer"
        anchors.fill: parent
        z: 1
        enabled: trackerLayer.interactive || trackerLayer.freeMove
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton | Qt.MiddleButton
        preventStealing: true

        onPressed: function (mouse) {
            const name = trackerLayer.hitAt(mouse.x, mouse.y)
            if (name === "" && !trackerLayer.freeMove) {
                mouse.accepted = false
                return
            }
            if (mouse.button === Qt.MiddleButton) {
                trackerLayer.bridge.resetTrackerRise(name)
                return
            }
            if (name === "")
                return
            trackerLayer.dragName = name
            trackerLayer.bridge.startTrackerDrag(name)
        }
        onPositionChanged: function (mouse) {
            if (trackerLayer.dragName !== "") {
                trackerLayer.bridge.updateTrackerDrag(trackerLayer.dragName, mouse.x / width, mouse.y / height)
            } else if (trackerLayer.freeMove) {
                trackerLayer.bridge.updateFreeMovePosition(mouse.x / width, mouse.y / height)
            } else {
                trackerLayer.bridge.setTrackerHover(trackerLayer.hitAt(mouse.x, mouse.y))
            }
        }
        onReleased: trackerLayer.endDrag()
        onCanceled: trackerLayer.endDrag()
        onDoubleClicked: function (mouse) {
            const name = trackerLayer.hitAt(mouse.x, mouse.y)
            if (name !== "" || trackerLayer.freeMove)
                trackerLayer.bridge.toggleFreeMove(name)
        }
        onWheel: function (wheel) {
            const name = trackerLayer.dragName !== "" ? trackerLayer.dragName : trackerLayer.hitAt(wheel.x, wheel.y)
            if (name === "") {
                wheel.accepted = false
                return
            }
            trackerLayer.bridge.adjustTrackerRise(name, wheel.angleDelta.y, wheel.pixelDelta.y)
        }
    }

    // Beneath the items, as the earlier rows are.
    CrossPainting {
        objectName: "trackerPainting"
        anchors.fill: parent
        model: trackerLayer.bridge ? trackerLayer.bridge.trackerPaintedModel : null
        freeMoveRingColor: BLTheme.text
        fontFamily: uiTypography.familyUI
    }

    Repeater {
        objectName: "trackerCrosses"
        model: trackerLayer.bridge ? trackerLayer.bridge.trackerItemModel : null
        Item {
            id: cross
            required property string name
            required property real nx
            required property real ny
            required property string color
            required property bool free_move
            // `visible` is the item's own property: read through the row.
            required property var model
            objectName: "trackerCross_" + name
            visible: model.visible
            x: nx * trackerLayer.width - width / 2
            y: ny * trackerLayer.height - height / 2
            width: 32
            height: 32

            Rectangle {
                anchors.centerIn: parent
                width: parent.width; height: 2
                color: cross.color
            }
            Rectangle {
                anchors.centerIn: parent
                width: 2; height: parent.height
                color: cross.color
            }
            Rectangle {
                anchors.centerIn: parent
                width: 12; height: 12; radius: 6
                color: "transparent"
                border.width: cross.free_move ? 3 : 2
                border.color: cross.free_move ? BLTheme.text : cross.color
            }
            Text {
                x: parent.width + 2
                y: -2
                text: cross.name
                textFormat: Text.PlainText
                color: cross.color
                font.family: uiTypography.familyUI
                font.pixelSize: 12
                font.weight: Font.DemiBold
            }
        }
    }

    // While free move is on the bridge hands the position to the tracker drive at this pace.
    Timer {
        objectName: "freeMoveTick"
        interval: 33
        repeat: true
        running: trackerLayer.freeMove
        onTriggered: trackerLayer.bridge.tickFreeMove()
    }

    function endDrag() {
        if (dragName === "")
            return
        dragName = ""
        bridge.endTrackerDrag()
    }
}
