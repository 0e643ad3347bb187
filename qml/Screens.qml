pragma Singleton
import QtQuick

// The texts of AppWindow.screen, one per screen, as src/screen.cpp writes
// them; a name is its text with "-" as "_". Compare the screen only with these.
QtObject {
    readonly property string idle: "idle"
    readonly property string pairing: "pairing"
    readonly property string station: "station"
    readonly property string dialpad: "dialpad"
    readonly property string ringing: "ringing"
    readonly property string dialing: "dialing"
    readonly property string connecting: "connecting"
    readonly property string in_call: "in-call"
}
