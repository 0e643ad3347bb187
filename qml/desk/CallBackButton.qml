import QtQuick
import Tellvane

// The small round handset of a recent call; it lights up under the pointer.
Rectangle {
    id: button

    // The recent call it calls back.
    property string key

    signal clicked(string key)

    readonly property bool hovered: touch.containsMouse

    implicitWidth: 30
    implicitHeight: 30
    radius: 15
    border.width: 0
    color: hovered ? Theme.with_alpha(Theme.go, 0x26 / 255) : "transparent"

    Icon {
        objectName: "call_back_icon"
        x: 7.5
        y: 7.5
        width: 15
        height: 15
        path: Icons.handset
        color: button.hovered ? Theme.go_light : Theme.text_dim
    }

    RowTouch {
        id: touch
        objectName: "call_back_touch"
        anchors.fill: parent
        key: button.key
        onChosen: key => button.clicked(key)
    }
}
