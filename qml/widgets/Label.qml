import QtQuick
import Tellvane

// The small spaced-out caption of the call screens.
Text {
    // Font size in logical pixels; it may be fractional.
    property real size: 10.5

    textFormat: Text.PlainText
    wrapMode: Text.NoWrap
    horizontalAlignment: Text.AlignLeft
    font.family: Theme.family
    font.pointSize: size * 72 / Fonts.dpi
    font.weight: 600
    font.letterSpacing: 1.4
    color: "#565d78"
}
