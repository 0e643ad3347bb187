import QtQuick
import QtTest
import Tellvane

TestCase {
    id: test

    name: "ScreenSwitch"
    when: windowShown

    readonly property var slots: ["glow_layer", "desk_screen", "station_screen", "pairing_screen",
        "dialpad_screen", "call_card", "in_call_panel"]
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
            compare(loader.active, shown, name)
            compare(loader.item !== null, shown, name)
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
        card.objectName = "first card"
        for (const screen of ["connecting", "dialing", "ringing", "connecting"]) {
            AppWindow.screen = screen
            compare(slot("call_card").item, card, screen)
        }
        AppWindow.screen = "in-call"
        compare(slot("call_card").item, null)
        AppWindow.screen = "dialing"
        verify(slot("call_card").item)
        compare(slot("call_card").item.objectName, "")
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
