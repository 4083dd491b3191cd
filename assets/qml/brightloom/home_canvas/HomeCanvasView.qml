import QtQuick
import Brightloom 1.0
import brightloom 1.0

// The home canvas bound to homeCanvasBridge: the feeds where they sit with their live pictures, the
// calibration meshes and the helper text of the interaction mode, on a surface kept at the canvas
// aspect ratio. Presses,
// moves and releases go to the bridge's pointer slots in the modes where the canvas takes the
// pointer; a drag that loses its release (grab cancelled, Esc, window hidden or left) is cancelled.
Item {
    id: view
    objectName: "homeCanvasView"

    property var bridge: typeof homeCanvasBridge !== "undefined" ? homeCanvasBridge : null
    // The surface the feeds are placed on, for whoever captures the canvas picture.
    readonly property alias surface: surface

    // The feeds as rows updated in place (see feedViewModel).
    readonly property var feedRows: bridge ? bridge.feedViewModel : null
    readonly property string mode: bridge ? bridge.interactionMode : "none"
    readonly property real aspect: bridge && bridge.canvasAspectRatio > 0 ? bridge.canvasAspectRatio : 16 / 9
    readonly property bool takesPointer: ["feed_select_for_position", "feed_select_for_beam", "position_calibration",
                                          "beam_calibration", "mesh_edit"].indexOf(mode) >= 0

    function cancelPointer() {
        if (bridge)
            bridge.handlePointerCancel()
    }

    // Leaving the window, or the window going away, ends a drag as Esc does.
    readonly property bool windowActive: Window.active
    readonly property int windowVisibility: Window.visibility
    onWindowActiveChanged: if (!windowActive) cancelPointer()
    onWindowVisibilityChanged: if (windowVisibility === Window.Hidden) cancelPointer()

    focus: true
    Keys.onEscapePressed: cancelPointer()

    Rectangle {
        id: surface
        objectName: "canvasSurface"
        anchors.centerIn: parent
        width: Math.max(1, Math.min(view.width, view.height * view.aspect))
        height: Math.max(1, width / view.aspect)
        color: "#090d14"
        clip: true

        function reportSize() {
            if (view.bridge)
                view.bridge.setViewportSize(Math.round(width), Math.round(height))
        }
        // One report per change with both sides: width and height follow each other, and the
        // width alone with the old height would look like a new shape to the automatic layout.
        onWidthChanged: Qt.callLater(reportSize)
        onHeightChanged: Qt.callLater(reportSize)
        Component.onCompleted: reportSize()

        Text {
            objectName: "canvasEmpty"
            anchors.centerIn: parent
            visible: !view.feedRows || view.feedRows.count === 0
            text: "No video feeds yet. Add them under Setup \u2192 Video feeds."
            textFormat: Text.PlainText
            color: BLTheme.muted
            font.family: uiTypography.familyUI
            font.pixelSize: 14
        }

        // The feeds as rows keyed by zone, updated in place by the bridge: a drag that moves or
        // resizes a feed changes that row's roles and so moves its tile alone, a new stacking order
        // moves rows, and only a feed that comes or goes makes or drops a tile, so each tile stays
        // registered with the bridge for its zone's frames.
        Item {
            id: feedLayer
            anchors.fill: parent
            Repeater {
                model: view.feedRows
                Item {
                    id: feed
                    required property var model
                    required property int index
                    readonly property string zoneId: model.zone_id
                    objectName: "feedTile_" + zoneId
                    // Bottom first, whatever order the tiles were made in.
                    z: index
                    x: model.x * surface.width
                    y: model.y * surface.height
                    width: model.w * surface.width
                    height: model.h * surface.height
                    rotation: model.rotation_deg

                    HomeVideoTile {
                        id: video
                        objectName: "feedVideo_" + feed.zoneId
                        anchors.fill: parent
                        flipH: feed.model.flip_h
                        flipV: feed.model.flip_v
                        sourceCrop: Qt.rect(feed.model.crop_left, feed.model.crop_top,
                                            Math.max(0.01, 1 - feed.model.crop_left - feed.model.crop_right),
                                            Math.max(0.01, 1 - feed.model.crop_top - feed.model.crop_bottom))
                    }
                    Rectangle {
                        anchors.fill: parent
                        color: "transparent"
                        border.width: feed.model.selected ? 2 : 1
                        border.color: feed.model.selected ? BLTheme.accent : BLTheme.border
                    }
                    Text {
                        objectName: "feedName_" + feed.zoneId
                        anchors.left: parent.left
                        anchors.top: parent.top
                        anchors.margins: 8
                        width: parent.width - 16
                        visible: view.bridge && view.bridge.showDecorations
                        text: feed.model.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: BLTheme.text
                        font.family: uiTypography.familyUI
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                    }
                    Component.onCompleted: if (view.bridge) view.bridge.registerVideoTile(video, zoneId)
                    Component.onDestruction: if (view.bridge) view.bridge.unregisterVideoTile(zoneId, video)
                }
            }
        }

        MeshLayer {
            objectName: "meshLayer"
            anchors.fill: parent
            bridge: view.bridge
        }

        MaskLayer {
            objectName: "maskLayer"
            anchors.fill: parent
            bridge: view.bridge
        }

        LayoutEditLayer {
            objectName: "layoutEditLayer"
            anchors.fill: parent
            bridge: view.bridge
        }

        TrackerLayer {
            objectName: "trackerLayer"
            anchors.fill: parent
            bridge: view.bridge
        }

        Rectangle {
            objectName: "meshHelper"
            visible: helperText.text !== ""
            anchors.top: parent.top
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.topMargin: 10
            width: helperText.implicitWidth + 24
            height: helperText.implicitHeight + 12
            radius: 4
            color: Qt.rgba(0, 0, 0, 0.65)
            Text {
                id: helperText
                anchors.centerIn: parent
                text: view.bridge ? view.bridge.meshHelperText : ""
                textFormat: Text.PlainText
                color: BLTheme.text
                font.family: uiTypography.familyUI
                font.pixelSize: 12
            }
        }

        MouseArea {
            id: pointer
            objectName: "canvasPointer"
            anchors.fill: parent
            enabled: view.takesPointer && view.bridge !== null
            acceptedButtons: Qt.LeftButton | Qt.RightButton | Qt.MiddleButton
            preventStealing: true
            cursorShape: view.mode === "mesh_edit" ? Qt.CrossCursor : Qt.PointingHandCursor

            onPressed: function (mouse) {
                view.forceActiveFocus()
                view.bridge.handlePointerPress(mouse.x / width, mouse.y / height, mouse.button)
            }
            onPositionChanged: function (mouse) {
                if (pressed)
                    view.bridge.handlePointerMove(mouse.x / width, mouse.y / height)
            }
            onReleased: view.bridge.handlePointerRelease()
            onCanceled: view.cancelPointer()
        }
    }

    CanvasPrompts {
        objectName: "canvasPrompts"
        bridge: view.bridge
    }
}
