import QtQuick
import brightloom 1.0
import "../fixture_builder"

// The fixture builder view: the fixture type and its modes on the left, the editor on the right;
// Back leaves the builder without saving.
Item {
    id: builder
    objectName: "fixtureBuilderView"

    FixtureBuilderPage {
        anchors.fill: parent
        bridge: typeof fixtureBridge === "undefined" ? null : fixtureBridge
    }
}
