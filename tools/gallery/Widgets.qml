import QtQuick
import QtQuick.Window
import Tellvane

// Every widget in the sizes and colours the screens use.
Window {
    width: 540
    height: 820
    color: "#05060d"

    Column {
        x: 20
        y: 20
        spacing: 18

        Text {
            text: "RoundButton"
            textFormat: Text.PlainText
            color: Theme.text_caption
            font.pixelSize: 13
        }
        Row {
            spacing: 0
            RoundButton { objectName: "accept"; size: 80; color: "#10b981"; icon: Icons.handset; text: "Accept" }
            RoundButton { size: 68; color: "#f43f5e"; icon: Icons.hang_up; text: "Decline" }
            RoundButton { size: 80; color: "#f43f5e"; icon: Icons.hang_up; text: "Cancel" }
            RoundButton { size: 72; color: "#10b981"; icon: Icons.handset; text: "" }
        }
        Row {
            spacing: 0
            RoundButton { size: 68; color: "#6366f1"; icon: Icons.keypad; text: "Hide keys"; active: true }
            RoundButton { size: 68; color: "#334155"; icon: Icons.keypad; text: "Keypad"; active: false }
            RoundButton { size: 68; color: "#f59e0b"; icon: Icons.mic_off; text: "Unmute"; active: true }
            RoundButton { size: 68; color: "#334155"; icon: Icons.mic; text: "Mute"; active: false }
            RoundButton { size: 80; color: "#f43f5e"; icon: Icons.hang_up; text: "Hang up" }
        }

        Text {
            text: "Icon at 24, 16 and 26"
            textFormat: Text.PlainText
            color: Theme.text_caption
            font.pixelSize: 13
        }
        Row {
            spacing: 14
            Repeater {
                model: [Icons.handset, Icons.hang_up, Icons.outgoing, Icons.incoming, Icons.keypad,
                    Icons.mic, Icons.mic_off, Icons.sun, Icons.moon, Icons.hourglass]
                Column {
                    required property string modelData
                    spacing: 6
                    Icon { width: 24; height: 24; path: parent.modelData; color: Theme.text_list }
                    Icon { width: 16; height: 16; path: parent.modelData; color: Theme.go_light }
                    Icon { width: 26; height: 26; path: parent.modelData; color: Theme.amber_text }
                }
            }
        }

        Text {
            text: "Label, VoiceBars and QueueStrip"
            textFormat: Text.PlainText
            color: Theme.text_caption
            font.pixelSize: 13
        }
        Row {
            spacing: 24
            Label { text: "INCOMING CALL" }
            Label { text: "ON CALL"; size: 12; color: Theme.go_light }
            Label { text: "OUTGOING CALL"; size: 12; color: Theme.indigo; horizontalAlignment: Text.AlignHCenter }
        }
        VoiceBars { width: 476; height: 40; active: true }
        VoiceBars { width: 476; height: 40; active: false }
        QueueStrip { text: "2 waiting in Sales   ·   longest 1:10" }
        QueueStrip { width: 476; text: "1 waiting in Support   ·   longest 0:42" }
    }

    Item {
        x: 270
        y: 640
        Ripple { anchors.centerIn: parent; color: Theme.teal; phase: 0 }
        Ripple { anchors.centerIn: parent; color: Theme.teal; phase: 0.5 }
        Rectangle { anchors.centerIn: parent; width: 96; height: 96; radius: 48; color: Theme.teal }
    }
}
