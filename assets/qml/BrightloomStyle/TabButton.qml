import QtQuick
import QtQuick.Controls.Fusion as Fusion
import brightloom 1.0

// Fusion's tab button at the height of a hit target.
Fusion.TabButton {
    implicitHeight: Math.max(BLTheme.control, implicitContentHeight + topPadding + bottomPadding)
}
