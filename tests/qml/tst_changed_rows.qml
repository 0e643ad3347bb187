import QtQuick
import QtTest
import Tellvane
import Tellvane.Test
import "polish.js" as Polish

// The lists change under a resting pointer: a press on a row that now acts
// on something else, or that slid under the pointer, waits out the
// double-click interval; a row made again the same takes it at once.
TestCase {
    id: test

    name: "ChangedRows"
    when: windowShown

    property var win

    readonly property var calls: [
        { call_id: "r1", party: "Acme Ltd", outcome: "4:12", when: "14:05", inbound: true },
        { call_id: "r2", party: "Bob", outcome: "missed", when: "Yesterday", inbound: false },
        { call_id: "r3", party: "Cy", outcome: "0:35", when: "3 Mar", inbound: true },
    ]
    readonly property var newcomer: ({ call_id: "r0", party: "Zoe", outcome: "1:02", when: "14:30",
                                       inbound: true })
    readonly property var hits: [
        { key: "dial:+441632960001", title: "Ann", detail: "+44 1632 960001" },
        { key: "dial:+441632960002", title: "Bo", detail: "+44 1632 960002" },
    ]

    Component {
        id: main
        Main {}
    }

    SignalSpy {
        id: raised
        target: Callbacks
        signalName: "raised"
    }

    function init() {
        AppWindow.screen = "idle"
        AppWindow.can_dial = true
        AppWindow.can_call_back = true
        AppWindow.notice = ""
        AppWindow.on_shift = false
        AppWindow.connected = true
        Rows.set_departments(AppWindow, [])
        Rows.set_recent(AppWindow, [])
        Rows.set_search_results(AppWindow, [])
        win = createTemporaryObject(main, test, { width: 540, height: 820 })
        verify(win)
        win.visible = true
        waitForRendering(win.contentItem)
    }

    function callbacks() {
        const seen = []
        for (let i = 0; i < raised.count; ++i)
            seen.push(raised.signalArguments[i][0] + ":" + raised.signalArguments[i][1])
        return seen
    }

    function settle() {
        tryVerify(() => !Polish.pending(test, win.contentItem))
        Polish.touches(test, win.contentItem)
    }

    // The centre of the item, in the window.
    function centre(item) {
        verify(item)
        return item.mapToItem(win.contentItem, item.width / 2, item.height / 2)
    }

    // The row `i` of the desk's list, made.
    function list_row(i) {
        const item = findChild(win.contentItem, "desk_rows").itemAtIndex(i)
        verify(item, "list row " + i)
        return item
    }

    function call_back(i) {
        return findChild(list_row(AppWindow.desk_rows.count + 1 + i), "call_back_touch")
    }

    function take(department_row) {
        return findChild(list_row(department_row), "take_touch")
    }

    function hit(i) {
        return findChild(findChild(win.contentItem, "result_" + i), "result_touch")
    }

    function queue(names) {
        return [{ name: "Sales", waiting: names.length, has_team: false,
                  callers: names.map((n, i) => ({ call_id: "call-" + n, caller: n,
                                                  waited: "0:1" + i, position: i + 1 })) }]
    }

    function desk(recent, departments) {
        return () => {
            Rows.set_departments(AppWindow, departments || [])
            Rows.set_recent(AppWindow, recent)
            AppWindow.screen = "idle"
        }
    }

    function dial_pad(results) {
        return () => {
            Rows.set_search_results(AppWindow, results)
            AppWindow.screen = "dialpad"
        }
    }

    function test_a_click_after_the_row_under_the_pointer_changed_data() {
        return [
            { tag: "a recent row that took another call", show: desk(calls),
              target: () => call_back(1), change: () => Rows.set_recent(AppWindow, [newcomer].concat(calls)),
              delay: 150, raises: [] },
            { tag: "a recent row that took another call, after the interval", show: desk(calls),
              target: () => call_back(1), change: () => Rows.set_recent(AppWindow, [newcomer].concat(calls)),
              delay: -1, raises: ["call_back:r1"] },
            { tag: "a queue row that took another caller", show: desk([], queue(["Alice", "Bob", "Carol"])),
              target: () => take(2), change: () => Rows.set_departments(AppWindow, queue(["Bob", "Carol"])),
              delay: 150, raises: [] },
            { tag: "a call-back that slid under the pointer", show: desk(calls, queue(["Alice"])),
              target: () => call_back(2), change: () => Rows.set_departments(AppWindow, queue(["Alice", "Bob"])),
              delay: 150, raises: [] },
            { tag: "a hit made again with the same key", show: dial_pad(hits),
              target: () => hit(1), change: () => Rows.set_search_results(AppWindow, hits),
              delay: 100, raises: ["call_back:" + hits[1].key] },
            { tag: "a hit replaced by another key", show: dial_pad(hits),
              target: () => hit(0), change: () => Rows.set_search_results(AppWindow, [
                  { key: "dial:+441632960009", title: "Cy", detail: "+44 1632 960009" }, hits[1]]),
              delay: 100, raises: [] },
        ]
    }

    // Shows the screen, rests the pointer on the target, changes the list
    // and clicks where the pointer rests `delay` ms later (-1: once every
    // control there takes a press). A refused click must have come within
    // the interval of the change; a machine so busy that it came later tries
    // again.
    function test_a_click_after_the_row_under_the_pointer_changed(data) {
        const interval = Qt.styleHints.mouseDoubleClickInterval
        for (let tries = 0; tries < 5; ++tries) {
            data.show()
            settle()
            const point = centre(data.target())
            mouseMove(win.contentItem, point.x, point.y)
            raised.clear()
            data.change()
            const changed_at = Clocks.steady_ms()
            if (data.delay < 0)
                settle()
            else
                wait(data.delay)
            mouseClick(win.contentItem, point.x, point.y)
            const within = Clocks.steady_ms() - changed_at < interval
            if (data.raises.length > 0 || within) {
                compare(callbacks(), data.raises)
                return
            }
            // Back to a list of none, so the next try changes it again.
            Rows.set_recent(AppWindow, [])
            Rows.set_departments(AppWindow, [])
            Rows.set_search_results(AppWindow, [])
            AppWindow.screen = "in-call"
            wait(0)
        }
        fail("the click never came within the double-click interval")
    }
}
