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

        name: "StationScreen"
        when: windowShown

        property var screen

        Component {
            id: station
            StationScreen { width: stage.width; height: stage.height }
        }

        SignalSpy {
            id: raised
            target: Callbacks
            signalName: "raised"
        }

        function init() {
            AppWindow.business_name = "Northwind Dental"
            AppWindow.station_name = "Front desk"
            screen = createTemporaryObject(station, stage)
            verify(screen)
            settle()
            raised.clear()
        }

        function part(name) {
            const item = findChild(screen, name)
            verify(item, name)
            return item
        }

        function settle() {
            Polish.settle(test, screen)
        }

        function raised_calls() {
            const calls = []
            for (let i = 0; i < raised.count; ++i)
                calls.push(raised.signalArguments[i][0])
            return calls
        }

        function test_texts() {
            compare(part("business_caption").text, "Northwind Dental")
            compare(part("station_heading").text, "Front desk")
            compare(part("off_shift_note").text, "Nobody is on shift. This computer rings for no "
                    + "one until someone starts a shift.")
            compare(part("shift_card_title").text, "Start your shift from your dashboard")
            compare(part("station_sign_out").text, "Sign out")
            compare(part("station_quit").text, "Quit Tellvane")
        }

        function test_the_card_sentence_names_the_station_data() {
            return [
                { tag: "a name", name: "Front desk", sentence: "Sign in, open Shared computers "
                    + "and choose Start my shift on Front desk. This screen switches by itself." },
                { tag: "empty", name: "", sentence: "Sign in, open Shared computers and choose "
                    + "Start my shift on . This screen switches by itself." },
                { tag: "markup stays text", name: "<b>Till 2</b>", sentence: "Sign in, open Shared "
                    + "computers and choose Start my shift on <b>Till 2</b>. This screen switches "
                    + "by itself." },
            ]
        }

        function test_the_card_sentence_names_the_station(data) {
            AppWindow.station_name = data.name
            compare(part("shift_card_text").text, data.sentence)
            compare(part("station_heading").text, data.name)
            compare(part("shift_card_text").textFormat, Text.PlainText)
            compare(part("station_heading").textFormat, Text.PlainText)
        }

        function test_names_follow_the_properties() {
            AppWindow.business_name = "Acme"
            AppWindow.station_name = "Till 3"
            compare(part("business_caption").text, "Acme")
            compare(part("station_heading").text, "Till 3")
            verify(part("shift_card_text").text.includes("on Till 3."))
        }

        function test_links_raise_their_callbacks_data() {
            return [
                { tag: "sign out", link: "station_sign_out", callback: "sign_out" },
                { tag: "quit", link: "station_quit", callback: "quit" },
            ]
        }

        function test_links_raise_their_callbacks(data) {
            mouseClick(part(data.link))
            compare(raised_calls(), [data.callback])
            mouseClick(part(data.link))
            compare(raised_calls(), [data.callback, data.callback])
        }

        function test_the_gap_between_the_links_raises_nothing() {
            const sign_out = part("station_sign_out")
            mouseClick(sign_out, sign_out.width + 12, sign_out.height / 2)
            mouseClick(part("start_shift_card"))
            compare(raised.count, 0)
        }

        function test_hover_lights_only_that_link_data() {
            return [
                { tag: "none", over: "", sign_out: "#565b63", quit: "#565b63" },
                { tag: "sign out", over: "station_sign_out", sign_out: "#d4d6db", quit: "#565b63" },
                { tag: "quit", over: "station_quit", sign_out: "#565b63", quit: "#d4d6db" },
            ]
        }

        function test_hover_lights_only_that_link(data) {
            if (data.over !== "")
                mouseMove(part(data.over))
            else
                mouseMove(screen, 5, 5)
            compare(String(part("station_sign_out").color), data.sign_out)
            compare(String(part("station_quit").color), data.quit)
            mouseMove(screen, 5, 5)
            compare(String(part("station_sign_out").color), "#565b63")
            compare(String(part("station_quit").color), "#565b63")
        }

        function test_the_card_keeps_its_height_with_a_long_name() {
            const card = part("start_shift_card")
            const text = part("shift_card_text")
            const one = text.height
            AppWindow.station_name = "The shared computer at the back of the ground floor reception"
            settle()
            compare(card.height, 120)
            verify(text.height > one)
            compare(part("station_heading").lineCount, 1)
        }

        function test_centred_layout_data() {
            return [
                { tag: "preferred", w: 540, h: 820 },
                { tag: "minimum", w: 460, h: 640 },
                { tag: "wide", w: 1200, h: 1000 },
            ]
        }

        function test_centred_layout(data) {
            screen.width = data.w
            screen.height = data.h
            settle()
            const column = part("station_column")
            compare(column.x, 40)
            compare(column.width, data.w - 80)
            fuzzyCompare(column.y, 40 + (data.h - 80 - column.height) / 2, 0.5)
            const card = part("start_shift_card")
            compare(card.width, data.w - 80)
            compare(card.radius, 14)
            compare(card.border.width, 1)
            // The links sit side by side, 24 apart, centred as a pair.
            const sign_out = part("station_sign_out")
            const quit = part("station_quit")
            const left = sign_out.mapToItem(column, 0, 0).x
            const right = quit.mapToItem(column, quit.width, 0).x
            compare(quit.x - (sign_out.x + sign_out.width), 24)
            fuzzyCompare(left, data.w - 80 - right, 1)
            const footer = part("station_footer")
            compare(footer.y - (card.y + card.height), 26)
        }
    }
}
