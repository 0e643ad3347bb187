import QtQuick
import Tellvane

// The amber notice under the day summary, with its green action pill; or,
// in its place, why the desk could not be loaded (the desk tries again by
// itself) or why a call could not be joined, with no pill.
Item {
    id: notice

    // Why the desk is missing, or why a call could not be joined: nothing to press.
    readonly property bool load_failed: AppWindow.load_notice !== "" || AppWindow.join_notice !== ""
    // The pill is as wide as its label and 14 px of pill either side.
    readonly property real pill_width: action.implicitWidth + 28
    // The notice keeps its natural width when the space left is smaller;
    // why the desk is missing, words of the service's, ends in the box.
    readonly property real text_width: load_failed ? box.width - 16 - 16
                                       : Math.max(text.implicitWidth,
                                                  box.width - 16 - 12 - pill_width - 8)

    implicitHeight: 64

    Rectangle {
        id: box
        objectName: "notice_box"
        y: 16
        width: notice.width
        height: 48
        radius: 12
        color: "#14fbbf24"
        border.width: 1
        border.color: "#40fbbf24"

        PlainText {
            id: text
            objectName: "notice_text"
            x: 16
            width: notice.text_width
            height: 48
            verticalAlignment: Text.AlignVCenter
            text: AppWindow.load_notice !== "" ? AppWindow.load_notice
                  : AppWindow.join_notice !== "" ? AppWindow.join_notice : AppWindow.notice
            elide: notice.load_failed ? Text.ElideRight : Text.ElideNone
            size: 13.5
            color: Theme.amber_text
        }

        Rectangle {
            id: pill
            objectName: "notice_action_button"
            x: 16 + notice.text_width + 12
            y: 8
            width: notice.pill_width
            height: 32
            visible: !notice.load_failed
            radius: 16
            border.width: 0
            color: touch.containsMouse ? Theme.go : Theme.go_rest

            PlainText {
                id: action
                objectName: "notice_action_label"
                x: (pill.width - width) / 2
                y: (pill.height - height) / 2
                text: AppWindow.notice_action
                size: 13
                font.weight: 600
                color: Theme.on_accent
            }

            Touch {
                id: touch
                objectName: "notice_action_touch"
                anchors.fill: parent
                hoverEnabled: true
                onClicked: AppWindow.im_back()
            }
        }
    }
}
