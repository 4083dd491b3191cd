import QtQuick
import QtQuick.Controls.Fusion as Fusion
import brightloom 1.0

// Fusion's menu entry at the height of a hit target.
Fusion.MenuItem {
    implicitHeight: Math.max(BLTheme.control, implicitContentHeight + topPadding + bottomPadding)
}
