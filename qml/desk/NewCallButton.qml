import QtQuick
import Tellvane

// The green "New call" pill of the desk header; it opens the dial pad.
Rectangle {
    id: pill

    readonly property bool hovered: touch.containsMouse

    implicitWidth: 13 + 6 + label.implicitWidth + 30
    implicitHeight: 26
    radius: 13
    border.width: 0
    color: Theme.with_alpha(Theme.go, (hovered ? 0x33 : 0x1f) / 255)

    Icon {
        x: 15
        y: 6.5
        width: 13
        height: 13
        path: Icons.handset
        color: Theme.go_light
    }

    PlainText {
        id: label
        objectName: "new_call_label"
        x: 34
        height: 26
        verticalAlignment: Text.AlignVCenter
        text: "New call"
        size: 12.5
        font.weight: 600
        color: Theme.go_light
    }

    Touch {
        id: touch
        objectName: "new_call_touch"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: AppWindow.open_dialpad()
    }
}
