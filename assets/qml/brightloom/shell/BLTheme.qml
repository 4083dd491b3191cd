pragma Singleton
import QtQuick

// The one set of colours and sizes of the application's QML.
QtObject {
    readonly property color background: "#0f1115"
    readonly property color panel: "#11151b"
    readonly property color raised: "#1c222d"
    readonly property color border: "#2a2f3a"
    readonly property color text: "#e5e7eb"
    readonly property color muted: "#9ca3af"
    readonly property color accent: "#3b82f6"
    readonly property color warning: "#f59e0b"
    readonly property color danger: "#ef4444"
    // Input fields: the field, a frame that shows on the panels, the placeholder (readable on the
    // field, quieter than what is typed) and the text of a control that is off.
    readonly property color field: "#151a22"
    readonly property color fieldBorder: "#3a4252"
    readonly property color placeholder: "#9ca3af"
    readonly property color disabledText: "#6b7280"
    // Hit targets are never smaller than this.
    readonly property int control: 28

    function severityColor(severity) {
        if (severity === "danger") return danger
        if (severity === "info") return accent
        return warning
    }
}
