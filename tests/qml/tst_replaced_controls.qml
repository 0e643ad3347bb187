import QtQuick
import QtTest
import Tellvane
import Tellvane.Test
import "polish.js" as Polish

// The call screens replace each other under the pointer: the second click of
// a double-click, or a press held over the control that went, must not reach
// the control that came.
TestCase {
    id: test

    name: "ReplacedControls"
    when: windowShown

    property var win
    // The screen the desk moves to when the agent accepts.
    property string after_accept: ""

    Component {
        id: main
        Main {}
    }

    SignalSpy {
        id: raised
        target: Callbacks
        signalName: "raised"
    }

    Connections {
        target: Callbacks
        function onRaised(name) {
            if (name === "accept" && test.after_accept !== "")
                AppWindow.screen = test.after_accept
        }
    }

    function init() {
        AppWindow.screen = "idle"
        AppWindow.caller_name = "Maria Lopez"
        AppWindow.caller_number = "+441 632 960 118"
        AppWindow.call_department = "Reception"
        AppWindow.can_decline = true
        AppWindow.show_decline_reasons(false)
        AppWindow.show_keypad(false)
        after_accept = ""
        AppWindow.can_dial = false
        AppWindow.can_call_back = false
        AppWindow.notice = ""
        AppWindow.notice_action = ""
        AppWindow.on_shift = false
        Rows.set_departments(AppWindow, [])
        Rows.set_recent(AppWindow, [])
        win = createTemporaryObject(main, test, { width: 540, height: 820 })
        verify(win)
        win.visible = true
        waitForRendering(win.contentItem)
        raised.clear()
    }

    function callbacks() {
        const seen = []
        for (let i = 0; i < raised.count; ++i)
            seen.push([raised.signalArguments[i][0], raised.signalArguments[i][1]])
        return seen
    }

    function part(name) {
        return findChild(win.contentItem, name)
    }

    // The centre of a named item, in the window.
    function centre(name) {
        const item = part(name)
        verify(item, name)
        return item.mapToItem(win.contentItem, item.width / 2, item.height / 2)
    }

    // An item's box in the window.
    function box(item) {
        verify(item)
        const corner = item.mapToItem(win.contentItem, 0, 0)
        return Qt.rect(corner.x, corner.y, item.width, item.height)
    }

    // Waits, by the control's own clock, until it takes a press.
    function wait_settled(name) {
        const touch = findChild(part(name), "touch") || part(name)
        verify(typeof touch.settled === "function", name)
        tryVerify(() => touch.settled(), 5000, name + " takes a press")
    }

    function ring(label) {
        AppWindow.caller_label = label
        AppWindow.screen = "ringing"
        tryVerify(() => part("accept_button") !== null && part("accept_button").visible)
        wait_settled("accept_button")
        wait_settled("decline_button")
    }

    // An ordinary double-click: two clicks 120 ms apart.
    function double_click(point) {
        mouseClick(win.contentItem, point.x, point.y)
        mouseClick(win.contentItem, point.x, point.y, Qt.LeftButton, Qt.NoModifier, 120)
    }

    function layouts_data() {
        return [
            { tag: "with a label", label: "Returning customer" },
            { tag: "without a label", label: "" },
        ]
    }

    function test_a_double_click_on_decline_only_shows_the_reasons_data() {
        return layouts_data()
    }

    function test_a_double_click_on_decline_only_shows_the_reasons(data) {
        ring(data.label)
        double_click(centre("decline_button"))
        compare(AppWindow.declining, true)
        verify(part("reason_BREAK"))
        compare(callbacks(), [])
        compare(AppWindow.screen, "ringing")
    }

    function test_decline_then_accept_50_ms_later_raises_nothing_data() {
        return layouts_data()
    }

    function test_decline_then_accept_50_ms_later_raises_nothing(data) {
        ring(data.label)
        const accept = centre("accept_button")
        mouseClick(win.contentItem, centre("decline_button").x, accept.y)
        mouseClick(win.contentItem, accept.x, accept.y, Qt.LeftButton, Qt.NoModifier, 50)
        compare(AppWindow.declining, true)
        compare(callbacks(), [])
    }

    function test_a_reason_pressed_after_the_interval_declines_with_its_key_data() {
        return layouts_data()
    }

    function test_a_reason_pressed_after_the_interval_declines_with_its_key(data) {
        ring(data.label)
        double_click(centre("decline_button"))
        wait_settled("reason_touch")
        const reason = centre("reason_BREAK")
        mouseClick(win.contentItem, reason.x, reason.y)
        compare(callbacks(), [["decline", "BREAK"]])
        compare(AppWindow.declining, false)
        // And Back, once it has settled, returns to Accept and Decline.
        wait_settled("decline_button")
        double_click(centre("decline_button"))
        wait_settled("back_touch")
        const back = centre("reasons_back")
        mouseClick(win.contentItem, back.x, back.y)
        compare(AppWindow.declining, false)
        compare(callbacks(), [["decline", "BREAK"]])
    }

    function test_a_double_click_on_accept_raises_one_accept_and_nothing_of_the_call_data() {
        return layouts_data()
    }

    function test_a_double_click_on_accept_raises_one_accept_and_nothing_of_the_call(data) {
        // Where the panel's Hang up will cover Accept's circle.
        AppWindow.screen = "in-call"
        tryVerify(() => part("hang_up_button") !== null && part("hang_up_button").visible)
        const hang_up = box(findChild(part("hang_up_button"), "touch"))
        AppWindow.screen = "idle"
        after_accept = "in-call"
        ring(data.label)
        const accept = box(findChild(part("accept_button"), "touch"))
        const left = Math.max(accept.x, hang_up.x)
        const right = Math.min(accept.x + accept.width, hang_up.x + hang_up.width)
        const top = Math.max(accept.y, hang_up.y)
        const bottom = Math.min(accept.y + accept.height, hang_up.y + hang_up.height)
        verify(left < right && top < bottom, "Hang up comes over Accept")
        double_click(Qt.point((left + right) / 2, (top + bottom) / 2))
        compare(callbacks(), [["accept", ""]])
        compare(AppWindow.screen, "in-call")
    }

    function test_a_press_held_on_the_desk_as_a_ring_comes_raises_nothing_on_the_card_data() {
        return layouts_data()
    }

    function test_a_press_held_on_the_desk_as_a_ring_comes_raises_nothing_on_the_card(data) {
        AppWindow.caller_label = data.label
        AppWindow.screen = "ringing"
        tryVerify(() => part("accept_button") !== null)
        const accept = centre("accept_button")
        const decline = centre("decline_button")
        AppWindow.screen = "idle"
        tryVerify(() => part("desk_screen").visible)
        for (const point of [accept, decline]) {
            raised.clear()
            AppWindow.screen = "idle"
            mousePress(win.contentItem, point.x, point.y)
            AppWindow.screen = "ringing"
            mouseRelease(win.contentItem, point.x, point.y)
            // Nor does a click right after it, while the card has just come.
            mouseClick(win.contentItem, point.x, point.y)
            compare(callbacks(), [])
            compare(AppWindow.declining, false)
        }
    }

    // Shows a control again and clicks it at once, within the double-click
    // interval of its appearing; a machine so busy that the click comes later
    // tries again.
    function click_as_it_comes(hide, show, name, point) {
        for (let tries = 0; tries < 5; ++tries) {
            hide()
            wait(0)
            raised.clear()
            show()
            tryVerify(() => part(name) !== null && part(name).visible)
            // Laid out, so the control is under the point.
            tryVerify(() => !Polish.pending(test, win.contentItem))
            compare(centre(name), point)
            const touch = findChild(part(name), "touch") || findChild(part(name), "key_touch")
                || part(name)
            mouseClick(win.contentItem, point.x, point.y)
            if (touch.since_change() < Qt.styleHints.mouseDoubleClickInterval)
                return
        }
        fail("the click never came within the double-click interval")
    }

    // What each of the desk's controls needs to show, and what it raises.
    function desk_controls_data() {
        return [
            { tag: "new call", touch: "new_call_touch", raises: ["open_dialpad", ""],
              setup: () => { AppWindow.can_dial = true } },
            { tag: "take", touch: "take_touch", raises: ["take", "call-7"],
              setup: () => Rows.set_departments(AppWindow, [{ name: "Sales", waiting: 1, has_team: false,
                  callers: [{ call_id: "call-7", caller: "Bob", waited: "3:08", position: 1 }] }]) },
            { tag: "call back", touch: "call_back_touch", raises: ["call_back", "r1"],
              setup: () => {
                  AppWindow.can_call_back = true
                  Rows.set_recent(AppWindow, [{ call_id: "r1", outcome: "2:01", party: "Ann",
                                                when: "09:12", inbound: true }])
              } },
            { tag: "I'm back", touch: "notice_action_touch", raises: ["im_back", ""],
              setup: () => {
                  AppWindow.notice = "You're away, calls won't ring here."
                  AppWindow.notice_action = "I'm back"
              } },
            { tag: "end my shift", touch: "end_shift_touch", raises: ["end_shift", ""],
              setup: () => {
                  AppWindow.shift_text = "Maria Lopez on shift since 08:00"
                  AppWindow.on_shift = true
              } },
            { tag: "sign out", touch: "sign_out_link", raises: ["sign_out", ""], setup: () => {} },
        ]
    }

    function show_desk() {
        AppWindow.screen = "idle"
        tryVerify(() => part("desk_screen").visible)
        Polish.settle(test, part("desk_screen"))
    }

    // The desk comes back under the pointer as a call ends: the second click
    // of a double-click on Hang up must not reach the desk's control there.
    function test_the_desk_coming_back_takes_no_press_at_once_data() {
        return desk_controls_data()
    }

    function test_the_desk_coming_back_takes_no_press_at_once(data) {
        data.setup()
        show_desk()
        const point = centre(data.touch)
        click_as_it_comes(() => {
            AppWindow.screen = "in-call"
            tryVerify(() => part("hang_up_button") !== null && part("hang_up_button").visible)
        }, () => { AppWindow.screen = "idle" }, data.touch, point)
        compare(callbacks(), [])
        wait_settled(data.touch)
        mouseClick(win.contentItem, point.x, point.y)
        compare(callbacks(), [data.raises])
    }

    // A keypad that opens in place, the call's or the dial pad's, takes no
    // press on a key at once.
    function test_a_keypad_that_opens_takes_no_press_at_once_data() {
        return [
            { tag: "the call's keys", screen: "in-call", key: "dtmf_key_5", raises: ["send_key", "5"] },
            { tag: "the dial pad", screen: "dialpad", key: "dial_key_5", raises: ["dial_key", "5"] },
        ]
    }

    function test_a_keypad_that_opens_takes_no_press_at_once(data) {
        AppWindow.screen = data.screen
        if (data.screen === "in-call")
            AppWindow.show_keypad(true)
        tryVerify(() => part(data.key) !== null && part(data.key).visible)
        Polish.settle(test, part(data.key).parent)
        const point = centre(data.key)
        const keys_shown = shown => {
            if (data.screen === "in-call")
                AppWindow.show_keypad(shown)
            else
                AppWindow.screen = shown ? data.screen : "idle"
        }
        click_as_it_comes(() => keys_shown(false), () => keys_shown(true), data.key, point)
        compare(callbacks(), [])
        Polish.touches(test, part(data.key))
        mouseClick(win.contentItem, point.x, point.y)
        compare(callbacks(), [data.raises])
    }
}
