import QtQuick
import QtTest
import Tellvane
import Tellvane.Test
import "polish.js" as Polish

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

    function settle_touches(item) {
        Polish.touches(screen_case, item)
    }

    function click(item) {
        verify(item)
        settle_touches(item)
        mouseClick(item, item.width / 2, item.height / 2)
    }
}
