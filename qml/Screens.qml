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

    // The screens the call card shows: it stays one instance across them.
    function is_card(name) {
        return name === ringing || name === connecting || name === dialing
    }
    // The screens of a call: the card's and the in-call panel's.
    function is_call(name) {
        return is_card(name) || name === in_call
    }
}
