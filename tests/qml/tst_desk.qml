import QtQuick
import QtTest
import "polish.js" as Polish
import Tellvane
import Tellvane.Test

// Screens go on a visible stage; the test case item itself is not shown.
Item {
    id: stage

    width: 540
    height: 820

    TestCase {
        id: test

        name: "DeskScreen"
        when: windowShown

        property var screen

        Component {
            id: desk
            DeskScreen { width: stage.width; height: stage.height }
        }

        SignalSpy {
            id: raised
            target: Callbacks
            signalName: "raised"
        }

        // The window's initial values.
        function init() {
            AppWindow.business_name = ""
            AppWindow.agent_status = "OFFLINE"
            AppWindow.status_label = ""
            AppWindow.connected = false
            AppWindow.date_line = ""
            AppWindow.day_part = "morning"
            AppWindow.greeting = "Hello"
            AppWindow.summary = ""
            AppWindow.notice = ""
            AppWindow.notice_action = ""
            AppWindow.load_notice = ""
            AppWindow.vault_notice = ""
            AppWindow.join_notice = ""
            AppWindow.can_dial = false
            AppWindow.can_call_back = true
            AppWindow.on_shift = false
            AppWindow.shift_text = ""
            Rows.set_departments(AppWindow, [])
            Rows.set_recent(AppWindow, [])
            screen = createTemporaryObject(desk, stage)
            verify(screen)
            settle()
            raised.clear()
        }

        function find(name) {
            return findChild(screen, name)
        }

        function part(name) {
            const item = find(name)
            verify(item, name)
            return item
        }

        // Shown: present, and visible up to the screen.
        function shown(name) {
            const item = find(name)
            return item !== null && item.visible
        }

        function settle() {
            Polish.settle(test, screen)
            wait(0)
        }

        function raised_calls() {
            const calls = []
            for (let i = 0; i < raised.count; ++i) {
                const [name, argument] = raised.signalArguments[i]
                calls.push(argument === "" ? name : name + ":" + argument)
            }
            return calls
        }

        function right_edge(item) {
            return item.mapToItem(screen, item.width, 0).x
        }

        function left_edge(item) {
            return item.mapToItem(screen, 0, 0).x
        }

        function top_edge(item) {
            return item.mapToItem(screen, 0, 0).y
        }

        function test_before_the_first_render() {
            compare(part("greeting").text, "Hello")
            compare(String(part("status_dot").color), "#6b7280")
            compare(part("day_part_icon").path, Icons.sun)
            compare(String(part("day_part_icon").color), "#fbbf24")
            compare(part("status_text").text, "")
            compare(part("date_line").text, "")
            compare(part("summary").text, "")
            verify(shown("reconnecting_banner"))
            verify(shown("recent_empty_hint"))
            verify(!shown("new_call_label"))
            verify(!shown("notice_box"))
            verify(!shown("shift_text"))
        }

        function test_status_dot_colour_data() {
            return [
                { tag: "not connected, available", connected: false, status: "AVAILABLE", color: "#6b7280" },
                { tag: "not connected, busy", connected: false, status: "BUSY", color: "#6b7280" },
                { tag: "offline", connected: true, status: "OFFLINE", color: "#6b7280" },
                { tag: "available", connected: true, status: "AVAILABLE", color: "#34d399" },
                { tag: "busy", connected: true, status: "BUSY", color: "#60a5fa" },
                { tag: "ringing", connected: true, status: "RINGING", color: "#60a5fa" },
                { tag: "away", connected: true, status: "AWAY", color: "#fbbf24" },
                { tag: "wrap up", connected: true, status: "WRAP_UP", color: "#fbbf24" },
                { tag: "empty", connected: true, status: "", color: "#fbbf24" },
                { tag: "lower case available", connected: true, status: "available", color: "#fbbf24" },
                { tag: "lower case offline", connected: true, status: "offline", color: "#fbbf24" },
                { tag: "unknown code", connected: true, status: "LUNCH", color: "#fbbf24" },
            ]
        }

        function test_status_dot_colour(data) {
            AppWindow.connected = data.connected
            AppWindow.agent_status = data.status
            const dot = part("status_dot")
            compare(String(dot.color), data.color)
            compare(dot.width, 7)
            compare(dot.height, 7)
            compare(dot.radius, 3.5)
            compare(dot.y, 8.5)
        }

        function test_day_part_icon_data() {
            return [
                { tag: "morning", part: "morning", path: Icons.sun, color: "#fbbf24" },
                { tag: "afternoon", part: "afternoon", path: Icons.sun, color: "#fb923c" },
                { tag: "evening", part: "evening", path: Icons.moon, color: "#a5b4fc" },
                { tag: "empty", part: "", path: Icons.sun, color: "#fbbf24" },
                { tag: "other case", part: "Evening", path: Icons.sun, color: "#fbbf24" },
                { tag: "unknown", part: "night", path: Icons.sun, color: "#fbbf24" },
            ]
        }

        function test_day_part_icon(data) {
            AppWindow.day_part = data.part
            const icon = part("day_part_icon")
            compare(icon.path, data.path)
            compare(String(icon.color), data.color)
            compare(icon.width, 26)
            compare(icon.height, 26)
        }

        function test_texts_follow_the_properties() {
            AppWindow.business_name = "Northwind Dental"
            AppWindow.status_label = "On a call"
            AppWindow.date_line = "Tuesday 3 March"
            AppWindow.greeting = "Good evening, Maria."
            AppWindow.summary = "No calls answered yet today."
            compare(part("business_name").text, "Northwind Dental")
            compare(part("status_text").text, "On a call")
            compare(part("date_line").text, "Tuesday 3 March")
            compare(part("greeting").text, "Good evening, Maria.")
            compare(part("summary").text, "No calls answered yet today.")
            compare(part("recent_header_text").text, "Recent")
            for (const name of ["business_name", "status_text", "date_line", "greeting",
                                "summary", "recent_header_text"])
                compare(part(name).textFormat, Text.PlainText, name)
        }

        function test_the_column_rhythm() {
            const header = part("desk_header")
            compare(left_edge(header), 28)
            compare(header.width, stage.width - 56)
            compare(top_edge(header), 22)
            compare(header.height, 24)
            const date = part("date_line")
            compare(top_edge(date), 22 + 24 + 34)
            const row = part("greeting_row")
            compare(top_edge(row), top_edge(date) + date.height + 6)
            compare(row.height, Math.max(26, part("greeting").height))
            const summary = part("summary")
            compare(top_edge(summary), top_edge(row) + row.height + 8)
            const list = part("desk_list")
            // No notice: the list follows the summary after the 26 gap.
            compare(top_edge(list), top_edge(summary) + summary.height + 26)
            compare(left_edge(list), 28)
            compare(list.width, stage.width - 56)
            const footer = part("desk_footer")
            compare(footer.height, 22)
            compare(top_edge(footer) + 22, stage.height - 14)
            compare(top_edge(list) + list.height, top_edge(footer))
        }

        function test_a_long_greeting_wraps_and_moves_the_icon_down() {
            const row = part("greeting_row")
            const list = part("desk_list")
            const one_line = row.height
            const list_height = list.height
            AppWindow.greeting = "Good afternoon, Maximiliana-Alexandrina Konstantinopoulou "
                    + "von Habsburg-Lothringen."
            settle()
            verify(part("greeting").lineCount > 1)
            verify(row.height > one_line)
            compare(part("day_part_icon").y, (row.height - 26) / 2)
            compare(list.height, list_height - (row.height - one_line))
            compare(part("greeting").width, stage.width - 56 - 38)
            compare(part("greeting").x, 38)
        }

        function test_the_header_places_the_chip_and_the_button() {
            AppWindow.status_label = "Available"
            AppWindow.business_name = "Northwind Dental"
            settle()
            const chip = part("status_chip")
            compare(right_edge(chip), stage.width - 28)
            const chip_x = left_edge(chip)
            compare(left_edge(part("business_name")), 28)
            AppWindow.can_dial = true
            settle()
            const pill = part("new_call_slot").item
            verify(pill)
            compare(left_edge(chip), chip_x)
            compare(chip_x - right_edge(pill), 16)
            compare(pill.height, 26)
            compare(pill.y, 0)
            fuzzyCompare(pill.width, 13 + 6 + part("new_call_label").implicitWidth + 30, 1e-9)
            compare(part("new_call_label").x, 34)
            compare(part("new_call_label").text, "New call")
            AppWindow.can_dial = false
            verify(!shown("new_call_label"))
            compare(left_edge(chip), chip_x)
        }

        function test_new_call_opens_the_dial_pad() {
            AppWindow.can_dial = true
            const pill = part("new_call_slot").item
            Polish.touches(test, pill)
            compare(String(pill.color), "#1f10b981")
            mouseMove(pill)
            compare(String(pill.color), "#3310b981")
            mouseClick(pill)
            compare(raised_calls(), ["open_dialpad"])
            mouseMove(screen, 5, 400)
            compare(String(pill.color), "#1f10b981")
        }

        function test_the_notice_shows_only_while_not_empty_data() {
            return [
                { tag: "empty", notice: "", action: "I'm back", shown: false },
                { tag: "empty with no action", notice: "", action: "", shown: false },
                { tag: "offline", notice: "You're offline, calls won't ring here.", action: "I'm back", shown: true },
                { tag: "wrapping up", notice: "Wrapping up the last call.", action: "I'm ready", shown: true },
                { tag: "no action label", notice: "You're away, calls won't ring here.", action: "", shown: true },
            ]
        }

        function test_the_notice_shows_only_while_not_empty(data) {
            const list = part("desk_list")
            const list_y = list.y
            const list_height = list.height
            AppWindow.notice = data.notice
            AppWindow.notice_action = data.action
            settle()
            compare(shown("notice_box"), data.shown)
            compare(list.y, list_y + (data.shown ? 64 : 0))
            compare(list.height, list_height - (data.shown ? 64 : 0))
            if (!data.shown)
                return
            const box = part("notice_box")
            const slot = part("notice_slot")
            compare(slot.height, 64)
            compare(box.y, 16)
            compare(box.height, 48)
            compare(box.width, stage.width - 56)
            compare(left_edge(box), 28)
            compare(part("notice_text").text, data.notice)
            compare(part("notice_text").textFormat, Text.PlainText)
            compare(part("notice_action_label").text, data.action)
            const pill = part("notice_action_button")
            fuzzyCompare(pill.width, part("notice_action_label").implicitWidth + 28, 1e-9)
            compare(pill.height, 32)
            compare(pill.y, 8)
            // A notice that fits leaves the pill 8 from the box's right edge.
            fuzzyCompare(pill.x + pill.width, box.width - 8, 1e-9)
            mouseClick(pill)
            compare(raised_calls(), ["im_back"])
        }

        function test_a_long_notice_keeps_its_pill_in_the_window_data() {
            const long_text = "You're offline, calls won't ring here, not today, not tomorrow, "
                    + "not the day after, and not until you come back to this desk."
            return [
                { tag: "460, long", width: 460, notice: long_text },
                { tag: "540, long", width: 540, notice: long_text },
                { tag: "460, one long word", width: 460, notice: "x".repeat(200) },
                { tag: "540, right to left", width: 540,
                  notice: "\u05d0\u05ea\u05d4 \u05dc\u05d0 \u05de\u05d7\u05d5\u05d1\u05e8 ".repeat(12) },
            ]
        }

        // The text ends in an ellipsis before the pill, which stays 8 from
        // the box's edge and in the window; pointing at the text shows all of it.
        function test_a_long_notice_keeps_its_pill_in_the_window(data) {
            screen.width = data.width
            AppWindow.notice = data.notice
            AppWindow.notice_action = "I'm back"
            settle()
            const box = part("notice_box")
            const text = part("notice_text")
            const pill = part("notice_action_button")
            compare(box.width, data.width - 56)
            verify(text.truncated)
            compare(text.lineCount, 1)
            fuzzyCompare(pill.x + pill.width, box.width - 8, 1e-9)
            verify(right_edge(pill) <= data.width - 28 + 1e-9, right_edge(pill))
            verify(right_edge(text) <= left_edge(pill) - 12 + 1e-6)
            const tip = part("notice_tip")
            mouseMove(box, box.width / 2, -4)
            tryVerify(() => !tip.visible)
            mouseMove(text, text.width / 2, text.height / 2)
            tryVerify(() => tip.visible)
            compare(part("notice_tip_text").text, data.notice)
            verify(left_edge(tip) >= 0 && right_edge(tip) <= data.width)
            verify(top_edge(tip) + tip.height <= top_edge(box))
            mouseMove(pill, pill.width / 2, pill.height / 2)
            tryVerify(() => !tip.visible)
            mouseClick(pill)
            compare(raised_calls(), ["im_back"])
        }

        function test_a_notice_that_fits_shows_no_tip() {
            AppWindow.notice = "You're away, calls won't ring here."
            AppWindow.notice_action = "I'm back"
            settle()
            const text = part("notice_text")
            verify(!text.truncated)
            mouseMove(text, 10, text.height / 2)
            wait(0)
            verify(!part("notice_tip").visible)
        }

        function test_the_vault_line_goes_under_the_agent_notice_data() {
            return [
                { tag: "away", notice: "You're away, calls won't ring here.", action: "I'm back" },
                { tag: "no notice of the agent's", notice: "", action: "" },
            ]
        }

        // The agent's notice keeps its place and its pill; the vault's
        // trouble is a line of its own under it, with nothing to press.
        function test_the_vault_line_goes_under_the_agent_notice(data) {
            const list = part("desk_list")
            const list_y = list.y
            AppWindow.notice = data.notice
            AppWindow.notice_action = data.action
            AppWindow.vault_notice = "Tellvane couldn't save to the password vault: "
                    + "Cannot create an item in a locked collection"
            settle()
            const vault = part("vault_notice")
            const vault_text = findChild(vault, "notice_text")
            compare(vault_text.text, AppWindow.vault_notice)
            verify(vault_text.visible)
            verify(!findChild(vault, "notice_action_button").visible)
            compare(right_edge(vault_text), stage.width - 28 - 16)
            const agent = data.notice !== ""
            compare(list.y, list_y + (agent ? 128 : 64))
            if (agent) {
                const slot = part("notice_slot")
                compare(part("notice_text").text, data.notice)
                verify(top_edge(part("vault_notice_slot")) >= top_edge(slot) + slot.height)
                const pill = part("notice_action_button")
                verify(pill.visible)
                compare(part("notice_action_label").text, "I'm back")
                mouseClick(pill)
                compare(raised_calls(), ["im_back"])
            }
            AppWindow.vault_notice = ""
            settle()
            verify(!shown("vault_notice"))
            compare(list.y, list_y + (agent ? 64 : 0))
        }

        function test_a_desk_that_could_not_be_loaded_says_why_with_nothing_to_press_data() {
            return [
                { tag: "alone", notice: "", action: "" },
                // Why the desk is missing goes first; a notice held from
                // before waits for the desk to come back.
                { tag: "over a notice", notice: "You're away, calls won't ring here.", action: "I'm back" },
            ]
        }

        function test_a_desk_that_could_not_be_loaded_says_why_with_nothing_to_press(data) {
            const list = part("desk_list")
            const list_y = list.y
            AppWindow.connected = true
            AppWindow.notice = data.notice
            AppWindow.notice_action = data.action
            AppWindow.load_notice = "Couldn't load your desk: timed out"
            settle()
            verify(shown("notice_box"))
            verify(!shown("reconnecting_banner"))
            compare(list.y, list_y + 64)
            const box = part("notice_box")
            compare(box.y, 16)
            compare(box.height, 48)
            compare(box.width, stage.width - 56)
            compare(box.color, Qt.color("#14fbbf24"))
            const text = part("notice_text")
            compare(text.text, "Couldn't load your desk: timed out")
            compare(text.color, Qt.color("#fcd34d"))
            compare(text.x, 16)
            compare(text.width, box.width - 32)
            verify(!shown("notice_action_button"))
            // Where the pill would be, a click raises nothing.
            mouseClick(box, box.width - 30, 24)
            compare(raised_calls(), [])

            // Loaded: the box is the notice's again, or goes.
            AppWindow.load_notice = ""
            settle()
            compare(shown("notice_box"), data.notice !== "")
            compare(list.y, list_y + (data.notice !== "" ? 64 : 0))
            if (data.notice !== "") {
                compare(part("notice_text").text, data.notice)
                verify(shown("notice_action_button"))
            }
        }

        function test_a_call_that_could_not_be_joined_says_why_with_nothing_to_press_data() {
            return [
                { tag: "alone", notice: "", action: "" },
                // The agent's own notice waits for the next action to clear it.
                { tag: "over a notice", notice: "You're away, calls won't ring here.", action: "I'm back" },
            ]
        }

        function test_a_call_that_could_not_be_joined_says_why_with_nothing_to_press(data) {
            const list = part("desk_list")
            const list_y = list.y
            AppWindow.connected = true
            AppWindow.notice = data.notice
            AppWindow.notice_action = data.action
            AppWindow.join_notice = "Couldn't join the call: connection refused"
            settle()
            verify(shown("notice_box"))
            compare(list.y, list_y + 64)
            const box = part("notice_box")
            const text = part("notice_text")
            compare(text.text, "Couldn't join the call: connection refused")
            compare(text.width, box.width - 32)
            verify(!shown("notice_action_button"))
            mouseClick(box, box.width - 30, 24)
            compare(raised_calls(), [])

            // Why the desk is missing goes first.
            AppWindow.load_notice = "Couldn't load your desk: timed out"
            settle()
            compare(part("notice_text").text, "Couldn't load your desk: timed out")

            AppWindow.load_notice = ""
            AppWindow.join_notice = ""
            settle()
            compare(shown("notice_box"), data.notice !== "")
            compare(list.y, list_y + (data.notice !== "" ? 64 : 0))
            if (data.notice !== "") {
                compare(part("notice_text").text, data.notice)
                verify(shown("notice_action_button"))
            }
        }

        function test_a_long_reason_the_desk_could_not_be_loaded_ends_in_its_box() {
            AppWindow.connected = true
            AppWindow.load_notice = "Couldn't load your desk: " + "the engine said no. ".repeat(40)
            settle()
            const box = part("notice_box")
            const text = part("notice_text")
            verify(text.implicitWidth > box.width)
            compare(text.width, box.width - 32)
            verify(text.truncated)
            compare(text.lineCount, 1)
        }

        function test_the_notice_pill_lights_under_the_pointer() {
            AppWindow.notice = "You're away, calls won't ring here."
            AppWindow.notice_action = "I'm back"
            const pill = part("notice_action_button")
            compare(String(pill.color), "#0ea371")
            mouseMove(pill)
            compare(String(pill.color), "#10b981")
            mouseMove(screen, 5, 400)
            compare(String(pill.color), "#0ea371")
        }

        function test_the_shift_bar_shows_only_on_shift_data() {
            return [
                { tag: "personal", on_shift: false, text: "Maria Lopez on shift since 08:02" },
                { tag: "station", on_shift: true, text: "Maria Lopez on shift since 08:02" },
                { tag: "station, no text", on_shift: true, text: "" },
            ]
        }

        function test_the_shift_bar_shows_only_on_shift(data) {
            const list = part("desk_list")
            const list_height = list.height
            AppWindow.shift_text = data.text
            AppWindow.on_shift = data.on_shift
            settle()
            compare(shown("end_shift_link"), data.on_shift)
            compare(list.height, list_height - (data.on_shift ? 26 : 0))
            if (!data.on_shift)
                return
            const bar = part("shift_bar_slot")
            compare(bar.height, 26)
            compare(bar.y + 26, part("desk_footer").y)
            compare(part("shift_text").text, data.text)
            compare(part("shift_text").textFormat, Text.PlainText)
            const link = part("end_shift_link")
            compare(link.text, "End my shift")
            compare(left_edge(part("shift_text")), 28)
            compare(right_edge(link), stage.width - 28)
        }

        function test_end_my_shift() {
            AppWindow.shift_text = "Maria Lopez on shift since Yesterday"
            AppWindow.on_shift = true
            const link = part("end_shift_link")
            Polish.touches(test, link)
            compare(String(link.color), "#f87171")
            mouseMove(link)
            compare(String(link.color), "#fca5a5")
            mouseClick(part("shift_text"))
            const text = part("shift_text")
            mouseClick(text, text.width + 20, 13)
            compare(raised.count, 0)
            mouseClick(link)
            compare(raised_calls(), ["end_shift"])
            mouseMove(screen, 5, 400)
            compare(String(link.color), "#f87171")
        }

        function test_the_banner_shows_only_while_not_connected_data() {
            return [
                { tag: "not connected", connected: false },
                { tag: "connected", connected: true },
            ]
        }

        function test_the_banner_shows_only_while_not_connected(data) {
            const quit = part("quit_link")
            const sign_out = part("sign_out_link")
            const quit_x = left_edge(quit)
            const sign_out_x = left_edge(sign_out)
            AppWindow.connected = data.connected
            compare(shown("reconnecting_banner"), !data.connected)
            compare(part("reconnecting_banner").text, "Reconnecting to Quelbrin\u2026")
            compare(left_edge(part("reconnecting_banner")), 28)
            // The banner never moves the links.
            compare(left_edge(quit), quit_x)
            compare(left_edge(sign_out), sign_out_x)
        }

        function test_the_footer_links() {
            const quit = part("quit_link")
            const sign_out = part("sign_out_link")
            compare(quit.text, "Quit Tellvane")
            compare(sign_out.text, "Sign out")
            compare(right_edge(quit), stage.width - 28)
            compare(left_edge(quit) - right_edge(sign_out), 18)
            mouseMove(sign_out)
            compare(String(sign_out.color), "#d4d6db")
            compare(String(quit.color), "#565b63")
            // The gap, the spacer and the banner raise nothing.
            mouseClick(sign_out, sign_out.width + 9, 11)
            mouseClick(part("reconnecting_banner"))
            mouseClick(part("desk_footer"), 250, 11)
            compare(raised.count, 0)
            mouseClick(sign_out)
            mouseClick(quit)
            compare(raised_calls(), ["sign_out", "quit"])
            mouseMove(screen, 5, 400)
            compare(String(sign_out.color), "#565b63")
        }

        function test_at_the_minimum_size_data() {
            return [
                { tag: "460 x 640", w: 460, h: 640 },
                { tag: "wide", w: 1000, h: 900 },
            ]
        }

        function test_at_the_minimum_size(data) {
            AppWindow.notice = "You're away, calls won't ring here."
            AppWindow.notice_action = "I'm back"
            AppWindow.on_shift = true
            screen.width = data.w
            screen.height = data.h
            settle()
            compare(part("notice_box").width, data.w - 56)
            compare(right_edge(part("quit_link")), data.w - 28)
            compare(right_edge(part("end_shift_link")), data.w - 28)
            compare(right_edge(part("status_chip")), data.w - 28)
            verify(part("desk_list").height >= 50)
        }
    }
}
