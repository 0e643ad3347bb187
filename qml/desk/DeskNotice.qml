import QtQuick
import Tellvane

// An amber notice under the day summary: one line of text and, when the
// notice has one, a green action pill at its right end. A text too long for
// the box ends in an ellipsis, and pointing at it shows the whole of it.
Item {
    id: notice

    // What the box says, and whether it has a pill to press.
    property string message
    property bool has_action: true
    property string action_text

    // The pill is as wide as its label and 14 px of pill either side.
    readonly property real pill_width: action.implicitWidth + 28
    // The text takes what the paddings and the pill leave, so the pill stays
    // in the box whatever the text.
    readonly property real text_width: Math.max(0, has_action
                                                   ? box.width - 16 - 12 - pill_width - 8
                                                   : box.width - 16 - 16)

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
            text: notice.message
            elide: Text.ElideRight
            size: 13.5
            color: Theme.amber_text

            MouseArea {
                id: text_hover
                objectName: "notice_text_hover"
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.NoButton
            }
        }

        Rectangle {
            id: pill
            objectName: "notice_action_button"
            x: 16 + notice.text_width + 12
            y: 8
            width: notice.pill_width
            height: 32
            visible: notice.has_action
            radius: 16
            border.width: 0
            color: touch.containsMouse ? Theme.go : Theme.go_rest

            PlainText {
                id: action
                objectName: "notice_action_label"
                x: (pill.width - width) / 2
                y: (pill.height - height) / 2
                text: notice.action_text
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

    // The whole text of a cut notice, over what lies above the box.
    Rectangle {
        objectName: "notice_tip"
        visible: text_hover.containsMouse && text.truncated
        y: box.y - height - 4
        width: notice.width
        height: tip_text.implicitHeight + 16
        radius: 8
        color: Theme.surface
        border.width: 1
        border.color: "#40fbbf24"

        PlainText {
            id: tip_text
            objectName: "notice_tip_text"
            x: 10
            y: 8
            width: parent.width - 20
            wrapMode: Text.Wrap
            maximumLineCount: 6
            elide: Text.ElideRight
            text: notice.message
            size: 13
            color: Theme.amber_text
        }
    }
}
