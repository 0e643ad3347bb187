import QtQuick
import QtQuick.Shapes
import Tellvane

// Two soft glows behind the screens without a background of their own: teal
// off the top-right corner, indigo off the bottom-left.
Item {
    id: layer

    component Glow: Shape {
        id: glow

        property color tint

        width: 420
        height: 420

        ShapePath {
            strokeWidth: -1
            strokeColor: "transparent"
            fillGradient: RadialGradient {
                centerX: 210
                centerY: 210
                centerRadius: 210 * Math.SQRT2
                focalX: 210
                focalY: 210
                GradientStop { position: 0; color: glow.tint }
                GradientStop { position: 0.7; color: "#00000000" }
            }
            startX: 0
            startY: 0
            PathLine { x: 420; y: 0 }
            PathLine { x: 420; y: 420 }
            PathLine { x: 0; y: 420 }
            PathLine { x: 0; y: 0 }
        }
    }

    Glow {
        objectName: "teal"
        x: layer.width - 260
        y: -160
        tint: Theme.with_alpha(Theme.teal, 0.16)
    }

    Glow {
        objectName: "indigo"
        x: -180
        y: layer.height - 260
        tint: Theme.with_alpha(Theme.indigo, 0.14)
    }
}
