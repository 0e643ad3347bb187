import QtQuick
import Tellvane

// One search hit on the dial pad: a handset, the title and the detail; a
// click calls it back by its key.
Item {
    id: row

    required property int index
    required property string key
    required property string title
    required property string detail

    objectName: "result_" + index
    height: 44

    // The click area's wait, which a row made again for the same hit
    // carries on (Touch).
    function changed_at() {
        return touch.changed_at()
    }

    function carry_on(at) {
        touch.carry_on(at)
    }

    Rectangle {
        objectName: "result_background"
        anchors.fill: parent
        radius: 10
        border.width: 0
        color: touch.containsMouse ? "#0dffffff" : "transparent"
    }

    Icon {
        objectName: "result_icon"
        x: 10
        y: 15
        width: 14
        height: 14
        path: Icons.handset
        color: Theme.text_faint
    }

    // The title takes what the detail leaves; neither shrinks below its
    // natural width, so a long pair pushes the detail past the right edge.
    CallText {
        id: title_text
        objectName: "result_title"
        x: 36
        width: Math.max(implicitWidth, detail_text.x - 12 - 36)
        height: 44
        verticalAlignment: Text.AlignVCenter
        text: row.title
        size: 14
        color: Theme.text_list
    }

    CallText {
        id: detail_text
        objectName: "result_detail"
        x: Math.max(36 + title_text.implicitWidth + 12, row.width - 10 - implicitWidth)
        width: implicitWidth
        height: 44
        verticalAlignment: Text.AlignVCenter
        text: row.detail
        size: 12.5
        color: Theme.text_faint
    }

    RowTouch {
        id: touch
        objectName: "result_touch"
        anchors.fill: parent
        key: row.key
        onChosen: key => AppWindow.call_back(key)
    }
}
