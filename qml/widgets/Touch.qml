import QtQuick
import Tellvane

// The pointer area of every control. The screens replace each other under
// the pointer (the card over the desk, the call over the card, the desk again
// when the call ends), and lists change their rows under a resting pointer,
// so a press within the platform's double-click interval of what the control
// acts on changing is not taken: the control appeared, moved, or (through
// changed()) now acts on something else. The second click of a double-click,
// meant for what went, does nothing.
MouseArea {
    id: touch

    PressGuard {
        id: guard
        area: touch
    }

    // Whether a press now would be taken.
    function settled() {
        return guard.settled()
    }

    // What a press would act on changed in place.
    function changed() {
        guard.restart()
    }

    // Milliseconds since the last change, on the monotonic clock.
    function since_change() {
        return guard.since_change()
    }

    // When the last change was, and carrying on the wait of a control that
    // this one replaces for the same key at its place (PressGuard).
    function changed_at() {
        return guard.changed_at()
    }

    function carry_on(at) {
        guard.carry_on(at)
    }

    onVisibleChanged: if (visible) guard.restart()
    onPressed: mouse => mouse.accepted = settled()
}
