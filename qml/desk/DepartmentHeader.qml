import QtQuick
import Tellvane

// The head of a department in the desk list: a hairline, its name and the
// service's waiting count.
Item {
    id: header
    objectName: "department_header"

    property string name
    property string count_text
    property int waiting: 0

    // Whatever is narrower than this makes the list scroll sideways.
    readonly property real min_width: name_text.implicitWidth + count.implicitWidth

    height: 1 + 44

    Rectangle {
        width: header.width
        height: 1
        color: Theme.hairline
    }

    PlainText {
        id: name_text
        objectName: "department_name"
        y: 1
        height: 44
        verticalAlignment: Text.AlignVCenter
        text: header.name
        size: 15
        font.weight: 600
        color: Theme.text_list
    }

    PlainText {
        id: count
        objectName: "waiting_count"
        x: header.width - width
        y: 1
        height: 44
        verticalAlignment: Text.AlignVCenter
        text: header.count_text
        size: 13
        font.weight: header.waiting > 0 ? 600 : 400
        color: header.waiting > 0 ? Theme.alert : Theme.text_faint
    }
}
