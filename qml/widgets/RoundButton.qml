import QtQuick
import Tellvane

// The large round action button of the call screens: a circle with a white
// icon, a glow in its own colour and a caption beneath.
Item {
    id: button

    property string icon
    property string text
    property color color
    property real size: 68
    property bool active: true

    signal clicked

    readonly property real cell: Math.max(size, 80)
    readonly property bool hovered: touch.containsMouse
    readonly property bool pressed: touch.pressed
    readonly property color fill: pressed ? Theme.darker(color, 0.25)
                                          : hovered ? Theme.brighter(color, 0.12) : color
    readonly property real blur: !active ? 0 : hovered ? 30 : 20

    implicitWidth: cell
    implicitHeight: 108

    Halo {
        id: glow
        objectName: "glow"
        x: circle.x
        y: circle.y
        width: button.size
        height: button.size
        glowRadius: button.blur
        color: Theme.with_alpha(button.color, 0.55)
        cornerRadius: button.size / 2 + glowRadius
        visible: glowRadius > 0

        Behavior on glowRadius {
            NumberAnimation {
                duration: 160
                easing.type: Easing.Linear
            }
        }
    }

    Rectangle {
        id: circle
        objectName: "circle"
        x: (button.cell - button.size) / 2
        y: (80 - button.size) / 2
        width: button.size
        height: button.size
        radius: button.size / 2
        border.width: 0
        color: button.fill

        Behavior on color {
            ColorAnimation {
                duration: 160
                easing.type: Easing.Linear
            }
        }

        Icon {
            objectName: "icon"
            x: (button.size - width) / 2
            y: (button.size - height) / 2
            width: 0.42 * button.size
            height: 0.42 * button.size
            path: button.icon
            color: Theme.on_accent
        }

        Touch {
            id: touch
            objectName: "touch"
            anchors.fill: parent
            hoverEnabled: true
            onClicked: button.clicked()
        }
    }

    Text {
        objectName: "caption"
        x: 0
        y: 90
        width: button.cell
        text: button.text
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignTop
        font.pixelSize: 12
        font.weight: 400
        color: Theme.call_muted
    }
}
