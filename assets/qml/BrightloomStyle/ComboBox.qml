import QtQuick
import QtQuick.Controls.Fusion as Fusion
import brightloom 1.0

// Fusion's combo box at the height of a hit target.
Fusion.ComboBox {
    implicitHeight: Math.max(BLTheme.control, implicitContentHeight + topPadding + bottomPadding)
}
