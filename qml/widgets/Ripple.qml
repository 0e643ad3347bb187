import QtQuick
import Tellvane

// A ring that grows from 120 to 290 px and fades out, every 2200 ms. Its user
// keeps its centre in place.
Item {
    id: ripple

    property color color
    property real phase: 0

    readonly property real progress: {
        let r = (AnimationClock.time + ripple.phase * 2200) % 2200
        if (r < 0)
            r += 2200
        return r / 2200
    }
    readonly property real diameter: 120 + 170 * progress

    implicitWidth: diameter
    implicitHeight: diameter

    Rectangle {
        objectName: "ring"
        anchors.fill: parent
        radius: ripple.diameter / 2
        color: Theme.with_alpha(ripple.color, (1 - ripple.progress) * 0.08)
        border.width: 2
        border.color: Theme.with_alpha(ripple.color, (1 - ripple.progress) * 0.6)
    }
}
