import QtQuick
import QtTest
import "polish.js" as Polish
import Tellvane
import Tellvane.Test
import "."

Item {
    id: stage

    width: 540
    height: 820

    Component {
        id: card_component
        CallCard {}
    }

    ScreenCase {
        id: test

        name: "CallCard"
        property alias card: test.subject
        // What `declining` held when each callback ran.
        property var declining_at_raise: []

        Connections {
            target: Callbacks
            function onRaised() {
                test.declining_at_raise.push(AppWindow.declining)
            }
        }

        function init() {
            AppWindow.screen = "ringing"
            AppWindow.caller_name = "Maria Lopez"
            AppWindow.caller_number = ""
            AppWindow.caller_label = ""
            AppWindow.call_department = "Reception"
            AppWindow.can_decline = true
            AppWindow.show_decline_reasons(false)
            AnimationClock.fix(0)
            card = make(540, 820)
            clear_callbacks()
            declining_at_raise = []
        }

        function make(w, h) {
            const c = createTemporaryObject(card_component, stage, { width: w, height: h })
            verify(c)
            return c
        }

        function rings() {
            const found = []
            const children = part("card_avatar").children
            for (let i = 0; i < children.length; ++i) {
                if (children[i].objectName === "card_ring")
                    found.push(children[i])
            }
            return found
        }

        // Lays the column out again after a change, as the next frame would.
        function settle() {
            Polish.settle(test, card)
        }

        function test_screens_data() {
            return [
                { tag: "ringing", screen: "ringing", declining: false, caption: "INCOMING CALL",
                  accent: "#5eead4", rings: 2, slot: "incoming_actions" },
                { tag: "ringing, declining", screen: "ringing", declining: true,
                  caption: "INCOMING CALL", accent: "#5eead4", rings: 2, slot: "decline_reasons" },
                { tag: "connecting", screen: "connecting", declining: false,
                  caption: "CONNECTING", accent: "#5eead4", rings: 0, slot: "joining_hint" },
                { tag: "connecting, declining", screen: "connecting", declining: true,
                  caption: "CONNECTING", accent: "#5eead4", rings: 0, slot: "joining_hint" },
                { tag: "dialing", screen: "dialing", declining: false, caption: "CALLING",
                  accent: "#818cf8", rings: 2, slot: "cancel_call" },
                { tag: "dialing, declining", screen: "dialing", declining: true,
                  caption: "CALLING", accent: "#818cf8", rings: 2, slot: "cancel_call" },
            ]
        }

        function test_screens(data) {
            AppWindow.screen = data.screen
            AppWindow.show_decline_reasons(data.declining)
            const caption = part("card_caption")
            compare(caption.text, data.caption)
            verify(Qt.colorEqual(caption.color, data.accent), String(caption.color))
            verify(Qt.colorEqual(card.accent, data.accent))
            compare(caption.size, 12)
            compare(caption.horizontalAlignment, Text.AlignHCenter)
            compare(rings().length, data.rings)
            for (const ring of rings())
                verify(Qt.colorEqual(ring.color, data.accent))
            let present = 0
            for (const name of ["incoming_actions", "decline_reasons", "joining_hint",
                                "cancel_call"]) {
                const shown = slot_item(name) !== null
                compare(shown, name === data.slot, name)
                if (shown)
                    ++present
            }
            compare(present, 1)
            // The circle is plain indigo while dialling, teal to indigo otherwise.
            const circle = part("avatar_circle")
            const first = circle.gradient.stops[0].color
            const last = circle.gradient.stops[1].color
            compare(Qt.colorEqual(first, last), data.screen === "dialing")
            compare(circle.width, 120)
            compare(circle.radius, 60)
        }

        function test_joining_hint_text() {
            AppWindow.screen = "connecting"
            const hint = slot_item("joining_hint")
            compare(hint.text, "Joining the call\u2026")
            compare(hint.textFormat, Text.PlainText)
        }

        function test_ringing_to_connecting_keeps_the_lines_and_drops_rings_and_row() {
            AppWindow.caller_number = "+44 7700 900 123"
            verify(slot_item("incoming_actions"))
            compare(rings().length, 2)
            AppWindow.screen = "connecting"
            compare(rings().length, 0)
            compare(slot_item("incoming_actions"), null)
            verify(slot_item("joining_hint"))
            compare(part("card_name").text, "Maria Lopez")
            compare(slot_item("card_number").text, "+44 7700 900 123")
        }

        function test_decline_opens_the_reasons_and_back_returns() {
            click(part("decline_button"))
            compare(AppWindow.declining, true)
            compare(callbacks().length, 0)
            compare(slot_item("incoming_actions"), null)
            verify(slot_item("decline_reasons"))
            compare(part("reasons_title").text, "Why can't you take it?")
            click(part("reasons_back"))
            compare(AppWindow.declining, false)
            compare(callbacks().length, 0)
            verify(slot_item("incoming_actions"))
            compare(slot_item("decline_reasons"), null)
        }

        function test_reasons_data() {
            return [
                { tag: "first", index: 0, label: "I'm with a customer", key: "WITH_CUSTOMER" },
                { tag: "second", index: 1, label: "Going on a break", key: "BREAK" },
                { tag: "third", index: 2, label: "Wrong department", key: "WRONG_DEPARTMENT" },
                { tag: "fourth", index: 3, label: "Other reason", key: "OTHER" },
            ]
        }

        function test_reasons(data) {
            AppWindow.show_decline_reasons(true)
            const reasons = slot_item("decline_reasons")
            const rows = []
            for (let i = 0; i < reasons.children.length; ++i) {
                const child = reasons.children[i]
                if (child.objectName.startsWith("reason_") && child.height === 44)
                    rows.push(child)
            }
            compare(rows.length, 4)
            rows.sort((a, b) => a.y - b.y)
            const row = rows[data.index]
            compare(row.objectName, "reason_" + data.key)
            compare(part("reason_label", row).text, data.label)
            const box = part("reason_box", row)
            compare(box.width, 300)
            compare(box.x, (540 - 64 - 300) / 2)
            click(box)
            compare(callbacks(), [["decline", data.key]])
            compare(declining_at_raise, [false])
            compare(AppWindow.declining, false)
            verify(slot_item("incoming_actions"))
        }

        function test_reason_row_lights_up_under_the_pointer() {
            AppWindow.show_decline_reasons(true)
            const box = part("reason_box", part("reason_BREAK"))
            verify(Qt.colorEqual(box.color, "#0fffffff"))
            verify(Qt.colorEqual(box.border.color, "#1fffffff"))
            mouseMove(box, 150, 22)
            tryVerify(() => Qt.colorEqual(box.color, "#33f43f5e"))
            verify(Qt.colorEqual(box.border.color, "#88f43f5e"))
            mouseMove(card, 5, 5)
            tryVerify(() => Qt.colorEqual(box.color, "#0fffffff"))
        }

        function test_action_row_data() {
            return [
                { tag: "540, with decline", width: 540, can_decline: true },
                { tag: "540, accept alone", width: 540, can_decline: false },
                { tag: "460, with decline", width: 460, can_decline: true },
                { tag: "460, accept alone", width: 460, can_decline: false },
            ]
        }

        function test_action_row(data) {
            card = make(data.width, 820)
            AppWindow.can_decline = data.can_decline
            settle()
            const actions = slot_item("incoming_actions")
            compare(actions.height, 108)
            compare(actions.width, data.width - 64)
            const accept = part("accept_button")
            compare(accept.size, 80)
            compare(accept.text, "Accept")
            compare(accept.icon, Icons.handset)
            verify(Qt.colorEqual(accept.color, "#10b981"))
            const decline = slot_item("decline_slot")
            const left = accept.mapToItem(actions, 0, 0).x
            if (data.can_decline) {
                verify(decline)
                compare(decline.size, 68)
                compare(decline.text, "Decline")
                compare(decline.icon, Icons.hang_up)
                verify(Qt.colorEqual(decline.color, "#f43f5e"))
                compare(decline.mapToItem(actions, 0, 0).x, (data.width - 64 - 224) / 2)
                compare(left, (data.width - 64 - 224) / 2 + 144)
            } else {
                compare(decline, null)
                compare(left, (data.width - 64 - 80) / 2)
            }
        }

        function test_can_decline_follows_at_once() {
            AppWindow.can_decline = false
            compare(slot_item("decline_slot"), null)
            settle()
            const accept = part("accept_button")
            compare(accept.mapToItem(card, 0, 0).x, 32 + (540 - 64 - 80) / 2)
            AppWindow.can_decline = true
            verify(slot_item("decline_slot"))
            settle()
            compare(accept.mapToItem(card, 0, 0).x, 32 + (540 - 64 - 224) / 2 + 144)
        }

        function test_accept_raises_accept_on_every_click() {
            click(part("accept_button"))
            click(part("accept_button"))
            compare(callbacks(), [["accept", ""], ["accept", ""]])
            compare(AppWindow.declining, false)
        }

        function test_cancel_raises_hang_up_on_every_click() {
            AppWindow.screen = "dialing"
            const cancel = part("cancel_button")
            compare(cancel.text, "Cancel")
            compare(cancel.size, 80)
            compare(cancel.icon, Icons.hang_up)
            verify(Qt.colorEqual(cancel.color, "#f43f5e"))
            compare(cancel.mapToItem(slot_item("cancel_call"), 0, 0).x, (540 - 64 - 80) / 2)
            click(cancel)
            click(cancel)
            compare(callbacks(), [["hang_up", ""], ["hang_up", ""]])
        }

        function test_column_data() {
            return [
                { tag: "lines only", number: "", label: "", declining: false },
                { tag: "number and label", number: "+44 7700 900 123", label: "GOLD PATIENT",
                  declining: false },
                { tag: "number only", number: "+44 7700 900 123", label: "", declining: false },
            ]
        }

        // The cells stand 14 apart in tree order, and the block is centred.
        function test_column(data) {
            AppWindow.caller_number = data.number
            AppWindow.caller_label = data.label
            settle()
            const names = ["card_caption", "card_avatar", "card_name", "card_number",
                           "card_label", "card_department", "card_spacer", "incoming_actions"]
            const cells = names.map(name => part(name)).filter(item => item.visible)
            compare(cells.length, 6 + (data.number !== "" ? 1 : 0) + (data.label !== "" ? 1 : 0))
            let total = 0
            for (const cell of cells)
                total += cell.height
            total += 14 * (cells.length - 1)
            const column = part("card_column")
            compare(column.height, total)
            compare(at(cells[0]).y, (820 - total) / 2)
            for (let i = 1; i < cells.length; ++i)
                compare(at(cells[i]).y, at(cells[i - 1]).y + cells[i - 1].height + 14, names[i])
            compare(part("card_avatar").height, 300)
            compare(part("card_spacer").height, 26)
            compare(part("card_scroll").overflows, false)
            compare(part("card_scroll").interactive, false)
            for (const cell of cells) {
                compare(at(cell).x, 32)
                compare(cell.width, 540 - 64)
            }
        }

        function test_empty_lines_keep_their_cells() {
            AppWindow.caller_name = ""
            AppWindow.call_department = ""
            verify(part("card_name").height > 0)
            verify(part("card_department").height > 0)
        }

        function test_label_pill() {
            AppWindow.caller_label = "GOLD PATIENT"
            const pill = part("label_pill")
            const text = part("label_text")
            compare(part("card_label").height, 24)
            compare(pill.height, 24)
            compare(pill.radius, 12)
            compare(pill.width, text.implicitWidth + 24)
            compare(pill.x, (540 - 64 - pill.width) / 2)
            compare(text.x, 12)
            compare(text.textFormat, Text.PlainText)
            verify(Qt.colorEqual(pill.color, "#26fbbf24"))
            verify(Qt.colorEqual(text.color, "#fcd34d"))
            // Wider than the column: the pill starts at the column's edge.
            AppWindow.caller_label = "A VERY LONG CUSTOMER TAG THAT DOES NOT FIT IN THE COLUMN OF THE CARD AT ALL"
            verify(pill.width > 540 - 64)
            compare(pill.x, 0)
        }

        function test_a_name_wider_than_the_column_starts_at_its_left_edge() {
            const name = part("card_name")
            compare(name.horizontalAlignment, Text.AlignHCenter)
            AppWindow.caller_name = "Maximiliana Bartholomew-Featherstonehaugh"
            verify(name.implicitWidth > name.width)
            compare(name.horizontalAlignment, Text.AlignLeft)
            compare(at(name).x, 32)
            compare(name.wrapMode, Text.NoWrap)
            compare(name.elide, Text.ElideNone)
        }

        function test_texts_show_markup_as_typed() {
            AppWindow.caller_name = "<b>Maria</b>"
            compare(part("card_name").textFormat, Text.PlainText)
            compare(part("card_department").textFormat, Text.PlainText)
        }

        function test_rings_follow_the_clock_around_the_circle() {
            AnimationClock.fix(1100)
            const found = rings()
            compare(found.length, 2)
            found.sort((a, b) => a.phase - b.phase)
            const avatar = part("card_avatar")
            // Phase 0 is half way out; phase 0.5 starts again from the circle.
            const sizes = [205, 120]
            for (let i = 0; i < 2; ++i) {
                fuzzyCompare(found[i].width, sizes[i], 1e-6)
                fuzzyCompare(found[i].x + found[i].width / 2, avatar.width / 2, 1e-6)
                fuzzyCompare(found[i].y + found[i].height / 2, 150, 1e-6)
            }
            const badge = part("card_badge")
            compare(badge.x + 60, avatar.width / 2)
            compare(badge.y, 90)
        }

        // A column taller than the window, even with the avatar gone and
        // the spacing at its least, scrolls, and only then; the end of the
        // column can be reached.
        function test_overflowing_column_scrolls_data() {
            return [
                { tag: "540x820, reasons with number and label", w: 540, h: 820,
                  declining: true, lines: true, overflows: false },
                { tag: "540x820, reasons without lines", w: 540, h: 820, declining: true,
                  lines: false, overflows: false },
                { tag: "540x820, accept and decline", w: 540, h: 820, declining: false,
                  lines: true, overflows: false },
                { tag: "460x640, reasons", w: 460, h: 640, declining: true, lines: false,
                  overflows: false },
                { tag: "460x640, accept with lines", w: 460, h: 640, declining: false,
                  lines: true, overflows: false },
                { tag: "460x360, reasons", w: 460, h: 360, declining: true, lines: false,
                  overflows: true },
                { tag: "460x250, accept with lines", w: 460, h: 250, declining: false,
                  lines: true, overflows: true },
            ]
        }

        // The bar beside a column taller than the card: on the card, not on
        // the column that scrolls, and pressing its end scrolls there. A
        // column that fits has none.
        function test_the_bar_shows_and_scrolls_a_column_taller_than_the_card() {
            verify(!part("scroll_bar").visible)
            card = make(460, 250)
            AppWindow.caller_number = "+44 7700 900 123"
            AppWindow.caller_label = "GOLD PATIENT"
            settle()
            const scroll = part("card_scroll")
            const bar = part("scroll_bar")
            verify(scroll.overflows)
            verify(bar.visible)
            compare(bar.parent, scroll)
            compare(at(bar).x + bar.width, 460)
            compare(at(bar).y, 0)
            compare(bar.height, 250)
            mouseClick(bar, bar.width / 2, bar.height - 3)
            fuzzyCompare(scroll.contentY, scroll.contentHeight - scroll.height, 1)
            compare(at(bar).y, 0)
            const handle = part("handle", bar)
            fuzzyCompare(handle.y + handle.height, bar.height - 2, 1)
        }

        function test_overflowing_column_scrolls(data) {
            card = make(data.w, data.h)
            AppWindow.caller_number = data.lines ? "+44 7700 900 123" : ""
            AppWindow.caller_label = data.lines ? "GOLD PATIENT" : ""
            AppWindow.show_decline_reasons(data.declining)
            settle()
            const scroll = part("card_scroll")
            const column = part("card_column")
            compare(scroll.overflows, data.overflows)
            compare(scroll.interactive, data.overflows)
            compare(column.height + 64 > data.h, data.overflows)
            if (!data.overflows) {
                compare(scroll.contentHeight, data.h)
                return
            }
            const pad = card.fit.pad
            verify(pad < 32)
            compare(column.y, pad)
            compare(scroll.contentHeight, column.height + 2 * pad)
            const last = data.declining ? part("reasons_back") : part("accept_button")
            verify(last.mapToItem(card, 0, 0).y + last.height > data.h)
            scroll.contentY = scroll.contentHeight - scroll.height
            const end = last.mapToItem(card, 0, 0).y + last.height
            verify(end <= data.h - pad + 1e-6, String(end))
            // Scrolled into view, the end works as it would anywhere else.
            click(last)
            if (data.declining) {
                compare(AppWindow.declining, false)
                compare(callbacks().length, 0)
            } else {
                compare(callbacks(), [["accept", ""]])
            }
        }
    }
}
