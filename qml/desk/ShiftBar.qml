import QtQuick
import Tellvane

// Who is on shift at this shared computer, and the link that ends the shift.
Item {
    id: bar

    readonly property real min_width: shift_text.implicitWidth + end_shift.implicitWidth

    implicitHeight: 26

    PlainText {
        id: shift_text
        objectName: "shift_text"
        height: 26
        verticalAlignment: Text.AlignVCenter
        text: AppWindow.shift_text
        size: 12.5
        color: Theme.text_secondary
    }

    PlainText {
        id: end_shift
        objectName: "end_shift_link"
        x: bar.width - width
        height: 26
        verticalAlignment: Text.AlignVCenter
        text: "End my shift"
        size: 12.5
        font.weight: 600
        color: touch.containsMouse ? Theme.alert_light : Theme.alert

        Touch {
            id: touch
            objectName: "end_shift_touch"
            anchors.fill: parent
            hoverEnabled: true
            onClicked: AppWindow.end_shift()
        }
    }
}
