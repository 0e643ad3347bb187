import QtQuick
import Tellvane

// Why the agent can't take the ringing call: a reason declines it with its
// key, Back returns to Accept and Decline.
Column {
    id: reasons

    readonly property var decline_reasons: [
        { key: "WITH_CUSTOMER", label: "I'm with a customer" },
        { key: "BREAK", label: "Going on a break" },
        { key: "WRONG_DEPARTMENT", label: "Wrong department" },
        { key: "OTHER", label: "Other reason" },
    ]

    spacing: 10

    CallText {
        objectName: "reasons_title"
        width: reasons.width
        centred: true
        text: "Why can't you take it?"
        size: 14
        color: Theme.call_muted
    }

    Repeater {
        objectName: "reason_rows"
        model: reasons.decline_reasons

        Item {
            id: row

            required property var modelData
            required property int index
            readonly property string key: modelData.key

            objectName: "reason_" + key
            width: reasons.width
            height: 44

            Rectangle {
                objectName: "reason_box"
                x: (row.width - 300) / 2
                width: 300
                height: 44
                radius: 22
                border.width: 1
                color: touch.containsMouse ? "#33f43f5e" : "#0fffffff"
                border.color: touch.containsMouse ? "#88f43f5e" : "#1fffffff"

                CallText {
                    objectName: "reason_label"
                    x: (300 - width) / 2
                    y: (44 - height) / 2
                    text: row.modelData.label
                    size: 14
                    font.weight: 500
                    color: Theme.call_text
                }

                Touch {
                    id: touch
                    objectName: "reason_touch"
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: {
                        const key = row.key
                        AppWindow.show_decline_reasons(false)
                        AppWindow.decline(key)
                    }
                }
            }
        }
    }

    CallText {
        objectName: "reasons_back"
        width: reasons.width
        centred: true
        text: "Back"
        size: 13
        color: Theme.call_muted

        Touch {
            objectName: "back_touch"
            anchors.fill: parent
            onClicked: AppWindow.show_decline_reasons(false)
        }
    }
}
