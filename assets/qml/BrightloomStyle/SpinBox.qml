import QtQuick
import QtQuick.Controls.Fusion as Fusion
import brightloom 1.0

// Fusion's spin box at the height of a hit target.
Fusion.SpinBox {
    implicitHeight: Math.max(BLTheme.control, implicitContentHeight + topPadding + bottomPadding)
}
