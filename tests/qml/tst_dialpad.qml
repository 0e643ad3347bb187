import QtQuick
import QtTest
import "polish.js" as Polish
import Tellvane
import "."
import Tellvane.Test

Item {
    id: stage

    width: 540
    height: 820

    Component {
        id: pad_component
        DialPadScreen {}
    }

    Component {
        id: main_component
        Main {}
    }

    // Something else that can hold the keyboard.
    TextInput {
        id: elsewhere
        width: 10
        height: 10
    }

    ScreenCase {
        id: test

        name: "DialPad"
        property alias pad: test.subject

        readonly property var two_hits: [
            { key: "c1", title: "Maria Lopez", detail: "+44 20 7946 0018 \u00b7 3 calls \u00b7 Yesterday" },
            { key: "dial:+442079460999", title: "+44 20 7946 0999", detail: "" },
        ]

        function init() {
            AppWindow.screen = "dialpad"
            AppWindow.dial_text = ""
            AppWindow.dial_display = ""
            AppWindow.dial_message = ""
            AppWindow.dial_line = "From Main line"
            Rows.set_search_results(AppWindow, [])
            pad = make(540, 820)
            clear_callbacks()
        }

        function make(w, h) {
            const p = createTemporaryObject(pad_component, stage, { width: w, height: h })
            verify(p)
            Polish.settle(test, p)
            return p
        }

        function scope() {
            return part("dial_key_scope")
        }

        function settle() {
            Polish.settle(test, pad)
        }

        function test_the_pad_takes_the_keyboard_when_it_opens() {
            verify(scope().activeFocus)
            compare(scope().activeFocusOnTab, true)
        }

        // In the program's own window, shown by the screen switch, typing
        // reaches the pad at once, also when it is shown again.
        function test_the_window_s_dial_pad_takes_typing_when_shown() {
            AppWindow.screen = "idle"
            const win = createTemporaryObject(main_component, test)
            verify(win)
            win.visible = true
            win.requestActivate()
            tryVerify(() => win.active)
            for (const key of ["4", "2"]) {
                AppWindow.screen = "dialpad"
                const loader = findChild(win.contentItem, "dialpad_screen")
                const pad_scope = findChild(loader.item, "dial_key_scope")
                tryVerify(() => pad_scope.activeFocus)
                verify(KeyEvents.press(pad_scope, Qt.Key_0 + Number(key), Qt.NoModifier, key))
                AppWindow.screen = "idle"
            }
            compare(callbacks(), [["dial_key", "4"], ["dial_key", "2"]])
        }

        function test_keys_data() {
            const none = Qt.NoModifier
            const ctrl = Qt.ControlModifier
            const alt = Qt.AltModifier
            const keypad = Qt.KeypadModifier
            return [
                { tag: "Backspace", key: Qt.Key_Backspace, mods: none, text: "\b",
                  raised: [["dial_key", "back"]] },
                { tag: "Ctrl+Backspace", key: Qt.Key_Backspace, mods: ctrl, text: "",
                  raised: [["dial_key", "back"]] },
                { tag: "Ctrl+H, text U+0008", key: Qt.Key_H, mods: ctrl, text: "\b",
                  raised: [["dial_key", "back"]] },
                { tag: "Return", key: Qt.Key_Return, mods: none, text: "\r",
                  raised: [["dial_key", "call"]] },
                { tag: "Ctrl+Return", key: Qt.Key_Return, mods: ctrl, text: "\r",
                  raised: [["dial_key", "call"]] },
                { tag: "Enter", key: Qt.Key_Enter, mods: keypad, text: "\r",
                  raised: [["dial_key", "call"]] },
                { tag: "Ctrl+Enter", key: Qt.Key_Enter, mods: ctrl | keypad, text: "\r",
                  raised: [["dial_key", "call"]] },
                { tag: "line feed text", key: 0, mods: none, text: "\n",
                  raised: [["dial_key", "call"]] },
                { tag: "Escape", key: Qt.Key_Escape, mods: none, text: "\x1b",
                  raised: [["close_dialpad", ""]] },
                { tag: "Ctrl+V", key: Qt.Key_V, mods: ctrl, text: "\x16", raised: [] },
                { tag: "Ctrl+A", key: Qt.Key_A, mods: ctrl, text: "\x01", raised: [] },
                { tag: "Alt+1", key: Qt.Key_1, mods: alt, text: "1", raised: [] },
                { tag: "a", key: Qt.Key_A, mods: none, text: "a", raised: [["dial_key", "a"]] },
                { tag: "Shift+A", key: Qt.Key_A, mods: Qt.ShiftModifier, text: "A",
                  raised: [["dial_key", "A"]] },
                { tag: "+", key: Qt.Key_Plus, mods: Qt.ShiftModifier, text: "+",
                  raised: [["dial_key", "+"]] },
                { tag: "7", key: Qt.Key_7, mods: none, text: "7", raised: [["dial_key", "7"]] },
                { tag: "space", key: Qt.Key_Space, mods: none, text: " ",
                  raised: [["dial_key", " "]] },
                { tag: "Left", key: Qt.Key_Left, mods: none, text: "", raised: [] },
                { tag: "Right", key: Qt.Key_Right, mods: none, text: "", raised: [] },
                { tag: "Up", key: Qt.Key_Up, mods: none, text: "", raised: [] },
                { tag: "Down", key: Qt.Key_Down, mods: none, text: "", raised: [] },
                { tag: "Shift alone", key: Qt.Key_Shift, mods: Qt.ShiftModifier, text: "",
                  raised: [] },
                { tag: "two graphemes", key: 0, mods: none, text: "12", raised: [] },
                { tag: "accent and a letter", key: 0, mods: none, text: "e\u0301x", raised: [] },
                { tag: "e and a combining accent", key: 0, mods: none, text: "e\u0301",
                  raised: [["dial_key", "e\u0301"]] },
                { tag: "joined emoji", key: 0, mods: none, text: "\ud83d\udc69\u200d\ud83d\udcbb",
                  raised: [["dial_key", "\ud83d\udc69\u200d\ud83d\udcbb"]] },
                { tag: "flag", key: 0, mods: none, text: "\ud83c\uddec\ud83c\udde7",
                  raised: [["dial_key", "\ud83c\uddec\ud83c\udde7"]] },
            ]
        }

        function test_keys(data) {
            const accepted = KeyEvents.press(scope(), data.key, data.mods, data.text)
            compare(callbacks(), data.raised)
            compare(accepted, data.raised.length > 0)
        }

        // The same through the test library's own key events.
        function test_typed_keys_data() {
            return [
                { tag: "Return", key: Qt.Key_Return, mods: Qt.NoModifier,
                  raised: [["dial_key", "call"]] },
                { tag: "Enter", key: Qt.Key_Enter, mods: Qt.KeypadModifier,
                  raised: [["dial_key", "call"]] },
                { tag: "Backspace", key: Qt.Key_Backspace, mods: Qt.NoModifier,
                  raised: [["dial_key", "back"]] },
                { tag: "Escape", key: Qt.Key_Escape, mods: Qt.NoModifier,
                  raised: [["close_dialpad", ""]] },
                { tag: "5", key: "5", mods: Qt.NoModifier, raised: [["dial_key", "5"]] },
                { tag: "Ctrl+V", key: Qt.Key_V, mods: Qt.ControlModifier, raised: [] },
                { tag: "Left", key: Qt.Key_Left, mods: Qt.NoModifier, raised: [] },
            ]
        }

        function test_typed_keys(data) {
            keyClick(data.key, data.mods)
            compare(callbacks(), data.raised)
        }

        function test_keypad_data() {
            const rows = [["1", "2", "3"], ["4", "5", "6"], ["7", "8", "9"], ["+", "0", "\u232b"]]
            const letters = { "2": "ABC", "3": "DEF", "4": "GHI", "5": "JKL", "6": "MNO",
                              "7": "PQRS", "8": "TUV", "9": "WXYZ" }
            const cases = []
            for (let r = 0; r < 4; ++r) {
                for (let k = 0; k < 3; ++k) {
                    const key = rows[r][k]
                    cases.push({ tag: key, key: key, row: r, column: k,
                                 letters: letters[key] || "",
                                 size: key === "\u232b" ? 22 : 28,
                                 argument: key === "\u232b" ? "back" : key })
                }
            }
            return cases
        }

        function test_keypad(data) {
            const key = part("dial_key_" + data.key)
            verify(key)
            waitForItemPolished(key.parent)
            compare(key.width, 72)
            compare(key.height, 72)
            compare(at(key).x, 140 + 94 * data.column)
            compare(at(key).y, 394 + 72 * data.row)
            const text = part("key_text", key)
            compare(text.text, data.key)
            compare(text.size, data.size)
            compare(part("key_letters", key).text, data.letters)
            // Focus is elsewhere; the click raises its key and brings it back.
            elsewhere.forceActiveFocus()
            verify(!scope().activeFocus)
            mouseClick(key, 3, 3)
            compare(callbacks(), [["dial_key", data.argument]])
            verify(scope().activeFocus)
        }

        function test_typing_after_a_keypad_click_reaches_the_pad() {
            elsewhere.forceActiveFocus()
            click(part("dial_key_5"))
            keyClick(Qt.Key_Backspace)
            compare(callbacks(), [["dial_key", "5"], ["dial_key", "back"]])
            compare(elsewhere.text, "")
        }

        function test_a_click_where_nothing_is_clickable_gives_the_pad_the_keyboard() {
            elsewhere.forceActiveFocus()
            click(part("number_display"))
            verify(scope().activeFocus)
            compare(callbacks().length, 0)
        }

        function test_key_fill_follows_the_pointer() {
            const key = part("dial_key_8")
            const circle = part("key_circle", key)
            verify(Qt.colorEqual(circle.color, "#0cffffff"))
            mouseMove(key, 36, 36)
            tryVerify(() => Qt.colorEqual(circle.color, "#17ffffff"))
            mousePress(key, 36, 36)
            verify(Qt.colorEqual(circle.color, "#26ffffff"))
            mouseRelease(key, 36, 36)
            mouseMove(pad, 2, 400)
            tryVerify(() => Qt.colorEqual(circle.color, "#0cffffff"))
        }

        function test_call_button_back_and_line_data() {
            return [
                { tag: "call", name: "call_button", raised: [["dial_key", "call"]] },
                { tag: "back", name: "back_touch", raised: [["close_dialpad", ""]] },
                { tag: "line", name: "line_touch", raised: [["next_line", ""]] },
            ]
        }

        function test_call_button_back_and_line(data) {
            const item = part(data.name)
            settle_touches(item)
            if (data.name === "call_button")
                mouseClick(item, 40, 40)
            else
                click(item)
            compare(callbacks(), data.raised)
        }

        function test_top_row() {
            const back = part("back_link")
            const line = part("line_picker")
            compare(back.text, "\u2039 Back")
            compare(at(back).x, 28)
            compare(at(back).y, 18)
            compare(line.text, "From Main line")
            compare(at(line).x + line.width, 540 - 28)
            verify(Qt.colorEqual(back.color, "#a7abb3"))
            verify(Qt.colorEqual(line.color, "#8a8f98"))
            mouseMove(back, 5, 16)
            tryVerify(() => Qt.colorEqual(back.color, "#f3f4f6"))
            verify(Qt.colorEqual(line.color, "#8a8f98"))
            // Too long for the row: it starts right after Back.
            AppWindow.dial_line = "From The Very Long Name Of The Main Line Of This Business In The North Of The City  \u203a"
            verify(back.width + line.width > 540 - 56)
            compare(line.x, back.width)
        }

        function test_display_data() {
            return [
                { tag: "nothing typed", text: "", display: "", shown: "Number or name",
                  size: 22, weight: 400, color: "#565b63" },
                { tag: "placeholder wins", text: "", display: "+44", shown: "Number or name",
                  size: 22, weight: 400, color: "#565b63" },
                { tag: "typed", text: "+4420", display: "+44 20", shown: "+44 20", size: 32,
                  weight: 600, color: "#f3f4f6" },
                { tag: "typed, empty display", text: "x", display: "", shown: "", size: 32,
                  weight: 600, color: "#f3f4f6" },
            ]
        }

        function test_display(data) {
            AppWindow.dial_text = data.text
            AppWindow.dial_display = data.display
            const text = part("number_text")
            compare(text.text, data.shown)
            compare(text.size, data.size)
            compare(text.font.weight, data.weight)
            verify(Qt.colorEqual(text.color, data.color))
            compare(text.textFormat, Text.PlainText)
            compare(text.horizontalAlignment, Text.AlignHCenter)
        }

        function test_a_display_wider_than_the_pad_starts_at_its_left_edge() {
            AppWindow.dial_text = "1"
            AppWindow.dial_display = "+44 20 7946 0018 0019 0020 0021 0022"
            const text = part("number_text")
            verify(text.implicitWidth > 540 - 56)
            compare(text.horizontalAlignment, Text.AlignLeft)
            compare(at(text).x, 28)
        }

        function test_column_data() {
            return [
                { tag: "no message", message: "", results: 126, gap: 92 },
                { tag: "message", message: "Type the whole number", results: 146, gap: 72 },
            ]
        }

        function test_column(data) {
            AppWindow.dial_message = data.message
            settle()
            compare(at(part("top_row")).y, 18)
            compare(at(part("number_display")).y, 78)
            const message = part("dial_message")
            compare(message.visible, data.message !== "")
            compare(message.height, data.message !== "" ? 20 : 0)
            compare(message.text, data.message)
            compare(at(part("search_results")).y, data.results)
            compare(part("search_results").height, 176)
            compare(part("flexible_gap").height, data.gap)
            for (let r = 0; r < 4; ++r)
                compare(at(part("keypad_row" + r)).y, 394 + 72 * r)
            compare(at(part("call_block")).y, 682)
            const call = part("call_button")
            compare(at(call).x, 230)
            compare(at(call).y, 688)
            compare(call.size, 72)
            compare(call.text, "")
            compare(call.icon, Icons.handset)
            verify(Qt.colorEqual(call.color, "#10b981"))
            compare(part("dial_scroll").overflows, false)
        }

        function test_result_rows() {
            Rows.set_search_results(AppWindow, two_hits)
            const first = part("result_0")
            const second = part("result_1")
            verify(first)
            verify(second)
            const area = part("search_results")
            waitForItemPolished(first.parent)
            compare(first.mapToItem(area, 0, 0).y, 0)
            compare(second.mapToItem(area, 0, 0).y, 44)
            compare(first.width, 540 - 56)
            compare(first.height, 44)
            compare(part("result_title", first).text, "Maria Lopez")
            compare(part("result_title", first).x, 36)
            const detail = part("result_detail", first)
            compare(detail.text, two_hits[0].detail)
            compare(detail.x + detail.width, 540 - 56 - 10)
            const title = part("result_title", first)
            compare(title.x + title.width, detail.x - 12)
            // No detail: the title's room ends 22 before the right edge.
            const bare = part("result_title", second)
            compare(bare.x + bare.width, 540 - 56 - 22)
            compare(part("result_icon", first).x, 10)
            compare(part("result_icon", first).y, 15)
            click(second)
            click(first)
            compare(callbacks(), [["call_back", "dial:+442079460999"], ["call_back", "c1"]])
        }

        // The hits change under a held press. They come as a new list, so
        // the pressed row goes, and its press with it: the release calls no
        // one. Rows that take other hits in place, as a list kept in place
        // would give them, call the one pressed, never the one shown there now.
        function test_a_press_held_while_the_hits_change_calls_the_one_pressed_or_no_one_data() {
            const other = { key: "c7", title: "Mark Adeyemi", detail: "+44 7700 900 321" }
            const pressed = [["call_back", "c1"]]
            return [
                { tag: "a new list, another first", after: [other, two_hits[1]], called: [] },
                { tag: "a new list, pushed down", after: [other, two_hits[0], two_hits[1]],
                  called: [] },
                { tag: "in place, another first", in_place: [other], called: pressed },
                { tag: "in place, pushed down", in_place: [other, two_hits[0]], called: pressed },
            ]
        }

        function test_a_press_held_while_the_hits_change_calls_the_one_pressed_or_no_one(data) {
            Rows.set_search_results(AppWindow, two_hits)
            settle()
            mousePress(part("result_0"))
            if (data.after) {
                Rows.set_search_results(AppWindow, data.after)
            } else {
                data.in_place.forEach((hit, i) => {
                    const row = part("result_" + i)
                    row.key = hit.key
                    row.title = hit.title
                    row.detail = hit.detail
                })
            }
            settle()
            const now = part("result_0")
            verify(now)
            compare(part("result_title", now).text, "Mark Adeyemi")
            mouseRelease(now)
            compare(callbacks(), data.called)
            // A click now calls back the hit shown.
            clear_callbacks()
            click(now)
            compare(callbacks(), [["call_back", "c7"]])
        }

        function test_a_result_row_lights_up_under_the_pointer() {
            Rows.set_search_results(AppWindow, two_hits)
            // The rows in their places before the pointer comes.
            settle()
            const first = part("result_0")
            const second = part("result_1")
            const background = part("result_background", first)
            compare(background.color.a, 0)
            mouseMove(first, 100, 22)
            tryVerify(() => Qt.colorEqual(background.color, "#0dffffff"))
            compare(part("result_background", second).color.a, 0)
            mouseMove(pad, 2, 400)
            tryVerify(() => background.color.a === 0)
        }

        function test_no_results_keep_the_area() {
            Rows.set_search_results(AppWindow, two_hits)
            Rows.set_search_results(AppWindow, [])
            tryVerify(() => part("result_0") === null)
            compare(part("search_results").height, 176)
        }

        // Lower than the column with its keys at their least, the pad
        // scrolls, so the call button can still be reached. The results
        // area, with no hits, gives up its room first.
        function test_overflowing_column_scrolls_data() {
            return [
                { tag: "460x640", w: 460, h: 640, message: "", overflows: false, results: 88,
                  gap: 0 },
                { tag: "540x740, message", w: 540, h: 740, message: "Type the whole number",
                  overflows: false, results: 168, gap: 0 },
                { tag: "540x740", w: 540, h: 740, message: "", overflows: false, results: 176,
                  gap: 12 },
                { tag: "540x820, message", w: 540, h: 820, message: "Type the whole number",
                  overflows: false, results: 176, gap: 72 },
                { tag: "460x380", w: 460, h: 380, message: "", overflows: true, results: 0,
                  gap: 0 },
                { tag: "460x400, message", w: 460, h: 400, message: "Type the whole number",
                  overflows: true, results: 0, gap: 0 },
            ]
        }

        function test_overflowing_column_scrolls(data) {
            pad = make(data.w, data.h)
            AppWindow.dial_message = data.message
            settle()
            const scroll = part("dial_scroll")
            compare(scroll.overflows, data.overflows)
            compare(scroll.interactive, data.overflows)
            compare(part("search_results").height, data.results)
            compare(part("flexible_gap").height, data.gap)
            if (!data.overflows)
                return
            const call = part("call_button")
            const circle = part("circle", call)
            verify(circle.mapToItem(pad, 0, circle.height).y > data.h)
            scroll.contentY = scroll.contentHeight - scroll.height
            verify(circle.mapToItem(pad, 0, circle.height).y <= data.h + 1e-6)
            settle_touches(call)
            mouseClick(call, 40, 40)
            compare(callbacks(), [["dial_key", "call"]])
            // Scrolling does not take the keyboard from the pad.
            verify(scope().activeFocus)
        }
    }
}
