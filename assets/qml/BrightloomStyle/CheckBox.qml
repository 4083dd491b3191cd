import QtQuick
import QtQuick.Templates as T
import brightloom 1.0

// A check box of the dark look: an 18 px box with a visible frame in a row a hit target tall; the
// whole row takes the click.
T.CheckBox {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(BLTheme.control, implicitContentHeight + topPadding + bottomPadding,
                             implicitIndicatorHeight + topPadding + bottomPadding)
    padding: 4
    spacing: 6
    focusPolicy: Qt.StrongFocus

    indicator: Rectangle {
        objectName: "checkIndicator"
        implicitWidth: 18
        implicitHeight: 18
        x: control.text ? control.leftPadding : control.leftPadding + (control.availableWidth - width) / 2
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: 3
        color: control.checkState !== Qt.Unchecked ? BLTheme.accent : BLTheme.field
        border.width: 1
        border.color: control.visualFocus ? BLTheme.accent
                    : control.checkState !== Qt.Unchecked ? BLTheme.accent
                    : control.hovered ? BLTheme.muted : BLTheme.fieldBorder
        opacity: control.enabled ? 1.0 : 0.4

        // A tick drawn as two strokes, a dash while partly checked.
        Canvas {
            anchors.fill: parent
            visible: control.checkState !== Qt.Unchecked
            readonly property int state: control.checkState
            onStateChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.strokeStyle = "#ffffff"
                ctx.lineWidth = 2
                ctx.beginPath()
                if (control.checkState === Qt.PartiallyChecked) {
                    ctx.moveTo(4, height / 2)
                    ctx.lineTo(width - 4, height / 2)
                } else {
                    ctx.moveTo(4, height / 2)
                    ctx.lineTo(width / 2 - 1, height - 5)
                    ctx.lineTo(width - 4, 5)
                }
                ctx.stroke()
            }
        }
    }

    contentItem: Text {
        leftPadding: control.indicator ? control.indicator.width + control.spacing : 0
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.enabled ? BLTheme.text : BLTheme.disabledText
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
}
