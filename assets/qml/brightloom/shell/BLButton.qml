import QtQuick
import QtQuick.Templates as T
import brightloom 1.0

// A push button of the dark look. tone: "normal", "accent", "danger" (destructive or live) or
// "quiet" (muted text, no frame); `active` marks a switch that is on.
T.Button {
    id: control
    property string tone: "normal"
    property bool active: false

    readonly property color toneColor: tone === "accent" ? BLTheme.accent : tone === "danger" ? BLTheme.danger : BLTheme.raised

    implicitWidth: Math.max(BLTheme.control, contentItem.implicitWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(BLTheme.control + 4, contentItem.implicitHeight + topPadding + bottomPadding)
    leftPadding: 14
    rightPadding: 14
    topPadding: 6
    bottomPadding: 6
    focusPolicy: Qt.StrongFocus

    contentItem: Text {
        text: control.text
        textFormat: Text.PlainText
        font.family: uiTypography.familyUI
        font.pixelSize: 13
        color: !control.enabled ? BLTheme.disabledText
               : control.tone === "quiet" && !control.hovered ? BLTheme.muted : BLTheme.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    // A button that is off loses its tone: a dimmed blue or red still reads as a button to press.
    background: Rectangle {
        radius: 4
        color: control.tone === "quiet" ? (control.hovered && control.enabled ? BLTheme.raised : "transparent")
                                        : !control.enabled ? BLTheme.panel
                                        : control.active ? BLTheme.danger
                                        : control.down ? Qt.darker(control.toneColor, 1.3) : control.toneColor
        border.width: control.visualFocus || control.tone === "normal" || (!control.enabled && control.tone !== "quiet") ? 1 : 0
        border.color: control.visualFocus ? BLTheme.accent : BLTheme.border
    }
}
