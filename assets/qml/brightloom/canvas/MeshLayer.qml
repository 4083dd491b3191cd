import QtQuick
import "rows.js" as Rows

// The calibration meshes drawn from the bridge's records: the other feeds' meshes faintly behind,
// then the web and the numbered points of the shown mesh. Records are canvas-normalised; this item
// covers the canvas surface.
Item {
    id: mesh
    property var bridge: null

    readonly property var points: bridge ? bridge.meshPoints : []
    readonly property var edges: bridge ? bridge.meshEdges : []
    readonly property var backgroundPoints: bridge ? bridge.backgroundMeshPoints : []
    readonly property var backgroundEdges: bridge ? bridge.backgroundMeshEdges : []

    // The records go into list models updated in place, so that a drag, which moves points
    // without changing their number, moves the drawn items instead of making new ones.
    function sync(model, list) { Rows.sync(model, list) }
    onPointsChanged: sync(pointModel, points)
    onEdgesChanged: sync(edgeModel, edges)
    onBackgroundPointsChanged: sync(backgroundPointModel, backgroundPoints)
    onBackgroundEdgesChanged: sync(backgroundEdgeModel, backgroundEdges)
    Component.onCompleted: {
        sync(pointModel, points)
        sync(edgeModel, edges)
        sync(backgroundPointModel, backgroundPoints)
        sync(backgroundEdgeModel, backgroundEdges)
    }
    ListModel { id: pointModel }
    ListModel { id: edgeModel }
    ListModel { id: backgroundPointModel }
    ListModel { id: backgroundEdgeModel }

    readonly property bool editing: bridge !== null && bridge.interactionMode === "mesh_edit"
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

    Repeater {
        model: backgroundEdgeModel
        MeshLine {
            required property var model
            ax: model.ax * mesh.width
            ay: model.ay * mesh.height
            bx: model.bx * mesh.width
            by: model.by * mesh.height
            color: Qt.rgba(34 / 255, 197 / 255, 94 / 255, 0.35)
        }
    }
    Repeater {
        model: backgroundPointModel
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

    Repeater {
        model: edgeModel
        MeshLine {
            required property var model
            ax: model.ax * mesh.width
            ay: model.ay * mesh.height
            bx: model.bx * mesh.width
            by: model.by * mesh.height
            color: "#22c55e"
        }
    }
    Repeater {
        model: pointModel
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
