import QtQuick
import QtTest
import Tellvane
import Tellvane.Test
import "polish.js" as Polish

// The computer's clock set back or forward under the window (the test
// program's own wall clock, tests/qml/stepped_clock.c) changes nothing of
// what a press does.
TestCase {
    id: test

    name: "SteppedWallClock"
    when: windowShown

    property var win
    // How far the test moved the wall clock, undone after each test.
    property double stepped: 0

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
        AppWindow.caller_name = "Maria Lopez"
        AppWindow.caller_number = "+441 632 960 118"
        AppWindow.call_department = "Reception"
        AppWindow.can_decline = true
        AppWindow.show_decline_reasons(false)
        AppWindow.show_keypad(false)
        AppWindow.can_dial = true
        AppWindow.notice = ""
        AppWindow.on_shift = false
        win = createTemporaryObject(main, test, { width: 540, height: 820 })
        verify(win)
        win.visible = true
        waitForRendering(win.contentItem)
        raised.clear()
    }

    function cleanup() {
        step(-stepped)
    }

    // Moves the wall clock, and sees that the markup's own clock moved.
    function step(seconds) {
        const before = Date.now()
        Clocks.step_wall(seconds)
        stepped += seconds
        const moved = Date.now() - before
        verify(Math.abs(moved - seconds * 1000) < 60000, "the wall clock moved " + moved + " ms")
    }

    function part(name) {
        return findChild(win.contentItem, name)
    }

    function centre(name) {
        const item = part(name)
        verify(item, name)
        return item.mapToItem(win.contentItem, item.width / 2, item.height / 2)
    }

    function touch_of(name) {
        return findChild(part(name), "touch") || part(name)
    }

    function callbacks() {
        const seen = []
        for (let i = 0; i < raised.count; ++i)
            seen.push([raised.signalArguments[i][0], raised.signalArguments[i][1]])
        return seen
    }

    function controls_data() {
        return [
            { tag: "new call on the desk", screen: "idle", control: "new_call_touch",
              raises: ["open_dialpad", ""] },
            { tag: "accept on a ring", screen: "ringing", control: "accept_button",
              raises: ["accept", ""] },
            { tag: "hang up in a call", screen: "in-call", control: "hang_up_button",
              raises: ["hang_up", ""] },
        ]
    }

    function show(data) {
        AppWindow.screen = data.screen
        tryVerify(() => part(data.control) !== null && part(data.control).visible)
        tryVerify(() => !Polish.pending(test, win.contentItem))
    }

    // The clock set back an hour under a control shown seconds before: a
    // deliberate press is taken at once.
    function test_a_control_shown_before_the_clock_went_back_takes_a_press_data() {
        return controls_data()
    }

    function test_a_control_shown_before_the_clock_went_back_takes_a_press(data) {
        show(data)
        Polish.settle(test, win.contentItem)
        step(-3600)
        const point = centre(data.control)
        mouseClick(win.contentItem, point.x, point.y)
        compare(callbacks(), [data.raises])
    }

    // A step either way as the control appears: the second click of a
    // double-click, meant for the control that went, is still refused, and a
    // press once the interval has passed is taken.
    function test_a_click_as_the_control_appears_is_refused_whatever_the_step_data() {
        const cases = []
        for (const control of controls_data()) {
            for (const seconds of [-3600, 3600]) {
                cases.push({ tag: control.tag + (seconds < 0 ? ", set back" : ", set forward"),
                             screen: control.screen, control: control.control,
                             raises: control.raises, seconds: seconds })
            }
        }
        return cases
    }

    function test_a_click_as_the_control_appears_is_refused_whatever_the_step(data) {
        const other = data.screen === "idle" ? "in-call" : "idle"
        let within = false
        for (let tries = 0; tries < 5 && !within; ++tries) {
            AppWindow.screen = other
            wait(0)
            const shown_at = Clocks.steady_ms()
            show(data)
            step(data.seconds)
            raised.clear()
            const point = centre(data.control)
            mouseClick(win.contentItem, point.x, point.y)
            within = Clocks.steady_ms() - shown_at < Qt.styleHints.mouseDoubleClickInterval
        }
        verify(within, "the click came within the double-click interval")
        compare(callbacks(), [])
        const touch = touch_of(data.control)
        tryVerify(() => touch.settled(), 5000, "the control takes a press")
        const point = centre(data.control)
        mouseClick(win.contentItem, point.x, point.y)
        compare(callbacks(), [data.raises])
    }
}
