import QtQuick
import Tellvane

// The head of the recent calls in the desk's list: a hairline, "Recent",
// and the hint while there are none.
Column {
    id: head
    objectName: "recent_head"

    readonly property real min_width: 0

    spacing: 0

    Rectangle {
        objectName: "recent_divider"
        width: head.width
        height: 1
        color: Theme.hairline
    }

    Item {
        objectName: "recent_header"
        width: head.width
        height: 44

        PlainText {
            objectName: "recent_header_text"
            height: 44
            verticalAlignment: Text.AlignVCenter
            text: "Recent"
            size: 15
            font.weight: 600
            color: Theme.text_list
        }
    }

    PlainText {
        objectName: "recent_empty_hint"
        width: head.width
        visible: AppWindow.recent_rows.count === 0
        text: "Your calls will show here."
        size: 13
        color: Theme.text_faint
    }
}
