import QtQuick
import QtTest
import Tellvane
import Tellvane.Test

TestCase {
    id: test

    name: "ScreenSwitch"
    when: windowShown

    readonly property var slots: ["glow_layer", "desk_screen", "station_screen", "pairing_screen",
        "dialpad_screen", "call_card", "in_call_panel"]
    // Kept once made, and only hidden.
    readonly property var kept: ["glow_layer", "desk_screen", "call_card"]
    property var win

    Component {
        id: main
        Main {}
    }

    function init() {
        AppWindow.screen = "idle"
        win = createTemporaryObject(main, test)
        verify(win)
        win.visible = true
    }

    function slot(name) {
        const loader = findChild(win.contentItem, name)
        verify(loader, name)
        return loader
    }

    function test_a_new_window_shows_the_desk_without_the_glow() {
        compare(AppWindow.screen, "idle")
        compare(slot("desk_screen").active, true)
        compare(slot("glow_layer").active, false)
        // Nothing else is made before it is needed.
        for (const name of slots)
            compare(slot(name).item !== null, name === "desk_screen", name)
    }

    // Whether the slot's screen is there to see.
    function showing(loader) {
        return loader.item !== null && loader.visible && loader.item.visible
    }

    function test_one_screen_per_value_data() {
        return [
            { tag: "idle", screen: "idle", shown: ["desk_screen"] },
            { tag: "station", screen: "station", shown: ["glow_layer", "station_screen"] },
            { tag: "pairing", screen: "pairing", shown: ["glow_layer", "pairing_screen"] },
            { tag: "dialpad", screen: "dialpad", shown: ["glow_layer", "dialpad_screen"] },
            { tag: "ringing", screen: "ringing", shown: ["glow_layer", "call_card"] },
            { tag: "connecting", screen: "connecting", shown: ["glow_layer", "call_card"] },
            { tag: "dialing", screen: "dialing", shown: ["glow_layer", "call_card"] },
            { tag: "in-call", screen: "in-call", shown: ["glow_layer", "in_call_panel"] },
            { tag: "empty", screen: "", shown: ["glow_layer"] },
            { tag: "unknown", screen: "busy", shown: ["glow_layer"] },
            { tag: "other case", screen: "Ringing", shown: ["glow_layer"] },
            { tag: "blank around", screen: " idle", shown: ["glow_layer"] },
        ]
    }

    function test_one_screen_per_value(data) {
        AppWindow.screen = data.screen
        for (const name of slots) {
            const loader = slot(name)
            const shown = data.shown.includes(name)
            compare(showing(loader), shown, name)
            // The desk was shown first; a kept slot holds its item hidden.
            const made = shown || (kept.includes(name) && name === "desk_screen")
            compare(loader.item !== null, made, name)
            if (shown) {
                tryCompare(loader.item, "width", win.width, 1000, name)
                tryCompare(loader.item, "height", win.height, 1000, name)
            }
        }
    }

    function test_slots_paint_in_order() {
        const children = win.contentItem.children
        let last = -1
        for (const name of slots) {
            const index = Array.prototype.indexOf.call(children, slot(name))
            verify(index > last, name)
            last = index
        }
    }

    function test_the_call_card_stays_one_instance_across_its_three_screens() {
        AppWindow.screen = "ringing"
        const card = slot("call_card").item
        verify(card)
        for (const screen of ["connecting", "dialing", "ringing", "connecting"]) {
            AppWindow.screen = screen
            compare(slot("call_card").item, card, screen)
            compare(card.screen, screen)
            verify(showing(slot("call_card")), screen)
        }
    }

    // The glow, the desk and the call card are made once and then only
    // hidden and shown; the other screens are made anew each time.
    function test_kept_screens_stay_made_and_the_others_go_data() {
        return [
            { tag: "call card", name: "call_card", screen: "ringing", kept: true },
            { tag: "glow", name: "glow_layer", screen: "dialpad", kept: true },
            { tag: "desk", name: "desk_screen", screen: "idle", kept: true },
            { tag: "in-call panel", name: "in_call_panel", screen: "in-call", kept: false },
            { tag: "dial pad", name: "dialpad_screen", screen: "dialpad", kept: false },
            { tag: "station", name: "station_screen", screen: "station", kept: false },
            { tag: "pairing", name: "pairing_screen", screen: "pairing", kept: false },
        ]
    }

    function test_kept_screens_stay_made_and_the_others_go(data) {
        AppWindow.screen = data.screen
        const first = slot(data.name).item
        verify(first)
        first.objectName = "first"
        const away = data.screen === "idle" ? "pairing" : "idle"
        AppWindow.screen = away
        verify(!showing(slot(data.name)))
        compare(slot(data.name).item !== null, data.kept)
        AppWindow.screen = data.screen
        verify(showing(slot(data.name)))
        compare(slot(data.name).item === first, data.kept)
        compare(slot(data.name).item.objectName === "first", data.kept)
    }

    // A kept screen starts afresh each time it shows: at the top of its
    // scroll, with nothing lit under a pointer that has gone.
    function test_a_kept_screen_starts_afresh_when_shown_again() {
        const rows = []
        for (let d = 0; d < 10; ++d) {
            const callers = []
            for (let c = 0; c < 5; ++c)
                callers.push({ call_id: "c" + d + "-" + c, caller: "Caller " + c, waited: "0:10", position: c + 1 })
            rows.push({ name: "Dept " + d, waiting: 5, has_team: false, callers: callers })
        }
        Rows.set_departments(AppWindow, rows)
        const desk = slot("desk_screen").item
        const list = findChild(desk, "desk_rows")
        tryVerify(() => list.contentHeight > list.height)
        list.contentY = 200
        wait(50)
        let at = list.indexAt(20, list.contentY + 60)
        verify(at >= 0)
        while (list.itemAtIndex(at).kind !== "caller")
            ++at
        const take = findChild(list.itemAtIndex(at), "take_button")
        verify(take)
        mouseMove(take)
        verify(Qt.colorEqual(take.color, Theme.go))

        // A window so short that the card scrolls even with its avatar gone
        // and its spacing at the least: its minimum held down, as a small
        // screen holds it.
        win.minimumHeight = 200
        win.height = 200
        AppWindow.screen = "ringing"
        const card = slot("call_card").item
        const scroll = findChild(card, "card_scroll")
        tryVerify(() => scroll.contentHeight > scroll.height)
        scroll.contentY = 80
        mouseMove(card, 5, 5)
        AppWindow.screen = "idle"
        compare(slot("desk_screen").item, desk)
        compare(list.contentY, list.originY)
        compare(list.contentX, 0)
        verify(!Qt.colorEqual(take.color, Theme.go))
        AppWindow.screen = "ringing"
        compare(slot("call_card").item, card)
        compare(scroll.contentY, 0)
        Rows.set_departments(AppWindow, [])
    }

    function test_always_on_top_exactly_while_ringing_data() {
        return [
            { tag: "idle", screen: "idle", on_top: false },
            { tag: "ringing", screen: "ringing", on_top: true },
            { tag: "connecting", screen: "connecting", on_top: false },
            { tag: "dialing", screen: "dialing", on_top: false },
            { tag: "in-call", screen: "in-call", on_top: false },
            { tag: "pairing", screen: "pairing", on_top: false },
            { tag: "unknown", screen: "RINGING", on_top: false },
        ]
    }

    function test_always_on_top_exactly_while_ringing(data) {
        AppWindow.screen = "ringing"
        AppWindow.screen = data.screen
        compare((win.flags & Qt.WindowStaysOnTopHint) !== 0, data.on_top)
    }

    function test_the_clock_runs_only_while_a_call_screen_shows_data() {
        return [
            { tag: "idle", screen: "idle", running: false },
            { tag: "ringing", screen: "ringing", running: true },
            { tag: "connecting", screen: "connecting", running: true },
            { tag: "dialing", screen: "dialing", running: true },
            { tag: "in-call", screen: "in-call", running: true },
            { tag: "dialpad", screen: "dialpad", running: false },
            { tag: "station", screen: "station", running: false },
        ]
    }

    function test_the_clock_runs_only_while_a_call_screen_shows(data) {
        AppWindow.screen = data.screen
        tryCompare(AnimationClock, "running", data.running)
        // Hidden to the tray, nothing moves.
        win.visible = false
        tryCompare(AnimationClock, "running", false)
    }

    function test_window_settings() {
        compare(win.title, "Quelbrin Tellvane")
        compare(win.minimumWidth, 460)
        compare(win.minimumHeight, 640)
        compare(win.width, 540)
        compare(win.height, 820)
    }
}
