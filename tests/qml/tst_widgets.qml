import QtQuick
import QtTest
import Tellvane
import Tellvane.Test

// Widgets go on a visible stage; the test case item itself is not shown.
Item {
    id: stage

    width: 400
    height: 300

    TestCase {
        id: test

        name: "Widgets"
        when: windowShown

        Component {
            id: ripple
            Ripple { color: "#5eead4" }
        }
        Component {
            id: bars
            VoiceBars { width: 300; height: 40; active: true }
        }
        Component {
            id: strip
            QueueStrip { text: "2 waiting in Sales   ·   longest 1:10" }
        }
        Component {
            id: label
            Label { text: "INCOMING CALL" }
        }
        Component {
            id: halo
            Rectangle {
                property alias glow: glow
                width: 300
                height: 300
                color: "black"
                Halo {
                    id: glow
                    x: 116
                    y: 116
                    width: 68
                    height: 68
                    glowRadius: 20
                    cornerRadius: 34 + glowRadius
                    color: "#f43f5e"
                }
            }
        }
        Component {
            id: row
            Row {
                property alias icon: icon
                property alias after: after
                Icon { id: icon; width: 16; height: 16; path: ""; color: "#fb7185" }
                Rectangle { id: after; width: 10; height: 10 }
            }
        }

        function test_ripple_data() {
            return [
                { tag: "start", t: 0, phase: 0, p: 0 },
                { tag: "half phase", t: 0, phase: 0.5, p: 0.5 },
                { tag: "later", t: 1100, phase: 0, p: 0.5 },
                { tag: "wraps", t: 3300, phase: 0.5, p: 0 },
                { tag: "nearly done", t: 2199, phase: 0, p: 2199 / 2200 },
                { tag: "negative phase", t: 0, phase: -0.25, p: 0.75 },
            ]
        }

        function test_ripple(data) {
            AnimationClock.fix(data.t)
            const r = createTemporaryObject(ripple, stage, { phase: data.phase })
            fuzzyCompare(r.progress, data.p, 1e-9)
            const d = 120 + 170 * data.p
            fuzzyCompare(r.implicitWidth, d, 1e-9)
            fuzzyCompare(r.implicitHeight, d, 1e-9)
            const ring = findChild(r, "ring")
            fuzzyCompare(ring.radius, d / 2, 1e-9)
            fuzzyCompare(ring.color.a, (1 - data.p) * 0.08, 1 / 255)
            fuzzyCompare(ring.border.color.a, (1 - data.p) * 0.6, 1 / 255)
            compare(ring.border.width, 2)
            fuzzyCompare(ring.color.r, 0x5e / 255, 1e-3)
            fuzzyCompare(ring.border.color.b, 0xd4 / 255, 1e-3)
        }

        function test_ripple_at_half_phase_is_205_px() {
            AnimationClock.fix(0)
            const r = createTemporaryObject(ripple, stage, { phase: 0.5 })
            compare(r.diameter, 205)
        }

        function heights(b) {
            const result = []
            for (let i = 0; i < 7; ++i)
                result.push(findChild(b, "bar" + i).height)
            return result
        }

        function test_voice_bars_at_fixed_times_data() {
            const start = [8.00, 27.02, 33.94, 24.36, 11.62, 29.30, 33.43]
            return [
                { tag: "0", t: 0, heights: start },
                { tag: "520", t: 520, heights: start },
                { tag: "1040", t: 1040, heights: start },
            ]
        }

        function test_voice_bars_at_fixed_times(data) {
            AnimationClock.fix(data.t)
            const b = createTemporaryObject(bars, stage)
            const h = heights(b)
            for (let i = 0; i < 7; ++i) {
                fuzzyCompare(h[i], data.heights[i], 0.01)
                const bar = findChild(b, "bar" + i)
                fuzzyCompare(bar.y, (40 - h[i]) / 2, 1e-6)
                compare(bar.width, 5)
                compare(bar.radius, 2.5)
            }
        }

        function test_voice_bar_peaks_at_260() {
            AnimationClock.fix(260)
            const b = createTemporaryObject(bars, stage)
            const bar = findChild(b, "bar0")
            fuzzyCompare(bar.height, 34, 1e-5)
            fuzzyCompare(bar.y, 3, 1e-5)
        }

        function test_inactive_bars_rest_at_6_px() {
            AnimationClock.fix(260)
            const b = createTemporaryObject(bars, stage, { active: false })
            for (let i = 0; i < 7; ++i) {
                const bar = findChild(b, "bar" + i)
                compare(bar.height, 6)
                compare(bar.y, 17)
            }
            b.active = true
            fuzzyCompare(findChild(b, "bar0").height, 34, 1e-5)
        }

        function test_voice_bars_stand_centred_in_a_row() {
            AnimationClock.fix(0)
            const b = createTemporaryObject(bars, stage, { width: 396 })
            const r = findChild(b, "row")
            compare(r.width, 65)
            fuzzyCompare(r.x, (396 - 65) / 2, 1e-9)
            for (let i = 0; i < 7; ++i)
                compare(findChild(b, "bar" + i).x, 10 * i)
            const top = findChild(b, "bar0").gradient.stops
            verify(Qt.colorEqual(top[0].color, "#5eead4"))
            verify(Qt.colorEqual(top[1].color, "#818cf8"))
        }

        function test_an_empty_icon_path_keeps_its_box() {
            const r = createTemporaryObject(row, stage)
            compare(r.icon.width, 16)
            compare(r.after.x, 16)
            r.icon.path = Icons.hourglass
            compare(r.after.x, 16)
        }

        function test_an_icon_scales_its_24_unit_box_data() {
            return [{ tag: "16", size: 16 }, { tag: "26", size: 26 }, { tag: "24", size: 24 },
                    { tag: "28.56", size: 28.56 }]
        }

        // The icon is drawn into an image of its box in whole device pixels,
        // shown pixel for pixel; the handset reaches from 3 to 21 of its 24
        // units, centred in the box, in the icon's colour. tests/qml.cmake
        // runs this again at fractional and whole device pixel ratios.
        function test_an_icon_scales_its_24_unit_box(data) {
            const r = createTemporaryObject(row, stage)
            r.icon.path = Icons.handset
            r.icon.width = data.size
            r.icon.height = data.size
            const shape = findChild(r.icon, "shape")
            const ratio = Screen.devicePixelRatio
            const whole = Math.ceil(data.size * ratio)
            fuzzyCompare(shape.width * ratio, whole, 1e-9)
            fuzzyCompare(shape.height * ratio, whole, 1e-9)
            tryCompare(shape, "status", Image.Ready)
            // The image has the pixels it covers: nothing stretches it.
            compare(shape.sourceSize.width, whole)
            compare(shape.sourceSize.height, whole)
            fuzzyCompare(shape.paintedWidth * ratio, whole, 1e-9)
            waitForRendering(r)
            const found = Pixels.ink(r.icon, "#ffffff", "#fb7185")
            compare(found.ratio, ratio)
            const device = data.size * ratio
            const scale = device / 24
            verify(Math.abs(found.left - 3 * scale) <= 1, "left " + found.left)
            verify(Math.abs(found.top - 3 * scale) <= 1, "top " + found.top)
            verify(Math.abs(found.right - 21 * scale) <= 1, "right " + found.right)
            verify(Math.abs(found.bottom - 21 * scale) <= 1, "bottom " + found.bottom)
            verify(Math.abs((found.left + found.right) / 2 - device / 2) <= 0.5,
                   "across " + found.left + " to " + found.right)
            verify(Math.abs((found.top + found.bottom) / 2 - device / 2) <= 0.5,
                   "down " + found.top + " to " + found.bottom)
            verify(found.solid > 0)
        }

        // A button's glow: it reaches radius + corner beyond its 68 px box,
        // drawn at half size, its colour strongest over the box and gone at
        // its edge; a radius on the move is drawn at whole pixels.
        function test_a_halo_glows_around_its_box() {
            const r = createTemporaryObject(halo, stage)
            const picture = findChild(r.glow, "halo_image")
            compare(picture.x, -74)
            compare(picture.y, -74)
            compare(picture.width, 216)
            compare(picture.height, 216)
            compare(picture.sourceSize.width, 108)
            compare(picture.sourceSize.height, 108)
            tryCompare(picture, "status", Image.Ready)
            waitForRendering(r)
            const image = grabImage(r)
            const ratio = image.width / 300
            const at = (x, y) => image.pixel(Math.round(x * ratio), Math.round(y * ratio))
            const middle = at(150, 150)
            verify(middle.r > 0.2, "red " + middle.r)
            verify(middle.r > 2 * middle.g && middle.r > 2 * middle.b, String(middle))
            // Weaker towards the edge, along the axis and the diagonal.
            verify(at(100, 150).r < middle.r && at(60, 150).r < at(100, 150).r)
            verify(at(100, 100).r < at(100, 150).r)
            // Nothing at the image's edge (42 px in) nor beyond it.
            verify(at(43, 150).r < 0.02, "edge " + at(43, 150).r)
            compare(at(20, 150), Qt.rgba(0, 0, 0, 1))
            r.glow.glowRadius = 25.4
            compare(r.glow.drawn_radius, 25)
            compare(picture.width, 68 + 2 * (25 + 59))
            const drawn = String(picture.source)
            r.glow.glowRadius = 25.45
            compare(String(picture.source), drawn)
            r.glow.glowRadius = 30
            compare(picture.width, 256)
            verify(String(picture.source) !== drawn)
            tryCompare(picture, "status", Image.Ready)
        }

        function test_an_icon_of_another_colour_or_path_is_drawn_anew() {
            const r = createTemporaryObject(row, stage)
            r.icon.path = Icons.handset
            const shape = findChild(r.icon, "shape")
            const first = shape.source
            r.icon.color = "#34d399"
            verify(shape.source !== first)
            r.icon.path = Icons.mic
            verify(shape.source !== first)
            r.icon.path = ""
            compare(shape.visible, false)
            compare(String(shape.source), "")
        }

        function test_label_defaults() {
            const l = createTemporaryObject(label, stage)
            compare(l.size, 10.5)
            fuzzyCompare(l.font.pointSize * Fonts.dpi / 72, 10.5, 1e-6)
            compare(l.font.weight, 600)
            // Kept in 1/64 px steps by the font engine.
            fuzzyCompare(l.font.letterSpacing, 1.4, 1 / 64)
            verify(Qt.colorEqual(l.color, "#565d78"))
            compare(l.textFormat, Text.PlainText)
            compare(l.wrapMode, Text.NoWrap)
            compare(l.horizontalAlignment, Text.AlignLeft)
        }

        function test_queue_strip() {
            const s = createTemporaryObject(strip, stage)
            const text = findChild(s, "text")
            compare(s.implicitWidth, Math.ceil(56 + text.implicitWidth))
            compare(s.height, 40)
            compare(s.radius, 20)
            compare(s.border.width, 1)
            fuzzyCompare(s.color.a, 0.12, 1 / 255)
            fuzzyCompare(s.border.color.a, 0.35, 1 / 255)
            const hourglass = findChild(s, "hourglass")
            compare(hourglass.y, 12)
            compare(hourglass.width, 16)
            compare(hourglass.path, Icons.hourglass)
            verify(Qt.colorEqual(hourglass.color, "#fb7185"))
            compare(text.font.pixelSize, 13)
            compare(text.font.weight, 600)
            compare(text.height, 40)
            compare(text.verticalAlignment, Text.AlignVCenter)
            compare(text.textFormat, Text.PlainText)
            verify(Qt.colorEqual(text.color, "#fb7185"))

            // Content width: icon, text and paddings sit snugly.
            s.width = s.implicitWidth
            compare(hourglass.x, 14 + (s.width - 30 - 26 - text.implicitWidth) / 2)
            compare(text.x, hourglass.x + 26)
            // Wider: the group stays in the middle between the paddings.
            s.width = s.implicitWidth + 100
            fuzzyCompare(hourglass.x, 14 + (s.width - 30 - 26 - text.implicitWidth) / 2, 1e-9)
        }

        function test_queue_strip_with_empty_text_still_draws_the_pill() {
            const s = createTemporaryObject(strip, stage, { text: "" })
            compare(s.implicitWidth, 56)
            verify(s.visible)
            verify(findChild(s, "hourglass").visible)
        }

        function colour(name) {
            return Qt.tint(name, "transparent")
        }

        function test_theme_colour_steps() {
            const rose = colour("#f43f5e")
            verify(Qt.colorEqual(Theme.brighter(rose, 0.12), Qt.rgba(255 / 255, 70 / 255, 105 / 255, 1)))
            verify(Qt.colorEqual(Theme.darker(rose, 0.25), Qt.rgba(195 / 255, 50 / 255, 75 / 255, 1)))
            // Channels are held at full; the alpha stays.
            verify(Qt.colorEqual(Theme.brighter(colour("#80ffffff"), 0.12), "#80ffffff"))
            verify(Qt.colorEqual(Theme.with_alpha(rose, 0.5), Qt.rgba(0xf4 / 255, 0x3f / 255, 0x5e / 255, 0.5)))
        }
    }
}
