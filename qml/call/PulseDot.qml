import QtQuick
import Tellvane

// An 8 px dot with its glow, pulsing with the animation clock: every dot
// shows the same opacity in the same frame.
Item {
    id: dot

    property color color

    width: 8
    height: 8
    opacity: Math.fround(0.55 + 0.45 * Math.sin(2 * Math.PI * AnimationClock.time / 1100))

    Halo {
        anchors.fill: parent
        glowRadius: 8
        cornerRadius: 4 + glowRadius
        color: dot.color
    }

    Rectangle {
        anchors.fill: parent
        radius: 4
        border.width: 0
        color: dot.color
    }
}
