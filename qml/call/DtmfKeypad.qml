import QtQuick
import Tellvane

// Telephone keys for a live call: the keys sent so far, then four rows of
// three round keys. A click sends its key; the keyboard sends nothing.
Column {
    id: keypad

    readonly property var key_rows: [["1", "2", "3"], ["4", "5", "6"], ["7", "8", "9"],
        ["*", "0", "#"]]

    // The keys' height; a short window makes them lower, and a key lower
    // than it is wide is a pill, as easy to hit across.
    property real key: 58
    // The keypad's height with its keys and the gaps between them at their full size.
    readonly property real full_height: digits.implicitHeight + 4 * 58 + 4 * 8

    spacing: 8

    CallText {
        id: digits
        objectName: "digits_line"
        width: keypad.width
        centred: true
        // A space keeps the line's height before the first key.
        text: AppWindow.sent_digits === "" ? " " : AppWindow.sent_digits
        size: 22
        font.letterSpacing: 3
        color: Theme.call_text
    }

    Repeater {
        model: keypad.key_rows

        Item {
            id: key_row

            required property var modelData
            required property int index

            objectName: "dtmf_row" + index
            width: keypad.width
            height: keypad.key

            Row {
                x: (key_row.width - width) / 2
                spacing: 18

                Repeater {
                    model: key_row.modelData

                    Item {
                        id: key

                        required property string modelData

                        objectName: "dtmf_key_" + modelData
                        width: 58
                        height: keypad.key

                        Rectangle {
                            objectName: "key_circle"
                            anchors.fill: parent
                            radius: keypad.key / 2
                            border.width: 0
                            color: touch.pressed ? "#2effffff"
                                                 : touch.containsMouse ? "#1affffff" : "#10ffffff"
                        }

                        CallText {
                            objectName: "key_label"
                            x: (58 - width) / 2
                            y: (keypad.key - height) / 2
                            text: key.modelData
                            size: 24
                            font.weight: 500
                            color: Theme.call_text
                        }

                        Touch {
                            id: touch
                            objectName: "key_touch"
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: AppWindow.send_key(key.modelData)
                        }
                    }
                }
            }
        }
    }
}
