import QtQuick
import Tellvane

// A caller waiting in a department's queue, with the pill that takes them.
Item {
    id: row

    property string call_id
    property string caller
    property string waited
    property int position: 0

    // Position, gaps and the pill; the caller text gets what is left.
    readonly property real min_width: 14 + 14 + 14 + waiting.implicitWidth + 14 + 58

    height: 34

    PlainText {
        objectName: "caller_position"
        width: 14
        height: 34
        verticalAlignment: Text.AlignVCenter
        text: String(row.position)
        size: 13
        font.weight: 600
        color: Theme.alert
    }

    PlainText {
        objectName: "caller_text"
        x: 28
        width: Math.max(0, row.width - 114 - waiting.implicitWidth)
        height: 34
        clip: true
        verticalAlignment: Text.AlignVCenter
        text: row.caller
        size: 14
        color: Theme.text_list
    }

    PlainText {
        id: waiting
        objectName: "caller_waited"
        x: take.x - 14 - width
        height: 34
        verticalAlignment: Text.AlignVCenter
        text: "waiting " + row.waited
        size: 13
        color: Theme.text_secondary
    }

    Rectangle {
        id: take
        objectName: "take_button"
        x: row.width - 58
        y: 4
        width: 58
        height: 26
        radius: 13
        border.width: 0
        color: touch.containsMouse ? Theme.go : Theme.with_alpha(Theme.go, 0x26 / 255)

        PlainText {
            objectName: "take_label"
            x: (take.width - width) / 2
            y: (take.height - height) / 2
            text: "Take"
            size: 12
            font.weight: 600
            color: touch.containsMouse ? Theme.on_accent : Theme.go_light
        }

        RowTouch {
            id: touch
            objectName: "take_touch"
            anchors.fill: parent
            key: row.call_id
            onChosen: call_id => AppWindow.take(call_id)
        }
    }
}
