import QtQuick
import Tellvane

// The recording badge: a red pill with a pulsing dot and "REC".
Rectangle {
    id: badge

    width: rec.implicitWidth + 26
    height: 22
    radius: 11
    color: "#26ef4444"
    border.width: 1
    border.color: "#66ef4444"

    PulseDot {
        objectName: "rec_dot"
        x: 6
        y: 7
        color: "#ef4444"
    }

    CallText {
        id: rec
        objectName: "rec_text"
        x: 20
        height: 22
        verticalAlignment: Text.AlignVCenter
        text: "REC"
        size: 10.5
        font.weight: 700
        font.letterSpacing: 1.2
        color: Theme.alert_light
    }
}
