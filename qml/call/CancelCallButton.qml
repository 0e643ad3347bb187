import QtQuick
import Tellvane

// Cancels the call being dialled.
Item {
    id: area

    implicitHeight: 108

    RoundButton {
        objectName: "cancel_button"
        x: Math.max(0, area.width - 80) / 2
        text: "Cancel"
        icon: Icons.hang_up
        size: 80
        color: Theme.danger
        onClicked: AppWindow.hang_up()
    }
}
