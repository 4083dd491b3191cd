import QtQuick
import brightloom 1.0

// Layout editing on the home canvas: each feed's outline, corner handles and visible (cropped)
// area, the selected feed's rotation handle, and the pointer turned into handle drags on the bridge.
// Alt grabs a crop edge; a press on no feed deselects; right-click opens the feed's actions.
Item {
    id: editLayer
    property var bridge: null
    readonly property bool active: bridge !== null && bridge.interactionMode === "layout_edit"
    visible: active

    // Rows updated in place by the bridge: a drag step changes the roles of the dragged feed's row,
    // so only its decorations are evaluated again.
    Repeater {
        model: editLayer.bridge ? editLayer.bridge.layoutEditFeedModel : null
        Item {
            id: deco
            required property var model
            required property int index
            readonly property var modelData: model
            objectName: "layoutFeed_" + modelData.zone_id
            anchors.fill: parent

            // Outline of the full rect, turned as the tile is.
            Rectangle {
                x: deco.modelData.x * editLayer.width
                y: deco.modelData.y * editLayer.height
                width: deco.modelData.w * editLayer.width
                height: deco.modelData.h * editLayer.height
                rotation: deco.modelData.rotation_deg
                color: "transparent"
                border.width: deco.modelData.selected ? 2 : 1
                border.color: deco.modelData.selected ? BLTheme.accent : BLTheme.border

                // The visible area, inside the unturned full rect.
                Rectangle {
                    visible: deco.modelData.has_crop
                    x: (deco.modelData.visible_x - deco.modelData.x) * editLayer.width
                    y: (deco.modelData.visible_y - deco.modelData.y) * editLayer.height
                    width: deco.modelData.visible_w * editLayer.width
                    height: deco.modelData.visible_h * editLayer.height
                    color: "transparent"
                    border.width: 1
                    border.color: BLTheme.warning
                }
            }

            Repeater {
                model: 4
                Rectangle {
                    required property int index
                    objectName: "layoutCorner_" + deco.modelData.zone_id + "_" + index
                    width: 10
                    height: 10
                    radius: 2
                    x: deco.modelData["corner_" + index + "_x"] * editLayer.width - width / 2
                    y: deco.modelData["corner_" + index + "_y"] * editLayer.height - height / 2
                    color: deco.modelData.selected ? BLTheme.accent : BLTheme.raised
                    border.color: BLTheme.text
                }
            }

            Rectangle {
                objectName: "layoutRotationHandle_" + deco.modelData.zone_id
                visible: deco.modelData.rotation_handle_visible
                width: 14
                height: 14
                radius: 7
                x: deco.modelData.rotation_handle_x * editLayer.width - width / 2
                y: deco.modelData.rotation_handle_y * editLayer.height - height / 2
                color: BLTheme.accent
                border.color: BLTheme.text
            }
        }
    }

    MouseArea {
        id: pointer
        objectName: "layoutEditPointer"
        anchors.fill: parent
        enabled: editLayer.active
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        preventStealing: true
        property bool dragging: false

        onPressed: function (mouse) {
            const nx = mouse.x / width
            const ny = mouse.y / height
            const hit = editLayer.bridge.hitLayoutHandle(nx, ny, (mouse.modifiers & Qt.AltModifier) !== 0)
            if (mouse.button === Qt.RightButton) {
                if (hit.zone_id !== "")
                    menu.openFor(hit.zone_id, mouse.x, mouse.y)
                return
            }
            if (hit.handle === "") {
                editLayer.bridge.deselectInLayoutEdit()
                return
            }
            dragging = true
            editLayer.bridge.beginLayoutDrag(hit.zone_id, hit.handle, nx, ny)
        }
        onPositionChanged: function (mouse) {
            if (dragging)
                editLayer.bridge.updateLayoutDrag(mouse.x / width, mouse.y / height,
                                              (mouse.modifiers & Qt.AltModifier) !== 0)
        }
        onReleased: {
            if (!dragging)
                return
            dragging = false
            editLayer.bridge.endLayoutDrag()
        }
        onCanceled: {
            if (!dragging)
                return
            dragging = false
            editLayer.bridge.endLayoutDrag()
        }
    }

    // The feed's actions; each entry sends its action string to the bridge.
    Rectangle {
        id: menu
        objectName: "layoutContextMenu"
        property string zoneId: ""
        visible: false
        width: 160
        height: column.implicitHeight + 8
        color: BLTheme.raised
        border.color: BLTheme.border
        radius: 4

        function openFor(zoneId, px, py) {
            menu.zoneId = zoneId
            menu.x = Math.min(px, editLayer.width - width)
            menu.y = Math.min(py, editLayer.height - height)
            menu.visible = true
        }

        Column {
            id: column
            anchors.fill: parent
            anchors.margins: 4
            Repeater {
                model: [{ "label": "Bring to Front", "action": "bring_front" },
                        { "label": "Send to Back", "action": "send_back" },
                        { "label": "Flip Horizontally", "action": "flip_h" },
                        { "label": "Flip Vertically", "action": "flip_v" },
                        { "label": "Reset Transform", "action": "reset" }]
                Rectangle {
                    required property var modelData
                    objectName: "layoutAction_" + modelData.action
                    width: column.width
                    height: 26
                    color: entryArea.containsMouse ? BLTheme.accent : "transparent"
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 8
                        text: modelData.label
                        textFormat: Text.PlainText
                        color: BLTheme.text
                        font.family: uiTypography.familyUI
                        font.pixelSize: 12
                    }
                    MouseArea {
                        id: entryArea
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: {
                            menu.visible = false
                            editLayer.bridge.requestContextMenuAction(menu.zoneId, modelData.action)
                        }
                    }
                }
            }
        }
    }
}
