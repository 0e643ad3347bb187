import QtQuick
import QtTest
import "polish.js" as Polish
import Tellvane
import Tellvane.Test
import "."

// Names, numbers and labels from the service as the screens draw them, made
// by the view from what the service sends.
Item {
    id: stage

    width: 540
    height: 820

    Component {
        id: panel_component
        InCallPanel {}
    }

    Component {
        id: card_component
        CallCard {}
    }

    Component {
        id: pad_component
        DialPadScreen {}
    }

    Component {
        id: queue_component
        Rectangle {
            color: "#000000"
            width: 500
            height: 34
            property alias row: caller
            WaitingCallerRow {
                id: caller
                width: 500
                waited: "3:07"
                position: 1
            }
        }
    }

    Component {
        id: foot_component
        DepartmentFoot { width: 2000 }
    }

    ScreenCase {
        id: test

        name: "OutsideTexts"

        function init() {
            AppWindow.caller_detail = ""
            AppWindow.call_department = ""
            AppWindow.queue_text = ""
            AppWindow.show_keypad(false)
            AppWindow.dial_text = ""
            AppWindow.dial_display = ""
            AppWindow.dial_message = ""
            AppWindow.dial_line = "From Main line"
            Rows.set_search_results(AppWindow, [])
            AnimationClock.fix(0)
        }

        function make(component) {
            const made = createTemporaryObject(component, stage, { width: 540, height: 820 })
            verify(made)
            subject = made
            Polish.settle(test, made)
            return made
        }

        // Where the item's text draws its first "+" and the last digit of the
        // number it begins.
        function plus_and_last_digit(item) {
            const text = item.text
            const plus = text.indexOf("+")
            verify(plus >= 0, text)
            const end = text.indexOf("\u00b7") < 0 ? text.length : text.indexOf("\u00b7")
            let last = -1
            for (let i = 0; i < end; ++i)
                if (text[i] >= "0" && text[i] <= "9")
                    last = i
            return [Pixels.x_at(item, plus), Pixels.x_at(item, last)]
        }

        function test_in_call_line_data() {
            return [
                { tag: "arabic label", label: "\u0639\u0645\u064a\u0644" },
                { tag: "hebrew label", label: "\u05dc\u05e7\u05d5\u05d7" },
                { tag: "latin label", label: "Returning customer" },
                { tag: "mixed label", label: "VIP \u0639\u0645\u064a\u0644 7" },
            ]
        }

        function test_in_call_line(data) {
            Rows.show_caller(AppWindow, "+441632960118", "Maria Lopez", data.label)
            make(panel_component)
            const line = slot_item("caller_line")
            verify(line)
            const [plus, last] = plus_and_last_digit(line)
            verify(plus < last, "the + at " + plus + ", the last digit at " + last)
            // The number comes first, at the line's left.
            compare(Pixels.x_at(line, line.text.indexOf("+")), 0)
        }

        function test_an_overriding_name_is_drawn_in_its_stored_order_data() {
            return [
                { tag: "card", component: card_component, name: "card_name" },
                { tag: "in call", component: panel_component, name: "caller_name_line" },
            ]
        }

        function test_an_overriding_name_is_drawn_in_its_stored_order(data) {
            Rows.show_caller(AppWindow, "+441632960118", "\u202e321009007744+", "")
            make(data.component)
            const shown = part(data.name)
            compare(shown.text, "321009007744+")
            const [plus, last] = plus_and_last_digit(shown)
            verify(Pixels.x_at(shown, 0) < plus, "the first digit left of the +")
            verify(last < plus)
        }

        function test_hits_keep_their_numbers_left_to_right_data() {
            return [
                { tag: "arabic label", hit: { number: "+441632960118", name: "Ana", label: "\u0639\u0645\u064a\u0644" } },
                { tag: "hebrew name", hit: { number: "+441632960118", name: "\u05d3\u05e0\u05d4", label: "\u05dc\u05e7\u05d5\u05d7" } },
                { tag: "overriding number", hit: { number: "\u202e+441632960118", name: "Ana", calls: 1 } },
            ]
        }

        function test_hits_keep_their_numbers_left_to_right(data) {
            AppWindow.screen = "dialpad"
            make(pad_component)
            Rows.set_hits(AppWindow, [data.hit])
            const row = part("result_0")
            verify(row)
            const detail = part("result_detail", row)
            const [plus, last] = plus_and_last_digit(detail)
            verify(plus < last, detail.text)
            compare(Pixels.x_at(detail, detail.text.indexOf("+")), 0)
            if (data.hit.calls) {
                // "… · 1 call · 01:34" in that order, after the number.
                const calls = Pixels.x_at(detail, detail.text.indexOf("call"))
                verify(calls > last)
                verify(Pixels.x_at(detail, detail.text.lastIndexOf(":")) > calls)
            }
        }

        function test_a_right_to_left_queue_name_starts_at_the_rows_left_edge_data() {
            return [
                { tag: "arabic", name: "\u0633\u0627\u0631\u0629 \u0639\u0644\u064a" },
                { tag: "hebrew", name: "\u05d3\u05e0\u05d4 \u05dc\u05d5\u05d9" },
                { tag: "latin", name: "Acme Ltd" },
            ]
        }

        function test_a_right_to_left_queue_name_starts_at_the_rows_left_edge(data) {
            const holder = createTemporaryObject(queue_component, stage)
            verify(holder)
            holder.row.caller = Rows.caller_text(data.name)
            const text = part("caller_text", holder)
            compare(text.effectiveHorizontalAlignment, Text.AlignLeft)
            waitForRendering(holder)
            const found = Pixels.ink(text, "#000000", Theme.text_list)
            verify(found.left !== undefined, "the name is drawn")
            // Within a pixel or two of the cell's left edge, not at its right.
            verify(found.left <= 2 * found.ratio, "the name starts " + found.left + " px in")
            verify(found.right < text.width * found.ratio / 2)
        }

        function test_the_team_line_keeps_each_phrase_in_its_place() {
            const foot = createTemporaryObject(foot_component, stage, {
                team_text: Rows.team_text(["\u202eAna Reyes", "\u0633\u0627\u0631\u0629", "\u05d3\u05e0\u05d4", "Ben"]),
                has_team: true,
            })
            verify(foot)
            const note = part("department_note", foot)
            compare(note.effectiveHorizontalAlignment, Text.AlignLeft)
            let last = -1
            for (const word of ["Ana", "is available", "\u0633", "is available", "\u05d3", "is available", "Ben"]) {
                const at = note.text.indexOf(word, last < 0 ? 0 : last)
                verify(at >= 0, word)
                const x = Pixels.x_at(note, at)
                verify(x > (last < 0 ? -1 : Pixels.x_at(note, last)), word + " in its place")
                last = at + 1
            }
        }
    }
}
