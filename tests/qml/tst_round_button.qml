import QtQuick
import QtTest
import Tellvane

// Widgets go on a visible stage; the test case item itself is not shown.
Item {
    id: stage

    width: 200
    height: 200

    TestCase {
        id: test

        name: "RoundButton"
        when: windowShown

        Component {
            id: button
            RoundButton {
                icon: Icons.hang_up
                text: "Hang up"
                color: "#f43f5e"
            }
        }

        SignalSpy {
            id: clicks
            signalName: "clicked"
        }

        function make(settings) {
            const b = createTemporaryObject(button, stage, settings || {})
            verify(b)
            clicks.clear()
            clicks.target = b
            return b
        }

        // A button takes no press until a double-click interval after it
        // appears.
        function wait_settled(b) {
            const touch = findChild(b, "touch")
            tryVerify(() => touch.settled(), 5000, "the button takes a press")
        }

        function test_geometry_data() {
            return [
                { tag: "68", size: 68, at: 6, icon: 28.56, inset: 19.72 },
                { tag: "72", size: 72, at: 4, icon: 30.24, inset: 20.88 },
                { tag: "80", size: 80, at: 0, icon: 33.6, inset: 23.2 },
            ]
        }

        function test_geometry(data) {
            const b = make({ size: data.size })
            compare(b.implicitWidth, 80)
            compare(b.implicitHeight, 108)
            const circle = findChild(b, "circle")
            compare(circle.x, data.at)
            compare(circle.y, data.at)
            compare(circle.width, data.size)
            compare(circle.height, data.size)
            compare(circle.radius, data.size / 2)
            compare(circle.border.width, 0)
            const icon = findChild(b, "icon")
            fuzzyCompare(icon.width, data.icon, 1e-9)
            fuzzyCompare(icon.height, data.icon, 1e-9)
            fuzzyCompare(icon.x, data.inset, 1e-9)
            fuzzyCompare(icon.y, data.inset, 1e-9)
            compare(icon.path, Icons.hang_up)
            verify(Qt.colorEqual(icon.color, "#ffffff"))
            const touch = findChild(b, "touch")
            compare(touch.width, data.size)
            compare(touch.height, data.size)
            const caption = findChild(b, "caption")
            compare(caption.x, 0)
            compare(caption.y, 90)
            compare(caption.width, 80)
            compare(caption.font.pixelSize, 12)
            compare(caption.font.weight, 400)
            compare(caption.horizontalAlignment, Text.AlignHCenter)
            verify(Qt.colorEqual(caption.color, "#8b93b0"))
        }

        function test_default_size_is_68() {
            compare(make().size, 68)
            compare(make().active, true)
        }

        function test_an_empty_caption_keeps_the_cell() {
            const b = make({ text: "" })
            compare(b.implicitHeight, 108)
            compare(findChild(b, "caption").text, "")
        }

        function test_hover_and_press_colours_data() {
            return [
                { tag: "danger", color: "#f43f5e", hovered: "#ff4669", pressed: "#c3324b" },
                { tag: "go", color: "#10b981", hovered: "#11cf90", pressed: "#0c9467" },
                { tag: "slate", color: "#334155", hovered: "#39485f", pressed: "#283444" },
                { tag: "indigo", color: "#6366f1", hovered: "#6e72ff", pressed: "#4f51c0" },
            ]
        }

        function test_hover_and_press_colours(data) {
            const b = make({ color: data.color, size: 68 })
            const circle = findChild(b, "circle")
            verify(Qt.colorEqual(circle.color, data.color))
            mouseMove(b, 40, 40)
            verify(b.hovered)
            verify(Qt.colorEqual(b.fill, data.hovered), "" + b.fill)
            tryVerify(() => Qt.colorEqual(circle.color, data.hovered), 1000, "" + circle.color)
            wait_settled(b)
            mousePress(b, 40, 40)
            verify(Qt.colorEqual(b.fill, data.pressed), "" + b.fill)
            tryVerify(() => Qt.colorEqual(circle.color, data.pressed), 1000, "" + circle.color)
            mouseRelease(b, 40, 40)
            compare(clicks.count, 1)
            tryVerify(() => Qt.colorEqual(circle.color, data.hovered), 1000)
            mouseMove(b, 40, 100)
            verify(!b.hovered)
            tryVerify(() => Qt.colorEqual(circle.color, data.color), 1000)
        }

        // Timed from the pointer's arrival, not by a fixed wait: a busy machine
        // may skip frames but can't make the change end sooner.
        function test_a_colour_change_runs_over_160_ms() {
            const b = make({ color: "#10b981" })
            const circle = findChild(b, "circle")
            const shown = []
            let moved = 0
            const note = () => shown.push({ at: Date.now() - moved, color: String(circle.color) })
            circle.colorChanged.connect(note)
            moved = Date.now()
            mouseMove(b, 40, 40)
            tryVerify(() => Qt.colorEqual(circle.color, "#11cf90"), 1000)
            circle.colorChanged.disconnect(note)
            const last = shown[shown.length - 1]
            verify(Qt.colorEqual(last.color, "#11cf90"))
            // Millisecond clocks may round either way by one.
            verify(last.at >= 159, "ended after " + last.at + " ms")
            const steps = shown.slice(0, -1)
            verify(steps.length > 0, "no colour between the two")
            // Green moves one way only, from b9 up to cf.
            let green = 0xb9
            for (const step of steps) {
                const g = parseInt(step.color.substr(3, 2), 16)
                verify(g >= green && g <= 0xcf, step.at + " ms: " + step.color)
                verify(!Qt.colorEqual(step.color, "#10b981"), step.at + " ms: " + step.color)
                verify(!Qt.colorEqual(step.color, "#11cf90"), step.at + " ms: " + step.color)
                green = g
            }
        }

        function test_only_the_circle_takes_the_pointer_data() {
            return [
                { tag: "cell corner", x: 2, y: 2 },
                { tag: "caption", x: 40, y: 98 },
                { tag: "under the circle", x: 40, y: 77 },
            ]
        }

        function test_only_the_circle_takes_the_pointer(data) {
            const b = make({ size: 68 })
            wait_settled(b)
            mouseMove(b, data.x, data.y)
            verify(!b.hovered)
            mouseClick(b, data.x, data.y)
            compare(clicks.count, 0)
            mouseClick(b, 40, 40)
            compare(clicks.count, 1)
        }

        function test_glow_follows_hover_and_active() {
            const b = make({ color: "#f43f5e" })
            const glow = findChild(b, "glow")
            compare(glow.glowRadius, 20)
            verify(glow.visible)
            verify(Qt.colorEqual(glow.color, Qt.rgba(0xf4 / 255, 0x3f / 255, 0x5e / 255, 0.55)))
            compare(glow.x, findChild(b, "circle").x)
            mouseMove(b, 40, 40)
            tryCompare(glow, "glowRadius", 30, 1000)
            b.active = false
            tryCompare(glow, "glowRadius", 0, 1000)
            verify(!glow.visible)
            // The fill still reacts without the glow.
            verify(b.hovered)
            tryVerify(() => Qt.colorEqual(findChild(b, "circle").color, "#ff4669"), 1000)
        }
    }
}
