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

    name: "PairingScreen"
    when: windowShown

    property var screen

    Component {
        id: pairing
        PairingScreen { width: stage.width; height: stage.height }
    }

    SignalSpy {
        id: raised
        target: Callbacks
        signalName: "raised"
    }

    function init() {
        AppWindow.pairing_busy = false
        AppWindow.pairing_message = ""
        AppWindow.pairing_note = "engine.quelbrin.test"
        screen = createTemporaryObject(pairing, stage)
        verify(screen)
        Polish.touches(test, screen)
        raised.clear()
    }

    function part(name) {
        const item = findChild(screen, name)
        verify(item, name)
        return item
    }

    // Positioners lay out on the next polish.
    function settle() {
        Polish.settle(test, screen)
    }

    function type_into_field(keys) {
        const field = part("pairing_code_field")
        mouseClick(field)
        verify(field.activeFocus)
        for (const key of keys)
            keyClick(key)
        return field
    }

    function raised_calls() {
        const calls = []
        for (let i = 0; i < raised.count; ++i)
            calls.push(raised.signalArguments[i][0] + ":" + raised.signalArguments[i][1])
        return calls
    }

    function test_pair_raises_the_typed_text_data() {
        return [
            { tag: "enter, six digits", keys: "123456", how: "enter" },
            { tag: "enter, short", keys: "12", how: "enter" },
            { tag: "enter, empty", keys: "", how: "enter" },
            { tag: "enter, long", keys: "12345678901", how: "enter" },
            { tag: "return key, six digits", keys: "654321", how: "return" },
            { tag: "connect, six digits", keys: "123456", how: "click" },
            { tag: "connect, short", keys: "7", how: "click" },
            { tag: "connect, empty", keys: "", how: "click" },
        ]
    }

    function test_pair_raises_the_typed_text(data) {
        const field = type_into_field(data.keys)
        compare(field.text, data.keys)
        if (data.how === "enter")
            keyClick(Qt.Key_Enter)
        else if (data.how === "return")
            keyClick(Qt.Key_Return)
        else
            mouseClick(part("connect_button"))
        compare(raised_calls(), ["pair:" + data.keys])
        // The field keeps what was typed; the session decides what follows.
        compare(field.text, data.keys)
    }

    function test_two_clicks_raise_pair_twice() {
        type_into_field("42")
        mouseClick(part("connect_button"))
        mouseClick(part("connect_button"))
        compare(raised_calls(), ["pair:42", "pair:42"])
    }

    function test_only_digits_enter_the_field_data() {
        return [
            { tag: "letters", keys: "a1b2c3", text: "123" },
            { tag: "space", keys: "12 34", text: "1234" },
            { tag: "signs", keys: "+1-2.3", text: "123" },
            { tag: "only letters", keys: "abc", text: "" },
            { tag: "many digits", keys: "0123456789", text: "0123456789" },
        ]
    }

    function test_only_digits_enter_the_field(data) {
        const field = type_into_field(data.keys)
        compare(field.text, data.text)
        keyClick(Qt.Key_Return)
        compare(raised_calls(), ["pair:" + data.text])
    }

    function test_the_field_settings() {
        const field = part("pairing_code_field")
        compare(field.width, 220)
        compare(field.height, 54)
        compare(field.font.pixelSize, 26)
        compare(field.placeholderText, "000000")
        compare(field.horizontalAlignment, TextInput.AlignHCenter)
        compare(field.text, "")
        // Nothing takes the focus by itself.
        verify(!field.activeFocus)
    }

    // The field is drawn as a plain-style text field: its box and line, and
    // the placeholder until typing starts.
    function test_the_field_look_data() {
        return [
            { tag: "at rest", focus: false, busy: false, base: "#ffffff", line: "#bdbdbd", width: 1,
              text: "#353637", placeholder: true },
            { tag: "typing", focus: true, busy: false, base: "#ffffff", line: "#0066ff", width: 2,
              text: "#353637", placeholder: false },
            { tag: "busy", focus: false, busy: true, base: "#d6d6d6", line: "#bdbdbd", width: 1,
              text: "#7f353637", placeholder: true },
        ]
    }

    function test_the_field_look(data) {
        const field = part("pairing_code_field")
        if (data.focus)
            mouseClick(field)
        AppWindow.pairing_busy = data.busy
        const box = part("field_background")
        const placeholder = part("field_placeholder")
        verify(Qt.colorEqual(box.color, data.base))
        verify(Qt.colorEqual(box.border.color, data.line))
        compare(box.border.width, data.width)
        compare(box.width, 220)
        compare(box.height, 54)
        verify(Qt.colorEqual(field.color, data.text))
        compare(placeholder.visible, data.placeholder)
        compare(placeholder.text, "000000")
        verify(Qt.colorEqual(placeholder.color, "#88353637"))
        compare(placeholder.horizontalAlignment, Text.AlignHCenter)
        compare(placeholder.x, 10)
        compare(placeholder.width, 220 - 16)
        compare(field.leftPadding, 10)
        compare(field.topPadding, 6)
        // A digit typed hides the placeholder.
        if (data.focus) {
            keyClick("4")
            verify(!placeholder.visible)
        }
    }

    function test_busy_look_data() {
        return [
            { tag: "idle", busy: false, hover: false, color: "#0ea371", label: "Connect" },
            { tag: "idle, hovered", busy: false, hover: true, color: "#10b981", label: "Connect" },
            { tag: "busy", busy: true, hover: false, color: "#5510b981", label: "Connecting\u2026" },
            { tag: "busy, hovered", busy: true, hover: true, color: "#5510b981", label: "Connecting\u2026" },
        ]
    }

    function test_busy_look(data) {
        const button = part("connect_button")
        if (data.hover)
            mouseMove(button, 110, 23)
        else
            mouseMove(screen, 5, 5)
        AppWindow.pairing_busy = data.busy
        compare(part("pairing_code_field").enabled, !data.busy)
        compare(String(button.color), data.color)
        compare(part("connect_label").text, data.label)
    }

    function test_clearing_busy_under_the_pointer_shows_the_hover_colour() {
        const button = part("connect_button")
        AppWindow.pairing_busy = true
        mouseMove(button, 110, 23)
        compare(String(button.color), "#5510b981")
        AppWindow.pairing_busy = false
        mouseMove(button, 111, 23)
        compare(String(button.color), "#10b981")
        compare(part("connect_label").text, "Connect")
    }

    function test_busy_raises_nothing() {
        const field = type_into_field("123456")
        AppWindow.pairing_busy = true
        keyClick(Qt.Key_Return)
        mouseClick(part("connect_button"))
        compare(raised.count, 0)
        keyClick("7")
        compare(field.text, "123456")
    }

    function test_the_message_line_data() {
        return [
            { tag: "empty", message: "" },
            { tag: "hint", message: "The code has 6 digits." },
            { tag: "long", message: "This computer was signed out. Ask for a new code on your dashboard to connect again." },
        ]
    }

    function test_the_message_line(data) {
        AppWindow.pairing_message = data.message
        settle()
        const message = part("pairing_message")
        const field = part("pairing_code_field")
        const button = part("connect_button")
        compare(message.text, data.message)
        compare(message.visible, data.message !== "")
        const between = button.y - (field.y + field.height)
        if (data.message === "") {
            compare(between, 30)
        } else {
            compare(message.width, stage.width - 80)
            compare(message.y, field.y + field.height + 14)
            compare(between, 30 + message.height)
            compare(message.horizontalAlignment, Text.AlignHCenter)
            compare(String(message.color), "#f87171")
        }
    }

    function test_a_long_message_wraps_and_pushes_the_button_down() {
        const button = part("connect_button")
        const column = part("pairing_column")
        AppWindow.pairing_message = "x"
        settle()
        const one_line = part("pairing_message").height
        AppWindow.pairing_message = "This computer was signed out. Ask for a new code on your "
                + "dashboard to connect again. This computer was signed out. Ask for a new code."
        settle()
        verify(part("pairing_message").height > one_line * 1.5)
        verify(button.y - part("pairing_code_field").y > 54 + 30 + one_line * 1.5)
        // The column stays centred as it grows.
        fuzzyCompare(column.y, 40 + (stage.height - 80 - column.height) / 2, 0.5)
    }

    function test_texts_and_notes() {
        compare(part("pairing_title").text, "Connect Tellvane")
        compare(part("pairing_instruction").text, "Sign in to your business dashboard, open your "
                + "profile and choose Connect Tellvane. Type the 6-digit code it shows.")
        compare(part("vault_note").text, "Your password stays with your dashboard. This computer "
                + "gets its own key, kept in the system's password vault.")
        compare(part("host_line").text, "engine.quelbrin.test")
        AppWindow.pairing_note = "127.0.0.1:8080"
        compare(part("host_line").text, "127.0.0.1:8080")
    }

    function test_outside_text_is_never_markup() {
        AppWindow.pairing_message = "<b>bold</b> &amp;"
        AppWindow.pairing_note = "<i>host</i>"
        compare(part("pairing_message").textFormat, Text.PlainText)
        compare(part("host_line").textFormat, Text.PlainText)
        compare(part("pairing_message").text, "<b>bold</b> &amp;")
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
        const column = part("pairing_column")
        compare(column.x, 40)
        compare(column.width, data.w - 80)
        fuzzyCompare(column.y, 40 + (data.h - 80 - column.height) / 2, 0.5)
        for (const [name, w] of [["pairing_logo", 72], ["pairing_code_field", 220],
                                 ["connect_button", 220]]) {
            const item = part(name)
            compare(item.width, w, name)
            compare(item.x, (data.w - 80 - w) / 2, name)
        }
        const logo = part("pairing_logo")
        const title = part("pairing_title")
        compare(title.y - (logo.y + logo.height), 26)
    }
}
}
