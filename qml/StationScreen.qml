import QtQuick
import Tellvane

// A shared computer with nobody on shift: it names the station and waits.
// The session leaves this screen by itself when a shift starts.
Rectangle {
    id: screen

    color: Theme.surface

    Column {
        id: column
        objectName: "station_column"

        x: 40
        y: 40 + Math.max(0, (screen.height - 80 - height) / 2)
        width: screen.width - 80
        spacing: 0

        PlainText {
            objectName: "business_caption"
            width: column.width
            horizontalAlignment: Text.AlignHCenter
            text: AppWindow.business_name
            size: 13
            color: Theme.text_caption
        }
        Item { width: 1; height: 6 }
        PlainText {
            objectName: "station_heading"
            width: column.width
            horizontalAlignment: Text.AlignHCenter
            text: AppWindow.station_name
            size: Theme.page_title.size
            font.weight: Theme.page_title.weight
            color: Theme.page_title.color
        }
        Item { width: 1; height: 8 }
        PlainText {
            objectName: "off_shift_note"
            width: column.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Nobody is on shift. This computer rings for no one until someone starts a shift."
            size: Theme.body.size
            color: Theme.body.color
        }
        Item { width: 1; height: 30 }
        Rectangle {
            id: card
            objectName: "start_shift_card"
            width: column.width
            height: 120
            radius: 14
            color: "#08ffffff"
            border.width: 1
            border.color: Theme.hairline

            Column {
                x: 20
                y: 20 + Math.max(0, (80 - height) / 2)
                width: card.width - 40
                spacing: 8

                PlainText {
                    objectName: "shift_card_title"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: "Start your shift from your dashboard"
                    size: 16
                    font.weight: 600
                    color: Theme.text_list
                }
                PlainText {
                    objectName: "shift_card_text"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: "Sign in, open Shared computers and choose Start my shift on "
                          + Bidi.isolate(AppWindow.station_name) + ". This screen switches by itself."
                    size: 13
                    color: Theme.body.color
                }
            }
        }
        Item { width: 1; height: 26 }
        Item {
            objectName: "station_footer"
            width: column.width
            height: links.height

            Row {
                id: links
                x: (parent.width - width) / 2
                spacing: 24

                TextLink {
                    objectName: "station_sign_out"
                    text: "Sign out"
                    onClicked: AppWindow.sign_out()
                }
                TextLink {
                    objectName: "station_quit"
                    text: "Quit Tellvane"
                    onClicked: AppWindow.quit()
                }
            }
        }
    }
}
