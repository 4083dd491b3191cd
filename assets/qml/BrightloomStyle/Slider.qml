import QtQuick
import QtQuick.Controls.Fusion as Fusion
import brightloom 1.0

// Fusion's slider with a track a hit target tall.
Fusion.Slider {
    implicitHeight: horizontal ? Math.max(BLTheme.control, implicitHandleHeight + topPadding + bottomPadding)
                               : implicitBackgroundHeight + topInset + bottomInset
    implicitWidth: horizontal ? implicitBackgroundWidth + leftInset + rightInset
                              : Math.max(BLTheme.control, implicitHandleWidth + leftPadding + rightPadding)
}
