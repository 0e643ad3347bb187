import QtQuick
import Tellvane

// The desk's last row: the reconnecting banner on the left while the lobby
// connection is down, "Sign out" and "Quit Tellvane" on the right.
Item {
    id: footer

    implicitHeight: 22

    PlainText {
        objectName: "reconnecting_banner"
        height: 22
        visible: !AppWindow.connected
        verticalAlignment: Text.AlignVCenter
        text: "Reconnecting to Quelbrin\u2026"
        size: 12
        color: "#fbbf24"
    }

    TextLink {
        id: sign_out
        objectName: "sign_out_link"
        x: quit.x - 18 - width
        height: 22
        text: "Sign out"
        onClicked: AppWindow.sign_out()
    }

    TextLink {
        id: quit
        objectName: "quit_link"
        x: footer.width - width
        height: 22
        text: "Quit Tellvane"
        onClicked: AppWindow.quit()
    }
}
