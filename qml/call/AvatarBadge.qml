import QtQuick
import Tellvane

// The caller's round badge: a soft glow, a circle with a gradient at 140
// degrees from `accent` to indigo, and a white handset.
Item {
    id: badge

    property color accent

    // The gradient runs along the circle's whole box, as far as its corners;
    // a circle turned by -40 degrees with a vertical gradient shows the same
    // colours when its stops are those found where its own edge meets the line.
    readonly property real reach: 60 / (120 * (Math.abs(Math.sin(140 * Math.PI / 180))
                                               + Math.abs(Math.cos(140 * Math.PI / 180))))

    function mixed(a, b, t) {
        return Qt.rgba(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
                       a.a + (b.a - a.a) * t)
    }

    width: 120
    height: 120

    Halo {
        objectName: "avatar_glow"
        anchors.fill: parent
        glowRadius: 40
        cornerRadius: 60 + glowRadius
        color: Theme.with_alpha(badge.accent, 0.5)
    }

    Rectangle {
        objectName: "avatar_circle"
        anchors.fill: parent
        radius: 60
        border.width: 0
        rotation: -40
        gradient: Gradient {
            GradientStop {
                position: 0
                color: badge.mixed(Theme.with_alpha(badge.accent, 0.9),
                                   Theme.with_alpha(Theme.indigo, 0.9), 0.5 - badge.reach)
            }
            GradientStop {
                position: 1
                color: badge.mixed(Theme.with_alpha(badge.accent, 0.9),
                                   Theme.with_alpha(Theme.indigo, 0.9), 0.5 + badge.reach)
            }
        }
    }

    Icon {
        objectName: "avatar_icon"
        x: 36
        y: 36
        width: 48
        height: 48
        path: Icons.handset
        color: Theme.on_accent
    }
}
