import QtQuick
import Tellvane

// A text of the sign-in and desk screens: never markup, in the window's
// family, one line unless its user sets a wrap mode. Left aligned unless its
// user says otherwise, whatever the script of its text.
Text {
    // Font size in logical pixels; it may be fractional.
    property real size: 13

    textFormat: Text.PlainText
    wrapMode: Text.NoWrap
    horizontalAlignment: Text.AlignLeft
    font.family: Theme.family
    font.pointSize: size * 72 / Fonts.dpi
    font.weight: 400
}
