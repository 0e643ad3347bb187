import QtQuick
import Tellvane

// Seven bars that bob one after another while active and rest at 6 px
// otherwise. They follow the clock, not the voice.
Item {
    id: bars

    property bool active

    implicitHeight: 40

    Row {
        objectName: "row"
        x: (bars.width - width) / 2
        height: 40
        spacing: 5

        Repeater {
            model: [0, 1, 2, 3, 4, 5, 6]

            Rectangle {
                required property var modelData
                readonly property real value: modelData

                objectName: "bar" + value
                width: 5
                // An inactive bar does not read the clock, so it costs no frames.
                height: bars.active
                        ? Math.fround(Math.abs(Math.sin((AnimationClock.time / 520 * 180 + value * 47)
                                                        * (Math.PI / 180))) * 26 + 8)
                        : 6
                y: (40 - height) / 2
                radius: 2.5
                gradient: Gradient {
                    GradientStop { position: 0; color: Theme.teal }
                    GradientStop { position: 1; color: Theme.indigo }
                }
            }
        }
    }
}
