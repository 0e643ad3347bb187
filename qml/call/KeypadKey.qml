import QtQuick
import Tellvane

// One round key of the dial pad: its text, the letters under it, and a click
// that raises its key and gives the keyboard back to the dial pad.
Item {
    id: key

    required property string modelData
    // Where the keyboard goes after a click.
    property Item focus_target
    // The key's size; a short window makes it smaller.
    property real size: 72

    readonly property string letters: ({
        "2": "ABC", "3": "DEF", "4": "GHI", "5": "JKL", "6": "MNO", "7": "PQRS", "8": "TUV",
        "9": "WXYZ"
    })[modelData] || ""
    readonly property bool erase: modelData === "\u232b"

    objectName: "dial_key_" + modelData
    width: size
    height: size

    Rectangle {
        objectName: "key_circle"
        anchors.fill: parent
        radius: key.size / 2
        border.width: 0
        color: touch.pressed ? "#26ffffff" : touch.containsMouse ? "#17ffffff" : "#0cffffff"
    }

    Column {
        id: stack
        y: (key.size - height) / 2
        width: key.size

        CallText {
            objectName: "key_text"
            width: key.size
            centred: true
            text: key.modelData
            size: key.erase ? 22 : 28
            font.weight: 500
            color: Theme.text_strong
        }

        // Empty where a key has no letters, still a line high, so every key
        // text sits at the same height.
        CallText {
            objectName: "key_letters"
            width: key.size
            centred: true
            text: key.letters
            size: 9
            font.letterSpacing: 1.5
            color: Theme.text_faint
        }
    }

    Touch {
        id: touch
        objectName: "key_touch"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: {
            AppWindow.dial_key(key.erase ? "back" : key.modelData)
            if (key.focus_target)
                key.focus_target.forceActiveFocus()
        }
    }
}
