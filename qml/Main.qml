import QtQuick
import QtQuick.Window
import Tellvane

// The program's one window: its background, the glow and exactly one screen
// for the value of AppWindow.screen.
Window {
    id: root

    readonly property string screen_name: AppWindow.screen
    readonly property bool call_screen: Screens.is_call(screen_name)

    title: "Quelbrin Tellvane"
    minimumWidth: 460
    minimumHeight: 640
    width: 540
    height: 820
    color: "#05060d"
    flags: screen_name === Screens.ringing ? (Qt.Window | Qt.WindowStaysOnTopHint) : Qt.Window

    // The animations of the call screens move only while one is shown.
    Binding {
        target: AnimationClock
        property: "running"
        value: root.call_screen && root.visible
    }

    // A linear gradient at 165 degrees: from the top edge down, leaning
    // right. A plain gradient runs down its rectangle, so the rectangle is
    // turned by the angle and made just large enough to cover the window.
    Item {
        id: background

        // The gradient's direction, and the window's extent along it and
        // across it.
        readonly property real dx: Math.sin(165 * Math.PI / 180)
        readonly property real dy: -Math.cos(165 * Math.PI / 180)
        readonly property real span: Math.abs(width * dx) + Math.abs(height * dy)
        readonly property real across: Math.abs(width * dy) + Math.abs(height * dx)

        anchors.fill: parent
        clip: true

        Rectangle {
            x: (background.width - width) / 2
            y: (background.height - height) / 2
            width: background.across + 2
            height: background.span
            rotation: -15
            border.width: 0
            gradient: Gradient {
                GradientStop { position: 0; color: "#0b1124" }
                GradientStop { position: 0.6; color: "#05060d" }
                GradientStop { position: 1; color: "#0d0819" }
            }
        }
    }

    // The screen switch, in paint order. Each slot holds its screen while its
    // condition holds; the call card stays one instance across its three
    // values. The glow, the desk and the call card, once made, are kept and
    // only hidden, so a ring shows at once; each starts afresh when shown.
    // The other screens are made when shown and let go after, and none is
    // loaded before it is first needed.
    component KeptSlot: Loader {
        id: kept_slot

        property bool shown: false
        // The slot's item is made the first time it shows.
        property bool made: false

        anchors.fill: parent
        active: shown || made
        visible: shown
        asynchronous: false
        onShownChanged: {
            if (shown)
                made = true
            if (shown && item && item.shown_again)
                item.shown_again()
        }
    }
    component ScreenSlot: Loader {
        property bool shown: false

        anchors.fill: parent
        active: shown
        visible: shown
    }

    KeptSlot {
        objectName: "glow_layer"
        shown: root.screen_name !== Screens.idle
        source: "GlowLayer.qml"
    }
    KeptSlot {
        objectName: "desk_screen"
        shown: root.screen_name === Screens.idle
        source: "DeskScreen.qml"
    }
    ScreenSlot {
        objectName: "station_screen"
        shown: root.screen_name === Screens.station
        source: "StationScreen.qml"
    }
    ScreenSlot {
        objectName: "pairing_screen"
        shown: root.screen_name === Screens.pairing
        source: "PairingScreen.qml"
    }
    ScreenSlot {
        objectName: "dialpad_screen"
        shown: root.screen_name === Screens.dialpad
        source: "DialPadScreen.qml"
    }
    KeptSlot {
        objectName: "call_card"
        shown: Screens.is_card(root.screen_name)
        source: "CallCard.qml"
    }
    ScreenSlot {
        objectName: "in_call_panel"
        shown: root.screen_name === Screens.in_call
        source: "InCallPanel.qml"
    }
}
