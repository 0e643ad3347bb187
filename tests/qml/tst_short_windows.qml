// The call screens in windows lower than their full figures: every control a call needs shows whole, unscrolled.
import QtQuick
import QtTest
import "polish.js" as Polish
import Tellvane
import Tellvane.Test
import "."

Item {
    id: stage

    width: 810
    height: 820

    Component {
        id: card_component
        CallCard {}
    }

    Component {
        id: panel_component
        InCallPanel {}
    }

    Component {
        id: pad_component
        DialPadScreen {}
    }

    ScreenCase {
        id: test

        name: "ShortWindows"

        // 1024x600 at 1; 1280x800 at 1.5 (810x774 display pixels), and the
        // same size in logical pixels; the window's own minimum heights.
        readonly property var sizes: [
            { tag: "540x575", w: 540, h: 575 },
            { tag: "540x516", w: 540, h: 516 },
            { tag: "810x774", w: 810, h: 774 },
            { tag: "540x640", w: 540, h: 640 },
            { tag: "460x640", w: 460, h: 640 },
        ]
        readonly property var callers: [
            { tag: "named", name: "Neema Wilhelmina Josephine Mwakalinga-Kilimanjaro",
              number: "+255 765 123 456", label: "VIP · ANNUAL CONTRACT",
              department: "Reception and switchboard" },
            { tag: "no name", name: "+255 765 123 456", number: "", label: "",
              department: "Reception" },
            { tag: "right to left", name: "\u05e0\u05e2\u05de\u05d4 \u05d9\u05d5\u05e1\u05e3",
              number: "+972 50 123 4567", label: "\u05dc\u05e7\u05d5\u05d7", department: "" },
        ]

        function init() {
            AppWindow.caller_name = ""
            AppWindow.caller_number = ""
            AppWindow.caller_label = ""
            AppWindow.caller_detail = ""
            AppWindow.call_department = ""
            AppWindow.can_decline = true
            AppWindow.show_decline_reasons(false)
            AppWindow.call_timer = "12:34"
            AppWindow.recording = false
            AppWindow.muted = false
            AppWindow.show_keypad(false)
            AppWindow.sent_digits = ""
            AppWindow.queue_text = ""
            AppWindow.dial_text = ""
            AppWindow.dial_display = ""
            AppWindow.dial_message = ""
            Rows.set_search_results(AppWindow, [])
            AnimationClock.fix(0)
            clear_callbacks()
        }

        function show_caller(c) {
            AppWindow.caller_name = c.name
            AppWindow.caller_number = c.number
            AppWindow.caller_label = c.label
            AppWindow.call_department = c.department
        }

        // Every size with every caller.
        function sized_callers() {
            const rows = []
            for (const s of sizes) {
                for (const c of callers)
                    rows.push({ tag: s.tag + ", " + c.tag, w: s.w, h: s.h, caller: c })
            }
            return rows
        }

        function make(component, w, h) {
            subject = createTemporaryObject(component, stage, { width: w, height: h })
            verify(subject)
            Polish.settle(test, subject)
            return subject
        }

        // The whole of the part (or of the item) lies in the w x h window as it stands.
        function inside(name, w, h) {
            const item = typeof name === "string" ? part(name) : name
            verify(item, name)
            verify(item.visible, name + " shown")
            const p = item.mapToItem(subject, 0, 0)
            const end = item.mapToItem(subject, item.width, item.height)
            verify(p.x >= -1e-6 && p.y >= -1e-6, name + " starts at " + p.x + ", " + p.y)
            verify(end.x <= w + 1e-6 && end.y <= h + 1e-6,
                   name + " ends at " + end.x + ", " + end.y + " in " + w + "x" + h)
        }

        function unscrolled(scroll_name) {
            const scroll = part(scroll_name)
            compare(scroll.contentY, 0)
            verify(!scroll.overflows, scroll_name + " fits")
        }

        function test_the_ring_shows_accept_and_decline_data() {
            return sized_callers()
        }

        function test_the_ring_shows_accept_and_decline(data) {
            AppWindow.screen = "ringing"
            show_caller(data.caller)
            make(card_component, data.w, data.h)
            unscrolled("card_scroll")
            inside("accept_button", data.w, data.h)
            inside("decline_button", data.w, data.h)
            inside("card_name", data.w, data.h)
            click(part("accept_button"))
            compare(callbacks(), [["accept", ""]])
        }

        function test_every_decline_reason_and_back_show_data() {
            return sized_callers()
        }

        function test_every_decline_reason_and_back_show(data) {
            AppWindow.screen = "ringing"
            show_caller(data.caller)
            AppWindow.show_decline_reasons(true)
            make(card_component, data.w, data.h)
            unscrolled("card_scroll")
            for (const key of ["WITH_CUSTOMER", "BREAK", "WRONG_DEPARTMENT", "OTHER"])
                inside("reason_" + key, data.w, data.h)
            inside("reasons_back", data.w, data.h)
            click(part("reason_OTHER"))
            compare(callbacks(), [["decline", "OTHER"]])
        }

        function test_the_call_shows_its_buttons_data() {
            const rows = []
            for (const row of sized_callers()) {
                for (const keypad of [false, true])
                    rows.push(Object.assign({}, row, { tag: row.tag + (keypad ? ", keys" : ""),
                                                       keypad: keypad }))
            }
            return rows
        }

        function test_the_call_shows_its_buttons(data) {
            AppWindow.screen = "in-call"
            show_caller(data.caller)
            AppWindow.caller_detail = data.caller.number !== "" ? "Called twice this week" : ""
            AppWindow.queue_text = "2 waiting in Reception and switchboard · longest 4:12"
            AppWindow.recording = true
            AppWindow.show_keypad(data.keypad)
            make(panel_component, data.w, data.h)
            unscrolled("panel_scroll")
            for (const name of ["keypad_button", "mute_button", "hang_up_button", "call_clock"])
                inside(name, data.w, data.h)
            if (data.keypad) {
                for (const key of ["1", "5", "*", "#"])
                    inside("dtmf_key_" + key, data.w, data.h)
            }
            // The strip stays in the column, its sentence cut with an ellipsis.
            const strip = part("queue_strip")
            verify(strip.width <= data.w - 64 + 1e-6)
            inside("queue_strip", data.w, data.h)
            click(part("hang_up_button"))
            compare(callbacks(), [["hang_up", ""]])
        }

        function test_the_dial_pad_shows_its_call_button_data() {
            const rows = []
            for (const s of sizes) {
                for (const message of ["", "Type the whole number"])
                    rows.push({ tag: s.tag + (message ? ", message" : ""), w: s.w, h: s.h,
                                message: message })
            }
            return rows
        }

        function test_the_dial_pad_shows_its_call_button(data) {
            AppWindow.screen = "dialpad"
            AppWindow.dial_text = "4420"
            AppWindow.dial_display = "4420"
            AppWindow.dial_message = data.message
            Rows.set_search_results(AppWindow, [
                { key: "c1", title: "Maria Lopez", detail: "+44 20 7946 0018" },
                { key: "c2", title: "Ben Ode", detail: "+44 20 7946 0019" },
            ])
            make(pad_component, data.w, data.h)
            unscrolled("dial_scroll")
            // A button without a caption: its circle is what shows.
            inside(part("circle", part("call_button")), data.w, data.h)
            inside("back_link", data.w, data.h)
            for (const key of ["1", "5", "+", "0", "\u232b"])
                inside("dial_key_" + key, data.w, data.h)
            // The first hit stays in sight, and rows of hits that do not
            // fit are not shown cut in half.
            const area = part("search_results")
            compare(area.height % 44, 0)
            verify(area.height >= 44)
            inside("result_0", data.w, data.h)
            click(part("call_button"))
            compare(callbacks(), [["dial_key", "call"]])
        }

        // A window made shorter while a screen shows lays it out again.
        function test_a_resized_window_lays_the_screens_out_again_data() {
            return [
                { tag: "ringing", screen: "ringing", component: card_component,
                  scroll: "card_scroll", controls: ["accept_button", "decline_button"] },
                { tag: "in call", screen: "in-call", component: panel_component,
                  scroll: "panel_scroll", controls: ["hang_up_button", "mute_button"] },
                { tag: "dial pad", screen: "dialpad", component: pad_component,
                  scroll: "dial_scroll", controls: ["call_button"] },
            ]
        }

        function test_a_resized_window_lays_the_screens_out_again(data) {
            AppWindow.screen = data.screen
            show_caller(callers[0])
            make(data.component, 540, 820)
            for (const h of [575, 516, 820]) {
                subject.height = h
                Polish.settle(test, subject)
                unscrolled(data.scroll)
                for (const name of data.controls)
                    inside(part("circle", part(name)), 540, h)
            }
        }

        // At the full size nothing gives way.
        function test_the_full_window_keeps_the_figures() {
            AppWindow.screen = "ringing"
            show_caller(callers[0])
            make(card_component, 540, 820)
            compare(part("card_avatar").height, 300)
            compare(part("card_spacer").height, 26)
            compare(part("card_column").spacing, 14)
            AppWindow.screen = "in-call"
            AppWindow.caller_detail = ""
            make(panel_component, 540, 820)
            compare(part("call_avatar").height, 170)
            compare(part("button_row_spacer").height, 18)
            compare(part("panel_column").spacing, 14)
            AppWindow.screen = "dialpad"
            make(pad_component, 540, 820)
            compare(part("search_results").height, 176)
            compare(part("keypad_row0").height, 72)
            compare(part("dial_key_5").width, 72)
            compare(part("call_block").height, 114)
        }

        // Shorter, the avatar gives way before anything else does.
        function test_the_avatar_gives_way_first() {
            AppWindow.screen = "ringing"
            show_caller(callers[1])
            make(card_component, 540, 640)
            const avatar = part("card_avatar")
            verify(avatar.height < 300 && avatar.height > 0, avatar.height)
            compare(part("card_spacer").height, 26)
            compare(part("card_column").spacing, 14)
            const badge = part("card_badge")
            const centre = badge.mapToItem(avatar, badge.width / 2, badge.height / 2)
            fuzzyCompare(centre.y, avatar.height / 2, 1e-6)
            verify(badge.scale < 1)
        }
    }
}
