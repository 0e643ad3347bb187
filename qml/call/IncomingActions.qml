import QtQuick
import Tellvane

// Decline (only while the business allows it) and Accept, side by side.
Item {
    id: actions

    implicitHeight: 108

    Row {
        objectName: "incoming_row"
        x: (actions.width - width) / 2
        spacing: 64

        Loader {
            objectName: "decline_slot"
            active: AppWindow.can_decline
            visible: active
            sourceComponent: RoundButton {
                objectName: "decline_button"
                text: "Decline"
                icon: Icons.hang_up
                color: Theme.danger
                onClicked: AppWindow.show_decline_reasons(true)
            }
        }

        RoundButton {
            objectName: "accept_button"
            text: "Accept"
            icon: Icons.handset
            size: 80
            color: Theme.go
            onClicked: AppWindow.accept()
        }
    }
}
