import QtQuick
import Tellvane

// Two soft glows behind the screens without a background of their own: teal
// off the top-right corner, indigo off the bottom-left. Each is drawn once
// into an image; the gradient is smooth enough to draw at half size.
Item {
    id: layer

    component Glow: Image {
        id: glow

        property color tint

        width: 420
        height: 420
        sourceSize: Qt.size(210, 210)
        smooth: true
        source: "image://tellvane-glow/" + String(glow.tint).substring(1)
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
