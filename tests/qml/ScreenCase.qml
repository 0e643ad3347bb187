import QtQuick
import QtTest
import Tellvane
import Tellvane.Test

// A test case for one screen, `subject`, that records every callback the
// window raises.
TestCase {
    id: screen_case

    property Item subject

    when: windowShown

    SignalSpy {
        id: raised
        target: Callbacks
        signalName: "raised"
    }

    function part(name, within) {
        return findChild(within || subject, name)
    }

    // The item of a conditional part, or null while it is absent.
    function slot_item(name) {
        const loader = part(name)
        verify(loader, name)
        return loader.active ? loader.item : null
    }

    function at(item) {
        return item.mapToItem(subject, 0, 0)
    }

    // [name, argument] of every callback raised since the last clear.
    function callbacks() {
        const seen = []
        for (let i = 0; i < raised.count; ++i)
            seen.push([raised.signalArguments[i][0], raised.signalArguments[i][1]])
        return seen
    }

    function clear_callbacks() {
        raised.clear()
    }

    // Waits until every pointer area in the item takes a press: a control of
    // the call screens takes none for a double-click interval after it
    // appears.
    function settle_touches(item) {
        const pending = [item]
        while (pending.length > 0) {
            const next = pending.pop()
            if (typeof next.settled === "function")
                tryVerify(() => next.settled(), 5000, "the control takes a press")
            for (let i = 0; i < next.children.length; ++i)
                pending.push(next.children[i])
        }
    }

    function click(item) {
        verify(item)
        settle_touches(item)
        mouseClick(item, item.width / 2, item.height / 2)
    }
}
