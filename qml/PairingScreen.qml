import QtQuick
import Tellvane

// Code entry while this computer holds no pairing. The screen checks nothing:
// whatever the field holds goes to `pair` as typed.
Rectangle {
    id: screen

    readonly property bool busy: AppWindow.pairing_busy

    color: Theme.surface

    Column {
        id: column
        objectName: "pairing_column"

        x: 40
        y: 40 + Math.max(0, (screen.height - 80 - height) / 2)
        width: screen.width - 80
        spacing: 0

        Image {
            objectName: "pairing_logo"
            x: Math.max(0, column.width - 72) / 2
            width: 72
            height: 72
            sourceSize.width: 72
            sourceSize.height: 72
            source: "icons/tellvane.svg"
        }
        Item { width: 1; height: 26 }
        PlainText {
            objectName: "pairing_title"
            width: column.width
            horizontalAlignment: Text.AlignHCenter
            text: "Connect Tellvane"
            size: Theme.page_title.size
            font.weight: Theme.page_title.weight
            color: Theme.page_title.color
        }
        Item { width: 1; height: 10 }
        PlainText {
            objectName: "pairing_instruction"
            width: column.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Sign in to your business dashboard, open your profile and choose Connect Tellvane. Type the 6-digit code it shows."
            size: Theme.body.size
            color: Theme.body.color
        }
        Item { width: 1; height: 30 }
        // A plain input drawn as the controls' plain style draws its text
        // field: a white box with a grey line, padded 10 and 6, and the
        // placeholder while empty and not being typed into.
        TextInput {
            id: code
            objectName: "pairing_code_field"

            property string placeholderText: "000000"

            x: Math.max(0, column.width - 220) / 2
            width: 220
            height: 54
            leftPadding: 10
            rightPadding: 6
            topPadding: 6
            bottomPadding: 6
            font.family: Theme.family
            font.pixelSize: 26
            horizontalAlignment: TextInput.AlignHCenter
            verticalAlignment: TextInput.AlignVCenter
            color: enabled ? "#353637" : "#7f353637"
            selectionColor: "#0066ff"
            selectedTextColor: "#090909"
            selectByMouse: true
            clip: true
            inputMethodHints: Qt.ImhDigitsOnly
            // Every string of digits is acceptable, the empty one too, so
            // Enter always reaches `pair`.
            validator: RegularExpressionValidator {
                regularExpression: /^[0-9]*$/
            }
            enabled: !screen.busy
            onAccepted: AppWindow.pair(code.text)

            Rectangle {
                objectName: "field_background"
                z: -1
                width: code.width
                height: code.height
                border.width: code.activeFocus ? 2 : 1
                color: code.enabled ? "#ffffff" : "#d6d6d6"
                border.color: code.activeFocus ? "#0066ff" : "#bdbdbd"
            }

            Text {
                objectName: "field_placeholder"
                x: code.leftPadding
                y: code.topPadding
                width: code.width - (code.leftPadding + code.rightPadding)
                height: code.height - (code.topPadding + code.bottomPadding)
                text: code.placeholderText
                textFormat: Text.PlainText
                font: code.font
                color: "#88353637"
                horizontalAlignment: code.horizontalAlignment
                verticalAlignment: code.verticalAlignment
                visible: !code.length && !code.preeditText
                         && (!code.activeFocus || code.horizontalAlignment !== Qt.AlignHCenter)
                elide: Text.ElideRight
            }
        }
        Item { width: 1; height: 14 }
        PlainText {
            objectName: "pairing_message"
            width: column.width
            visible: text !== ""
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: AppWindow.pairing_message
            size: 13
            color: Theme.alert
        }
        Item { width: 1; height: 16 }
        Rectangle {
            id: connect
            objectName: "connect_button"
            x: Math.max(0, column.width - 220) / 2
            width: 220
            height: 46
            radius: 23
            border.width: 0
            color: screen.busy ? Theme.with_alpha(Theme.go, 0x55 / 255)
                               : touch.containsMouse ? Theme.go : Theme.go_rest

            PlainText {
                objectName: "connect_label"
                x: (connect.width - width) / 2
                y: (connect.height - height) / 2
                text: screen.busy ? "Connecting\u2026" : "Connect"
                size: 15
                font.weight: 600
                color: Theme.on_accent
            }

            Touch {
                id: touch
                objectName: "connect_touch"
                anchors.fill: parent
                hoverEnabled: true
                enabled: !screen.busy
                onClicked: AppWindow.pair(code.text)
            }
        }
        Item { width: 1; height: 34 }
        PlainText {
            objectName: "vault_note"
            width: column.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Your password stays with your dashboard. This computer gets its own key, kept in the system's password vault."
            size: 12
            color: Theme.text_dim
        }
        Item { width: 1; height: 6 }
        PlainText {
            objectName: "host_line"
            width: column.width
            horizontalAlignment: Text.AlignHCenter
            text: AppWindow.pairing_note
            size: 11
            color: "#45494f"
        }
    }
}
