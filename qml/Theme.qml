pragma Singleton
import QtQuick

// The palette and type scale the screens share. Nothing here changes at run time.
QtObject {
    readonly property string family: "Inter"

    readonly property color surface: "#111214"
    readonly property color hairline: "#12ffffff"
    readonly property color text_strong: "#f3f4f6"
    readonly property color text_list: "#e8e9ec"
    readonly property color text_header: "#d4d6db"
    readonly property color text_secondary: "#a7abb3"
    readonly property color text_body: "#9ca1aa"
    readonly property color text_caption: "#8a8f98"
    readonly property color text_faint: "#6f747d"
    readonly property color text_dim: "#565b63"
    readonly property color call_text: "#eef2ff"
    readonly property color call_muted: "#8b93b0"
    readonly property color go: "#10b981"
    readonly property color go_rest: "#0ea371"
    readonly property color go_light: "#34d399"
    readonly property color alert: "#f87171"
    readonly property color alert_light: "#fca5a5"
    readonly property color danger: "#f43f5e"
    readonly property color amber_text: "#fcd34d"
    readonly property color teal: "#5eead4"
    readonly property color indigo: "#818cf8"
    readonly property color on_accent: "#ffffff"

    // Text styles used on more than one screen.
    readonly property QtObject page_title: QtObject {
        readonly property int size: 26
        readonly property int weight: 600
        readonly property color color: "#f3f4f6"
    }
    readonly property QtObject body: QtObject {
        readonly property int size: 14
        readonly property int weight: 400
        readonly property color color: "#9ca1aa"
    }
    readonly property QtObject footer_link: QtObject {
        readonly property int size: 12
        readonly property int weight: 400
        readonly property color color: "#565b63"
        readonly property color hovered: "#d4d6db"
    }

    // c with its alpha replaced by a (0..1).
    function with_alpha(c, a) {
        return Qt.rgba(c.r, c.g, c.b, a)
    }

    // Brighter by f: the HSV value times (1 + f); darker by f: divided by
    // (1 + f). Scaling the value scales every channel alike, so both work on
    // the 8-bit channels, held to 0..255 and cut to whole numbers; the alpha
    // stays.
    function brighter(c, f) {
        return scaled(c, x => x * (1 + f))
    }

    function darker(c, f) {
        return scaled(c, x => x / (1 + f))
    }

    function scaled(c, scale) {
        function channel(x) {
            return Math.floor(Math.min(255, Math.max(0, scale(Math.round(x * 255))))) / 255
        }
        return Qt.rgba(channel(c.r), channel(c.g), channel(c.b), c.a)
    }
}
