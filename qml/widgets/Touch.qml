import QtQuick

// The pointer area of every control: the screens replace each other under
// the pointer (the card over the desk, the call over the card, the desk again
// when the call ends), so a press within the platform's double-click interval
// of the control appearing is not taken, and the second click of a
// double-click, meant for the control that went, does nothing.
MouseArea {
    // When the control last appeared, in milliseconds since the epoch.
    property double shown_at: Date.now()

    // Whether a press now would be taken.
    function settled() {
        return Date.now() - shown_at >= Qt.styleHints.mouseDoubleClickInterval
    }

    onVisibleChanged: if (visible) shown_at = Date.now()
    onPressed: mouse => mouse.accepted = settled()
}
