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

        name: "DeskLists"
        when: windowShown

        property var screen

        readonly property var sales: ({
            name: "Sales", waiting: 2, has_team: true, team_text: "Jon is available · Ana is on a call",
            callers: [
                { call_id: "call-1", caller: "Acme Ltd", waited: "3:07", position: 1 },
                { call_id: "call-2", caller: "+44 207 123 4567", waited: "0:42", position: 2 },
            ] })
        readonly property var billing: ({
            name: "Billing", waiting: 1, has_team: false, team_text: "Only you take calls here.",
            callers: [ { call_id: "call-3", caller: "Unknown", waited: "1:02:09", position: 12 } ] })
        readonly property var calls: [
            { call_id: "r1", party: "Acme Ltd", outcome: "4:12", when: "14:05", inbound: true },
            { call_id: "r2", party: "+44 207 123 4567", outcome: "missed", when: "Yesterday", inbound: false },
            { call_id: "r3", party: "Bob", outcome: "0:35", when: "3 Mar", inbound: true },
        ]

        Component {
            id: desk
            DeskScreen { width: stage.width; height: stage.height }
        }

        SignalSpy {
            id: raised
            target: Callbacks
            signalName: "raised"
        }

        function init() {
            AppWindow.connected = true
            AppWindow.notice = ""
            AppWindow.on_shift = false
            AppWindow.can_call_back = true
            Rows.set_departments(AppWindow, [])
            Rows.set_recent(AppWindow, [])
            screen = createTemporaryObject(desk, stage)
            verify(screen)
            settle()
            raised.clear()
        }

        function part(name, within) {
            const item = findChild(within || screen, name)
            verify(item, name)
            return item
        }

        function settle() {
            Polish.settle(test, screen)
            wait(0)
        }

        // The departments shown now, as handed in.
        property var shown: []

        function departments(rows) {
            shown = rows
            Rows.set_departments(AppWindow, rows)
            settle()
        }

        function recent(rows) {
            Rows.set_recent(AppWindow, rows)
            settle()
        }

        // The department list is flat: each department's header, a row per
        // caller, then its foot.
        function header_index(d) {
            let at = 0
            for (let i = 0; i < d; ++i)
                at += 2 + shown[i].callers.length
            return at
        }

        function list_row(i) {
            const item = part("desk_rows").itemAtIndex(i)
            verify(item, "list row " + i)
            return item
        }

        function block(d) {
            const item = list_row(header_index(d))
            compare(item.kind, "department")
            return item
        }

        function caller_row(d, i) {
            const item = list_row(header_index(d) + 1 + i)
            compare(item.kind, "caller")
            return item
        }

        function foot(d) {
            const item = list_row(header_index(d) + 1 + shown[d].callers.length)
            compare(item.kind, "foot")
            return item
        }

        // How many caller rows the list holds after the department's header.
        function callers_in(d) {
            const model = AppWindow.desk_rows
            let n = 0
            for (let i = header_index(d) + 1; i < model.count && model.get(i).kind === "caller"; ++i)
                ++n
            return n
        }

        // From the top of the department's header to the end of its foot.
        function span(d) {
            return foot(d).y + foot(d).height - block(d).y
        }

        // The head of the recent calls, after the department rows.
        function head() {
            const item = list_row(AppWindow.desk_rows.count)
            compare(item.kind, "recent_head")
            return item
        }

        function recent_row(i) {
            const item = list_row(AppWindow.desk_rows.count + 1 + i)
            compare(item.kind, "recent")
            return item
        }

        // How many recent calls the list holds after its head.
        function recent_count() {
            return part("desk_rows").count - AppWindow.desk_rows.count - 1
        }

        function raised_calls() {
            const calls = []
            for (let i = 0; i < raised.count; ++i)
                calls.push(raised.signalArguments[i][0] + ":" + raised.signalArguments[i][1])
            return calls
        }

        function test_waiting_count_data() {
            return [
                { tag: "none", n: 0, text: "No one waiting", color: "#6f747d", weight: 400 },
                { tag: "one", n: 1, text: "1 caller waiting", color: "#f87171", weight: 600 },
                { tag: "two", n: 2, text: "2 callers waiting", color: "#f87171", weight: 600 },
                { tag: "many", n: 17, text: "17 callers waiting", color: "#f87171", weight: 600 },
                { tag: "negative", n: -2, text: "-2 callers waiting", color: "#6f747d", weight: 400 },
            ]
        }

        function test_waiting_count(data) {
            departments([{ name: "Sales", waiting: data.n, has_team: false, callers: [] }])
            const count = part("waiting_count", block(0))
            compare(count.text, data.text)
            compare(String(count.color), data.color)
            compare(count.font.weight, data.weight)
            // At the right edge of the block.
            compare(count.x + count.width, block(0).width)
        }

        function test_the_count_is_the_services_not_the_rows_data() {
            return [
                { tag: "five with three rows", n: 5, rows: 3, text: "5 callers waiting" },
                { tag: "none with two rows", n: 0, rows: 2, text: "No one waiting" },
                { tag: "one with no row", n: 1, rows: 0, text: "1 caller waiting" },
            ]
        }

        function test_the_count_is_the_services_not_the_rows(data) {
            const callers = []
            for (let i = 0; i < data.rows; ++i)
                callers.push({ call_id: "c" + i, caller: "Caller " + i, waited: "0:0" + i, position: i + 1 })
            departments([{ name: "Sales", waiting: data.n, has_team: false, callers: callers }])
            compare(callers_in(0), data.rows)
            compare(AppWindow.desk_rows.count, 2 + data.rows)
            compare(part("waiting_count", block(0)).text, data.text)
            compare(span(0), 1 + 44 + 34 * data.rows + 18)
        }

        function test_blocks_follow_the_list_in_order() {
            departments([sales, billing])
            compare(AppWindow.desk_rows.count, 2 + 2 + 2 + 1)
            compare(part("department_name", block(0)).text, "Sales")
            compare(part("department_name", block(1)).text, "Billing")
            compare(block(1).y, block(0).y + span(0))
            // Then the divider and the Recent header.
            const divider = part("recent_divider")
            compare(divider.mapToItem(part("desk_rows").contentItem, 0, 0).y,
                    block(1).y + span(1))
            compare(divider.height, 1)
            compare(part("recent_header").height, 44)
            compare(block(0).width, part("desk_list").width - 6)
        }

        function test_no_department_starts_the_list_with_the_divider() {
            compare(AppWindow.desk_rows.count, 0)
            compare(part("recent_divider").mapToItem(part("desk_rows").contentItem, 0, 0).y, 0)
        }

        function test_caller_rows() {
            departments([sales, billing])
            const first = caller_row(0, 0)
            compare(first.height, 34)
            compare(part("caller_position", first).text, "1")
            compare(part("caller_text", first).text, "Acme Ltd")
            compare(part("caller_waited", first).text, "waiting 3:07")
            const take = part("take_button", first)
            compare(take.width, 58)
            compare(take.height, 26)
            compare(take.y, 4)
            compare(take.x, first.width - 58)
            const waited = part("caller_waited", first)
            compare(waited.x + waited.width, take.x - 14)
            compare(part("caller_text", first).x, 28)
            compare(part("caller_text", first).width, first.width - 114 - waited.width)
            // Two digits still get the 14 px cell.
            const twelfth = caller_row(1, 0)
            compare(part("caller_position", twelfth).text, "12")
            compare(part("caller_position", twelfth).width, 14)
            compare(part("caller_text", twelfth).x, 28)
            for (const name of ["caller_text", "caller_waited"])
                compare(part(name, first).textFormat, Text.PlainText, name)
            compare(part("department_name", block(0)).textFormat, Text.PlainText)
            compare(part("department_note", foot(0)).textFormat, Text.PlainText)
        }

        function callers_of(prefix, n, waited) {
            const rows = []
            for (let i = 0; i < n; ++i)
                rows.push({ call_id: prefix + i, caller: "Caller " + i, waited: waited, position: i + 1 })
            return rows
        }

        function test_a_new_list_of_the_same_length_keeps_the_items() {
            departments([sales, billing])
            const kept_block = block(0)
            const kept_row = caller_row(0, 1)
            const kept_foot = foot(0)
            const kept_text = part("caller_text", kept_row)
            departments([{ name: "Sales", waiting: 3, has_team: true, team_text: "Jon is away",
                           callers: [{ call_id: "call-7", caller: "Bob", waited: "3:08", position: 1 },
                                     { call_id: "call-8", caller: "Eve", waited: "0:43", position: 2 }] },
                         billing])
            compare(block(0), kept_block)
            compare(caller_row(0, 1), kept_row)
            compare(foot(0), kept_foot)
            // The row's own parts stay too: the list changes them in place.
            compare(part("caller_text", kept_row), kept_text)
            compare(part("waiting_count", kept_block).text, "3 callers waiting")
            compare(part("department_note", kept_foot).text, "Jon is away")
            compare(part("caller_text", kept_row).text, "Eve")
            compare(part("caller_waited", kept_row).text, "waiting 0:43")
            mouseClick(part("take_button", kept_row))
            compare(raised_calls(), ["take:call-8"])
        }

        function test_rows_follow_a_list_of_another_length_data() {
            return [
                { tag: "longer", from: 2, to: 3 },
                { tag: "shorter", from: 3, to: 1 },
                { tag: "emptied", from: 2, to: 0 },
                { tag: "filled", from: 0, to: 2 },
            ]
        }

        function test_rows_follow_a_list_of_another_length(data) {
            departments([{ name: "Sales", waiting: data.from, has_team: false,
                           callers: callers_of("old-", data.from, "0:01") }])
            departments([{ name: "Sales", waiting: data.to, has_team: false,
                           callers: callers_of("new-", data.to, "0:02") }])
            compare(callers_in(0), data.to)
            compare(AppWindow.desk_rows.count, 2 + data.to)
            tryVerify(() => span(0) === 1 + 44 + 34 * data.to + 18)
            for (let i = 0; i < data.to; ++i) {
                const row = caller_row(0, i)
                compare(part("caller_position", row).text, String(i + 1))
                compare(part("caller_waited", row).text, "waiting 0:02")
                compare(row.call_id, "new-" + i)
            }
        }

        // The list makes only the rows in sight: rows out of sight do not
        // exist, and those that come into sight show the list of now.
        function test_rows_out_of_sight_are_not_made_and_come_in_with_the_list_of_now() {
            const rows = []
            for (let d = 0; d < 20; ++d)
                rows.push({ name: "Dept " + d, waiting: 12, has_team: false,
                            callers: callers_of("d" + d + "-", 12, "1:00") })
            departments(rows)
            const view = part("desk_rows")
            // The department rows, then the head of the recent calls.
            compare(view.count, 20 * 14 + 1)
            verify(view.itemAtIndex(0))
            const last = header_index(19)
            compare(view.itemAtIndex(last), null)
            // Fewer rows made than the list holds by far: what shows, and a margin.
            let made = 0
            for (let i = 0; i < view.count; ++i)
                if (view.itemAtIndex(i))
                    ++made
            verify(made < 60, "rows made: " + made)

            // A new list with the same number of rows, the last department's all new.
            rows[19] = { name: "Dept 19", waiting: 13, has_team: false,
                         callers: callers_of("later-", 12, "2:00") }
            departments(rows)
            compare(view.itemAtIndex(last), null)

            view.positionViewAtIndex(last, ListView.Beginning)
            settle()
            compare(part("waiting_count", block(19)).text, "13 callers waiting")
            for (let i = 0; i < 12; ++i)
                compare(part("caller_waited", caller_row(19, i)).text, "waiting 2:00")
            mouseClick(part("take_button", caller_row(19, 0)))
            compare(raised_calls(), ["take:later-0"])
            // The first rows went out of sight and are gone.
            compare(view.itemAtIndex(0), null)

            // Back at the top, a department out of sight that gains a row
            // shows it once it comes into sight, and the Recent part follows it.
            view.positionViewAtBeginning()
            settle()
            rows[19] = { name: "Dept 19", waiting: 13, has_team: false,
                         callers: callers_of("last-", 13, "2:01") }
            departments(rows)
            compare(view.count, 20 * 14 + 1 + 1)
            compare(callers_in(19), 13)
            view.positionViewAtEnd()
            settle()
            compare(part("caller_waited", caller_row(19, 12)).text, "waiting 2:01")
            compare(span(19), 1 + 44 + 34 * 13 + 18)
            compare(part("recent_divider").mapToItem(view.contentItem, 0, 0).y,
                    foot(19).y + foot(19).height)
        }

        // A long history makes only the calls in sight, and those that come
        // into sight show the list of now.
        function test_recent_calls_out_of_sight_are_not_made() {
            const many = []
            for (let i = 0; i < 2000; ++i)
                many.push({ call_id: "r" + i, party: "Caller " + i, outcome: "0:10", when: "12:00", inbound: true })
            recent(many)
            const view = part("desk_rows")
            const made = () => {
                let n = 0
                const items = [view.contentItem]
                while (items.length > 0) {
                    const item = items.pop()
                    if (item.objectName === "party_text")
                        ++n
                    for (let i = 0; i < item.children.length; ++i)
                        items.push(item.children[i])
                }
                return n
            }
            verify(made() > 0)
            verify(made() < 60, "calls made: " + made())
            many[1999] = { call_id: "last", party: "The last caller", outcome: "1:00", when: "9 May", inbound: false }
            recent(many)
            view.positionViewAtEnd()
            settle()
            verify(made() < 60, "calls made: " + made())
            const last = recent_row(1999)
            compare(part("party_text", last).text, "The last caller")
            mouseClick(part("call_back_slot", last).item)
            compare(raised_calls(), ["call_back:last"])
        }

        function test_an_empty_wait_leaves_the_word_alone() {
            departments([{ name: "Sales", waiting: 1, has_team: false,
                           callers: [{ call_id: "x", caller: "Ann", waited: "", position: 1 }] }])
            compare(part("caller_waited", caller_row(0, 0)).text, "waiting ")
        }

        function test_take_raises_the_rows_call_id_data() {
            return [
                { tag: "first of sales", block: 0, row: 0, id: "call-1" },
                { tag: "second of sales", block: 0, row: 1, id: "call-2" },
                { tag: "billing", block: 1, row: 0, id: "call-3" },
                { tag: "no call id", block: 2, row: 0, id: "" },
            ]
        }

        function test_take_raises_the_rows_call_id(data) {
            departments([sales, billing, { name: "Support", waiting: 1, has_team: false,
                          callers: [{ call_id: "", caller: "Ann", waited: "0:01", position: 1 }] }])
            const take = part("take_button", caller_row(data.block, data.row))
            mouseClick(take)
            compare(raised_calls(), ["take:" + data.id])
            mouseClick(take)
            compare(raised_calls(), ["take:" + data.id, "take:" + data.id])
        }

        function queue(names) {
            return [{ name: "Sales", waiting: names.length, has_team: false,
                      callers: names.map((n, i) => ({ call_id: "call-" + n, caller: n,
                                                      waited: "0:1" + i, position: i + 1 })) }]
        }

        // The queue changes under a held press: the row keeps its place and
        // shows another caller, and the release takes the caller pressed.
        function test_a_take_held_while_the_queue_changes_takes_the_caller_pressed_data() {
            return [
                { tag: "the one ahead was taken elsewhere", after: ["Bob", "Carol"], shown: "Carol" },
                { tag: "a caller came in ahead", after: ["Zed", "Alice", "Bob", "Carol"],
                  shown: "Alice" },
                { tag: "the same length", after: ["Alice", "Dan", "Carol"], shown: "Dan" },
            ]
        }

        function test_a_take_held_while_the_queue_changes_takes_the_caller_pressed(data) {
            departments(queue(["Alice", "Bob", "Carol"]))
            const row = caller_row(0, 1)
            const take = part("take_button", row)
            compare(part("caller_text", row).text, "Bob")
            mousePress(take)
            departments(queue(data.after))
            compare(caller_row(0, 1), row)
            compare(part("caller_text", row).text, data.shown)
            mouseRelease(take)
            compare(raised_calls(), ["take:call-Bob"])
            // The next click takes the caller shown then.
            mouseClick(take)
            compare(raised_calls(), ["take:call-Bob", "take:call-" + data.shown])
        }

        function test_take_lights_under_the_pointer() {
            departments([sales])
            const row = caller_row(0, 0)
            const take = part("take_button", row)
            const label = part("take_label", row)
            compare(label.text, "Take")
            compare(String(take.color), "#2610b981")
            compare(String(label.color), "#34d399")
            mouseMove(take)
            compare(String(take.color), "#10b981")
            compare(String(label.color), "#ffffff")
            mouseMove(row, 40, 17)
            compare(String(take.color), "#2610b981")
            compare(String(label.color), "#34d399")
        }

        function test_the_team_note_shows_only_with_a_team_data() {
            return [
                { tag: "a team", has_team: true, text: "Jon is available · Ana is on a call" },
                { tag: "an empty team", has_team: true, text: "Only you take calls here." },
                { tag: "no team list", has_team: false, text: "Only you take calls here." },
            ]
        }

        function test_the_team_note_shows_only_with_a_team(data) {
            departments([{ name: "Sales", waiting: 0, has_team: data.has_team,
                           team_text: data.text, callers: [] }])
            const note = part("department_note", foot(0))
            compare(note.visible, data.has_team)
            compare(note.text, data.text)
            compare(span(0), 1 + 44 + (data.has_team ? note.height : 0) + 18)
            if (data.has_team) {
                verify(note.height > 0)
                compare(String(note.color), "#6f747d")
            }
        }

        function test_a_long_team_note_wraps() {
            const mates = []
            for (let i = 0; i < 12; ++i)
                mates.push("Mate" + i + " is available")
            departments([{ name: "Sales", waiting: 0, has_team: true, team_text: mates.join(" · "),
                           callers: [] }])
            const note = part("department_note", foot(0))
            verify(note.lineCount > 1)
            compare(note.width, block(0).width)
            compare(span(0), 1 + 44 + note.height + 18)
        }

        function test_the_empty_hint_shows_only_without_recent_calls_data() {
            return [
                { tag: "none", rows: 0 },
                { tag: "one", rows: 1 },
                { tag: "three", rows: 3 },
            ]
        }

        function test_the_empty_hint_shows_only_without_recent_calls(data) {
            recent(calls.slice(0, data.rows))
            const hint = part("recent_empty_hint")
            compare(hint.visible, data.rows === 0)
            compare(hint.text, "Your calls will show here.")
            compare(recent_count(), data.rows)
            // The hint and the rows follow the Recent header.
            const header = part("recent_header")
            if (data.rows === 0)
                compare(hint.y, header.y + 44)
            else
                compare(recent_row(0).y, head().y + header.y + 44)
            recent([])
            compare(hint.visible, true)
        }

        function test_the_empty_hint_comes_and_goes_with_the_rows() {
            recent(calls)
            recent([])
            verify(part("recent_empty_hint").visible)
            compare(recent_count(), 0)
            recent(calls)
            verify(!part("recent_empty_hint").visible)
            compare(recent_count(), calls.length)
        }

        function test_recent_rows_show_their_fields() {
            recent(calls)
            for (let i = 0; i < calls.length; ++i) {
                const row = recent_row(i)
                compare(row.height, 36)
                compare(row.y, head().y + part("recent_header").y + 44 + 36 * i)
                compare(part("party_text", row).text, calls[i].party)
                compare(part("outcome_text", row).text, calls[i].outcome)
                compare(part("when_text", row).text, calls[i].when)
                for (const name of ["party_text", "outcome_text", "when_text"])
                    compare(part(name, row).textFormat, Text.PlainText, name)
            }
        }

        function test_the_direction_arrow_data() {
            return [
                { tag: "inbound", inbound: true, path: Icons.incoming },
                { tag: "outbound", inbound: false, path: Icons.outgoing },
            ]
        }

        function test_the_direction_arrow(data) {
            recent([{ call_id: "r", party: "Ann", outcome: "1:00", when: "09:00", inbound: data.inbound }])
            const arrow = part("direction_arrow", recent_row(0))
            compare(arrow.path, data.path)
            compare(String(arrow.color), "#6f747d")
            compare(arrow.width, 14)
            compare(arrow.y, 11)
        }

        function test_times_end_at_the_same_x() {
            recent(calls)
            const ends = []
            for (let i = 0; i < calls.length; ++i) {
                const when = part("when_text", recent_row(i))
                ends.push(when.x + when.width)
            }
            compare(ends[1], ends[0])
            compare(ends[2], ends[0])
            const row = recent_row(0)
            compare(part("call_back_slot", row).x, ends[0] + 12)
            compare(part("call_back_slot", row).x + 30, row.width)
        }

        function test_call_back_raises_the_rows_id_data() {
            return [
                { tag: "first", row: 0, id: "r1" },
                { tag: "second", row: 1, id: "r2" },
                { tag: "third", row: 2, id: "r3" },
            ]
        }

        function test_call_back_raises_the_rows_id(data) {
            recent(calls)
            mouseClick(part("call_back_slot", recent_row(data.row)).item)
            compare(raised_calls(), ["call_back:" + data.id])
        }

        function test_call_back_reads_the_row_shown_now() {
            recent(calls)
            const before = part("call_back_slot", recent_row(2)).item
            mouseMove(before)
            recent([calls[2], calls[1], { call_id: "r9", party: "Zoe", outcome: "busy", when: "8 Feb", inbound: false }])
            mouseClick(part("call_back_slot", recent_row(2)).item)
            compare(raised_calls(), ["call_back:r9"])
        }

        // The list changes under a held press: the row keeps its place and
        // shows another call, and the release calls back the one pressed.
        function test_a_call_back_held_while_the_list_changes_calls_the_one_pressed_data() {
            const newer = { call_id: "r0", party: "Zoe", outcome: "1:02", when: "14:30", inbound: true }
            return [
                { tag: "a new call on top", after: [newer, calls[0], calls[1], calls[2]], shown: "r1" },
                { tag: "the same length", after: [newer, calls[0], calls[1]], shown: "r1" },
                { tag: "one call fewer", after: [calls[0], calls[2]], shown: "r3" },
            ]
        }

        function test_a_call_back_held_while_the_list_changes_calls_the_one_pressed(data) {
            recent(calls)
            const row = recent_row(1)
            const button = part("call_back_slot", row).item
            mousePress(button)
            recent(data.after)
            compare(recent_row(1), row)
            compare(row.call_id, data.shown)
            compare(part("call_back_slot", row).item, button)
            mouseRelease(button)
            compare(raised_calls(), ["call_back:r2"])
            mouseClick(button)
            compare(raised_calls(), ["call_back:r2", "call_back:" + data.shown])
        }

        function test_the_call_back_button_lights_under_the_pointer() {
            recent(calls)
            const row = recent_row(0)
            const button = part("call_back_slot", row).item
            const icon = part("call_back_icon", row)
            compare(button.color.a, 0)
            compare(String(icon.color), "#565b63")
            mouseMove(button)
            compare(String(button.color), "#2610b981")
            compare(String(icon.color), "#34d399")
            mouseMove(part("party_text", row))
            compare(button.color.a, 0)
            compare(String(icon.color), "#565b63")
        }

        function test_without_call_back_the_party_takes_the_room() {
            recent(calls)
            const row = recent_row(0)
            const outcome = part("outcome_text", row)
            const outcome_x = outcome.x
            AppWindow.can_call_back = false
            settle()
            for (let i = 0; i < calls.length; ++i)
                compare(part("call_back_slot", recent_row(i)).item, null)
            compare(outcome.x, outcome_x + 42)
            const when = part("when_text", row)
            compare(when.x + when.width, row.width)
            mouseClick(row, row.width - 15, 18)
            compare(raised.count, 0)
            AppWindow.can_call_back = true
            verify(part("call_back_slot", recent_row(1)).item)
        }

        function test_empty_fields_keep_their_cells() {
            recent([{ call_id: "r", party: "", outcome: "", when: "", inbound: false }])
            const row = recent_row(0)
            compare(row.height, 36)
            const when = part("when_text", row)
            // The time cell is still 64 wide, before the button.
            compare(part("call_back_slot", row).x - 12 - 64, part("outcome_text", row).x + 12)
        }

        function test_long_rows_make_the_list_scroll_sideways() {
            const list = part("desk_list")
            recent(calls)
            tryCompare(list, "contentWidth", list.availableWidth)
            const long_party = "Someone with a very long name indeed, the longest name ever given to a caller"
            recent([{ call_id: "r", party: long_party, outcome: "1:00:00", when: "Yesterday", inbound: true }])
            const row = recent_row(0)
            const party = part("party_text", row)
            const wanted = 14 + 12 + party.implicitWidth + 12 + part("outcome_text", row).implicitWidth
                    + 12 + 64 + 12 + 30 + 6
            verify(wanted > list.availableWidth)
            tryCompare(list, "contentWidth", wanted)
            compare(row.width, wanted - 6)
            verify(part("horizontal_bar").visible)
            recent(calls)
            tryCompare(list, "contentWidth", list.availableWidth)
        }

        // The widest header sets the width even while it is out of sight.
        function test_a_long_department_name_out_of_sight_makes_the_list_scroll_sideways() {
            const list = part("desk_list")
            const view = part("desk_rows")
            const long_name = "The department with the longest name that any business ever gave one"
            const rows = []
            for (let d = 0; d < 20; ++d)
                rows.push({ name: d === 19 ? long_name : "Dept " + d, waiting: 3, has_team: false,
                            callers: callers_of("d" + d + "-", 3, "1:00") })
            departments(rows)
            compare(view.itemAtIndex(header_index(19)), null)
            tryVerify(() => list.contentWidth > list.availableWidth)
            verify(part("horizontal_bar").visible)
            view.positionViewAtIndex(header_index(19), ListView.Beginning)
            settle()
            const header = block(19)
            const wanted = part("department_name", header).implicitWidth
                    + part("waiting_count", header).implicitWidth + 6
            verify(wanted > list.availableWidth)
            compare(list.contentWidth, wanted)
            compare(header.width, wanted - 6)
            // Once the name is gone, the list fits again.
            rows[19] = { name: "Dept 19", waiting: 3, has_team: false, callers: callers_of("x", 3, "1:00") }
            departments(rows)
            tryCompare(list, "contentWidth", list.availableWidth)
        }

        function test_a_tall_list_scrolls_and_a_short_one_does_not() {
            const list = part("desk_list")
            recent(calls)
            verify(list.contentHeight <= list.availableHeight)
            verify(!part("vertical_bar").visible)
            const many = []
            for (let i = 0; i < 40; ++i)
                many.push({ call_id: "r" + i, party: "Caller " + i, outcome: "0:1" + (i % 10), when: "12:00", inbound: i % 2 === 0 })
            recent(many)
            compare(list.contentHeight, head().height + 36 * many.length)
            verify(list.contentHeight > list.availableHeight)
            verify(part("vertical_bar").visible)
            verify(!part("horizontal_bar").visible)
        }

        // The bar's handle shows what part of the list is in sight, and
        // dragging it or pressing its track scrolls the list.
        function test_the_bar_shows_and_moves_the_part_in_sight() {
            const many = []
            for (let i = 0; i < 60; ++i)
                many.push({ call_id: "r" + i, party: "Caller " + i, outcome: "0:10", when: "12:00", inbound: true })
            recent(many)
            const view = part("desk_rows")
            const bar = part("vertical_bar")
            const handle = part("handle", bar)
            verify(bar.visible)
            compare(bar.x + bar.width, part("desk_list").width)
            compare(bar.width, 10)
            compare(handle.width, 6)
            compare(handle.x, 2)
            compare(handle.y, 2)
            fuzzyCompare(handle.height, (bar.height - 4) * view.height / view.contentHeight, 0.01)
            compare(handle.color.toString(), "#bdbdbd")
            fuzzyCompare(handle.opacity, 0.75, 1e-6)

            // Dragging the handle down by a tenth of the track.
            const track = bar.height - 4
            mousePress(bar, 5, 2 + handle.height / 2)
            compare(handle.color.toString(), "#353637")
            mouseMove(bar, 5, 2 + handle.height / 2 + track / 10)
            mouseRelease(bar, 5, 2 + handle.height / 2 + track / 10)
            fuzzyCompare(view.visibleArea.yPosition, 0.1, 0.01)
            fuzzyCompare(handle.y, 2 + 0.1 * track, 1)

            // Pressing the track at its end brings the handle there.
            mouseClick(bar, 5, bar.height - 3)
            fuzzyCompare(view.contentY - view.originY, view.contentHeight - view.height, 1)
            fuzzyCompare(handle.y + handle.height, bar.height - 2, 1)
        }
    }
}
