import QtQuick

// The calibration meshes drawn from the bridge's records: the other feeds' meshes faintly behind,
// then the web and the numbered points of the shown mesh. Records are canvas-normalised; this item
// covers the canvas surface. A mesh of more points than the bridge makes items for is painted
// instead, in the same look, by the painting beneath its (then empty) items.
Item {
    id: mesh
    property var bridge: null

    // The records as list models the bridge updates in place, so that a drag, which moves points
    // without changing their number, moves the drawn items instead of making new ones, and only the
    // items whose records changed are evaluated again.
    readonly property var pointRows: bridge ? bridge.meshPointModel : null
    readonly property var edgeRows: bridge ? bridge.meshEdgeModel : null
    readonly property var backgroundPointRows: bridge ? bridge.backgroundMeshPointModel : null
    readonly property var backgroundEdgeRows: bridge ? bridge.backgroundMeshEdgeModel : null

    readonly property bool editing: bridge !== null && bridge.interactionMode === "mesh_edit"
    // The look below is painted in step by HomeMeshPainting: a change here goes there too.
    readonly property int pointRadius: 7

    function fillOf(p) {
        if (p.selected && p.calibrated) return "#3b82f6"
        if (p.selected) return "#fb923c"
        if (p.calibrated) return "#f59e0b"
        return "#ef4444"
    }
    function ringOf(p) {
        if (p.selected && p.calibrated) return "#93c5fd"
        if (p.selected) return "#fed7aa"
        if (p.calibrated) return "#fde68a"
        return "#fca5a5"
    }

    // The paintings are of a type the bridge makes known, so they are made only with a bridge.
    component Painting: Loader {
        id: painting
        property bool background: false
        anchors.fill: parent
        active: mesh.bridge !== null
        source: "MeshPainting.qml"
        onLoaded: {
            item.objectName = painting.objectName + "Item"
            item.background = painting.background
            item.bridge = Qt.binding(function () { return mesh.bridge })
        }
    }

    Painting {
        objectName: "backgroundMeshPainting"
        background: true
    }
    Repeater {
        model: mesh.backgroundEdgeRows
        MeshLine {
            required property var model
            seg: model.seg
            sx: mesh.width
            sy: mesh.height
            color: Qt.rgba(34 / 255, 197 / 255, 94 / 255, 0.35)
        }
    }
    Repeater {
        model: mesh.backgroundPointRows
        Rectangle {
            required property var model
            objectName: "backgroundMeshPoint_" + model.zone_id
            x: model.x * mesh.width - width / 2
            y: model.y * mesh.height - height / 2
            width: 8
            height: 8
            radius: 4
            color: Qt.rgba(239 / 255, 68 / 255, 68 / 255, 0.45)
        }
    }

    Painting {
        objectName: "meshPainting"
    }
    Repeater {
        model: mesh.edgeRows
        MeshLine {
            required property var model
            required property int index
            objectName: "meshLine_" + index
            seg: model.seg
            sx: mesh.width
            sy: mesh.height
            color: "#22c55e"
        }
    }
    Repeater {
        model: mesh.pointRows
        Item {
            id: point
            required property var model
            required property int index
            readonly property var modelData: model
            objectName: "meshPoint_" + index
            // The item's position is the point's centre.
            x: modelData.x * mesh.width
            y: modelData.y * mesh.height

            Rectangle {
                visible: point.modelData.selected
                x: -width / 2; y: -height / 2
                width: 2 * (mesh.pointRadius + 5); height: width; radius: width / 2
                color: "transparent"
                border.color: Qt.rgba(1, 1, 1, 0.86)
                border.width: 2.5
            }
            Rectangle {
                x: -width / 2; y: -height / 2
                width: 2 * (mesh.pointRadius + 2); height: width; radius: width / 2
                color: "transparent"
                border.color: mesh.ringOf(point.modelData)
                border.width: 2
            }
            Rectangle {
                objectName: "meshPointDisc"
                x: -width / 2; y: -height / 2
                width: 2 * mesh.pointRadius; height: width; radius: width / 2
                color: mesh.fillOf(point.modelData)
                border.color: Qt.rgba(0, 0, 0, 0.7)
                border.width: 1
            }
            Text {
                x: -mesh.pointRadius; y: -mesh.pointRadius
                width: 2 * mesh.pointRadius; height: width
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                text: String(point.modelData.index + 1)
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 8
                font.bold: true
            }
        }
    }
}
