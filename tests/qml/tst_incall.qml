import QtQuick
import QtTest
import "polish.js" as Polish
import Tellvane
import "."

Item {
    id: stage

    width: 540
    height: 820

    Component {
        id: panel_component
        InCallPanel {}
    }

    ScreenCase {
        id: test

        name: "InCallPanel"
        property alias panel: test.subject

        function init() {
            AppWindow.screen = "in-call"
            AppWindow.caller_name = "Maria Lopez"
            AppWindow.caller_number = ""
            AppWindow.caller_label = ""
            AppWindow.caller_detail = ""
            AppWindow.call_department = ""
            AppWindow.call_timer = "0:00"
            AppWindow.recording = false
            AppWindow.muted = false
            AppWindow.show_keypad(false)
            AppWindow.sent_digits = ""
            AppWindow.queue_text = ""
            AppWindow.sound_notice = ""
            AnimationClock.fix(0)
            panel = make(540, 820)
            clear_callbacks()
        }

        function make(w, h) {
            const p = createTemporaryObject(panel_component, stage, { width: w, height: h })
            verify(p)
            return p
        }

        function settle() {
            Polish.settle(test, panel)
        }

        function test_caption_data() {
            return [
                { tag: "no department", department: "", text: "ON CALL" },
                { tag: "department", department: "Reception", text: "ON CALL \u00b7 Reception" },
                { tag: "case kept", department: "front desk", text: "ON CALL \u00b7 front desk" },
            ]
        }

        function test_caption(data) {
            AppWindow.call_department = data.department
            const caption = part("call_caption")
            compare(caption.text, data.text)
            compare(caption.size, 12)
            verify(Qt.colorEqual(caption.color, "#34d399"))
            compare(caption.textFormat, Text.PlainText)
        }

        function test_rec_badge_comes_and_goes_with_recording() {
            const row = part("caption_row")
            const caption = part("call_caption")
            compare(slot_item("rec_badge"), null)
            compare(row.height, Math.max(8, caption.implicitHeight))
            settle()
            const before = at(caption).x
            AppWindow.recording = true
            const badge = slot_item("rec_badge")
            verify(badge)
            compare(badge.height, 22)
            compare(badge.radius, 11)
            const rec = part("rec_text", badge)
            compare(rec.text, "REC")
            compare(badge.width, rec.implicitWidth + 26)
            compare(rec.x, 20)
            compare(part("rec_dot", badge).x, 6)
            compare(part("rec_dot", badge).y, 7)
            compare(row.height, Math.max(22, caption.implicitHeight))
            waitForItemPolished(caption.parent)
            fuzzyCompare(at(caption).x, before - (8 + badge.width) / 2, 1e-6)
            compare(at(badge).x, at(caption).x + caption.width + 8)
            AppWindow.recording = false
            compare(slot_item("rec_badge"), null)
        }

        function test_dots_pulse_together_data() {
            return [
                { tag: "0", t: 0, opacity: 0.55 },
                { tag: "275", t: 275, opacity: 1 },
                { tag: "550", t: 550, opacity: 0.55 },
                { tag: "825", t: 825, opacity: 0.1 },
                { tag: "1375", t: 1375, opacity: 1 },
            ]
        }

        function test_dots_pulse_together(data) {
            AppWindow.recording = true
            AnimationClock.fix(data.t)
            const live = part("live_dot")
            const rec = part("rec_dot", slot_item("rec_badge"))
            fuzzyCompare(live.opacity, data.opacity, 1e-6)
            compare(rec.opacity, live.opacity)
        }

        function test_keypad_button_toggles_the_keypad() {
            const button = part("keypad_button")
            compare(button.text, "Keypad")
            verify(Qt.colorEqual(button.color, "#334155"))
            compare(button.active, false)
            compare(button.icon, Icons.keypad)
            click(button)
            compare(AppWindow.keypad_open, true)
            compare(callbacks().length, 0)
            compare(button.text, "Hide keys")
            verify(Qt.colorEqual(button.color, "#6366f1"))
            compare(button.active, true)
            compare(slot_item("call_avatar"), null)
            compare(slot_item("voice_strip"), null)
            verify(slot_item("dtmf_keypad"))
            click(button)
            compare(AppWindow.keypad_open, false)
            verify(slot_item("call_avatar"))
            verify(slot_item("voice_strip"))
            compare(slot_item("dtmf_keypad"), null)
            compare(callbacks().length, 0)
        }

        function test_dtmf_keys_data() {
            const rows = [["1", "2", "3"], ["4", "5", "6"], ["7", "8", "9"], ["*", "0", "#"]]
            const cases = []
            for (let r = 0; r < 4; ++r) {
                for (let k = 0; k < 3; ++k)
                    cases.push({ tag: rows[r][k], key: rows[r][k], row: r, column: k })
            }
            return cases
        }

        function test_dtmf_keys(data) {
            AppWindow.show_keypad(true)
            const keypad = slot_item("dtmf_keypad")
            waitForItemPolished(keypad)
            const key = part("dtmf_key_" + data.key, keypad)
            verify(key)
            compare(key.width, 58)
            compare(part("key_label", key).text, data.key)
            const digits = part("digits_line", keypad)
            const origin = key.mapToItem(keypad, 0, 0)
            fuzzyCompare(origin.x, (540 - 64 - 210) / 2 + 76 * data.column, 1e-6)
            fuzzyCompare(origin.y, digits.height + 8 + 66 * data.row, 1e-6)
            // A corner of the square, outside the drawn circle, counts too.
            settle_touches(key)
            mouseClick(key, 2, 2)
            compare(callbacks(), [["send_key", data.key]])
            compare(AppWindow.sent_digits, "")
        }

        function test_dtmf_key_fill_follows_the_pointer() {
            AppWindow.show_keypad(true)
            const key = part("dtmf_key_5", slot_item("dtmf_keypad"))
            const circle = part("key_circle", key)
            verify(Qt.colorEqual(circle.color, "#10ffffff"))
            settle_touches(key)
            mouseMove(key, 29, 29)
            tryVerify(() => Qt.colorEqual(circle.color, "#1affffff"))
            mousePress(key, 29, 29)
            verify(Qt.colorEqual(circle.color, "#2effffff"))
            mouseRelease(key, 29, 29)
            mouseMove(panel, 2, 2)
            tryVerify(() => Qt.colorEqual(circle.color, "#10ffffff"))
        }

        function test_digits_line_data() {
            return [
                { tag: "nothing sent", digits: "", shown: " " },
                { tag: "keys", digits: "12#", shown: "12#" },
                { tag: "star", digits: "*0", shown: "*0" },
            ]
        }

        function test_digits_line(data) {
            AppWindow.show_keypad(true)
            const line = part("digits_line", slot_item("dtmf_keypad"))
            const empty_height = line.height
            AppWindow.sent_digits = data.digits
            compare(line.text, data.shown)
            compare(line.height, empty_height)
            compare(line.textFormat, Text.PlainText)
            compare(line.font.letterSpacing, 3)
        }

        function test_keypad_ignores_the_keyboard() {
            AppWindow.show_keypad(true)
            keyClick("5")
            keyClick(Qt.Key_NumberSign)
            compare(callbacks().length, 0)
        }

        function test_mute_raises_toggle_mute_and_shows_only_what_the_desk_writes() {
            const mute = part("mute_button")
            click(mute)
            click(mute)
            compare(callbacks(), [["toggle_mute", ""], ["toggle_mute", ""]])
            compare(AppWindow.muted, false)
            compare(mute.text, "Mute")
            compare(mute.icon, Icons.mic)
            verify(Qt.colorEqual(mute.color, "#334155"))
            compare(mute.active, false)
            compare(part("voice_bars").active, true)
            AppWindow.muted = true
            compare(mute.text, "Unmute")
            compare(mute.icon, Icons.mic_off)
            verify(Qt.colorEqual(mute.color, "#f59e0b"))
            compare(mute.active, true)
            compare(part("voice_bars").active, false)
        }

        function test_hang_up_raises_hang_up_on_every_click() {
            const hang_up = part("hang_up_button")
            compare(hang_up.text, "Hang up")
            compare(hang_up.size, 80)
            compare(hang_up.icon, Icons.hang_up)
            verify(Qt.colorEqual(hang_up.color, "#f43f5e"))
            compare(hang_up.active, true)
            click(hang_up)
            click(hang_up)
            compare(callbacks(), [["hang_up", ""], ["hang_up", ""]])
        }

        function test_button_row_data() {
            return [
                { tag: "540", width: 540, first: 110 },
                { tag: "460", width: 460, first: 70 },
            ]
        }

        function test_button_row(data) {
            panel = make(data.width, 820)
            waitForItemPolished(part("call_button_row").children[0])
            compare(at(part("keypad_button")).x, data.first)
            compare(at(part("mute_button")).x, data.first + 120)
            compare(at(part("hang_up_button")).x, data.first + 240)
            compare(part("call_button_row").height, 108)
        }

        function test_caller_line_data() {
            return [
                { tag: "neither", number: "", label: "", present: false },
                { tag: "number", number: "+44 7700 900 123", label: "",
                  text: "+44 7700 900 123" },
                { tag: "label", number: "", label: "GOLD PATIENT", text: "GOLD PATIENT" },
                { tag: "both", number: "+44 7700 900 123", label: "GOLD PATIENT",
                  text: "+44 7700 900 123  \u00b7  GOLD PATIENT" },
                { tag: "a space", number: "", label: " ", text: " " },
            ]
        }

        function test_caller_line(data) {
            AppWindow.caller_number = data.number
            AppWindow.caller_label = data.label
            const line = slot_item("caller_line")
            if (data.present === false) {
                compare(line, null)
                return
            }
            verify(line)
            compare(line.text, data.text)
            compare(line.textFormat, Text.PlainText)
            compare(line.wrapMode, Text.NoWrap)
        }

        function test_detail_line_wraps_at_words() {
            compare(slot_item("caller_detail_line"), null)
            AppWindow.caller_detail = "Short note"
            const line = slot_item("caller_detail_line")
            verify(line)
            const one_line = line.height
            compare(line.wrapMode, Text.WordWrap)
            verify(Qt.colorEqual(line.color, "#fcd34d"))
            compare(line.horizontalAlignment, Text.AlignHCenter)
            AppWindow.caller_detail = "Asked about the appointment on Thursday afternoon and "
                    + "whether the parking behind the building is open again"
            verify(line.height >= 2 * one_line - 1, String(line.height))
            compare(line.width, 540 - 64)
        }

        function test_sound_notice_shows_only_while_the_desk_says_it() {
            compare(slot_item("sound_notice_line"), null)
            settle()
            const clock_at = at(part("call_clock")).y
            AppWindow.sound_notice = "This call has no sound."
            const line = slot_item("sound_notice_line")
            verify(line)
            compare(line.text, "This call has no sound.")
            compare(line.width, 540 - 64)
            compare(line.horizontalAlignment, Text.AlignHCenter)
            settle()
            // The column makes room for it below the clock.
            verify(at(part("call_clock")).y < clock_at)
            verify(at(part("sound_notice_line")).y > at(part("call_clock")).y)
            AppWindow.sound_notice = ""
            compare(slot_item("sound_notice_line"), null)
        }

        function test_queue_strip_data() {
            return [
                { tag: "none", text: "", present: false },
                { tag: "one space", text: " ", present: true },
                { tag: "short", text: "2 waiting in Reception   \u00b7   longest 1:10",
                  present: true },
                { tag: "too wide", text: "4 waiting in Reception   \u00b7   longest 3:10   "
                      + "\u00b7   2 waiting in Billing   \u00b7   longest 0:40", present: true },
            ]
        }

        function test_queue_strip(data) {
            AppWindow.queue_text = data.text
            const slot = slot_item("queue_strip_slot")
            compare(slot !== null, data.present)
            if (!slot)
                return
            compare(slot.height, 40)
            const strip = part("queue_strip", slot)
            compare(strip.text, data.text)
            // No wider than the column: a longer sentence ends in an ellipsis.
            const wide = strip.implicitWidth > 540 - 64
            compare(strip.width, wide ? 540 - 64 : strip.implicitWidth)
            compare(strip.x, Math.max(0, 540 - 64 - strip.width) / 2)
            const text = part("text", strip)
            compare(text.truncated, wide)
            verify(text.mapToItem(slot, text.width, 0).x <= 540 - 64 - 16 + 1e-6)
        }

        function test_column_data() {
            return [
                { tag: "smallest", keypad: false, extras: false },
                { tag: "everything", keypad: false, extras: true },
                { tag: "keypad", keypad: true, extras: false },
            ]
        }

        // Present cells stand 14 apart in tree order, the block centred.
        function test_column(data) {
            AppWindow.show_keypad(data.keypad)
            if (data.extras) {
                AppWindow.recording = true
                AppWindow.caller_number = "+44 7700 900 123"
                AppWindow.caller_detail = "A note"
                AppWindow.queue_text = "1 waiting in Reception   \u00b7   longest 0:20"
            }
            settle()
            const names = ["caption_row", "call_avatar", "caller_name_line", "caller_line",
                           "caller_detail_line", "call_clock", "voice_strip", "dtmf_keypad",
                           "queue_strip_slot", "button_row_spacer", "call_button_row"]
            const cells = names.map(name => part(name)).filter(item => item.visible)
            const expected = data.extras ? 10 : data.keypad ? 6 : 7
            compare(cells.length, expected)
            let total = 0
            for (const cell of cells)
                total += cell.height
            total += 14 * (cells.length - 1)
            compare(part("panel_column").height, total)
            compare(at(cells[0]).y, (820 - total) / 2)
            for (let i = 1; i < cells.length; ++i)
                compare(at(cells[i]).y, at(cells[i - 1]).y + cells[i - 1].height + 14)
            if (!data.keypad) {
                compare(part("call_avatar").height, 170)
                compare(part("voice_strip").height, 40)
            }
            compare(part("button_row_spacer").height, 18)
            compare(part("panel_scroll").overflows, false)
        }

        function test_clock() {
            AppWindow.call_timer = "1:02:03"
            const clock = part("call_clock")
            compare(clock.text, "1:02:03")
            compare(clock.size, 44)
            compare(clock.font.letterSpacing, 2)
            verify(Qt.colorEqual(clock.color, "#5eead4"))
        }

        // Lower than the column with its keys at their least, Hang up lies
        // below the window's edge until the column is scrolled.
        function test_overflowing_column_scrolls_data() {
            return [
                { tag: "460x640, keypad", w: 460, h: 640, keypad: true, overflows: false },
                { tag: "460x400, keypad", w: 460, h: 400, keypad: true, overflows: true },
                { tag: "460x300, bars", w: 460, h: 300, keypad: false, overflows: true },
                { tag: "460x640, bars", w: 460, h: 640, keypad: false, overflows: false },
                { tag: "540x820, keypad", w: 540, h: 820, keypad: true, overflows: false },
            ]
        }

        function test_overflowing_column_scrolls(data) {
            panel = make(data.w, data.h)
            AppWindow.show_keypad(data.keypad)
            AppWindow.caller_number = "+44 7700 900 123"
            settle()
            const scroll = part("panel_scroll")
            compare(scroll.overflows, data.overflows)
            compare(scroll.interactive, data.overflows)
            if (!data.overflows)
                return
            const hang_up = part("hang_up_button")
            verify(at(hang_up).y + 108 > data.h)
            scroll.contentY = scroll.contentHeight - scroll.height
            verify(at(hang_up).y + 108 <= data.h - panel.fit.pad + 1e-6)
            click(hang_up)
            compare(callbacks(), [["hang_up", ""]])
        }
    }
}
