import QtQuick
import brightloom 1.0

// The intensity masks over the feeds: each a turned box at its canvas place, its soft edge hinted
// by an inner outline; in mask-edit mode the selected one shows its rotation handle on the side the
// bridge picked. A press in mask-edit mode grabs the mask part under the pointer (the selected
// mask's handles first) and drags it: the body moves it, a corner resizes it about its centre, the
// rotation handle turns it; a press on no mask clears the selection.
Item {
    id: maskLayer

    property var bridge: null
    readonly property var masks: bridge ? bridge.masks : []
    readonly property bool editing: bridge !== null && bridge.maskEditActive

    // How many masks, the last ones, are items of their own. The ones beneath are painted, in the
    // same look and order; in mask-edit mode the selected one among them is lifted into an item in
    // its place, so it shows its handles and follows a drag as the items do. A show of thousands of
    // masks costs their painting, not an item per mask.
    property int itemMasks: 64
    readonly property int paintedMasks: Math.max(0, masks.length - itemMasks)
    readonly property int liftedMask: {
        const i = bridge ? bridge.maskSelected : -1
        return editing && i >= 0 && i < paintedMasks ? i : -1
    }

    readonly property var noMask: ({ idx: -1, name: "", cx: 0, cy: 0, width: 0, height: 0, rotation: 0,
                                     feather: 0, rotHandleBelow: false, selected: false })

    component MaskBox: Item {
        id: mask
        required property int at
        // A box whose place the list has just left shows nothing until its place follows.
        readonly property var modelData: maskLayer.masks[at] || maskLayer.noMask
        visible: modelData.idx >= 0
        objectName: "maskBox_" + modelData.idx
        x: modelData.cx * maskLayer.width - width / 2
        y: modelData.cy * maskLayer.height - height / 2
        width: Math.max(1, modelData.width * maskLayer.width)
        height: Math.max(1, modelData.height * maskLayer.height)
        rotation: modelData.rotation
        readonly property bool selected: modelData.selected && maskLayer.editing

        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(0, 0, 0, 0.35)
            border.width: mask.selected ? 2 : 1
            border.color: mask.selected ? BLTheme.accent : BLTheme.text
        }
        Rectangle {
            anchors.centerIn: parent
            width: parent.width * (1 - mask.modelData.feather)
            height: parent.height * (1 - mask.modelData.feather)
            color: "transparent"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.3)
        }
        Text {
            anchors.centerIn: parent
            text: mask.modelData.name
            textFormat: Text.PlainText
            color: BLTheme.text
            font.family: uiTypography.familyUI
            font.pixelSize: 11
        }
        // Stem and handle, in the box's own frame: beyond the top edge, or the bottom one.
        Rectangle {
            visible: mask.selected
            x: parent.width / 2 - 1
            y: mask.modelData.rotHandleBelow ? parent.height : -28
            width: 2
            height: 28
            color: BLTheme.accent
        }
        Rectangle {
            objectName: "maskRotHandle_" + mask.modelData.idx
            visible: mask.selected
            width: 14; height: 14; radius: 7
            x: parent.width / 2 - 7
            y: (mask.modelData.rotHandleBelow ? parent.height + 28 : -28) - 7
            color: BLTheme.accent
        }
    }

    // A run of painted masks, made only while it has some (see MaskPaint.qml).
    component MaskPaintLoader: Loader {
        id: loader
        property string name
        property int from: 0
        property int to: 0
        anchors.fill: parent
        active: to > from
        source: "MaskPaint.qml"
        onLoaded: {
            item.objectName = name
            item.from = Qt.binding(function () { return loader.from })
            item.to = Qt.binding(function () { return loader.to })
            item.bridge = Qt.binding(function () { return maskLayer.bridge })
        }
    }

    MaskPaintLoader {
        name: "maskPaintBelow"
        from: 0
        to: maskLayer.liftedMask >= 0 ? maskLayer.liftedMask : maskLayer.paintedMasks
    }
    Repeater {
        model: maskLayer.liftedMask >= 0 ? 1 : 0
        MaskBox { at: maskLayer.liftedMask }
    }
    MaskPaintLoader {
        name: "maskPaintAbove"
        from: maskLayer.liftedMask + 1
        to: maskLayer.liftedMask >= 0 ? maskLayer.paintedMasks : 0
    }
    // Indexed by count, so a drag step updates the boxes in place instead of rebuilding them. The
    // count from the list alone: read through paintedMasks, a longer list would make an item of every
    // mask before paintedMasks followed it.
    Repeater {
        model: Math.min(maskLayer.masks.length, maskLayer.itemMasks)
        MaskBox {
            required property int index
            at: maskLayer.paintedMasks + index
        }
    }

    MouseArea {
        objectName: "maskPointer"
        anchors.fill: parent
        enabled: maskLayer.editing
        preventStealing: true
        property bool dragging: false

        onPressed: function (mouse) {
            const hit = maskLayer.bridge.maskHitAt(mouse.x / width, mouse.y / height)
            if (hit === "") {
                maskLayer.bridge.maskSelectAt(-1)
                return
            }
            const parts = hit.split(":")
            dragging = true
            maskLayer.bridge.maskBeginDrag(parseInt(parts[0]), parts[1], mouse.x / width, mouse.y / height)
        }
        onPositionChanged: function (mouse) {
            if (dragging)
                maskLayer.bridge.maskUpdateDrag(mouse.x / width, mouse.y / height)
        }
        onReleased: {
            if (!dragging)
                return
            dragging = false
            maskLayer.bridge.maskEndDrag()
        }
        onCanceled: {
            if (!dragging)
                return
            dragging = false
            maskLayer.bridge.maskEndDrag()
        }
    }
}
