import QtQuick
import QtQuick.Templates as T
import brightloom 1.0

// A text field of the dark look: a hit target tall, its placeholder readable on the field, one
// password mask everywhere, and a field that cannot be edited shown as such.
T.TextField {
    id: control

    implicitWidth: implicitBackgroundWidth + leftInset + rightInset
                   || Math.max(contentWidth, placeholder.implicitWidth) + leftPadding + rightPadding
    implicitHeight: Math.max(BLTheme.control, implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding,
                             placeholder.implicitHeight + topPadding + bottomPadding)
    padding: 6
    leftPadding: 8
    rightPadding: 8

    color: enabled ? BLTheme.text : BLTheme.disabledText
    selectionColor: BLTheme.accent
    selectedTextColor: "#ffffff"
    placeholderTextColor: BLTheme.placeholder
    passwordCharacter: "\u2022"
    verticalAlignment: TextInput.AlignVCenter

    Text {
        id: placeholder
        objectName: "placeholder"
        x: control.leftPadding
        y: control.topPadding
        width: control.width - (control.leftPadding + control.rightPadding)
        height: control.height - (control.topPadding + control.bottomPadding)
        text: control.placeholderText
        // Slanted, so a suggestion is not read as a value already typed.
        font: control.font.pixelSize > 0
              ? Qt.font({ family: control.font.family, pixelSize: control.font.pixelSize, italic: true })
              : Qt.font({ family: control.font.family, pointSize: control.font.pointSize, italic: true })
        color: control.placeholderTextColor
        verticalAlignment: control.verticalAlignment
        horizontalAlignment: control.horizontalAlignment
        visible: !control.length && !control.preeditText && (!control.activeFocus || control.horizontalAlignment !== Qt.AlignHCenter)
        elide: Text.ElideRight
        textFormat: Text.PlainText
    }

    background: Rectangle {
        implicitWidth: 120
        implicitHeight: BLTheme.control
        radius: 3
        color: control.enabled && !control.readOnly ? BLTheme.field : BLTheme.panel
        border.width: 1
        border.color: control.activeFocus ? BLTheme.accent : control.hovered ? BLTheme.muted : BLTheme.fieldBorder
    }
}
