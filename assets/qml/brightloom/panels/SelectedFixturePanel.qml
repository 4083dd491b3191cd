import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import brightloom 1.0

// The selected fixture's attributes set by hand: its name and type, the XY pad that nudges pan and
// tilt (coarse: one drag across the pad sweeps the range; fine: a small part of it), and a slider
// row per attribute, the standard ones first. A double-click on a slider puts it back to its
// default. The invert boxes of pan and tilt only reverse the pad's direction.
Item {
    id: panel
    objectName: "selectedFixturePanel"

    property var bridge: selectedFixtureBridge
    // Where the pad's handle sits: the pan and tilt rows report their values here.
    property real panFraction: 0.5
    property real tiltFraction: 0.5

    implicitWidth: 260
    implicitHeight: 640

    component Label: Text {
        textFormat: Text.PlainText
        color: BLTheme.text
        elide: Text.ElideRight
        font.family: uiTypography.familyUI
        font.pixelSize: 13
    }
    component Number: Text {
        textFormat: Text.PlainText
        color: BLTheme.text
        horizontalAlignment: Text.AlignRight
        font.family: uiTypography.familyMono
        font.pixelSize: 12
    }

    TextMetrics { id: widestFine; font.family: uiTypography.familyMono; font.pixelSize: 12; text: "65535  255/255" }
    TextMetrics { id: widestCoarse; font.family: uiTypography.familyMono; font.pixelSize: 12; text: "255" }

    component AttrRow: Item {
        id: row
        required property string attr_name
        required property int value
        required property int default_value
        required property int from_val
        required property int to_val
        required property bool show_invert
        required property bool invert_checked
        required property bool has_fine

        objectName: "attrRow_" + attr_name
        width: ListView.view ? ListView.view.width : parent.width
        height: 56

        function report() {
            if (row.attr_name === "pan") panel.panFraction = row.value / Math.max(1, row.to_val)
            if (row.attr_name === "tilt") panel.tiltFraction = row.value / Math.max(1, row.to_val)
        }
        onValueChanged: report()
        Component.onCompleted: report()

        RowLayout {
            id: heading
            anchors { left: parent.left; right: parent.right; top: parent.top }
            spacing: 6
            Label { text: row.attr_name; Layout.fillWidth: true }
            Text {
                objectName: "attrFineTag_" + row.attr_name
                visible: row.has_fine
                text: "16-bit"
                textFormat: Text.PlainText
                color: BLTheme.muted
                font.family: uiTypography.familyUI
                font.pixelSize: 10
            }
            Number {
                objectName: "attrValue_" + row.attr_name
                // As wide as the widest value, so that no value runs under the tag beside it.
                Layout.preferredWidth: Math.ceil((row.has_fine ? widestFine : widestCoarse).advanceWidth) + 2
                // A 16-bit value also as its coarse and fine bytes, the two channels it goes out on.
                text: row.has_fine ? row.value + "  " + (row.value >> 8) + "/" + (row.value & 255) : String(row.value)
            }
        }
        RowLayout {
            anchors { left: parent.left; right: parent.right; top: heading.bottom }
            spacing: 4
            Slider {
                id: slider
                objectName: "attrSlider_" + row.attr_name
                Layout.fillWidth: true
                Layout.preferredHeight: BLTheme.control
                from: row.from_val
                to: row.to_val
                stepSize: 1
                value: row.value
                wheelEnabled: true
                onMoved: panel.bridge.onSliderMoved(row.attr_name, Math.round(slider.value))
                TapHandler {
                    acceptedButtons: Qt.LeftButton
                    // After the slider has taken the release, which puts the pressed place back.
                    onDoubleTapped: Qt.callLater(panel.bridge.onDoubleClickReset, row.attr_name)
                }
            }
            CheckBox {
                objectName: "invertBox_" + row.attr_name
                visible: row.show_invert
                text: "Inv"
                checked: row.invert_checked
                onToggled: panel.bridge.onInvertToggled(row.attr_name, checked)
            }
        }
    }

    ScrollView {
        id: scroll
        objectName: "selectedFixtureScroll"
        anchors.fill: parent
        clip: true
        // Room for the scroll bar, which would otherwise lie over the sliders' right ends.
        rightPadding: 14
        contentWidth: availableWidth

        ColumnLayout {
            width: parent.width
            spacing: 8

            Label {
                objectName: "selectedFixtureName"
                Layout.fillWidth: true
                text: panel.bridge.hasFixture ? panel.bridge.fixtureName : "No fixture selected"
                color: panel.bridge.hasFixture ? BLTheme.text : BLTheme.muted
                font.weight: Font.DemiBold
            }
            // Cut in its middle only when it does not fit, and whole on hover then, as the patch
            // page's type boxes: types of one maker often differ only at the end of their names.
            Label {
                id: typeLabel
                objectName: "selectedFixtureType"
                Layout.fillWidth: true
                visible: panel.bridge.fixtureType !== ""
                text: panel.bridge.fixtureTypeLabel
                color: BLTheme.muted
                font.pixelSize: 12
                elide: Text.ElideMiddle
                HoverHandler { id: typeHover }
                ToolTip {
                    id: typeTip
                    visible: typeHover.hovered && typeLabel.truncated
                    text: typeLabel.text
                    contentItem: Text {
                        text: typeLabel.text
                        textFormat: Text.PlainText
                        font: typeLabel.font
                        color: typeTip.palette.toolTipText
                    }
                }
            }
            Text {
                objectName: "definitionMissingNote"
                Layout.fillWidth: true
                visible: panel.bridge.definitionMissing
                text: "This fixture's type is in neither the fixture library nor the project, so its attributes are unknown."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: BLTheme.warning
                font.family: uiTypography.familyUI
                font.pixelSize: 12
            }

            Rectangle {
                id: pad
                objectName: "xyPad"
                visible: panel.bridge.hasFixture
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(width, 200)
                color: BLTheme.background
                border.color: padArea.pressed ? BLTheme.accent : BLTheme.border
                radius: 4
                focus: padArea.pressed

                Rectangle { x: pad.width / 2; width: 1; height: pad.height; color: BLTheme.border }
                Rectangle { y: pad.height / 2; height: 1; width: pad.width; color: BLTheme.border }
                // The handle shows where pan and tilt stand; dragging up raises tilt.
                Rectangle {
                    objectName: "xyHandle"
                    width: 14; height: 14; radius: 7
                    x: panel.panFraction * (pad.width - width)
                    y: (1 - panel.tiltFraction) * (pad.height - height)
                    color: BLTheme.accent
                }

                MouseArea {
                    id: padArea
                    objectName: "xyPadArea"
                    anchors.fill: parent
                    // The panel scrolls: without this its view takes every vertical drag as its own.
                    preventStealing: true
                    cursorShape: pressed ? Qt.ClosedHandCursor : Qt.CrossCursor
                    property real lastX: 0
                    property real lastY: 0
                    // Pan and tilt as the drag found them (-1: the fixture has no such row).
                    property int startPan: -1
                    property int startTilt: -1
                    property bool cancelled: false

                    function restore() {
                        if (startPan >= 0)
                            panel.bridge.onSliderMoved("pan", startPan)
                        if (startTilt >= 0)
                            panel.bridge.onSliderMoved("tilt", startTilt)
                    }
                    onPressed: (mouse) => {
                        lastX = mouse.x
                        lastY = mouse.y
                        cancelled = false
                        const panRow = panel.rowOf("pan")
                        const tiltRow = panel.rowOf("tilt")
                        startPan = panRow ? panRow.value : -1
                        startTilt = tiltRow ? tiltRow.value : -1
                        pad.forceActiveFocus()
                    }
                    onPositionChanged: (mouse) => {
                        if (cancelled)
                            return
                        const dx = (mouse.x - lastX) / width
                        const dy = (lastY - mouse.y) / height
                        lastX = mouse.x
                        lastY = mouse.y
                        if (dx !== 0 || dy !== 0)
                            panel.bridge.onXYDelta(dx, dy)
                    }
                    onCanceled: { if (!cancelled) restore(); cancelled = true }
                }
                Keys.onEscapePressed: {
                    if (padArea.pressed && !padArea.cancelled) {
                        padArea.cancelled = true
                        padArea.restore()
                    }
                }
                WheelHandler {
                    // A notch moves a hundredth of a full drag, across or along.
                    onWheel: (event) => panel.bridge.onXYDelta(event.angleDelta.x / 12000, event.angleDelta.y / 12000)
                }
            }

            RowLayout {
                visible: panel.bridge.hasFixture
                spacing: 6
                BLButton {
                    objectName: "xyCoarseButton"
                    text: "Coarse"
                    tone: panel.bridge.xyModeCoarse ? "accent" : "normal"
                    onClicked: panel.bridge.setXyModeCoarse(true)
                }
                BLButton {
                    objectName: "xyFineButton"
                    text: "Fine"
                    tone: panel.bridge.xyModeCoarse ? "normal" : "accent"
                    onClicked: panel.bridge.setXyModeCoarse(false)
                }
            }

            ListView {
                id: standardList
                objectName: "standardAttrList"
                Layout.fillWidth: true
                Layout.preferredHeight: contentHeight
                interactive: false
                model: panel.bridge.standardAttrModel
                delegate: AttrRow {}
            }
            Label {
                visible: panel.bridge.hasExtraAttrs
                text: "More attributes"
                color: BLTheme.muted
                font.pixelSize: 12
            }
            ListView {
                id: extraList
                objectName: "extraAttrList"
                visible: panel.bridge.hasExtraAttrs
                Layout.fillWidth: true
                Layout.preferredHeight: contentHeight
                interactive: false
                model: panel.bridge.extraAttrModel
                delegate: AttrRow {}
            }
        }
    }

    // The row of a standard attribute, or null.
    function rowOf(attr) {
        for (let i = 0; i < standardList.count; ++i) {
            const item = standardList.itemAtIndex(i)
            if (item && item.attr_name === attr)
                return item
        }
        return null
    }
}
